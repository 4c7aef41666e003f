// Queue messages: header, parameter layouts and address-info lists.
#include "platform/ptmsg.h"

#include "base/bytes.h"
#include "platform/tlv.h"

namespace {

// Host-order fields of the parameter area, copied byte-wise.
template <typename T>
void put_host(bytes::Writer& w, T v) {
  // The value goes out in the machine's own byte order, and T alone fixes how many bytes are
  // written: 4 for uint32_t, 2 for uint16_t.
  w.put(&v, sizeof v);
}
template <typename T>
T get_host(bytes::Reader& r) {
  T v{};
  // A failed copy yields zero, which looks like a real value, so callers must ask the reader's
  // ok() before they use what they got.
  if (!r.copy(&v, sizeof v)) return T{};
  return v;
}

uint8_t* bytes_of(void* msg) { return static_cast<uint8_t*>(msg); }
const uint8_t* bytes_of(const void* msg) { return static_cast<const uint8_t*>(msg); }

// A writer over the message's bytes from the offset to the end of a
// 1024-byte message: nothing is written past it.
bytes::Writer at(void* msg, int offset) {
  // The offset must not exceed 1024, or the size would turn negative; ptMsgQWriteParamPart checks
  // this, the other callers pass the constant 4.
  return bytes::Writer(bytes_of(msg) + offset, PT_MSGQ_MSG_SIZE - offset);
}

uint16_t param_len(const void* msg) {
  const uint8_t* p = bytes_of(msg);
  // Shifting bytes gives the same result on any host: 0x01 and 0x2C make 300. It reads bytes 2 and
  // 3, so the message must hold a whole header.
  return static_cast<uint16_t>(p[2] << 8 | p[3]);
}

// A reader over the parameter area as long as the header says; the
// length itself is checked against the largest message.
bool param_area(const void* msg, bytes::Reader* r) {
  uint16_t n = param_len(msg);
  // With n at most 1020 the reader ends at or before byte 1024, whatever the two length bytes
  // claim.
  if (n > PT_MSGQ_MAX_PARAM_LEN) return false;
  *r = bytes::Reader(bytes_of(msg) + PT_MSGQ_HEADER_LEN, n);
  return true;
}

// Both parameters deduce T, so calls that pass a literal 0 or nullptr have to name T explicitly.
template <typename T>
void set(T* out, T v) {
  if (out) *out = v;
}

}  // namespace

int ptMsgQWriteHeaderAll(void* msg, uint8_t sender, uint8_t code, uint16_t paramLen) {
  // All checks come before the first write, so a refused call leaves the old header as it was.
  if (!msg || sender > PT_MSGQ_MAX_SENDER_ID || paramLen > PT_MSGQ_MAX_PARAM_LEN) return -1;
  bytes::Writer w(msg, PT_MSGQ_HEADER_LEN);
  w.u8(sender).u8(code).be16(paramLen);
  return 0;
}

int ptMsgQWriteHeaderSenderID(void* msg, uint8_t sender) {
  if (!msg || sender > PT_MSGQ_MAX_SENDER_ID) return -1;
  bytes_of(msg)[0] = sender;
  return 0;
}

int ptMsgQWriteHeaderMessage(void* msg, uint8_t code) {
  if (!msg) return -1;
  bytes_of(msg)[1] = code;
  return 0;
}

int ptMsgQWriteHeaderParamLen(void* msg, uint16_t paramLen) {
  if (!msg || paramLen > PT_MSGQ_MAX_PARAM_LEN) return -1;
  // The two-byte window at offset 2 replaces only the length; sender and code stay.
  bytes::Writer w(bytes_of(msg) + 2, 2);
  w.be16(paramLen);
  return 0;
}

int ptMsgQGetHeaderLength() { return PT_MSGQ_HEADER_LEN; }

int ptMsgQReadHeaderSenderID(const void* msg, uint8_t* sender) {
  if (!msg || !sender) return -1;
  *sender = bytes_of(msg)[0];
  return 0;
}

int ptMsgQReadHeaderMessage(const void* msg, uint8_t* code) {
  if (!msg || !code) return -1;
  *code = bytes_of(msg)[1];
  return 0;
}

int ptMsgQReadHeaderParamLen(const void* msg, uint16_t* paramLen) {
  if (!msg || !paramLen) return -1;
  *paramLen = param_len(msg);
  return 0;
}

int ptMsgQReadHeaderAll(const void* msg, uint8_t* sender, uint8_t* code, uint16_t* paramLen) {
  // Failure is 0 here, not -1, because the normal return value is the header length.
  if (!msg) return 0;
  set(sender, bytes_of(msg)[0]);
  set(code, bytes_of(msg)[1]);
  set(paramLen, param_len(msg));
  return PT_MSGQ_HEADER_LEN;
}

int ptMsgQReadParamSubMsg(const void* msg, uint32_t* sub) {
  if (!msg || !sub) return -1;
  // The window is a fixed four bytes and the header's length is not consulted, so the buffer must
  // hold at least 8 bytes and the layout must begin with a sub-message code.
  bytes::Reader r(bytes_of(msg) + PT_MSGQ_HEADER_LEN, 4);
  *sub = get_host<uint32_t>(r);
  return 0;
}

uint16_t ptMsgQWriteParamPart(void* msg, uint16_t offset, const void* data, uint16_t len) {
  // Offsets count from the start of the message, so 4 is the first parameter byte. 1024 is
  // accepted but leaves room for nothing except an empty part.
  if (!msg || !data || offset < PT_MSGQ_HEADER_LEN || offset > PT_MSGQ_MSG_SIZE) return 0;
  bytes::Writer w = at(msg, offset);
  if (!w.put(data, len).ok()) return 0;
  // The result is the offset for the next part, which lets calls be chained: 4 bytes written at
  // 100 give 104. A zero means refusal, since valid offsets start at 4.
  return static_cast<uint16_t>(offset + len);
}

uint16_t ptMsgQWriteParamType0(void* msg, const void* data, uint16_t len) {
  if (!msg || !data) return 0;
  bytes::Writer w = at(msg, PT_MSGQ_HEADER_LEN);
  // The room is tested before anything is written, so a refused call leaves the message unchanged.
  if (!w.room(len)) return 0;
  w.put(data, len);
  return static_cast<uint16_t>(PT_MSGQ_HEADER_LEN + len);
}

uint16_t ptMsgQWriteParamType1(void* msg, uint32_t sub, const void* data, uint16_t len) {
  if (!msg || !data) return 0;
  bytes::Writer w = at(msg, PT_MSGQ_HEADER_LEN);
  // The 4 is the sub-message code ahead of the data, so at most 1016 data bytes fit.
  if (!w.room(4 + len)) return 0;
  put_host(w, sub);
  w.put(data, len);
  return static_cast<uint16_t>(8 + len);
}

uint16_t ptMsgQWriteParamType2(void* msg, uint32_t sub, uint32_t v1, uint32_t v2) {
  if (!msg) return 0;
  bytes::Writer w = at(msg, PT_MSGQ_HEADER_LEN);
  put_host(w, sub);
  put_host(w, v1);
  put_host(w, v2);
  // This counts the 4 header bytes plus three 4-byte fields; the parameter length for the header
  // is 12.
  return 16;
}

// Unlike layouts 0 to 2, the result is the parameter length without the 4 header bytes, so it
// suits the header's length field but is not an end offset. Lengths 10 and 20 give 42, with data2
// starting at message offset 26.
uint16_t ptMsgQWriteParamType3(void* msg, uint32_t sub, const void* data1, uint16_t len1,
                               const void* data2, uint16_t len2) {
  if (!msg || (!data1 && len1) || (!data2 && len2)) return 0;
  bytes::Writer w = at(msg, PT_MSGQ_HEADER_LEN);
  // The sum is formed in a type wider than 16 bits, so large lengths cannot wrap. Passing this
  // test also keeps the returned value at 1020 or below.
  if (!w.room(12u + len1 + len2)) return 0;
  put_host(w, sub);
  // The explicit uint16_t matters: a plain 0 would deduce int and write four bytes, shifting every
  // later field.
  put_host<uint16_t>(w, 0);
  put_host(w, len1);
  if (len1) w.put(data1, len1);
  put_host<uint16_t>(w, 0);
  put_host(w, len2);
  if (len2) w.put(data2, len2);
  return static_cast<uint16_t>(len1 + len2 + 12);
}

uint16_t ptMsgQWriteParamType4(void* msg, uint32_t sub, uint32_t value, const void* data, uint16_t len) {
  if (!msg || (!data && len)) return 0;
  bytes::Writer w = at(msg, PT_MSGQ_HEADER_LEN);
  if (!w.room(12u + len)) return 0;
  put_host(w, sub);
  put_host(w, value);
  put_host<uint16_t>(w, 0);
  put_host(w, len);
  if (len) w.put(data, len);
  // As in layout 3, this is the parameter length, not an end offset.
  return static_cast<uint16_t>(len + 12);
}

int ptMsgQGetParamType0(const void* msg, const uint8_t** data, uint16_t* len) {
  // Outputs are cleared before any check, so a failed call cannot leave stale pointers or lengths
  // with the caller.
  set<const uint8_t*>(data, nullptr);
  set<uint16_t>(len, 0);
  bytes::Reader r(nullptr, 0);
  if (!msg || !param_area(msg, &r)) return -1;
  set(len, static_cast<uint16_t>(r.size()));
  if (r.size()) set(data, r.here());
  return 0;
}

int ptMsgQReadParamType0(const void* msg, void* data, uint16_t* len) {
  const uint8_t* p;
  uint16_t n;
  if (ptMsgQGetParamType0(msg, &p, &n) != 0) return -1;
  // The copy is bounded only by the length found in the message; the destination must be large
  // enough, up to 1020 bytes.
  if (data && n) bytes::Reader(p, n).copy(data, n);
  set(len, n);
  return 0;
}

int ptMsgQGetParamType1(const void* msg, uint32_t* sub, const uint8_t** data, uint16_t* len) {
  set<const uint8_t*>(data, nullptr);
  set<uint16_t>(len, 0);
  bytes::Reader r(nullptr, 0);
  if (!msg || !param_area(msg, &r)) return -1;
  uint32_t s = get_host<uint32_t>(r);
  if (!r.ok()) return -1;
  set(sub, s);
  set(len, static_cast<uint16_t>(r.left()));
  if (r.left()) set(data, r.here());
  return 0;
}

int ptMsgQReadParamType1(const void* msg, uint32_t* sub, void* data, uint16_t* len) {
  const uint8_t* p;
  uint16_t n;
  if (ptMsgQGetParamType1(msg, sub, &p, &n) != 0) return -1;
  if (data && n) bytes::Reader(p, n).copy(data, n);
  set(len, n);
  return 0;
}

int ptMsgQReadParamType2(const void* msg, uint32_t* sub, uint32_t* v1, uint32_t* v2) {
  bytes::Reader r(nullptr, 0);
  if (!msg || !param_area(msg, &r)) return -1;
  uint32_t s = get_host<uint32_t>(r);
  uint32_t a = get_host<uint32_t>(r);
  uint32_t b = get_host<uint32_t>(r);
  if (!r.ok()) return -1;
  set(sub, s);
  set(v1, a);
  set(v2, b);
  return 0;
}

int ptMsgQGetParamType2(const void* msg, uint32_t* sub, uint32_t* v1, uint32_t* v2) {
  return ptMsgQReadParamType2(msg, sub, v1, v2);
}

int ptMsgQGetParamType3(const void* msg, uint32_t* sub, const uint8_t** data1, uint16_t* len1,
                        const uint8_t** data2, uint16_t* len2) {
  set<const uint8_t*>(data1, nullptr);
  set<const uint8_t*>(data2, nullptr);
  set<uint16_t>(len1, 0);
  set<uint16_t>(len2, 0);
  bytes::Reader r(nullptr, 0);
  if (!msg || !param_area(msg, &r)) return -1;
  uint32_t s = get_host<uint32_t>(r);
  r.skip(2);
  uint16_t n1 = get_host<uint16_t>(r);
  const uint8_t* p1 = r.here();
  r.skip(n1);
  r.skip(2);
  uint16_t n2 = get_host<uint16_t>(r);
  const uint8_t* p2 = r.here();
  r.skip(n2);
  if (!r.ok()) return -1;
  set(sub, s);
  set(len1, n1);
  set(len2, n2);
  if (n1) set(data1, p1);
  if (n2) set(data2, p2);
  return 0;
}

int ptMsgQReadParamType3(const void* msg, uint32_t* sub, void* data1, uint16_t* len1, void* data2,
                         uint16_t* len2) {
  const uint8_t *p1, *p2;
  uint16_t n1, n2;
  if (ptMsgQGetParamType3(msg, sub, &p1, &n1, &p2, &n2) != 0) return -1;
  if (data1 && n1) bytes::Reader(p1, n1).copy(data1, n1);
  if (data2 && n2) bytes::Reader(p2, n2).copy(data2, n2);
  set(len1, n1);
  set(len2, n2);
  return 0;
}

int ptMsgQGetParamType4(const void* msg, uint32_t* sub, uint32_t* value, const uint8_t** data,
                        uint16_t* len) {
  set<const uint8_t*>(data, nullptr);
  set<uint16_t>(len, 0);
  bytes::Reader r(nullptr, 0);
  if (!msg || !param_area(msg, &r)) return -1;
  uint32_t s = get_host<uint32_t>(r);
  uint32_t v = get_host<uint32_t>(r);
  r.skip(2);
  uint16_t n = get_host<uint16_t>(r);
  const uint8_t* p = r.here();
  r.skip(n);
  if (!r.ok()) return -1;
  set(sub, s);
  set(value, v);
  set(len, n);
  if (n) set(data, p);
  return 0;
}

int ptMsgQReadParamType4(const void* msg, uint32_t* sub, uint32_t* value, void* data, uint16_t* len) {
  const uint8_t* p;
  uint16_t n;
  if (ptMsgQGetParamType4(msg, sub, value, &p, &n) != 0) return -1;
  if (data && n) bytes::Reader(p, n).copy(data, n);
  set(len, n);
  return 0;
}

int ptPktTxGetIEFieldIndex(const uint8_t* list, int len, uint8_t type) {
  tlv::Elem e;
  if (!list || len < 0 || !tlv::find(list, static_cast<size_t>(len), type, &e)) return -1;
  return static_cast<int>(e.at - list);
}

const uint8_t* ptPktTxGetIEFieldPtr(const uint8_t* list, int len, uint8_t type) {
  int i = ptPktTxGetIEFieldIndex(list, len, type);
  return i < 0 ? nullptr : list + i;
}

int ptMsgQMakeAddrInfo(uint8_t* buf, uint32_t ip, uint16_t port, const uint8_t* mac) {
  if (!buf) return 0;
  bytes::Writer w(buf, mac ? 18 : 10);
  w.u8(PT_ADDR_INFO_IPV4).u8(4);
  put_host(w, ip);
  w.u8(PT_ADDR_INFO_PORT).u8(2);
  put_host(w, port);
  if (mac) w.u8(PT_ADDR_INFO_MAC).u8(6).put(mac, 6);
  return static_cast<int>(w.pos());
}

int ptPktTxMakeAddrInfoMC(uint8_t* buf) { return ptMsgQMakeAddrInfo(buf, PT_SIGNAL_MC_GROUP, PT_SIGNAL_MC_PORT); }
