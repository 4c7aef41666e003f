// Peer application messages: header, IE search, names and trace dump.
#include "core/base/ipkts_msg.h"

#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "core/base/gw_tick.h"
#include "platform/log.h"

// Reads and writes the peer message header, classifies message codes and IEs, and prints messages
// to the log. A trace first marks the offsets of key values, then prints the message in hex with
// those bytes masked, and last passes the IE area to dispIpktsBuf for a listing by name. Both
// outputs ask IpktsIESecret what to hide and collect their text in a TraceOut. This table is
// indexed by IE ID, so its order must follow the IDs from 0 to 0x7f.
const char* const str_IE[129] = {
    "EXPAND_00", "01 MAC_ADDR", "02 IP_ADDR", "03 CALL_ID", "04 PRIVATE_NET_MASK",
    "05 PRIVATE_NET_ADDR", "06 DEV_ID", "07 IPKTS_PORT", "08 NO_OF_PORT", "09 FIREWALL_DETECT",
    "0A DETECT_DTMF", "0B OPTION", "0C FW_VERSION", "0D ISSUE", "0E IP_MODE", "0F STACK_VER",
    "10 TG_FWROUTE_ONOFF", "11 VOIP_MODE_OPT", "12 NATION_CODE", "13 SYS_CANDENCE",
    "14 CPT_FREQUENCY", "15 CPT_CANDENCE", "16 SYS_FREQUENCY", "17 RTP_PORT", "18 RTCP_PORT",
    "19 GAIN", "1a RTP_PORT_IDX", "1b RTP_CODEC_TYPE", "1c TONE_RING_TYPE", "1d SET_TIME",
    "1e SETUP_MODE", "1f CALLED_EXT", "20 CALLING_EXT", "21 CHANNEL_NO", "22 VOIP_DISC_CAUSE",
    "23 HUBP_MAC_ADDR", "24 HUBP_IP_ADDR", "25 HUBP_IPKTS_PORT", "26 HUBP_NET_MASK",
    "27 HUBP_NET_ADDR", "28 DTMF_PATH", "29 TCP_KEEP_ALIVE", "2a MUSIC_TYPE",
    "2b MULTICAST_RESET_CNT", "2c PACKETIZATION", "2d IDENTIFICATION", "2e HUBP_VERSION",
    "2f DTMF_GAIN", "30 CONFIG_PARA", "31 MUTE_RING_GAIN", "32 GW_RESET_CAUSE",
    "33 CHANGE_IP_TO_DEFAULT", "34 BUTTON_PGM", "35 MULTICAST_LED", "36 IGNORE_MULTICAST",
    "37 RELEASE_DATE", "38 DEV_ROUTER_IP_ADDR", "39 DEV_SERVICE_SW", "3a TUNNELING",
    "3b BUTTON_STR", "3c ASC_MAC_ADDR", "3d TEI_TYPE", "3e DEV_NET_MASK", "3f SUB_DEV_ID",
    "40 WIXN_SEQ", "41 T1_SET_MODE", "42 T1_SET_LINE_CODE", "43 CPU_TYPE", "44 LINE_CODEC_TYPE",
    "45 TE_NT_MODE", "46 MAX_BTN_NO", "47 CAPABILITY", "48 GW_NO", "49 EVEN_RESTART",
    "4a DEVICE_NUMBER", "4b NET_PARA", "4c NAPT_SIGNAL_IP", "4d NAPT_SIGNAL_PORT",
    "4e NAPT_RTP_IP", "4f NAPT_RTP_PORT", "50 NAPT_RTCP_IP", "51 NAPT_RTCP_PORT", "52 SSRC",
    "53 SPI", "54 ENCRYPTION_MODE", "55 SHARED_KEY", "56 IPSEC_PARA", "57 KIRV_EN", "58 VLAN",
    "59 DIFF_SERV_PRETAG", "5a PRIORITY", "5b VIDEO_RTP_PORT", "5c VIDEO_RTCP_PORT", "5d TCP_PORT",
    "5e ASC_CALL_ID", "5f DATA_CHAT_DATb", "60 LINKEDSTN_START", "61 LINKEDSTN_STOP",
    "62 FIREWALL_IP", "63 SUB_IP_ADDR", "64 SUB_IP_NETMASK", "65 SPKR_IMM_RX_MODE",
    "66 LOGIN_AUTH_RESULT", "67 LOGIN_AUTH_REASON", "68 LOGIN_AUTH_PASSNO", "69 LOGIN_REGIST_NEW",
    "6a LOGIN_USER_AUTHID", "6b LOGIN_USER_AUTHPWD", "6c LOGIN_USER_EXTNUM", "6d DKT_BOARD_ID",
    "6e FANQ_ROOM_NUM", "6f LINK_PAIR_MARK", "70 TARGET_SYSTEM_ID", "71 KIRV_ID",
    "72 KIRV_TBL_IDX", "73 KIRV_ADDR_INFO", "74 KIRV_QY_GW_NO", "75 UMS_SENDER_MAIL_ADDR",
    "76 EXPAND_76", "77 KIRV_SOFT_RESTART", "78 EXPAND_78", "79 EXPAND_79", "7a EXPAND_7A",
    "7b EXPAND_7B", "7c EXPAND_7C", "7d EXPAND_7D", "7e EXPAND_7E", "7f SUB_IE", "IPS_SYS_IE_END"
};

// Bytes after the stated area are accepted, but an area longer than what is left is not: with 20
// bytes after the header, a length of 20 passes and 21 fails. In that failing case h has already
// been filled in, so its fields count only when the result is true. The format byte is stored
// without being checked.
bool IpktsReadHeader(const uint8_t* msg, int n, IpktsMsgHeader* h) {
  if (!msg || n < kIpktsHdrLen) return false;
  bytes::Reader r(msg, static_cast<size_t>(n));
  r.copy(h->callid, 4);
  h->slot = r.u8();
  h->format = r.u8();
  h->code = r.u8();
  h->len = r.be16();
  return r.ok() && h->len <= r.left();
}

// The call ID is copied as it lies in memory, matching the plain copy in IpktsReadHeader; only the
// length is put in big-endian order.
void IpktsWriteHeader(uint8_t* out, uint32_t callid_word, uint8_t slot, uint8_t code, uint16_t len) {
  bytes::Writer w(out, kIpktsHdrLen);
  w.put(&callid_word, 4).u8(slot).u8(kIpktsFormat).u8(code).be16(len);
}

// A code not listed is ungated, as 76 is between its gated neighbours, so a new code needs a case
// here to be gated.
bool IpktsCodeGated(uint8_t code) {
  switch (code) {
    case 2: case 3: case 4: case 10:
    case 64: case 65: case 66: case 67: case 68: case 69: case 70:
    case 71: case 72: case 73: case 74: case 75: case 77:
    case 86: case 96: case 144: case 145: case 160: case 161: case 162: case 227:
      return true;
    default:
      return false;
  }
}

// An ID added here is hidden in both the hex trace and the named listing.
bool IpktsIESecret(uint8_t id) { return id == IPS_IE_SHARED_KEY || id == IPS_IE_IPSEC_PARA; }

namespace {
// Collects trace text and hands it to the log in pieces that fit a line.
class TraceOut {
 public:
  explicit TraceOut(uint8_t level) : level_(level) {}
  // Sends out the last partial piece, which would otherwise be lost when the object goes out of
  // scope.
  ~TraceOut() { flush(); }
  void add(const char* fmt, unsigned v) {
    char tmp[32];
    // The format must give fewer than 32 characters: snprintf returns the full length, and put
    // copies that many from tmp.
    int n = std::snprintf(tmp, sizeof tmp, fmt, v);
    put(tmp, n);
  }
  void text(const char* s) { put(s, static_cast<int>(std::strlen(s))); }
  void flush() {
    if (n_ == 0) return;
    buf_[n_] = 0;
    GWLOG(level_, "%s", buf_);
    n_ = 0;
  }

 private:
  void put(const char* s, int n) {
    if (n <= 0) return;
    // Text is never split between pieces: with 118 characters held, adding 3 would make 121, so
    // the 118 go out first. A single text may therefore exceed kPiece, but only up to 159
    // characters, which leaves room for the closing zero.
    if (n_ + n > kPiece) flush();
    std::memcpy(buf_ + n_, s, static_cast<size_t>(n));
    n_ += n;
  }
  static constexpr int kPiece = 120;
  uint8_t level_;
  char buf_[kPiece + 40];
  int n_ = 0;
};
}  // namespace

void dispIpktsBuf(const uint8_t* area, int len) {
  // The listing appears only at severity 1 exactly; at other settings the area is not walked at
  // all.
  if (aucSeverity_g[LOG_MOD_GW].load(std::memory_order_relaxed) != 1 || !area || len <= 0) return;
  TraceOut out(1);
  ie::Walk w(area, static_cast<size_t>(len));
  auto values = [&](uint8_t id, const uint8_t* v, size_t n) {
    if (IpktsIESecret(id)) {
      out.text("(not shown)");
      return;
    }
    for (size_t i = 0; i < n; i++) {
      // Breaks the line before bytes 16, 32 and so on, so a 20-byte value prints as 16 and 4.
      if (i > 0 && i % 16 == 0) out.text("\r\n      ");
      out.add("%02x ", v[i]);
    }
  };
  for (const ie::Elem& e : w) {
    if (e.one_byte()) {
      out.add("[ %02x ] ", e.id);
    } else {
      out.text("[ ");
      out.text(str_IE[e.id]);
      out.text(" ] ");
      out.add("%02x ", e.len);
      values(e.id, e.v, e.len);
    }
    out.text("\r\n");
  }
  // An element that runs past the area: what is there of it.
  if (w.truncated()) {
    const uint8_t* c = w.cut();
    out.text("[ ");
    out.text(str_IE[c[0]]);
    out.text(" ] ");
    // The two bytes are the ID and the stated length. An element stating 8 bytes with 3 present
    // has 5 left: it prints 08 and then those 3. With the ID alone, only the name is shown.
    if (w.cut_left() >= 2) {
      out.add("%02x ", c[1]);
      values(c[0], c + 2, w.cut_left() - 2);
    }
    out.text("\r\n");
  }
  out.text("---------------------------------------------------------\r\n");
}

void IpktsTraceMsg(const char* dir, int port, const uint8_t* msg, int len, int wrap) {
  if (!msg || len < kIpktsHdrLen) return;
  // Offsets of key values inside the message are shown as "**".
  bool secret[kIpktsMaxMsg] = {};
  // Caps the walk and the print at the size of secret, which is indexed by message offset.
  int end = len > kIpktsMaxMsg ? kIpktsMaxMsg : len;
  ie::Walk w(msg + kIpktsHdrLen, static_cast<size_t>(end - kIpktsHdrLen));
  for (const ie::Elem& e : w)
    if (!e.one_byte() && IpktsIESecret(e.id))
      for (int i = 0; i < e.len; i++) secret[e.v - msg + i] = true;
  // (a key IE that runs past the message: every byte of it that is there)
  if (w.truncated() && IpktsIESecret(w.cut()[0]))
    for (int i = static_cast<int>(w.cut() - msg) + 2; i < end; i++) secret[i] = true;
  TraceOut out(6);
  char head[64];
  std::snprintf(head, sizeof head, "\r\n[T:%d] [P:%02d] %s ", static_cast<int>(TimeCountInterval.load()),
                port, dir);
  out.text(head);
  // Call ID, slot and format run together as six bytes; the code and the two length bytes follow
  // as separate groups.
  for (int i = 0; i < 6; i++) out.add("%02x", msg[i]);
  out.add(" %02x ", msg[6]);
  out.add("%02x", msg[7]);
  out.add("%02x ", msg[8]);
  for (int i = kIpktsHdrLen; i < end; i++) {
    // Offsets count from the start of the message, header included, so a wrap of 40 breaks before
    // byte 40 of the message. A wrap of 0 gives no breaks.
    if (wrap > 0 && i % wrap == 0) out.text("\r\n");
    if (secret[i])
      out.text("**");
    else
      out.add("%02x", msg[i]);
  }
  out.text("\r\n");
  // dispIpktsBuf collects its text in a TraceOut of its own, so the hex must go out now to come
  // before the listing.
  out.flush();
  dispIpktsBuf(msg + kIpktsHdrLen, end - kIpktsHdrLen);
}
