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

void Dev_Connect_Voice(int port, const uint8_t* ie, int len) {
  if (!valid_port(port) || !ie || len < 0) return;
  const size_t n = static_cast<size_t>(len);
  const uint8_t* v = ie::value(ie, n, IPS_IE_IP_ADDR, 4);
  if (!v) {
    GWLOG(1, "Dev_Connect_Voice : IP Address missing\r\n");
    return;
  }
  const uint32_t ip = raw32(v);
  bool drop;
  if (conference_key(port, ie, len, false, &drop)) {
    Dev_Connect_Conference(port, ie, len);
    return;
  }
  if (drop) return;

  int index, dir;
  if (!leg_of(port, ie, len, "Dev_Connect_Voice", &index, &dir)) return;
  const int leg = index - 1;
  g_uConnectPort[port] = static_cast<uint8_t>(index);
  v = ie::value(ie, n, IPS_IE_RTP_PORT, 2);
  const uint16_t rtp = v ? raw16(v) : 0;
  v = ie::value(ie, n, IPS_IE_GAIN, 1);
  const int gain = v ? std::min<int>(v[0], kMaxGainIndex) : 0;
  uint8_t mac[6] = {};
  if ((v = ie::value(ie, n, IPS_IE_MAC_ADDR, 6))) std::memcpy(mac, v, 6);
  v = ie::value(ie, n, IPS_IE_RTP_CODEC_TYPE, 1);
  const uint8_t pt = v ? v[0] : g_oBaseCodec;
  v = ie::value(ie, n, IPS_IE_PACKETIZATION, 1);
  uint8_t packet = v ? v[0] : 0;
  // The compressed codecs' interval is the attributes' packetization.
  if (!packet) packet = pt == 0 || pt == 8 ? g_o711Packetizaton : g_oBasePacketizaton;
  v = ie::value(ie, n, IPS_IE_SSRC, 4);
  uint32_t ssrc = v ? raw32(v) : 0;  // network order

  vmp_currentToneStop(port);
  if (!g_VoiceConnectedChan[port]) {
    g_wPacket_Rx_Fifo5[port] = 0xBC00;
    g_wPacket_Tx_Fifo4[port] = 0x001A;
  }
  bool changed = false;
  const uint32_t old_ip = g_dwDestChanIpAddr[port];
  const uint32_t old_port = g_dwDestChanPort[port];
  const uint8_t old_index = g_info_voice_channel[port].oIndex;
  if ((old_ip && old_ip != ip) || (old_port && old_port != rtp) || (old_index && old_index != index)) {
    // A new far end is a change whatever the SSRC: the DSP's addresses and
    // the relay entries follow it.
    changed = true;
    if (g_uiConId[port] >= 0) {
      g_IPEnable[port] = 0;
      if (g_blDTMFFlag) GWLOG(1, "Channel DISABLE without destroy \r\n");
      print_timestamp();
    }
    if (dir == RELAY_DIR_TX && ssrc != g_uiRTPSSRC[port]) store_ssrc(port, ssrc);
    if (g_uiConId[port] >= 0 && IsMulticastAddr(old_ip)) Vmp_Destroy_Channel(port);
  } else if (old_ip && old_ip == ip && old_port && old_port == rtp && dir == RELAY_DIR_TX &&
             ssrc != g_uiRTPSSRC[port]) {
    store_ssrc(port, ssrc);
    changed = true;
  }
  g_dwDestChanIpAddr[port] = ip;
  g_dwDestChanPort[port] = rtp;
  if (g_uiConId[port] < 0) {
    GWLOG(1, "Process_IPKTS_Msg(42) : Vmp_Create_Channel : %d ****************************** \r\n", port);
    Vmp_Create_Channel(port);
  }

  ConnectSecurity sec;
  if (va_EvalConnectSecurity(port, ie, len, ip, false, &sec) != 0) {
    GWLOG(6, "Dev_Connect_Voice : port=%d, protection refused, leg %d direction %d not connected\r\n", port,
          index, dir);
    return;
  }

  const bool mc = IsMulticastAddr(ip);
  if (mc) {
    Vmp_Join_Paging(ip, dir, mac);
    csp_allocRelay_MC(port, ip, rtp, mac, dir, leg);
  }

  if ((v = ie::value(ie, n, IPS_IE_DETECT_DTMF, 1)) && v[0] == 0) VP_DtmfBypass(port);

  uint8_t& bits = g_oConnectedRxTx[port][leg];
  if ((bits & dir) && pt == g_uSetCodecType[port] && !changed) return;

  if (dir == RELAY_DIR_RX) {
    if (!((bits & RELAY_DIR_RX) && g_oCurrentGain[port] == gain)) Set_PassThru_Gain(port, gain);
  } else if (!(bits & RELAY_DIR_TX)) {
    Set_PassThru_TxGain(port, gain, 1);
  }

  VoiceChannelInfo& info = g_info_voice_channel[port];
  info.dwIpAddr = ip;
  info.wRtpPort = rtp;
  info.oIndex = static_cast<uint8_t>(index);
  if (dir == RELAY_DIR_TX) std::memcpy(info.aoMac, mac, 6);

  if (!(mc && dir == RELAY_DIR_TX)) {
    uint32_t check = dir == RELAY_DIR_RX && ssrc && !g_bNonAdaptJitterSet[port] ? ntohl(ssrc) : kRelayNoSsrc;
    va_updateRelay(port, ip, rtp, mac, index, dir, 1, check);
  }
  if (sec.bIpsec) {
    const bool rx = dir == RELAY_DIR_RX;
    va_SetupIpsec(port, leg, dir, ntohl(rx ? g_dwLocalIpAddr : ip), ntohs(rx ? g_wLocalRTPPort[port][leg] : rtp),
                  sec.oAlgorithm, sec.dwSpi, sec.aoKey, sec.oFlags);
  }
  if (sec.bSrtp && ip != g_dwLocalIpAddr) {
    const bool tx = dir == RELAY_DIR_TX;
    SrtpInfo s{};
    s.port = static_cast<uint8_t>(port);
    s.ip = ntohl(tx ? ip : g_dwLocalIpAddr);
    s.udpPort = ntohs(tx ? rtp : g_wLocalRTPPort[port][leg]);
    s.ssrc = ntohl(ssrc);
    std::memcpy(s.masterKey, sec.aoMasterKey, sizeof s.masterKey);
    std::memcpy(s.masterSalt, sec.aoMasterSalt, sizeof s.masterSalt);
    vm_CallSrtpRefresh(port, index, dir, &s);
  }
  const bool srtp = sec.bSrtp;
  explicit_bzero(&sec, sizeof sec);

  const bool mac_changed = !mac_zero(mac) && std::memcmp(mac, g_oDestMacAddress[port], 6) != 0;
  if (!g_IPEnable[port]) {
    g_IPEnable[port] = 1;
    if (mc && dir == RELAY_DIR_TX)
      vmp_setMultiTxIpParams(port, index, ip, rtp);
    else
      vmp_setUnicastIpParams(port, index);
    vmp_setEthAddress(port);
    if (mac_changed) std::memcpy(g_oDestMacAddress[port], mac, 6);
    if (g_uSetCodecType[port] == 255) g_uSetCodecType[port] = pt;
    if (dir == RELAY_DIR_RX) ssrc = htonl(vmp_getRtpSsrc(port));
    store_ssrc(port, ssrc);
    g_wPacket_Codec_Fifo5[port] = static_cast<uint16_t>(pt << 8 | 0x80);
    GWLOG(1, "bSrtp =%d, g_oSrtpConnected[%d] = %d, oRxTx=%d\r\n", srtp ? 1 : 0, port, g_oSrtpConnected[port], dir);
    if (srtp) g_oSrtpConnected[port] = static_cast<uint8_t>(g_oSrtpConnected[port] | dir);
    changed = true;
  } else {
    if (mac_changed) std::memcpy(g_oDestMacAddress[port], mac, 6);
    if (dir == RELAY_DIR_TX && ssrc != g_uiRTPSSRC[port]) {
      const int idx = VP_CallIdIndex(port);
      GWLOG(1, "SSRC >>>> 0x%08x g_dwCallID[%d]=%08x\r\n", ntohl(ssrc), idx, ntohl(g_dwCallID[idx]));
      store_ssrc(port, ssrc);
      changed = true;
    }
  }
  if (pt != g_uSetCodecType[port]) Set_PassThru_Cmd(port, VOIP_VOICE_ENA_DISABLE);
  if (dir == RELAY_DIR_RX)
    g_wPacket_Rx_Fifo5[port] &= static_cast<uint16_t>(~kRxMute);
  else
    g_wPacket_Tx_Fifo4[port] &= static_cast<uint16_t>(~kTxMute);
  g_wPacket_Tx_Fifo4[port] =
      static_cast<uint16_t>((g_wPacket_Tx_Fifo4[port] & 0xFF) | packet << 8 | g_TDMCodec | g_oVad << 6);
  Set_PassThru_Cmd(port, VOIP_VOICE_OPT_ENABLE);
  if (pt != g_uSetCodecType[port] || changed) {
    g_wPacket_Codec_Fifo5[port] = static_cast<uint16_t>(pt << 8 | 0x80);
    g_uSetCodecType[port] = pt;
    Set_PassThru_Cmd(port, VOIP_VOICE_ENA_ENABLE);
  }
  g_VoiceConnectedChan[port] = 1;
  bits = static_cast<uint8_t>(bits | dir);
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
