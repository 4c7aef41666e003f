// Conferences (see vp_conf.h): the rooms, the conference connect and
// disconnect of a port whose call ID is the IE 110 key, and the teardown of
// legs and rooms. The port's line joins the DSP conference as its TDM-side
// participant while the room is open (the port has no channel of its own
// then); each far end's TX connect adds an IP-side participant whose RTP
// goes through the port's relay leg. Main loop only.
#include "voice/vp_conf.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "board/bsp.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "dsp/vmc_media.h"
#include "dsp/vmp_ops.h"
#include "platform/ie.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/relay.h"
#include "voice/security.h"
#include "voice/voice_if.h"
#include "voice/vp_connect.h"
#include "voice/vp_events.h"
#include "voice/vp_multicast.h"
#include "voice/vp_ports.h"
#include "voice/vp_request.h"

// Runs three-way calls on the DSP. A connect message is parsed and its key matched to a room; the
// first connect of a key claims a room, creates the DSP conference and joins the port's line.
// Later connects add legs: TX creates a participant, while RX only sets up the relay and the
// protection. A disconnect clears direction bits, and a leg with no bits left is torn down; when
// no far end remains, the line participant, the conference and the room go too. Conf_InitIds must
// run first, because every DSP id used here comes from its tables.
ConfRoom g_stConfRoom[kConfRooms + 2];
// Fixed DSP ids: g_auiConfId is indexed by room, g_auiLPartId by port, and g_auiRPartId by 2 *
// port + leg with the leg counted from 0.
uint32_t g_auiConfId[32], g_auiRPartId[64], g_auiLPartId[32];
// Direction bits (RELAY_DIR_RX, RELAY_DIR_TX) still connected, by port and by leg counted from 0.
// A leg is torn down only when its byte reaches 0.
uint8_t g_oConnectedConfRxTx[32][2];

namespace {

const uint32_t kConfParams[2] = {0, 1};  // bytes 00 00 00 00 01 00 00 00
constexpr uint8_t kRelayMac[6] = {0, 0, 0, 0, 0, 1};

// Room 0 is refused because it is the "no room" answer of IsConfRoom and SetConfRoom, so their
// results can be passed on unchecked.
bool valid_room(int room) { return room >= 1 && room <= kConfRooms; }
bool valid_port(int port) { return port >= 0 && port < kMaxPorts; }

// A request the application tracks, run synchronously: its node completes
// on success and goes on failure.
struct Tracked {
  VmpRequestInfo info{};
  ResultNode* node = nullptr;
  uint32_t id;
  uint8_t level;
  // The node is added before the DSP call is made, since it needs the request id that
  // InitRequestStruct puts into info. The same info must then be passed to that call.
  Tracked(uint32_t conn, uint8_t lvl) : id(conn), level(lvl) {
    InitRequestStruct(&info, CheckResult_PEP, 0);
    AddResNode(&node, id, level, info.uiReqId, nullptr);
  }
  // Call this once with the status of the call that was given info; there is no destructor to end
  // the node otherwise. The status is handed back unchanged, so the call can be wrapped in done().
  int32_t done(int32_t rc) {
    VP_Submitted(node, id, level, rc, false);
    return rc;
  }
};

// The IEs a conference connect reads.
struct ConfConnect {
  uint32_t dwIp = 0;       // network order
  uint16_t wRtpPort = 0;   // network order
  uint8_t oIndex = 0, oDir = 0;
  uint8_t aoMac[6] = {};
  uint8_t oPt = 0, oPacket = 0;
  uint32_t dwSsrc = 0;     // network order, as received
  bool bDtmfOff = false;   // IE 10 = 0
};

// A missing IE leaves its field at the default. Index and direction then stay 0, which
// Dev_Connect_Conference refuses. Addresses, ports and the SSRC are copied bytewise and stay in
// network order.
void read_connect(const uint8_t* ie, int len, ConfConnect* c) {
  size_t n = static_cast<size_t>(len);
  if (const uint8_t* v = ie::value(ie, n, IPS_IE_IP_ADDR, 4)) std::memcpy(&c->dwIp, v, 4);
  if (const uint8_t* v = ie::value(ie, n, IPS_IE_RTP_PORT, 2)) std::memcpy(&c->wRtpPort, v, 2);
  if (const uint8_t* v = ie::value(ie, n, IPS_IE_RTP_PORT_IDX, 2)) {
    c->oIndex = v[0];
    c->oDir = v[1];
  }
  if (const uint8_t* v = ie::value(ie, n, IPS_IE_MAC_ADDR, 6)) std::memcpy(c->aoMac, v, 6);
  const uint8_t* pt = ie::value(ie, n, IPS_IE_RTP_CODEC_TYPE, 1);
  c->oPt = pt ? pt[0] : g_oBaseCodec;
  const uint8_t* pk = ie::value(ie, n, IPS_IE_PACKETIZATION, 1);
  c->oPacket = pk ? pk[0] : 0;
  // Packetization 0 counts as not given. Payload types 0 and 8 (PCMU and PCMA) then take the G.711
  // default, and the others, such as 18, take the default for compressed codecs.
  if (c->oPacket == 0) c->oPacket = (c->oPt == 0 || c->oPt == 8) ? g_o711Packetizaton : g_oCompCodecPacketizaton;
  if (const uint8_t* v = ie::value(ie, n, IPS_IE_SSRC, 4)) std::memcpy(&c->dwSsrc, v, 4);
  const uint8_t* d = ie::value(ie, n, IPS_IE_DETECT_DTMF, 1);
  // Only an explicit 0 turns detection off; a missing IE leaves it on.
  c->bDtmfOff = d && d[0] == 0;
}

uint32_t ssrc_check(int port, const ConfConnect& c) {
  // The relay is given an SSRC, in host order, only for RX and only when the message carried one,
  // as 0 means none. In the other cases it gets kRelayNoSsrc.
  if (c.oDir == RELAY_DIR_RX && c.dwSsrc != 0 && !g_bNonAdaptJitterSet[port]) return ntohl(c.dwSsrc);
  return kRelayNoSsrc;
}

// The IP-side participant of a TX connect: created, pointed at the relay,
// SRTP, and its voice rows.
void add_ip_participant(int port, int room, const ConfConnect& c, const ConnectSecurity& sec) {
  ConfRoom& r = g_stConfRoom[room];
  int leg = c.oIndex - 1;
  // The id follows from port and leg alone: port 3, leg 1 counted from 0, is entry 7 and so id
  // 2007. Dev_Connect_Conference relies on this to recognise a leg that has already joined.
  uint32_t id = g_auiRPartId[2 * port + leg];
  {
    Tracked t(id, 0);
    int32_t rc = t.done(VMP_CreateIpSideParticipant(g_auiConfId[room], id, &t.info, nullptr));
    if (!PassThru_Ok(rc)) {
      GWLOG(1, "Error in VMP_CreateIpSideParticipant ########################\r\n");
      return;
    }
  }
  // The count covers the far ends and not the port's line. It rises only after a successful
  // creation, because the room closes when it is back at 0.
  r.oMemCnt++;
  r.adwPartId[leg] = id;
  // 255 means no port: this participant is a far end on the network, so IsMemberConfRoom must not
  // match it to a line.
  r.PartPort[leg] = 255;
  GWLOG(1, "Conf Port=%d, SrcMac=%02x %02x %02x, DestMac=%02x %02x %02x \r\n", port, g_oMacAddress[3],
        g_oMacAddress[4], g_oMacAddress[5], c.aoMac[3], c.aoMac[4], c.aoMac[5]);
  GWLOG(1, "Conf Port=%d, DestIP=%08x, DestUdpPort=%04x\r\n", port, c.dwIp, c.wRtpPort);
  GWLOG(1, "Conf Port=%d, ConnPort=%d, SrcPort=%04x\r\n", port, leg, g_wLocalRTPPort[port][leg]);

  // Voice is switched off first and on again by the last row below, once addresses, SRTP and
  // options are in place.
  Set_PassThru_Cmd_ConID(static_cast<int>(id), VOIP_VOICE_ENA_DISABLE);
  VmpConnIpParams ip{};
  // The DSP sends to the relay and not to the far end, whose address the relay got from
  // va_updateRelay before this call. The relay getters return host order and the DSP structure
  // takes network order, hence the swaps.
  ip.uiDestIp = htonl(csp_getRelayIp());
  ip.usDestUdp = htons(csp_getRelayPort(port, 0, leg));
  ip.uiSrcIp = g_dwLocalIpAddr;
  ip.usSrcUdp = g_wLocalRTPPort[port][leg];
  if (PassThru_Ok(VMP_SetConnIpParams(id, &ip, nullptr)))
    GWLOG(1, "VMP_SetConnIpParams SUCCESS!!!\r\n");
  else
    GWLOG(1, "Error in sending Commands thru VMP_SetConnIpParams\r\n");
  GWLOG(1, "03 >>>>>> VMP_SetEthMac >>>>>>>\r\n");
  VMP_SetEthMac(id, 0, g_oMacAddress, kRelayMac, nullptr);
  std::memcpy(g_oDestMacAddress[port], c.aoMac, 6);

  if (sec.bSrtp) {
    GWLOG(1, "case1 UseFlag1/2 = [%d/%d]\n", SavedConfSrtp[port][0].UseFlag, SavedConfSrtp[port][1].UseFlag);
    // SrtpInfo holds addresses, ports and the SSRC in host order, while the connect data is in
    // network order. For TX the context is tied to the far end's address and port.
    SrtpInfo s{};
    s.port = static_cast<uint8_t>(port);
    s.ip = ntohl(c.dwIp);
    s.udpPort = ntohs(c.wRtpPort);
    s.ssrc = ntohl(c.dwSsrc);
    std::memcpy(s.masterKey, sec.aoMasterKey, sizeof s.masterKey);
    std::memcpy(s.masterSalt, sec.aoMasterSalt, sizeof s.masterSalt);
    // Without a saved TX context one is simply added. With one, it is kept if the parameters are
    // the same; otherwise the old one is deleted before the new one is added.
    if (!(SavedConfSrtp[port][leg].UseFlag & RELAY_DIR_TX)) {
      VMP_RTP_Seq_Set(port, static_cast<int>(id));
      int rc = vm_ConfSrtpSetup(&s, c.oIndex, RELAY_DIR_TX, SRTP_ADD);
      GWLOG(1, "c11 %d = vm_ConfSrtpSetup(port(%d/%d), %s, ssrc(%lx)SRTP_ADD)\n", rc, port, c.oIndex, "TX",
            static_cast<unsigned long>(s.ssrc));
    } else {
      int changed = CheckConfSrtpParam(c.oIndex, RELAY_DIR_TX, &s);
      GWLOG(1, "[srtp] if (%d) is 0, do not update srtp info\n", changed);
      if (changed) {
        uint32_t old = 0;
        int rc = vm_ConfSrtpDeleteSaved(port, c.oIndex, RELAY_DIR_TX, &old);
        GWLOG(1, "%d = cport1 vm_ConfSrtpSetup(port(%d), %s, ssrc(%lx), SRTP_DELETE)\n", rc, port, "TX",
              static_cast<unsigned long>(old));
        VMP_RTP_Seq_Set(port, static_cast<int>(id));
        rc = vm_ConfSrtpSetup(&s, c.oIndex, RELAY_DIR_TX, SRTP_ADD);
        GWLOG(1, "c12 %d = vm_ConfSrtpSetup(port(%d/%d), %s, ssrc(%lx)SRTP_ADD)\n", rc, port, c.oIndex, "TX",
              static_cast<unsigned long>(s.ssrc));
      }
    }
    g_oSrtpConnected[port] |= c.oDir;
  }

  // The packetization goes into the high byte and the codec bits into the low one. With g_TDMCodec
  // 0 and packetization 20 the word is 0x1412.
  g_wPacket_Tx_Fifo4[port] = static_cast<uint16_t>(g_TDMCodec | c.oPacket << 8 | 0x12);
  g_wPacket_Rx_Fifo5[port] = 0x3C00;
  const uint16_t tx = g_wPacket_Tx_Fifo4[port], rx = g_wPacket_Rx_Fifo5[port];
  // The row itself comes from the table; the callback fills in just the words that depend on this
  // call.
  Set_PassThru_Cmd_ConID(static_cast<int>(id), VOIP_VOICE_OPT_ENABLE, [tx, rx](PassThruCmd& row) {
    row.ausFifo[4] = tx;
    row.ausFifo[5] = rx;
    row.ausFifo[8] = 1;  // packet-loss concealment on
  });
  // The payload type sits in the high byte: PCMA, type 8, gives 0x0880 and PCMU, type 0, gives
  // 0x0080.
  g_wPacket_Codec_Fifo5[port] = static_cast<uint16_t>(c.oPt << 8 | 0x80);
  // The SSRC is split by its bytes in memory, so the result does not depend on the host's byte
  // order. An SSRC of 0x12345678 arrives as 12 34 56 78 and gives the words 0x3412 and 0x7856.
  const auto* b = reinterpret_cast<const uint8_t*>(&c.dwSsrc);
  g_wPacket_Ssrc_Fifo9[port] = static_cast<uint16_t>(b[0] | b[1] << 8);
  g_wPacket_Ssrc_Fifo10[port] = static_cast<uint16_t>(b[2] | b[3] << 8);
  const uint16_t codec = g_wPacket_Codec_Fifo5[port], s9 = g_wPacket_Ssrc_Fifo9[port],
                 s10 = g_wPacket_Ssrc_Fifo10[port];
  Set_PassThru_Cmd_ConID(static_cast<int>(id), VOIP_VOICE_ENA_ENABLE, [codec, s9, s10](PassThruCmd& row) {
    row.ausFifo[5] = codec;
    row.ausFifo[9] = s9;
    row.ausFifo[10] = s10;
  });
  GWLOG(1, "VMP_CreateIpSideParticipant : partId=%d, ConfId=%d, MemCnt=%d****\r\n ", static_cast<int>(id),
        static_cast<int>(g_auiConfId[room]), r.oMemCnt);
}

// The RX SRTP context of a conference leg.
void rx_srtp(int port, const ConfConnect& c, const ConnectSecurity& sec) {
  GWLOG(1, "case2 leaf1/2 = %d/%d\n", SavedConfSrtp[port][0].UseFlag, SavedConfSrtp[port][1].UseFlag);
  int leg = c.oIndex - 1;
  SrtpInfo s{};
  s.port = static_cast<uint8_t>(port);
  // Received packets are addressed to this board, so the RX context is tied to the own address and
  // the leg's local RTP port, where TX uses the far end's.
  s.ip = ntohl(g_dwLocalIpAddr);
  s.udpPort = ntohs(g_wLocalRTPPort[port][leg]);
  s.ssrc = ntohl(c.dwSsrc);
  std::memcpy(s.masterKey, sec.aoMasterKey, sizeof s.masterKey);
  std::memcpy(s.masterSalt, sec.aoMasterSalt, sizeof s.masterSalt);
  if (!(SavedConfSrtp[port][leg].UseFlag & RELAY_DIR_RX)) {
    int rc = vm_ConfSrtpSetup(&s, c.oIndex, RELAY_DIR_RX, SRTP_ADD);
    GWLOG(1, "c21 %d =  vm_ConfSrtpSetup(port(%d/%d), %s, ssrc(%lx), SRTP_ADD)\n", rc, port, c.oIndex, "RX",
          static_cast<unsigned long>(s.ssrc));
    return;
  }
  int changed = CheckConfSrtpParam(c.oIndex, RELAY_DIR_RX, &s);
  GWLOG(1, "[srtp] if (%d) is 0, do not update srtp info\n", changed);
  // The same parameters again leave the running context untouched. Changed ones fall through to a
  // delete followed by an add, in that order.
  if (!changed) return;
  uint32_t old = 0;
  int rc = vm_ConfSrtpDeleteSaved(port, c.oIndex, RELAY_DIR_RX, &old);
  GWLOG(1, "%d = c21 vm_ConfSrtpSetup(port(%d), %s, ssrc(%lx), SRTP_DELETE)\n", rc, port, "RX",
        static_cast<unsigned long>(old));
  rc = vm_ConfSrtpSetup(&s, c.oIndex, RELAY_DIR_RX, SRTP_ADD);
  GWLOG(1, "c22 %d =  vm_ConfSrtpSetup(port(%d/%d), %s, ssrc(%lx), SRTP_ADD)\n", rc, port, c.oIndex, "RX",
        static_cast<unsigned long>(s.ssrc));
}

// The rooms in use, one line each: room, key, port, DSP conference, line
// participant, member count, participants of legs 1 and 2.
std::string rooms_text() {
  std::string out;
  for (int i = 1; i <= kConfRooms; i++) {
    const ConfRoom& r = g_stConfRoom[i];
    if (!r.dwKey) continue;
    char b[128];
    // The key is printed in host order. The port is checked against 32 before it indexes
    // g_auiLPartId, and a larger one shows the line id of port 0 instead.
    std::snprintf(b, sizeof b, "room %d key %08x port %u conf %u line %u members %u parts %u %u;", i,
                  ntohl(r.dwKey), r.ConfRoomPort, g_auiConfId[i], g_auiLPartId[r.ConfRoomPort < 32 ? r.ConfRoomPort : 0],
                  r.oMemCnt, r.adwPartId[0], r.adwPartId[1]);
    out += b;
  }
  return out.empty() ? "none" : out;
}

}  // namespace

// Gives conferences 1000 to 1031, IP-side participants 2000 to 2063 and line participants 3000 to
// 3031, so the ranges never meet. Port 3 has 2006 and 2007 for its legs and 3003 for its line. No
// id is 0, which lets a participant id of 0 mean "none".
void Conf_InitIds() {
  for (uint32_t i = 0; i < 32; i++) {
    g_auiConfId[i] = 1000 + i;
    g_auiRPartId[2 * i] = 2000 + 2 * i;
    g_auiRPartId[2 * i + 1] = 2001 + 2 * i;
    g_auiLPartId[i] = 3000 + i;
  }
  for (ConfRoom& r : g_stConfRoom) r = ConfRoom{};
  bsp::probe_value("conf_rooms", rooms_text);
}

// Returns the room number from 1, or 0 when no room has the key. A free room has key 0, so
// searching for 0 finds the first free one; callers with a key from a message must exclude 0
// beforehand.
int IsConfRoom(uint32_t key) {
  for (int i = 1; i <= kConfRooms; i++)
    if (g_stConfRoom[i].dwKey == key) return i;
  return 0;
}

int SetConfRoom(uint32_t key, int port) {
  int room = IsConfRoom(0);
  if (!room) return 0;
  ConfRoom& r = g_stConfRoom[room];
  // Destroy_Conf_Room clears just the key and the count, so the participant ids of the last
  // conference are wiped here.
  r = ConfRoom{};
  r.dwKey = key;
  r.ConfRoomPort = static_cast<uint8_t>(port);
  // 255 marks a leg without a port, since 0 is a real port number.
  r.PartPort[0] = r.PartPort[1] = 255;
  return room;
}

// Returns the DSP id through which the port is reached in a conference, or 0 if it is in none. The
// port that opened the room answers with its line participant, another port with the leg it holds.
// The search ends at the first hit.
uint32_t IsMemberConfRoom(int port) {
  uint32_t conn = 0;
  for (int i = 1; i <= kConfRooms && !conn; i++) {
    const ConfRoom& r = g_stConfRoom[i];
    if (!r.dwKey) continue;
    GWLOG(1, "IsMemberConfRoom : port=%d, g_stConfRoom[%d].ConfRoomPort=%d **************** \r\n", port, i,
          r.ConfRoomPort);
    if (r.ConfRoomPort == port)
      conn = g_auiLPartId[port];
    else if (r.PartPort[0] == port)
      conn = r.adwPartId[0];
    else if (r.PartPort[1] == port)
      conn = r.adwPartId[1];
  }
  GWLOG(1, "IsMemberConfRoom : port=%d, ConnID=%d **************** \r\n", port, static_cast<int>(conn));
  return conn;
}

int Vmp_Create_Conference(int room) {
  if (!valid_room(room)) return -1;
  // Conference requests are tracked at level PASSTHRU_CONF, participant requests at level 0.
  Tracked t(g_auiConfId[room], PASSTHRU_CONF);
  int32_t rc = t.done(VMP_CreateConference(g_uiDevID, g_auiConfId[room], kConfParams, 0, nullptr, &t.info));
  if (PassThru_Ok(rc))
    GWLOG(1, "VMP_CreateConference Success for conferenceId ******************** %d\r\n",
          static_cast<int>(g_auiConfId[room]));
  else
    GWLOG(1, "Error in VMP_CreateConference ##################################\r\n");
  return rc;
}

// Index 0 joins the room's own line, whose id is then found through g_auiLPartId. Index 1 or 2
// also records the port as that leg of the room. The member count is left alone in both cases.
void Create_TDMSide_Part(int room, int port, int index) {
  if (!valid_room(room) || !valid_port(port)) return;
  uint32_t id = g_auiLPartId[port];
  uint16_t timeslot = static_cast<uint16_t>(port);  // port p is on timeslot p
  int32_t rc = VMP_CreateTdmSideParticipant(g_auiConfId[room], id, timeslot, g_TDMCodec, nullptr, nullptr);
  if (!PassThru_Ok(rc)) {
    GWLOG(1, "Error in VMP_CreateTdmSideParticipant ############################\r\n");
  } else {
    // Dev_Connect_Conference reads this flag before it applies the DTMF setting, so it is set only
    // when the participant exists.
    g_VoiceConnectedChan[port] = 1;
    if (PassThru_Ok(VMP_EnableParticipant(id, nullptr)))
      GWLOG(1, "VMP_EnableParticipant Successful ************* \r\n");
    else
      GWLOG(1, "Error in VMP_EnableParticipant ################################\r\n");
    if (index == 1 || index == 2) {
      g_stConfRoom[room].adwPartId[index - 1] = id;
      g_stConfRoom[room].PartPort[index - 1] = static_cast<uint8_t>(port);
    }
    GWLOG(1, "VMP_CreateTdmSideParticipant : partId=%d, ConfId=%d, MemCnt=%d ****\r\n ", static_cast<int>(id),
          static_cast<int>(g_auiConfId[room]), g_stConfRoom[room].oMemCnt);
  }
  VMP_RegisterEventCallback(id, 0, apfnConnEventCallbacks_daxl[timeslot]);
}

int Destroy_Participant(int room, uint32_t part_id) {
  if (!valid_room(room)) return 0;
  Tracked t(part_id, 0);
  t.done(VMP_DestroyParticipant(part_id, &t.info));
  ConfRoom& r = g_stConfRoom[room];
  // The line participant is never counted and is destroyed when the count is already 0, so the
  // count must not go lower.
  if (r.oMemCnt > 0) r.oMemCnt--;
  GWLOG(1, "Destroyed Participant %d, MemCnt=%d *********************\r\n", static_cast<int>(part_id), r.oMemCnt);
  return 1;
}

int Destroy_Conf_Room(int room) {
  if (!valid_room(room)) return 0;
  Tracked t(g_auiConfId[room], PASSTHRU_CONF);
  t.done(VMP_DestroyConference(g_auiConfId[room], &t.info));
  GWLOG(1, "Success! Destroyed Conference ******************** %d\r\n", static_cast<int>(g_auiConfId[room]));
  // Key 0 makes the room free for SetConfRoom again, so this comes after the DSP conference has
  // been destroyed.
  g_stConfRoom[room].dwKey = 0;
  g_stConfRoom[room].oMemCnt = 0;
  return 0;
}

// Index 1 or 2 removes that leg first, while 0 only closes the room if it is already empty. With
// two far ends, removing leg 1 leaves a count of 1 and the room open; removing leg 2 then brings
// it to 0 and closes everything.
int Vmp_Destroy_Conference(int room, int index) {
  if (!valid_room(room) || index < 0 || index > 2) return 0;
  ConfRoom& r = g_stConfRoom[room];
  int m = r.ConfRoomPort;
  if (index != 0 && r.adwPartId[index - 1]) {
    Destroy_Participant(room, r.adwPartId[index - 1]);
    r.adwPartId[index - 1] = 0;
    // Both directions of the relay leg are taken down along with the participant. Mind the
    // numbering: va_updateRelay counts legs from 1, va_SetupIpsec below from 0.
    va_updateRelay(m, 0, 0, nullptr, index, RELAY_DIR_RX, 0, kRelayNoSsrc);
    va_updateRelay(m, 0, 0, nullptr, index, RELAY_DIR_TX, 0, kRelayNoSsrc);
    GWLOG(1, "g_stConfRoom[%d].PartPort[%d] = %d, port=%d\r\n", room, index - 1, r.PartPort[index - 1], m);
    va_SetupIpsec(m, index - 1, RELAY_DIR_RX, 0, 0, 0, 0, nullptr, 0);
    va_SetupIpsec(m, index - 1, RELAY_DIR_TX, 0, 0, 0, 0, nullptr, 0);
  }
  if (r.oMemCnt != 0) return 0;
  // The line leaves before the conference is destroyed, and only after the last far end has gone.
  Destroy_Participant(room, g_auiLPartId[m]);
  g_VoiceConnectedChan[m] = 0;
  // The port has become idle, so its bit among the ports awaiting a soft restart is dropped; the
  // bits of other ports stay.
  if (g_ulSoftRestartChan & (1u << m)) {
    g_ulSoftRestartChan &= ~(1u << m);
    GWLOG(1, "DEV_CONNECT : port=%d\r\n", m);
  }
  GWLOG(1, "Main PartPort = %d\r\n", m);
  g_oSrtpConnected[m] = 0;
  Destroy_Conf_Room(room);
  // The port had no channel of its own during the conference, so one is opened if needed before
  // the tone can play. This must follow the release of the line above.
  if (const uint8_t tone = g_oConfStartTone[m]) {
    if (g_uiConId[m] < 0) {
      Vmp_Create_Channel(m);
      GWLOG(1, "Vmp_Create_Channel[%d] : tone=%d **************** \r\n", m, tone);
    }
    // The tone is the port's own from now on: the peer's tone off and the
    // next connect stop it, and the next room's end does not replay it.
    g_oConfStartTone[m] = 0;
    g_AudioToneIPKTS[m] = tone;
    Vmp_Start_Tone(m, tone, 0);
  }
  return 0;
}

// Does the same as the plain teardown; the SRTP contexts themselves are deleted afterwards by
// Dev_Disconnect_Conference.
int Vmp_Destroy_SRTPConference(int room, int index) { return Vmp_Destroy_Conference(room, index); }

// Returns 1 with the key set when the message is this port's conference message, 0 when it is no
// conference message, and -1 when it names an open room by a key that is not the port's call ID.
// Both callers here go on only with 1.
int ConfKeyOfMessage(int port, const uint8_t* ie, int len, int disconnect, uint32_t* key) {
  *key = 0;
  if (!valid_port(port) || !ie || len <= 0) return 0;
  ie::Elem e;
  if (!ie::find(ie, static_cast<size_t>(len), IPS_IE_FANQ_ROOM_NUM, &e) || e.one_byte()) return 0;
  uint32_t k = 0;
  // The key keeps the byte order of the message, as g_dwCallID does, so the two compare directly.
  // A shorter value fills the first bytes and leaves the rest 0; a longer one is cut at 4.
  std::memcpy(&k, e.v, e.len < 4 ? e.len : 4);
  // A key of 0 names no room (it would find a free one).
  if (k == 0) return 0;
  bool own = k == g_dwCallID[EvtCallIdIndex(port)];
  int room = IsConfRoom(k);
  if (!own) return room ? -1 : 0;
  // A disconnect for a room that is not open gives 0, so it is not taken as a conference message.
  if (disconnect && !room) return 0;
  *key = k;
  return 1;
}

void Dev_Connect_Conference(int port, const uint8_t* ie, int len) {
  if (!valid_port(port) || !ie || len <= 0) return;
  if (!ie::value(ie, static_cast<size_t>(len), IPS_IE_IP_ADDR, 4)) {
    GWLOG(1, "Dev_Connect_Voice : IP Address missing\r\n");
    return;
  }
  uint32_t key = 0;
  if (ConfKeyOfMessage(port, ie, len, 0, &key) != 1) return;
  ConfConnect c;
  read_connect(ie, len, &c);
  // Exactly one direction per message is accepted, so 3 for both is refused. The check also keeps
  // leg = index - 1 inside the two-entry arrays used below.
  if (c.oIndex < 1 || c.oIndex > 2 || c.oDir < 1 || c.oDir > 2) {
    GWLOG(1, "Dev_Connect_Conference : port=%d, index=%d, dir=%d refused\r\n", port, c.oIndex, c.oDir);
    return;
  }
  // A conference that can have no room leaves the port as it was: its own
  // channel (destroyed below once a room is sure) keeps its line reachable.
  if (!IsConfRoom(key) && !IsConfRoom(0)) {
    GWLOG(6, "Dev_Connect_Conference : port=%d, all conference rooms in use\r\n", port);
    return;
  }
  g_uConnectPort[port] = c.oIndex;
  // The tone has to be stopped while the port still has its own channel, which is destroyed a few
  // lines down.
  vmp_currentToneStop(port);
  if (IsMulticastAddr(c.dwIp)) Vmp_Join_Paging(c.dwIp, c.oDir, c.aoMac);
  // From now on the line is reached through the conference.
  if (g_uiConId[port] >= 0) Vmp_Destroy_Channel(port);
  // Only PCMU and PCMA go on into a conference; a connect with type 18, for example, ends here
  // before a room is claimed.
  if (c.oPt != 0 && c.oPt != 8) return;

  ConnectSecurity sec{};
  if (va_EvalConnectSecurity(port, ie, len, c.dwIp, true, &sec) != 0) return;  // protection that cannot be given

  int leg = c.oIndex - 1;
  // The first connect of a key opens the room; those for the other direction or leg find it by the
  // same key.
  int room = IsConfRoom(key);
  if (!room) {
    room = SetConfRoom(key, port);
    if (!room) return;  // none free: refused above
    // Bits left from an earlier conference would keep a leg from ever reaching 0 at its
    // disconnect.
    g_oConnectedConfRxTx[port][0] = g_oConnectedConfRxTx[port][1] = 0;
    // The conference must exist before the line can join it. Index 0 marks the line as the room's
    // own and not as a leg.
    Vmp_Create_Conference(room);
    Create_TDMSide_Part(room, port, 0);
  }
  g_oConnectedConfRxTx[port][leg] |= c.oDir;

  if (g_stConfRoom[room].oMemCnt <= 2) {
    // The relay leg is set up before the participant is created, because the participant's RTP is
    // sent to the relay.
    va_updateRelay(port, c.dwIp, c.wRtpPort, c.aoMac, c.oIndex, c.oDir, 1, ssrc_check(port, c));
    if (sec.bIpsec) {
      // The protection is described by the packets' destination: the own address and local port
      // for RX, the far end's for TX.
      bool rx = c.oDir == RELAY_DIR_RX;
      uint32_t ip = rx ? ntohl(g_dwLocalIpAddr) : ntohl(c.dwIp);
      uint16_t udp = rx ? ntohs(g_wLocalRTPPort[port][leg]) : ntohs(c.wRtpPort);
      va_SetupIpsec(port, leg, c.oDir, ip, udp, sec.oAlgorithm, sec.dwSpi, sec.aoKey, sec.oFlags);
    }
    if (c.oDir == RELAY_DIR_TX) {
      // The leg has already joined, so a repeated TX connect refreshes the relay and IPsec and
      // creates no second participant. It also returns before the DTMF step.
      if (g_stConfRoom[room].adwPartId[leg] == g_auiRPartId[2 * port + leg]) return;
      add_ip_participant(port, room, c, sec);
    } else if (sec.bSrtp && c.dwIp != g_dwLocalIpAddr) {
      rx_srtp(port, c, sec);
    }
  }
  // The DTMF setting is applied only if the line really joined, as shown by the flag from
  // Create_TDMSide_Part.
  if (g_VoiceConnectedChan[port] == 1 && c.bDtmfOff) VP_DtmfBypass(port);
}

void Dev_Disconnect_Conference(int port, const uint8_t* ie, int len) {
  uint32_t key = 0;
  // This call also rejects a bad port and a missing or empty message, so no separate check is
  // needed before the tables are indexed.
  if (ConfKeyOfMessage(port, ie, len, 1, &key) != 1) return;
  const uint8_t* v = ie::value(ie, static_cast<size_t>(len), IPS_IE_RTP_PORT_IDX, 2);
  int index = v ? v[0] : 0, dir = v ? v[1] : 0;
  if (index < 1 || index > 2) return;
  uint8_t& bits = g_oConnectedConfRxTx[port][index - 1];
  // Only the named direction is cleared. With bits 3, a disconnect for direction 1 leaves 2 and
  // returns; the one for direction 2 then gives 0 and tears the leg down.
  bits = static_cast<uint8_t>(bits & ~dir);
  if (bits) return;
  GWLOG(1, "g_oConnectedConfRxTx[%d][%d]=0 *********************\r\n", port, index - 1);
  if (int room = IsConfRoom(key)) {
    if (SavedConfSrtp[port][0].UseFlag || SavedConfSrtp[port][1].UseFlag)
      Vmp_Destroy_SRTPConference(room, index);
    else
      Vmp_Destroy_Conference(room, index);
  }
  if (dir > 3) return;
  // The saved SRTP contexts go after the participant that used them. Both directions are looked
  // at, even though the message may have named just the last one, and UseFlag tells which of them
  // exist.
  SavedSrtpLeg& s = SavedConfSrtp[port][index - 1];
  GWLOG(1, "SavedConfSrtp[%d].UseFlag1/2 = %d/%d\n", port, SavedConfSrtp[port][0].UseFlag,
        SavedConfSrtp[port][1].UseFlag);
  uint32_t ssrc = 0;
  if (s.UseFlag & RELAY_DIR_RX) {
    int rc = vm_ConfSrtpDeleteSaved(port, index, RELAY_DIR_RX, &ssrc);
    GWLOG(1, "%d = vm_ConfSrtpSetup(port(%d/%d), RX, ssrc(%lx), SRTP_DELETE)\n", rc, port, index,
          static_cast<unsigned long>(ssrc));
  }
  if (s.UseFlag & RELAY_DIR_TX) {
    int rc = vm_ConfSrtpDeleteSaved(port, index, RELAY_DIR_TX, &ssrc);
    GWLOG(1, "%d = conport1 vm_ConfSrtpSetup(port(%d/%d), TX, ssrc(%lx), SRTP_DELETE)\n", rc, port, index,
          static_cast<unsigned long>(ssrc));
  }
}
