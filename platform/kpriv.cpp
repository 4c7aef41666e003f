// Kernel-private services on the Ethernet interfaces.
#include "platform/kpriv.h"

#include <cstring>
#include <net/if.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/bytes.h"
#include "board/bsp.h"
#include "platform/fd.h"

namespace {

// Turns typed calls into ioctls whose arguments are packed by hand into the first 16 bytes of an
// ifreq's union. The VLAN setters share vlan_request, which stores one host-order word. The
// registry, revision and memory-area calls share command, whose block is big-endian and refers to
// a separate buffer. Replies come back in the same area or in that buffer, and the raw result is
// then mapped to the error codes of the public call.
constexpr size_t kDataArea = 16;

// A packet socket for one request.
UniqueFd req_socket() { return UniqueFd::socket(AF_PACKET, SOCK_DGRAM); }

// Gives the union behind the interface name as raw bytes, so the byte order is up to the caller
// that fills it.
uint8_t* data_area(ifreq* r) { return reinterpret_cast<uint8_t*>(&r->ifr_ifru); }

ifreq make_req(const char* ifname) {
  ifreq r{};
  std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", ifname);
  std::memset(data_area(&r), 0, kDataArea);
  return r;
}

// Null for any other number, which the VLAN calls turn into -1 before they open a socket.
const char* vlan_if(int interface) {
  return interface == 0 ? "eth0" : interface == 1 ? "wan0" : nullptr;
}

// A command block request on eth0; the buffer rides as a 32-bit word.
// Returns the ioctl result, or 1 without a socket; *len_back gets the
// length the kernel wrote back.
int command(unsigned long req, uint8_t cmd, void* buf, uint32_t len, uint32_t* len_back = nullptr) {
  UniqueFd s = req_socket();
  if (!s.ok()) return 1;
  ifreq r = make_req("eth0");
  uint32_t word = bsp::ptr_word(buf);
  // Byte 0 is the command, bytes 1 to 4 the buffer word, bytes 5 to 8 the length; a length of 12
  // ends in 00 00 00 0c.
  bytes::Writer(data_area(&r), kDataArea).u8(cmd).be32(word).be32(len);
  int rc = bsp::sock_ioctl(s.get(), req, &r);
  // The word must stay valid during the ioctl, so it is released only afterwards, and before the
  // result is looked at, so that a failed request releases it too.
  bsp::release_ptr_word(word);
  if (len_back) {
    bytes::Reader rd(data_area(&r), kDataArea);
    // Skips the command byte and the buffer word to reach the length.
    rd.skip(5);
    *len_back = rd.be32();
  }
  return rc;
}

int vlan_request(int interface, unsigned long req, uint32_t word) {
  const char* name = vlan_if(interface);
  if (!name) return -1;
  UniqueFd s = req_socket();
  if (!s.ok()) return -2;
  ifreq r = make_req(name);
  std::memcpy(data_area(&r), &word, sizeof word);  // host byte order
  return bsp::sock_ioctl(s.get(), req, &r) == 0 ? 0 : -3;
}

int msp_window(uint8_t which, uint32_t* address, uint32_t* size) {
  uint32_t win[2] = {};
  int rc = command(KPRIV_MSP_MEMORY, which, win, sizeof win);
  // Tested before the general case because 1 means no socket here. Other results are negated, so
  // an ioctl result of -1 comes out as 1 and callers have to test for nonzero, not for negative.
  if (rc == 1) return -100;
  if (rc != 0) return -rc;
  if (address) *address = win[0];
  if (size) *size = win[1];
  return 0;
}

}  // namespace

uint32_t kpriv_self() { return static_cast<uint32_t>(pthread_self()); }

int getvlantag(int interface, uint8_t* priority, uint16_t* vlan) {
  const char* name = vlan_if(interface);
  if (!name) return -1;
  UniqueFd s = req_socket();
  if (!s.ok()) return -2;
  ifreq r = make_req(name);
  uint16_t preset = 2;
  std::memcpy(data_area(&r), &preset, sizeof preset);
  if (bsp::sock_ioctl(s.get(), KPRIV_VLAN_GET, &r) != 0) return -3;
  // Tag control information in network byte order.
  const uint8_t* d = data_area(&r);
  // The top three bits are the priority and the low twelve the VLAN id; bit 4 of the first byte is
  // masked off. Bytes a0 64 give priority 5 and VLAN 100.
  if (priority) *priority = static_cast<uint8_t>(d[0] >> 5);
  if (vlan) *vlan = static_cast<uint16_t>((d[0] & 0x0F) << 8 | d[1]);
  return 0;
}

int setvlantag(int interface, uint8_t priority, uint16_t vlan) {
  // Values out of range are cut, not refused: priority 9 becomes 1 and VLAN 4097 becomes 1.
  return vlan_request(interface, KPRIV_VLAN_SET,
                      static_cast<uint32_t>((priority & 7u) << 13 | (vlan & 0xFFFu)));
}

int resetvlantag(int interface) { return vlan_request(interface, KPRIV_VLAN_RESET, 0); }

int settimedifference(int32_t seconds) {
  UniqueFd s = req_socket();
  if (!s.ok()) return -1;
  ifreq r = make_req("eth0");
  bytes::Writer(data_area(&r), kDataArea).be32(static_cast<uint32_t>(seconds));
  return bsp::sock_ioctl(s.get(), KPRIV_CLOCK_OFFSET, &r) == 0 ? 0 : -2;
}

namespace {
// Maps the result of command: 1, no socket, becomes -1 and any other failure -2.
int status(int rc) { return rc == 0 ? 0 : rc == 1 ? -1 : -2; }
}  // namespace

int setthreadname(const char* name) {
  if (!name) name = "";
  // The same name (cut to the 15 characters the kernel keeps) for the
  // thread lists of ps and top; the process's first thread keeps the
  // program's name, which names the process itself.
  if (::gettid() != ::getpid()) {
    char comm[16] = {};
    // pthread_setname_np refuses a name longer than 15 characters; the zero-filled array keeps the
    // cut copy terminated.
    std::strncpy(comm, name, sizeof comm - 1);
    pthread_setname_np(pthread_self(), comm);
  }
  size_t n = strnlen(name, 255);
  // Process id, thread id, then the name without a terminator; its end follows from the length, 12
  // bytes for a name of four.
  std::vector<uint8_t> buf(8 + n);
  uint32_t ids[2] = {static_cast<uint32_t>(::getpid()), kpriv_self()};
  std::memcpy(buf.data(), ids, sizeof ids);
  std::memcpy(buf.data() + 8, name, n);
  return status(command(KPRIV_REGISTRY, KPRIV_NAME_ADD, buf.data(), static_cast<uint32_t>(buf.size())));
}

int delthreadname(uint32_t thread) {
  uint32_t ids[2] = {0, thread};
  // Only the caller's own entry is named with a process id; an explicit thread id goes out with
  // process id 0.
  if (thread == 0) {
    ids[0] = static_cast<uint32_t>(::getpid());
    ids[1] = kpriv_self();
  }
  return status(command(KPRIV_REGISTRY, KPRIV_NAME_DEL, ids, sizeof ids));
}

int getthreadname(uint32_t* key, char* name, uint32_t* length) {
  if (!name || !key || !length) return -1;
  uint32_t room = *length > 256 ? 256 : *length;
  std::vector<uint8_t> buf(8 + room);
  uint32_t ids[2] = {*key, 0xFFFFFFFFu};
  std::memcpy(buf.data(), ids, sizeof ids);
  uint32_t back = 0;
  int rc = command(KPRIV_REGISTRY, KPRIV_NAME_GET, buf.data(), static_cast<uint32_t>(buf.size()), &back);
  if (rc == 1) return -2;
  if (rc != 0) return -3;
  // The length written back counts the two ids as well, so 12 means a name of 4; anything under 8
  // counts as an empty name.
  uint32_t n = back >= 8 ? back - 8 : 0;
  std::memcpy(key, buf.data(), sizeof *key);
  if (room) {
    // One byte is kept for the terminator: a room of 4 and a name of 4 give three characters,
    // while the reported length stays 4. A room of 0 leaves name untouched.
    uint32_t c = n < room ? n : room - 1;
    std::memcpy(name, buf.data() + 8, c);
    name[c] = '\0';
  }
  *length = n;
  return 0;
}

int setrevision(const char* text) {
  if (!text) text = "";
  return status(command(KPRIV_REGISTRY, KPRIV_REVISION, const_cast<char*>(text),
                        static_cast<uint32_t>(std::strlen(text))));
}

int getmemorymspnotused(uint32_t* address, uint32_t* size) { return msp_window(KPRIV_MSP_NOTUSED, address, size); }
int getmemorymspsmi(uint32_t* address, uint32_t* size) { return msp_window(KPRIV_MSP_SMI, address, size); }
