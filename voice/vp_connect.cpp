// The peer's media-path commands of a port (see vp_connect.h), all in the
// main loop. A connect sets the DSP channel's codec, packet interval and
// RTP destination (the relay's DSP side), adds the relay entries of the leg
// and direction and, when asked, an IPsec SA or SRTP context; a disconnect
// removes them direction by direction; closing the port destroys the
// channel and with it everything that is left. Results of DSP commands,
// relay requests and security set-ups are traced by the called code and
// the port's state moves on as if they had succeeded.
//
// What the peer sends is checked before it selects anything: the connect
// index (1 or 2) and the direction (1 receive, 2 transmit) of IE 26, each
// IE's length against what is read from it, the gain index against the
// gain table, the conference key against its 4 bytes.
#include "voice/vp_connect.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "line/line_tick.h"
#include "platform/ie.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/relay.h"
#include "voice/security.h"
#include "voice/voice_if.h"
#include "voice/vp_channel.h"
#include "voice/vp_conf.h"
#include "voice/vp_events.h"
#include "voice/vp_fax.h"
#include "voice/vp_multicast.h"
#include "voice/vp_ports.h"

VoiceChannelInfo g_info_voice_channel[32];
uint8_t g_oVad = 0;

namespace {

constexpr uint16_t kRxMute = 0x8000, kTxMute = 0x0008;
constexpr int kMaxGainIndex = 46;  // last entry of the gain tables

bool valid_port(int port) { return port >= 0 && port < kMaxPorts; }

// A value kept as received (network order) from n bytes.
uint32_t raw32(const uint8_t* v) {
  uint32_t x;
  std::memcpy(&x, v, 4);
  return x;
}
uint16_t raw16(const uint8_t* v) {
  uint16_t x;
  std::memcpy(&x, v, 2);
  return x;
}

// The port's SSRC (network order) and the two words of row 6 that carry it.
void store_ssrc(int port, uint32_t ssrc) {
  g_uiRTPSSRC[port] = ssrc;
  const auto* b = reinterpret_cast<const uint8_t*>(&ssrc);
  g_wPacket_Ssrc_Fifo9[port] = static_cast<uint16_t>(b[0] | b[1] << 8);
  g_wPacket_Ssrc_Fifo10[port] = static_cast<uint16_t>(b[2] | b[3] << 8);
}

// The conference key of IE 110 (at most 4 bytes, into a zeroed key) after
// the rule both commands share: a key other than the port's call ID that
// names a room drops the message (*drop); any other key that is not the
// port's with a room is cleared. A key of 0 names no room.
uint32_t conference_key(int port, const uint8_t* ie, int len, bool need_own_room, bool* drop) {
  *drop = false;
  ie::Elem e;
  if (!ie::find(ie, static_cast<size_t>(len), IPS_IE_FANQ_ROOM_NUM, &e) || e.one_byte()) return 0;
  uint32_t key = 0;
  std::memcpy(&key, e.v, std::min<size_t>(e.len, 4));
  if (key == 0) return 0;
  const int room = IsConfRoom(key);
  if (key != g_dwCallID[VP_CallIdIndex(port)]) {
    if (room) *drop = true;
    return 0;
  }
  if (need_own_room && !room) return 0;
  return key;
}

// IE 26: connect index and direction, each 1 or 2; false (with a console
// line) for anything else, which then selects nothing.
bool leg_of(int port, const uint8_t* ie, int len, const char* who, int* index, int* dir) {
  const uint8_t* v = ie::value(ie, static_cast<size_t>(len), IPS_IE_RTP_PORT_IDX, 2);
  *index = v ? v[0] : 0;
  *dir = v ? v[1] : 0;
  if ((*index == 1 || *index == 2) && (*dir == 1 || *dir == 2)) return true;
  GWLOG(6, "%s : port=%d, connect index %d / direction %d refused\r\n", who, port, *index, *dir);
  return false;
}

bool mac_zero(const uint8_t* m) {
  static const uint8_t z[6] = {};
  return std::memcmp(m, z, 6) == 0;
}

}  // namespace

void VP_DtmfBypass(int port) {
  GWLOG(1, "IPS_IE_DETECT_DTMF(%d) received g_oDtmfBypass[%d] = %d\r\n", 0, port, g_oDtmfBypass[port]);
  if (!g_oDtmfBypass[port]) VP_DtmfBypassOn(port);
}

void VP_DtmfBypassOn(int port) {
  g_oDtmfBypass[port] = 1;
  Set_PassThru_Cmd(port, VOIP_DTMF_OPT_INVOICE_ENABLE);
  if (!g_bSetVoiSiDetect) {
    GWLOG(1, "16 TONE_DETECT_DISABLE... \r\n");
    Set_PassThru_Cmd(port, TONE_DETECT_DISABLE);
  }
  Set_PassThru_Cmd(port, TONE_RELAY_OPT_DISABLE);
}

int VP_CallIdIndex(int port) {
  int idx = g_bDaxl4 && port >= g_START_PORT_NO ? port - 4 : port;
  return idx < 0 || idx > 32 ? 0 : idx;
}

void Cmd_OpenRtpPort(int port, const uint8_t*, int) {
  if (!valid_port(port) || g_uiConId[port] >= 0) return;
  GWLOG(1, "Vmp_Create_Channel : %d ****************************** \r\n", port);
  Vmp_Create_Channel(port);
}

void Cmd_CloseRtpPort(int port, const uint8_t*, int) {
  if (!valid_port(port)) return;
  const uint8_t cid = pxCidInfo[port].CidState;
  GWLOG(1, "SLTG_CloseRtpPort... pxCidInfo[%d].CidState = %d\n", port, cid);
  PolarRelayState[port / 4] &= static_cast<uint8_t>(~RelayBitMap13[port]);
  const uint8_t* r = PolarRelayState;
  GWLOG(1, "restore2 .. PolarRelayState = %x %x %x %x %x %x %x %x\n", r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
  if (g_usNationCode == 0x44FF) g_oFskSendFailFlag[port] = cid >= 2 && cid <= 4 ? 1 : 0;
  if (g_uiConId[port] >= 0) Vmp_Destroy_Channel(port);
  if (g_usNationCode == 0x44FF) g_oFskSendReadyFlag[port] = 250;
}

namespace {

// A connect (66) in steps: parse reads the peer's IEs into a record; the far
// end is decided and applied first, since the channel it destroys or
// creates resets or sets the port's state the leg's decisions read; then
// the leg is decided and applied. Decisions read the port's state and
// change nothing; the applying steps make the calls the plan names.

// What the connect asks, as read from its IEs.
struct ConnectRecord {
  const uint8_t* ie;  // the IE area, for the protection IEs read in their turn
  int len;
  uint32_t ip;    // far end, network order
  uint16_t rtp;   // network order
  int index;      // connect index 1-2
  int leg;        // index - 1
  int dir;        // RELAY_DIR_RX or RELAY_DIR_TX
  int gain;       // gain index, within the table
  uint8_t mac[6]; // IE 1, or a group's own MAC; all zero when none
  uint8_t pt;     // payload type
  uint8_t packet; // packet interval, ms
  uint32_t ssrc;  // IE 82, network order
  bool group;     // the far end is a multicast group
  bool dtmf_bypass;  // IE 10 = 0
};

enum class Parsed { kCall, kConference, kNone };

// kNone for a message that selects nothing (traced) or names another
// port's conference room (dropped).
Parsed connect_parse(int port, const uint8_t* ie, int len, ConnectRecord* c) {
  const size_t n = static_cast<size_t>(len);
  const uint8_t* v = ie::value(ie, n, IPS_IE_IP_ADDR, 4);
  if (!v) {
    GWLOG(1, "Dev_Connect_Voice : IP Address missing\r\n");
    return Parsed::kNone;
  }
  *c = ConnectRecord{};
  c->ie = ie;
  c->len = len;
  c->ip = raw32(v);
  bool drop;
  if (conference_key(port, ie, len, false, &drop)) return Parsed::kConference;
  if (drop) return Parsed::kNone;
  if (!leg_of(port, ie, len, "Dev_Connect_Voice", &c->index, &c->dir)) return Parsed::kNone;
  c->leg = c->index - 1;
  v = ie::value(ie, n, IPS_IE_RTP_PORT, 2);
  c->rtp = v ? raw16(v) : 0;
  v = ie::value(ie, n, IPS_IE_GAIN, 1);
  c->gain = v ? std::min<int>(v[0], kMaxGainIndex) : 0;
  c->group = IsMulticastAddr(c->ip);
  if (c->group)
    MulticastMac(c->ip, c->mac);
  else if ((v = ie::value(ie, n, IPS_IE_MAC_ADDR, 6)))
    std::memcpy(c->mac, v, 6);
  v = ie::value(ie, n, IPS_IE_RTP_CODEC_TYPE, 1);
  c->pt = v ? v[0] : g_oBaseCodec;
  v = ie::value(ie, n, IPS_IE_PACKETIZATION, 1);
  c->packet = v ? v[0] : 0;
  if (!c->packet) c->packet = c->pt == 0 || c->pt == 8 ? g_o711Packetizaton : g_oCompCodecPacketizaton;
  v = ie::value(ie, n, IPS_IE_SSRC, 4);
  c->ssrc = v ? raw32(v) : 0;
  v = ie::value(ie, n, IPS_IE_DETECT_DTMF, 1);
  c->dtmf_bypass = v && v[0] == 0;
  return Parsed::kCall;
}

// How the port follows the connect's far end.
struct FarEndPlan {
  bool reset_words;  // no voice path yet: the option words start muted
  bool moved;        // a new address, RTP port or connect index
  bool disable;      // moved with a channel: its RTP addresses are set again
  bool store_ssrc;   // a transmit SSRC other than the port's
  bool destroy;      // moved away from a group with a channel: it goes
  bool create;       // no channel (then, or after the destroy)
  bool changed() const { return moved || store_ssrc; }
};

FarEndPlan decide_far_end(int port, const ConnectRecord& c) {
  FarEndPlan f{};
  const bool channel = g_uiConId[port] >= 0;
  const uint32_t old_ip = g_dwDestChanIpAddr[port];
  const uint32_t old_port = g_dwDestChanPort[port];
  const uint8_t old_index = g_info_voice_channel[port].oIndex;
  const bool new_ssrc = c.dir == RELAY_DIR_TX && c.ssrc != g_uiRTPSSRC[port];
  f.reset_words = !g_VoiceConnectedChan[port];
  // A new far end is a change whatever the SSRC: the DSP's addresses and
  // the relay entries follow it.
  f.moved = (old_ip && old_ip != c.ip) || (old_port && old_port != c.rtp) || (old_index && old_index != c.index);
  const bool same = old_ip && old_ip == c.ip && old_port && old_port == c.rtp;
  f.disable = f.moved && channel;
  f.store_ssrc = (f.moved || same) && new_ssrc;
  f.destroy = f.moved && channel && IsMulticastAddr(old_ip);
  f.create = !channel || f.destroy;
  return f;
}

// The peer's tone stops, the far end is recorded, the channel follows.
void apply_far_end(int port, const ConnectRecord& c, const FarEndPlan& f) {
  vmp_currentToneStop(port);
  if (f.reset_words) {
    g_wPacket_Rx_Fifo5[port] = 0xBC00;
    g_wPacket_Tx_Fifo4[port] = 0x001A;
  }
  if (f.disable) {
    g_IPEnable[port] = 0;
    if (g_blDTMFFlag) GWLOG(1, "Channel DISABLE without destroy \r\n");
    print_timestamp();
  }
  if (f.store_ssrc) store_ssrc(port, c.ssrc);
  if (f.destroy) Vmp_Destroy_Channel(port);
  g_dwDestChanIpAddr[port] = c.ip;
  g_dwDestChanPort[port] = c.rtp;
  if (f.create) {
    GWLOG(1, "Process_IPKTS_Msg(42) : Vmp_Create_Channel : %d ****************************** \r\n", port);
    Vmp_Create_Channel(port);
  }
}

// What the leg's connect sends and records, from the port's state once its
// far end is settled; the protection, group and DTMF steps that come first
// change nothing of what is read here.
struct LegPlan {
  bool nothing_new;  // the leg has the direction and the codec, nothing changed
  bool rx_gain, tx_gain;
  bool relay;           // not for a group's transmit side: the group relay carries it
  uint32_t ssrc_check;  // host order, or kRelayNoSsrc
  bool mac_changed;
  bool first_use;    // the DSP's RTP addresses and Ethernet header for this far end
  bool tx_ssrc_new;  // otherwise: a transmit SSRC other than the port's
  bool codec_off;    // row 7
  bool codec_on;     // row 6, with the payload type and SSRC
};

LegPlan decide_leg(int port, const ConnectRecord& c, bool changed) {
  LegPlan p{};
  const uint8_t bits = g_oConnectedRxTx[port][c.leg];
  const uint8_t codec = g_uSetCodecType[port];
  p.nothing_new = (bits & c.dir) && c.pt == codec && !changed;
  if (c.dir == RELAY_DIR_RX)
    p.rx_gain = !((bits & RELAY_DIR_RX) && g_oCurrentGain[port] == c.gain);
  else
    p.tx_gain = !(bits & RELAY_DIR_TX);
  p.relay = !(c.group && c.dir == RELAY_DIR_TX);
  p.ssrc_check = c.dir == RELAY_DIR_RX && c.ssrc && !g_bNonAdaptJitterSet[port] ? ntohl(c.ssrc) : kRelayNoSsrc;
  p.mac_changed = !mac_zero(c.mac) && std::memcmp(c.mac, g_oDestMacAddress[port], 6) != 0;
  p.first_use = !g_IPEnable[port];
  p.tx_ssrc_new = !p.first_use && c.dir == RELAY_DIR_TX && c.ssrc != g_uiRTPSSRC[port];
  // First use turns a codec of none (255) into the connect's.
  const uint8_t set = p.first_use && codec == 255 ? c.pt : codec;
  p.codec_off = c.pt != set;
  p.codec_on = c.pt != set || changed || p.first_use || p.tx_ssrc_new;
  return p;
}

// Key material never outlives the connect.
struct WipedSecurity {
  ConnectSecurity s{};
  WipedSecurity() = default;
  WipedSecurity(const WipedSecurity&) = delete;
  WipedSecurity& operator=(const WipedSecurity&) = delete;
  ~WipedSecurity() { explicit_bzero(&s, sizeof s); }
};

// Protection, the group, the DTMF bypass, then what the plan names of
// gain, relay, IPsec, SRTP, the DSP's addresses and the rows.
void apply_leg(int port, const ConnectRecord& c, const LegPlan& p) {
  WipedSecurity w;
  ConnectSecurity& sec = w.s;
  if (va_EvalConnectSecurity(port, c.ie, c.len, c.ip, false, &sec) != 0) {
    GWLOG(6, "Dev_Connect_Voice : port=%d, protection refused, leg %d direction %d not connected\r\n", port,
          c.index, c.dir);
    return;
  }
  if (c.group) {
    uint8_t group_mac[6];
    Vmp_Join_Paging(c.ip, c.dir, group_mac);
    csp_allocRelay_MC(port, c.ip, c.rtp, c.mac, c.dir, c.leg);
  }
  if (c.dtmf_bypass) VP_DtmfBypass(port);
  if (p.nothing_new) return;

  if (p.rx_gain) Set_PassThru_Gain(port, c.gain);
  if (p.tx_gain) Set_PassThru_TxGain(port, c.gain, 1);
  VoiceChannelInfo& info = g_info_voice_channel[port];
  info.dwIpAddr = c.ip;
  info.wRtpPort = c.rtp;
  info.oIndex = static_cast<uint8_t>(c.index);
  if (c.dir == RELAY_DIR_TX) std::memcpy(info.aoMac, c.mac, 6);
  if (p.relay) va_updateRelay(port, c.ip, c.rtp, c.mac, c.index, c.dir, 1, p.ssrc_check);
  const bool rx = c.dir == RELAY_DIR_RX;
  if (sec.bIpsec)
    va_SetupIpsec(port, c.leg, c.dir, ntohl(rx ? g_dwLocalIpAddr : c.ip),
                  ntohs(rx ? g_wLocalRTPPort[port][c.leg] : c.rtp), sec.oAlgorithm, sec.dwSpi, sec.aoKey, sec.oFlags);
  if (sec.bSrtp && c.ip != g_dwLocalIpAddr) {
    SrtpInfo s{};
    s.port = static_cast<uint8_t>(port);
    s.ip = ntohl(rx ? g_dwLocalIpAddr : c.ip);
    s.udpPort = ntohs(rx ? g_wLocalRTPPort[port][c.leg] : c.rtp);
    s.ssrc = ntohl(c.ssrc);
    std::memcpy(s.masterKey, sec.aoMasterKey, sizeof s.masterKey);
    std::memcpy(s.masterSalt, sec.aoMasterSalt, sizeof s.masterSalt);
    vm_CallSrtpRefresh(port, c.index, c.dir, &s);
  }

  if (p.first_use) {
    g_IPEnable[port] = 1;
    if (c.group && !rx)
      vmp_setMultiTxIpParams(port, c.index, c.ip, c.rtp);
    else
      vmp_setUnicastIpParams(port, c.index);
    vmp_setEthAddress(port);
    if (p.mac_changed) std::memcpy(g_oDestMacAddress[port], c.mac, 6);
    if (g_uSetCodecType[port] == 255) g_uSetCodecType[port] = c.pt;
    store_ssrc(port, rx ? htonl(vmp_getRtpSsrc(port)) : c.ssrc);
    g_wPacket_Codec_Fifo5[port] = static_cast<uint16_t>(c.pt << 8 | 0x80);
    GWLOG(1, "bSrtp =%d, g_oSrtpConnected[%d] = %d, oRxTx=%d\r\n", sec.bSrtp ? 1 : 0, port, g_oSrtpConnected[port],
          c.dir);
    if (sec.bSrtp) g_oSrtpConnected[port] = static_cast<uint8_t>(g_oSrtpConnected[port] | c.dir);
  } else {
    if (p.mac_changed) std::memcpy(g_oDestMacAddress[port], c.mac, 6);
    if (p.tx_ssrc_new) {
      const int idx = VP_CallIdIndex(port);
      GWLOG(1, "SSRC >>>> 0x%08x g_dwCallID[%d]=%08x\r\n", ntohl(c.ssrc), idx, ntohl(g_dwCallID[idx]));
      store_ssrc(port, c.ssrc);
    }
  }
  if (p.codec_off) Set_PassThru_Cmd(port, VOIP_VOICE_ENA_DISABLE);
  if (rx)
    g_wPacket_Rx_Fifo5[port] &= static_cast<uint16_t>(~kRxMute);
  else
    g_wPacket_Tx_Fifo4[port] &= static_cast<uint16_t>(~kTxMute);
  g_wPacket_Tx_Fifo4[port] =
      static_cast<uint16_t>((g_wPacket_Tx_Fifo4[port] & 0xFF) | c.packet << 8 | g_TDMCodec | g_oVad << 6);
  Set_PassThru_Cmd(port, VOIP_VOICE_OPT_ENABLE);
  if (p.codec_on) {
    g_wPacket_Codec_Fifo5[port] = static_cast<uint16_t>(c.pt << 8 | 0x80);
    g_uSetCodecType[port] = c.pt;
    Set_PassThru_Cmd(port, VOIP_VOICE_ENA_ENABLE);
  }
  g_VoiceConnectedChan[port] = 1;
  g_oConnectedRxTx[port][c.leg] = static_cast<uint8_t>(g_oConnectedRxTx[port][c.leg] | c.dir);
}

}  // namespace

void Dev_Connect_Voice(int port, const uint8_t* ie, int len) {
  if (!valid_port(port) || !ie || len < 0) return;
  ConnectRecord c;
  switch (connect_parse(port, ie, len, &c)) {
    case Parsed::kConference: Dev_Connect_Conference(port, ie, len); return;
    case Parsed::kNone: return;
    case Parsed::kCall: break;
  }
  g_uConnectPort[port] = static_cast<uint8_t>(c.index);
  const FarEndPlan f = decide_far_end(port, c);
  apply_far_end(port, c, f);
  apply_leg(port, c, decide_leg(port, c, f.changed()));
}

void Dev_Disconnect_Voice(int port, const uint8_t* ie, int len) {
  if (!valid_port(port) || !ie || len < 0) return;
  int index, dir;
  if (!leg_of(port, ie, len, "Dev_Disconnect_Voice", &index, &dir)) return;
  bool drop;
  if (conference_key(port, ie, len, true, &drop)) {
    Dev_Disconnect_Conference(port, ie, len);
    return;
  }
  if (drop) return;
  const int leg = index - 1;
  uint8_t& bits = g_oConnectedRxTx[port][leg];
  if (!bits) return;
  bits = static_cast<uint8_t>(bits & ~dir);
  const uint8_t* both = g_oConnectedRxTx[port];
  const bool channel = g_uiConId[port] >= 0;
  if (dir == RELAY_DIR_TX) {
    if (!((both[0] | both[1]) & RELAY_DIR_TX)) {
      g_wPacket_Tx_Fifo4[port] |= kTxMute;
      if (channel) {
        Set_PassThru_Cmd(port, VOIP_VOICE_OPT_ENABLE);
        if (g_oDtmfBypass[port] == 1) {
          g_oDtmfBypass[port] = 0;
          Set_PassThru_Cmd(port, VOIP_DTMF_OPT_INVOICE_DISABLE);
        }
      }
    }
  } else if (!((both[0] | both[1]) & RELAY_DIR_RX)) {
    g_wPacket_Rx_Fifo5[port] |= kRxMute;
    if (channel) Set_PassThru_Cmd(port, VOIP_VOICE_OPT_ENABLE);
  }
  va_updateRelay(port, 0, 0, nullptr, index, dir, 0, kRelayNoSsrc);
  va_SetupIpsec(port, leg, dir, 0, 0, 0, 0, nullptr, 0);
  if (bits) return;
  GWLOG(1, "SavedSrtp[%d][%d].UseFlag= %d\n", port, leg, SavedSrtp[port][leg].UseFlag);
  uint32_t ssrc = 0;
  if (SavedSrtp[port][leg].UseFlag & RELAY_DIR_RX) {
    int r = vm_CallSrtpDeleteSaved(port, index, RELAY_DIR_RX, &ssrc);
    GWLOG(1, "%d = 43. vm_CallSrtpSetup(port(%d/%d),  RX, ssrc(%lx), SRTP_DELETE)\n", r, port, index,
          static_cast<unsigned long>(ssrc));
  }
  if (SavedSrtp[port][leg].UseFlag & RELAY_DIR_TX) {
    int r = vm_CallSrtpDeleteSaved(port, index, RELAY_DIR_TX, &ssrc);
    GWLOG(1, "%d = 44. vm_CallSrtpSetup(port(%d/%d), TX, ssrc(%lx), SRTP_DELETE)\n", r, port, index,
          static_cast<unsigned long>(ssrc));
  }
}

void Cmd_Dev_Rtp_Band(int port, const uint8_t* code, int len) {
  if (!valid_port(port) || !code || len < 3) return;
  const uint8_t* ie = code + 3;
  const size_t n = static_cast<size_t>(len - 3);
  const uint8_t* v = ie::value(ie, n, IPS_IE_RTP_PORT_IDX, 2);
  if (!v && !g_VoiceConnectedChan[port]) return;
  const int dir = v ? v[1] : 0;
  v = ie::value(ie, n, IPS_IE_RTP_CODEC_TYPE, 1);
  const uint8_t pt = v ? v[0] : g_oBaseCodec;
  v = ie::value(ie, n, IPS_IE_PACKETIZATION, 1);
  const uint8_t packet = v ? v[0] : pt == 4 ? g_o723Packetizaton : g_o711Packetizaton;
  if (pt != g_uSetCodecType[port]) Set_PassThru_Cmd(port, VOIP_VOICE_ENA_DISABLE);
  g_wPacket_Codec_Fifo5[port] = static_cast<uint16_t>(pt << 8 | 0x80);
  if (dir == RELAY_DIR_RX)
    g_wPacket_Rx_Fifo5[port] = 0x3C00;
  else
    g_wPacket_Tx_Fifo4[port] = static_cast<uint16_t>(g_oVad << 6 | packet << 8 | g_TDMCodec | 0x12);
  Set_PassThru_Cmd(port, VOIP_VOICE_OPT_ENABLE);
  if (pt != g_uSetCodecType[port]) {
    g_uSetCodecType[port] = pt;
    Set_PassThru_Cmd(port, VOIP_VOICE_ENA_ENABLE);
  }
}

void Set_Echo_Cancel(int port, const uint8_t* body, int len) {
  if (!valid_port(port) || !body || len < 2) return;
  const uint8_t kind = body[0], flag = body[1];
  const bool digit = g_aucDtmfTone[port] != 0;
  if (kind == 1 && flag) {
    g_bNonAdaptJitterSet[port] = 0;
    g_blDataSecurity[port] = 0;
    Set_PassThru_EchoCancel(port, 1);
  } else if (kind == 1) {
    g_blDataSecurity[port] = 1;
    if (g_ModemFlag[port] || !g_T38Enable) {
      if (digit)
        g_o711RsvdFlag[port] = 1;
      else if (g_ModemFlag[port])
        SetPassThruModem(port);
      else
        SetPassThruG711Fax(port);
    } else if (digit) {
      g_oT38RsvdFlag[port] = 1;
    } else {
      SetT38FaxOption(port);
    }
  } else if (kind == 3) {
    g_blDataSecurity[port] = 0;
    g_ModemFlag[port] = 1;
    if (digit)
      g_o711RsvdFlag[port] = 1;
    else
      SetPassThruModem(port);
  }
}

int SetPacketSideCtrl(int port, int direction, int mode) {
  if (!valid_port(port)) return 0;
  const bool rx = direction == RELAY_DIR_RX;
  GWLOG(1, ">>> SetPacketSideCtrl[p:%d], dir[%s], [%s]\r\n", port, rx ? "RX" : "TX", mode == 1 ? "Disable" : "Enable");
  uint16_t& word = rx ? g_wPacket_Rx_Fifo5[port] : g_wPacket_Tx_Fifo4[port];
  const uint16_t bit = rx ? kRxMute : kTxMute;
  const uint8_t pt = g_uSetCodecType[port];
  // Compressed codecs (G.729, G.723) are not muted.
  const bool compressed = ((pt & 0x02) && (pt & 0x10)) || (pt & 0x04);
  if (mode != 1)
    word &= static_cast<uint16_t>(~bit);
  else if (!compressed)
    word |= bit;
  return Set_PassThru_Cmd(port, VOIP_VOICE_OPT_ENABLE);
}
