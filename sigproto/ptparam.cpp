// Parameter sub-protocol: presence, sessions, value set and get.
#include "sigproto/ptparam.h"

#include <cstring>
#include <netinet/in.h>

#include "base/bytes.h"
#include "board/bsp.h"
#include "platform/ptmsg.h"
#include "platform/ptmsgq.h"
#include "platform/tlv.h"

// A session id of 0 means that no session is open. The g_..Dst.. values describe the peer of the
// open session, and the message builders below address their output from them, so they must be set
// before a reply is built and cleared only afterwards.
uint16_t g_usParamSessionID, g_usParamSessionSeqNum = 1;
uint16_t g_usParamDstDevType;
uint8_t g_aucParamDstMACAddr[6];
uint32_t g_ulParamDstIPAddr;
uint8_t g_aucParamLocalMacAddr[6];
uint8_t g_blParamTAReqNotifyMode;

namespace {

constexpr uint8_t kSubProtoParam = 2;
// Parts of this device's type: configuration 1 and number 1 make the CPU type 1 << 2 | 1 = 5, and
// with application 34 the whole type is 0x0522.
constexpr uint8_t kCpuConf = 1, kCpuNum = 1, kAppType = 34;
constexpr uint8_t kHandlerSender = 5;
constexpr uint8_t kMcFlag = 0x08;

uint64_t g_ullSessionActiveMs;  // last request of the session peer

// Value sizes of the header TLVs '1'-'7'.
int header_size(uint8_t t) {
  // The 0 for other types doubles as "not a header TLV", which is how ptPktCmnGetParamHeader finds
  // the end of the header.
  switch (t) {
    case PT_PARAM_TLV_SESSION: case PT_PARAM_TLV_DST_TYPE: case PT_PARAM_TLV_SRC_TYPE: return 2;
    case PT_PARAM_TLV_DST_MAC: case PT_PARAM_TLV_SRC_MAC: return 6;
    case PT_PARAM_TLV_DST_IP: case PT_PARAM_TLV_SRC_IP: return 4;
    default: return 0;
  }
}

// A request or reply taken apart; ok false when it must be dropped.
struct Parsed {
  // Starts false and is set only at the very end of parse(), so each early return there means
  // drop.
  bool ok = false;
  uint8_t code = 0;
  PtParamHeader h{};
  uint8_t mode = 0;
  // Points into the packet's payload and owns nothing; it is valid only as long as the packet is.
  const uint8_t* rest = nullptr;  // after the header TLVs
  int rest_len = 0;
};

// Byte 0 is the sub-protocol, byte 1 the code and TLVs follow. The header TLVs are read first and
// the mode is searched for only in what remains. Without a mode TLV, mode stays 0 and the reply
// goes to the group.
Parsed parse(const PtRxGenPkt* p) {
  Parsed r;
  if (!p || !p->payload || p->len < 2 || p->payload[0] != kSubProtoParam) return r;
  r.code = p->payload[1];
  const uint8_t* area = p->payload + 2;
  int len = static_cast<int>(p->len - 2);
  int n = ptPktCmnGetParamHeader(area, len, &r.h);
  if (n < 0) return r;
  r.rest = area + n;
  r.rest_len = len - n;
  tlv::Elem mode;
  if (tlv::find(r.rest, static_cast<size_t>(r.rest_len), PT_PARAM_TLV_MODE, &mode)) {
    if (!mode.sized(1)) return r;  // a mode TLV of the wrong size
    r.mode = mode.v[0];
  }
  // The declared sender address must be the datagram's own.
  if (r.h.src_ip != p->src_ip) return r;
  r.ok = true;
  return r;
}

bool zero_mac(const uint8_t* m) {
  static const uint8_t z[6] = {};
  return std::memcmp(m, z, 6) == 0;
}

// Compares the address only. Handlers that need the right session must compare the session id as
// well.
bool is_session_peer(const Parsed& r) {
  return g_usParamSessionID != 0 && r.h.src_ip == g_ulParamDstIPAddr;
}

// Leaves the sequence counter alone, so the next id installed here differs from the one just
// ended. The activity time can stay as well, since it is not looked at while the id is 0.
void clear_session() {
  g_usParamSessionID = 0;
  g_usParamDstDevType = 0;
  std::memset(g_aucParamDstMACAddr, 0, 6);
  g_ulParamDstIPAddr = 0;
}

// Ends a session whose peer has been silent too long.
void expire_idle_session() {
  // There is no timer: this runs when the next parameter message arrives. A session start or a
  // value get renews the time, a presence request does not.
  if (g_usParamSessionID != 0 && bsp::mono_ms() - g_ullSessionActiveMs > PT_PARAM_SESSION_IDLE_MS)
    clear_session();
}

// Sends a reply to the requester: unicast to the datagram's source when the
// request asks for it, else to the signalling group.
int reply(const PtRxGenPkt* p, const Parsed& r, const uint8_t* msg, int len) {
  if (r.mode) return ptPktTxSendParamFormatedMsg(msg, static_cast<uint16_t>(len), p->src_ip, p->src_port, 0);
  return ptPktTxSendParamFormatedMsg(msg, static_cast<uint16_t>(len), PT_SIGNAL_MC_GROUP, PT_SIGNAL_MC_PORT, 0);
}

// A reply addressed to the requester with its own session id.
int reply_to_requester(const PtRxGenPkt* p, const Parsed& r, uint8_t code, uint16_t session, int success) {
  // A general message takes 45 bytes: 2 for sub-protocol and code, 40 for the header and 3 for the
  // result TLV.
  uint8_t buf[64];
  int n = ptPktCmnMakeParamGeneralMsg(buf, 0, code, session, r.h.src_type, r.h.src_mac, r.h.src_ip,
                                      success ? 1 : 0);
  return reply(p, r, buf, n);
}

// Hands over the whole payload, including the sub-protocol and code bytes. Without an open
// application queue the message is dropped with -1.
int forward_to_app(const PtRxGenPkt* p, uint8_t code, uint32_t sub) {
  if (!ptMsgQCheckRcvMsgQOpened(PT_MSGQ_OBJ_APP_MAIN)) return -1;
  int q = g_tPtStunPorts.app_queue();
  if (q < 0) return -1;
  return ptMsgQSendType3Msg(q, kHandlerSender, code, sub, nullptr, 0, p->payload, static_cast<int>(p->len)) < 0
             ? -1
             : 0;
}

// Each reply code in the list below is its request with the low nibble shifted left by two: 0x21
// becomes 0x24 and 0x42 becomes 0x48. A code in neither list is refused by
// ptPktTxSendParamFormatedMsg, so a new message type has to be added to both.
bool is_request_code(uint8_t c) {
  return c == 0x11 || c == 0x21 || c == 0x22 || c == 0x41 || c == 0x42 || c == 0x82;
}
bool is_reply_code(uint8_t c) {
  return c == 0x14 || c == 0x24 || c == 0x28 || c == 0x44 || c == 0x48 || c == 0x88;
}

}  // namespace

// With the counter back at 1 the first id installed is 2, because the counter is raised before
// use. A null mac keeps the local address already stored.
void ptPktCmnInitParamVars(const uint8_t mac[6]) {
  g_blParamTAReqNotifyMode = 0;
  clear_session();
  g_usParamSessionSeqNum = 1;
  if (mac) std::memcpy(g_aucParamLocalMacAddr, mac, 6);
}

int ptPktRxProcessSubCtlParamMsg(const PtRxGenPkt* pkt) {
  if (!pkt || pkt->len < 2 || pkt->payload[0] != kSubProtoParam) return -1;
  // Must come before the dispatch: a peer that was silent too long then meets no session, and
  // another device can start one with this very message.
  expire_idle_session();
  switch (pkt->payload[1]) {
    case PT_PARAM_PRESENCE_REQ: return ptPktRxProcessSubCtlParamPresenceReq(pkt);
    case PT_PARAM_SESSION_START_REQ: return ptPktRxProcessSubCtlParamSessionStartReq(pkt);
    case PT_PARAM_SESSION_END_REQ: return ptPktRxProcessSubCtlParamSessionEndReq(pkt);
    case PT_PARAM_VALUE_SET_REQ: return ptPktRxProcessSubCtlParamValueSetReq(pkt);
    case PT_PARAM_VALUE_GET_REQ: return ptPktRxProcessSubCtlParamValueGetReq(pkt);
    case PT_PARAM_RESTART_REQ: return ptPktRxProcessSubCtlParamRestartReq(pkt);
    default:
      if (is_reply_code(pkt->payload[1])) return ptPktRxProcessSubCtlParamNotifyRep(pkt);
      return -1;
  }
}

namespace {
bool matches_me(const Parsed& r, bool exact);
}

int ptPktRxProcessSubCtlParamCheckHdrMyDevID(const PtRxGenPkt* pkt, int exact) {
  Parsed r = parse(pkt);
  return r.ok && matches_me(r, exact != 0) ? 1 : 0;
}

namespace {
// An exact match needs address, MAC and device type all equal. Otherwise a zero field means
// anyone, and the type can select a group: bits 10-12 are a mask of configurations, bits 8-9 a
// mask of numbers and the low byte the application. So 0x0C00 (configuration mask 3, the rest
// zero) matches this device, while 0x0800 (mask 2) does not.
bool matches_me(const Parsed& r, bool exact) {
  uint32_t own = g_tPtStunPorts.local_ip();
  const PtParamHeader& h = r.h;
  if (exact)
    return h.dst_ip == own && std::memcmp(h.dst_mac, g_aucParamLocalMacAddr, 6) == 0 &&
           h.dst_type == PT_PARAM_MY_DEV_TYPE;
  if (!(h.dst_ip == 0 || h.dst_ip == own)) return 0;
  if (!(zero_mac(h.dst_mac) || std::memcmp(h.dst_mac, g_aucParamLocalMacAddr, 6) == 0)) return 0;
  uint16_t t = h.dst_type;
  if (t == 0 || t == PT_PARAM_MY_DEV_TYPE) return 1;
  uint8_t app = t & 0xFF;
  uint16_t conf_mask = (t >> 10) & 7, num_mask = (t >> 8) & 3;
  return (app == 0 || app == kAppType) && (conf_mask == 0 || (conf_mask & kCpuConf)) &&
         (num_mask == 0 || (num_mask & kCpuNum));
}
}  // namespace

int ptPktRxProcessSubCtlParamPresenceReq(const PtRxGenPkt* p) {
  Parsed r = parse(p);
  if (!r.ok || !matches_me(r, false)) return -1;
  // Succeeds with id 0 while no session is open, or with the current id from the session peer.
  // Anyone else addressed here still gets an answer, but a negative one.
  bool ok = r.h.session == g_usParamSessionID && (g_usParamSessionID == 0 || r.h.src_ip == g_ulParamDstIPAddr);
  return reply_to_requester(p, r, PT_PARAM_PRESENCE_REP, 0, ok);
}

int ptPktRxProcessSubCtlParamSessionStartReq(const PtRxGenPkt* p) {
  Parsed r = parse(p);
  if (!r.ok || !matches_me(r, true)) return -1;
  // A repeated start with the same id from the same peer is accepted again, so a lost reply can be
  // recovered. With session 7 open, a start with id 8, or id 7 from another address, is refused
  // and the session stays.
  bool accept = g_usParamSessionID == 0 || (r.h.session == g_usParamSessionID && is_session_peer(r));
  if (!accept) return reply_to_requester(p, r, PT_PARAM_SESSION_START_REP, r.h.session, 0);
  // The requester chooses the id. Id and peer must be stored before the reply is built, because
  // the builder takes both from the globals.
  g_usParamSessionID = r.h.session;
  ptPktCmnSetParamDstHdrValue(r.h.src_type, r.h.src_mac, p->src_ip);
  g_ullSessionActiveMs = bsp::mono_ms();
  uint8_t buf[64];
  int n = ptPktCmnMakeParamSessionStartMsg(buf, 1, 0);
  return reply(p, r, buf, n);
}

int ptPktRxProcessSubCtlParamSessionEndReq(const PtRxGenPkt* p) {
  Parsed r = parse(p);
  if (!r.ok || !matches_me(r, true)) return -1;
  if (!(r.h.session == g_usParamSessionID && is_session_peer(r)))
    return reply_to_requester(p, r, PT_PARAM_SESSION_END_REP, r.h.session, 0);
  uint8_t buf[64];
  int n = ptPktCmnMakeParamSessionEndMsg(buf, 1, 0);
  // Only after building the reply: clearing first would send it with session 0 and an empty
  // destination. The sending itself needs only the packet and the buffer.
  clear_session();
  return reply(p, r, buf, n);
}

int ptPktRxProcessSubCtlParamValueSetReq(const PtRxGenPkt* p) {
  Parsed r = parse(p);
  if (!r.ok || !matches_me(r, true)) return -1;
  // Decided before the session check, so in this mode the application gets the request whether or
  // not a session is open here.
  if (g_blParamTAReqNotifyMode) return ptPktRxProcessSubCtlParamNotifyReq(p);
  // Dropped without a reply, unlike a wrong session end, which is answered with a failure.
  if (!(r.h.session == g_usParamSessionID && is_session_peer(r))) return -1;
  // No values are held: the set fails and ends the session.
  int ok = ptPktCmnWriteParamFromMsgData(r.rest, r.rest_len) == 0;
  uint8_t buf[64];
  int n = ptPktCmnMakeParamCommonValueSetMsg(buf, ok ? 1 : 0, 0);
  clear_session();
  return reply(p, r, buf, n);
}

int ptPktRxProcessSubCtlParamValueGetReq(const PtRxGenPkt* p) {
  Parsed r = parse(p);
  if (!r.ok || !matches_me(r, true)) return -1;
  if (g_blParamTAReqNotifyMode) return ptPktRxProcessSubCtlParamNotifyReq(p);
  // Answered for the session peer only, to the session peer.
  if (!(r.h.session == g_usParamSessionID && is_session_peer(r))) return -1;
  g_ullSessionActiveMs = bsp::mono_ms();
  uint8_t buf[64];
  // The reply reports success but holds no value TLVs, because the reader below adds 0 bytes. The
  // message takes 45 of the 64 bytes, which leaves 19 for values.
  int n = ptPktCmnMakeParamCommonValueGetMsg(buf, 1, 0);
  n += ptPktCmnReadParamIntoMsgBuf(r.rest, r.rest_len, buf + n);
  return reply(p, r, buf, n);
}

int ptPktRxProcessSubCtlParamRestartReq(const PtRxGenPkt* p) {
  // Outside notify mode the request is accepted with 0, but nothing is restarted and no reply is
  // sent.
  if (g_blParamTAReqNotifyMode) {
    Parsed r = parse(p);
    if (!r.ok || !matches_me(r, true)) return -1;
    return ptPktRxProcessSubCtlParamNotifyReq(p);
  }
  return 0;
}

int ptPktRxProcessSubCtlParamNotifyRep(const PtRxGenPkt* p) {
  if (!ptPktRxProcessSubCtlParamCheckHdrMyDevID(p, 1)) return -1;
  return forward_to_app(p, GenRep, (p->flags & kMcFlag) ? 29 : 28);
}

int ptPktRxProcessSubCtlParamNotifyReq(const PtRxGenPkt* p) {
  // Tested again although the request handlers have already done so, because this function can
  // also be called directly.
  if (!ptPktRxProcessSubCtlParamCheckHdrMyDevID(p, 1)) return -1;
  return forward_to_app(p, GenReq, (p->flags & kMcFlag) ? 21 : 20);
}

// Does not send by itself: it wraps the message with its destination and puts it on the queue.
// Only known request and reply codes pass, since the code decides the queue message's kind and
// sub-code.
int ptPktTxSendParamFormatedMsg(const uint8_t* msg, uint16_t len, uint32_t ip, uint16_t port, int from_app) {
  if (!msg || len < 2 || msg[0] != kSubProtoParam) return -1;
  uint8_t code = msg[1];
  bool req = is_request_code(code);
  if (!req && !is_reply_code(code)) return -1;
  bool mc = (ip & 0xF0000000u) == 0xE0000000u;
  uint32_t sub = req ? (mc ? 26 : 25) : (mc ? 34 : 33);
  uint8_t ai[10];
  ptPktCmnMakeAddrInfo(ai, ip, port);
  uint8_t q[PT_MSGQ_MSG_SIZE];
  // Has to precede the writes into q. With 12 bytes and the 10 of address information, len may be
  // at most PT_MSGQ_MAX_PARAM_LEN - 22; the header below must carry the same total.
  if (12 + sizeof ai + len > PT_MSGQ_MAX_PARAM_LEN) return -1;
  if (ptMsgQWriteHeaderAll(q, from_app ? 0 : kHandlerSender, req ? GenReq : GenRep,
                           static_cast<uint16_t>(12 + sizeof ai + len)) != 0)
    return -1;
  ptMsgQWriteParamType3(q, sub, ai, sizeof ai, msg, len);
  return g_tPtStunPorts.send(q, mc ? 0x40 : 0x44, 0) == 0 ? 0 : -1;
}

// ---- builders ----

int ptPktCmnSetParamTLV(uint8_t* buf, uint8_t type, uint8_t len, const void* value) {
  // Returning 0 lets callers add the result to their position without a check. The buffer needs
  // room for len + 2 bytes.
  if (!buf || (len && !value)) return 0;
  buf[0] = type;
  buf[1] = len;
  if (len) std::memcpy(buf + 2, value, len);
  return len + 2;
}

// Nothing is copied: value points into the given area. The return value is the size of the whole
// element, so a caller can step on to the next one.
int ptPktCmnGetParamTLV(const uint8_t* at, int room, uint8_t* type, uint8_t* len, const uint8_t** value) {
  tlv::Walk w(at, room > 0 ? static_cast<size_t>(room) : 0);
  tlv::Elem e;
  if (!w.next(&e)) return -1;
  if (type) *type = e.type;
  if (len) *len = e.len;
  if (value) *value = e.v;
  return static_cast<int>(e.size());
}

int ptPktCmnFindAndGetParamTLV(const uint8_t* area, int len, uint8_t type, void* value, int room) {
  tlv::Elem e;
  if (!area || len < 0 || !tlv::find(area, static_cast<size_t>(len), type, &e)) return -1;
  // A value longer than room is cut without notice. The return value is the TLV's offset, not its
  // length, so a caller that needs the length must get it elsewhere.
  if (value && room > 0) std::memcpy(value, e.v, e.len < room ? e.len : static_cast<size_t>(room));
  return static_cast<int>(e.at - area);
}

int ptPktCmnSetParamHeader(uint8_t* buf, uint16_t session, uint16_t dst_type, const uint8_t* dst_mac,
                           uint32_t dst_ip, uint16_t src_type, const uint8_t* src_mac, uint32_t src_ip) {
  if (!buf) return 0;
  static const uint8_t zero[6] = {};
  // Exactly the size of the seven TLVs with their two-byte heads: 4 + 4 + 8 + 6 + 4 + 8 + 6 = 40.
  // A null MAC is written as zeros, which a receiver using matches_me loosely takes as any device.
  bytes::Writer w(buf, 40);
  w.u8(PT_PARAM_TLV_SESSION).u8(2).be16(session);
  w.u8(PT_PARAM_TLV_DST_TYPE).u8(2).be16(dst_type);
  w.u8(PT_PARAM_TLV_DST_MAC).u8(6).put(dst_mac ? dst_mac : zero, 6);
  w.u8(PT_PARAM_TLV_DST_IP).u8(4).be32(dst_ip);
  w.u8(PT_PARAM_TLV_SRC_TYPE).u8(2).be16(src_type);
  w.u8(PT_PARAM_TLV_SRC_MAC).u8(6).put(src_mac ? src_mac : zero, 6);
  w.u8(PT_PARAM_TLV_SRC_IP).u8(4).be32(src_ip);
  return static_cast<int>(w.pos());
}

int ptPktCmnGetParamHeader(const uint8_t* area, int len, PtParamHeader* h) {
  if (!area || !h || len < 0) return -1;
  *h = PtParamHeader{};
  tlv::Walk w(area, static_cast<size_t>(len));
  tlv::Elem e;
  size_t end = 0;
  // The header TLVs may come in any order and some may be missing, leaving their fields zero; a
  // repeated one overwrites the earlier value. At most seven are read, so an eighth is left to the
  // caller as part of the rest.
  for (int i = 0; i < 7 && w.next(&e); i++) {
    int want = header_size(e.type);
    if (want == 0) break;
    // A wrong size rejects the whole message, so the fixed-size reads below cannot run past the
    // value.
    if (e.len != want) return -1;
    bytes::Reader r = e.reader();
    switch (e.type) {
      case PT_PARAM_TLV_SESSION: h->session = r.be16(); break;
      case PT_PARAM_TLV_DST_TYPE: h->dst_type = r.be16(); break;
      case PT_PARAM_TLV_SRC_TYPE: h->src_type = r.be16(); break;
      case PT_PARAM_TLV_DST_MAC: r.copy(h->dst_mac, 6); break;
      case PT_PARAM_TLV_SRC_MAC: r.copy(h->src_mac, 6); break;
      case PT_PARAM_TLV_DST_IP: h->dst_ip = r.be32(); break;
      case PT_PARAM_TLV_SRC_IP: h->src_ip = r.be32(); break;
    }
    // Moves on only after an accepted TLV, so the returned offset is where the first other TLV
    // begins: 40 for a full header.
    end = static_cast<size_t>(e.at - area) + e.size();
  }
  // A header TLV that runs past the area.
  if (w.truncated() && w.cut_left() >= 2 && header_size(w.cut()[0])) return -1;
  return static_cast<int>(end);
}

int ptPktCmnMakeParamGeneralMsg(uint8_t* buf, int is_req, uint8_t code, uint16_t session, uint16_t dst_type,
                                const uint8_t* dst_mac, uint32_t dst_ip, int mode) {
  if (!buf) return 0;
  int n = 0;
  buf[n++] = kSubProtoParam;
  buf[n++] = code;
  n += ptPktCmnSetParamHeader(buf + n, session, dst_type, dst_mac, dst_ip, PT_PARAM_MY_DEV_TYPE,
                              g_aucParamLocalMacAddr, g_tPtStunPorts.local_ip());
  // Mode 1 is written as 0. In a reply that means success, so callers pass 1 when all went well;
  // in a request it asks for a reply to the group, and other modes for one to the sender.
  uint8_t v = mode == 1 ? 0 : 1;
  n += ptPktCmnSetParamTLV(buf + n, is_req ? PT_PARAM_TLV_MODE : PT_PARAM_TLV_RESULT, 1, &v);
  return n;
}

namespace {
// Addresses the message to the stored session peer, so it suits only messages to that peer;
// refusals to others go through reply_to_requester. Presence messages carry session 0.
int make_family(uint8_t* buf, int mode, int is_req, uint8_t req, uint8_t rep, bool with_session) {
  return ptPktCmnMakeParamGeneralMsg(buf, is_req, is_req ? req : rep, with_session ? g_usParamSessionID : 0,
                                     g_usParamDstDevType, g_aucParamDstMACAddr, g_ulParamDstIPAddr, mode);
}
}  // namespace

int ptPktCmnMakeParamPresenceMsg(uint8_t* buf, int mode, int is_req) {
  return make_family(buf, mode, is_req, PT_PARAM_PRESENCE_REQ, PT_PARAM_PRESENCE_REP, false);
}
int ptPktCmnMakeParamSessionStartMsg(uint8_t* buf, int mode, int is_req) {
  return make_family(buf, mode, is_req, PT_PARAM_SESSION_START_REQ, PT_PARAM_SESSION_START_REP, true);
}
int ptPktCmnMakeParamSessionEndMsg(uint8_t* buf, int mode, int is_req) {
  return make_family(buf, mode, is_req, PT_PARAM_SESSION_END_REQ, PT_PARAM_SESSION_END_REP, true);
}
int ptPktCmnMakeParamCommonValueSetMsg(uint8_t* buf, int mode, int is_req) {
  return make_family(buf, mode, is_req, PT_PARAM_VALUE_SET_REQ, PT_PARAM_VALUE_SET_REP, true);
}
int ptPktCmnMakeParamCommonValueGetMsg(uint8_t* buf, int mode, int is_req) {
  return make_family(buf, mode, is_req, PT_PARAM_VALUE_GET_REQ, PT_PARAM_VALUE_GET_REP, true);
}
int ptPktCmnMakeParamRestartMsg(uint8_t* buf, int mode, int is_req) {
  return make_family(buf, mode, is_req, PT_PARAM_RESTART_REQ, PT_PARAM_RESTART_REP, true);
}

int ptPktCmnWriteParamFromMsgData(const uint8_t* area, int len) {
  // A null area counts as nothing to write and succeeds. Otherwise tags 65 to 69 are looked up,
  // but nothing is stored and the result is -1, which makes a value set fail.
  if (!area) return 0;
  for (uint8_t t = 65; t <= 69; t++) ptPktCmnFindAndGetParamTLV(area, len, t, nullptr, 0);
  return -1;
}

int ptPktCmnReadParamIntoMsgBuf(const uint8_t* area, int len, uint8_t*) {
  if (area)
    for (uint8_t t = 65; t <= 69; t++) ptPktCmnFindAndGetParamTLV(area, len, t, nullptr, 0);
  return 0;
}

// Gives 5 << 8 | 34 = 0x0522. matches_me takes types apart by the same bit positions, so the two
// must change together.
uint16_t ptPktCmnGetParamMyDevType() { return static_cast<uint16_t>(ptPktCmnGetParamMyCPUType() << 8 | kAppType); }
uint8_t ptPktCmnGetParamMyCPUType() { return static_cast<uint8_t>((kCpuConf & 7) << 2 | (kCpuNum & 3)); }
uint8_t ptPktCmnGetParamMyCPUConf() { return kCpuConf; }
uint8_t ptPktCmnGetParamMyCPUNum() { return kCpuNum; }
uint8_t ptPktCmnGetParamMyAppType() { return kAppType; }
void ptPktCmnSetParamSessionID(uint16_t id) { g_usParamSessionID = id; }
uint16_t ptPktCmnGetParamSessionID() { return g_usParamSessionID; }
void ptPktCmnSetParamDstHdrValue(uint16_t type, const uint8_t* mac, uint32_t ip) {
  g_usParamDstDevType = type;
  ptPktCmnSetParamDstMACAddr(mac);
  g_ulParamDstIPAddr = ip;
}
void ptPktCmnSetParamDstDevType(uint16_t type) { g_usParamDstDevType = type; }
uint16_t ptPktCmnGetParamDstDevType() { return g_usParamDstDevType; }
void ptPktCmnSetParamDstIPAddr(uint32_t ip) { g_ulParamDstIPAddr = ip; }
uint32_t ptPktCmnGetParamDstIPAddr() { return g_ulParamDstIPAddr; }
void ptPktCmnSetParamDstMACAddr(const uint8_t* mac) {
  if (mac) std::memcpy(g_aucParamDstMACAddr, mac, 6);
  else std::memset(g_aucParamDstMACAddr, 0, 6);
}
// Points to the live array, whose contents change when a session starts or ends; copy the bytes if
// they have to last.
const uint8_t* ptPktCmnGetParamDstMACAddrPtr() { return g_aucParamDstMACAddr; }
uint16_t ptPktCmnGetParamNextSessionSeqNum() {
  // Runs from 1 to 65520 and then starts again at 1. It leaves out 0, which would read as no
  // session.
  g_usParamSessionSeqNum = g_usParamSessionSeqNum < 65520 ? static_cast<uint16_t>(g_usParamSessionSeqNum + 1) : 1;
  return g_usParamSessionSeqNum;
}
uint16_t ptPktCmnInstallParamNewSessionID() {
  g_usParamSessionID = ptPktCmnGetParamNextSessionSeqNum();
  return g_usParamSessionID;
}
uint16_t ptPktCmnGetParamCurSessionSeqNum() { return g_usParamSessionSeqNum; }
void ptPktCmnGetParamDstHdrValue(uint16_t* type, uint8_t* mac, uint32_t* ip) {
  if (type) *type = g_usParamDstDevType;
  if (mac) std::memcpy(mac, g_aucParamDstMACAddr, 6);
  if (ip) *ip = g_ulParamDstIPAddr;
}
// While set, value set, value get and restart requests go to the application instead of being
// handled here; presence and session requests do not.
void ptPktCmnSetParamTAReqNotifyMode(uint8_t on) { g_blParamTAReqNotifyMode = on; }
uint8_t ptPktCmnGetParamTAReqNotifyMode() { return g_blParamTAReqNotifyMode; }
