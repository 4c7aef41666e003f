// Driver interface of the kernel RTP relay (/dev/devNetc): request numbers,
// argument records and its diagnostics files. Shared by the program and the
// relay model of the simulated board, as a kernel's user-space ABI header.
// Addresses and ports inside the records are in host byte order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace netc {

constexpr const char kDevice[] = "/dev/devNetc";

// Diagnostics files of the driver.
constexpr const char kProcStat[] = "/proc/driver/relay_stat";
constexpr const char kProcPorts[] = "/proc/driver/relay_ports";
constexpr const char kProcCrypt[] = "/proc/driver/relay_crypt";
constexpr const char kProcSrtp[] = "/proc/driver/relay_srtp";
constexpr const char kProcDump[] = "/proc/driver/relay_dump";

// Request numbers (plain small integers).
enum : unsigned long {
  IOCTL_INIT_RELAY = 0,
  IOCTL_BIND_RELAY = 1,
  IOCTL_ADD_RELAY_MC = 3,
  IOCTL_FREE_RELAY_MC = 4,
  IOCTL_ADD_RELAY = 5,
  IOCTL_DEL_RELAY = 6,
  IOCTL_GET_RELAY = 7,
  IOCTL_SET_RELAY = 8,
  IOCTL_FREE_RELAY_ALL = 12,
  IOCTL_THREAD_TRACE = 17,
  IOCTL_SET_SSRC = 21,
  IOCTL_CRYPT = 100,
  IOCTL_SET_IPSEC_SA = 101,
  IOCTL_FREE_CRYPT_ALL = 103,
  IOCTL_SET_SRTP = 201,
  IOCTL_RELEASE_SRTP = 211,
};

// The relay's own address on the DSP side and the MAC of its sockets.
constexpr uint32_t kRelayIp = 0x10000001;  // 16.0.0.1
constexpr uint8_t kRelayMac[6] = {0, 0, 0, 0, 0, 1};
constexpr uint16_t kDspPortBase = 50000;
constexpr uint16_t kNetPortBase = 8002;

struct RelayAddr {
  uint32_t ip;
  uint16_t port;
  uint16_t rsvd0;
  uint8_t mac_len;  // 6, or 0 = no MAC
  uint8_t mac[6];
  uint8_t rsvd1;
};

struct RelayRange {
  uint32_t rsvd;
  uint32_t ip;
  uint16_t first;
  uint16_t last;
};
struct RelayInitArg {
  uint32_t count;  // 2
  RelayRange range[2];  // DSP side, network side
};

enum : uint32_t { kStreamRtp = 0x20, kStreamRtcp = 0x30 };
struct RelayBindArg {
  int32_t sock;
  uint32_t stream;  // kStreamRtp / kStreamRtcp
  RelayAddr addr;
};

enum : uint32_t { kToNetwork = 1, kToDsp = 2 };
constexpr uint8_t kEntryFixed = 0x80;
struct RelayEntry {
  int32_t sock;     // socket the packets arrive on
  uint32_t rtcp;    // 1 RTCP, 0 RTP
  RelayAddr src;    // source written into forwarded packets
  RelayAddr dst;    // destination
  uint8_t tos;
  uint8_t fixed;    // kEntryFixed
  uint16_t rsvd;
  uint32_t kind;    // kToDsp / kToNetwork
};

struct RelayDelArg {
  int32_t sock;
  RelayAddr dst;  // the entry's destination IPv4 and port, MAC length 0
};

constexpr uint32_t kModeSsrcCheck = 2;
struct RelayModeGetArg {
  int32_t sock;
  uint8_t info[16];  // the driver's own, not read by the program
  uint32_t mode;
};
struct RelayModeSetArg {
  int32_t sock;
  uint32_t mode;
};

struct RelaySsrcArg {
  int32_t sock;
  uint32_t ssrc;
};

enum : uint32_t { kMcRx = 0, kMcTx = 12 };
struct RelayMcArg {  // IOCTL_ADD_RELAY_MC
  int32_t sock;
  uint32_t tx;     // kMcTx / kMcRx
  RelayAddr group;
  RelayAddr src;   // TX: own address and port, zero for RX
};
struct RelayMcFreeArg {  // IOCTL_FREE_RELAY_MC
  int32_t sock;
  uint32_t tx;
  RelayAddr src;
};

struct RelayFreeAllArg {
  uint32_t zero;
  uint16_t zero16;
  uint8_t rsvd[10];
};

constexpr uint32_t kTraceCapacity = 12288;
struct ThreadTraceArg {
  int32_t tid;
  uint32_t len;  // capacity in, text length out
  char text[kTraceCapacity];
  uint32_t rsvd;
};

enum : uint32_t {
  kCryptEncrypt = 0x11,
  kCryptDecrypt = 0x12,
  kAlgDes = 0x8000,
  kAlgDes3 = 0x10000,
  kAlgAes = 0x100000,
  kAlgCbc = 2,  // or-ed into the algorithm code
};
constexpr size_t kCryptData = 2048;
struct CryptOpArg {
  uint32_t op;
  uint32_t alg;
  uint8_t in[kCryptData];
  uint8_t out[kCryptData];
  uint32_t len;
  uint8_t key[64];
  uint32_t key_len;
  uint8_t iv[32];
  uint32_t iv_len;  // 8
  uint8_t rsvd0[64];
  uint32_t zero0;
  uint8_t rsvd1[128];
  uint32_t zero1;
};

// Mode of an SA request: bit value 1 TX (else RX), 2 second SA mode,
// 4 no address.
enum : uint32_t { kSaTx = 1, kSaSecond = 2, kSaNoAddr = 4 };
struct IpsecSaArg {
  uint32_t mode;
  uint32_t ip;
  uint16_t port;
  uint16_t rsvd0;
  uint32_t spi;
  uint32_t alg;  // kAlgDes|kAlgCbc, kAlgDes3|kAlgCbc, 0 = remove
  uint8_t key[64];
  uint32_t key_len;
  uint32_t eight;  // 8
  uint8_t rsvd1[64];
  uint32_t zero;
  uint32_t rsvd2;
};

enum : uint32_t { kSrtpSsrcGiven = 2, kSrtpTx = 4 };
constexpr uint32_t kSrtpPolicy0 = 0x5038200B;
constexpr uint32_t kSrtpPolicy1 = 0x00000DC0;
constexpr uint16_t kSrtpFixed = 0x80;
struct SrtpCtxArg {
  uint32_t flags;
  uint32_t ip;
  uint16_t port;
  uint16_t rsvd0;
  uint32_t policy0;
  uint32_t policy1;
  uint32_t zero0;
  uint32_t zero1;
  uint8_t rsvd1[15];
  uint8_t master_key[16];
  uint8_t rsvd2[16];
  uint8_t master_salt[14];
  uint8_t rsvd3[19];
  uint32_t ssrc;
  uint8_t rsvd4[8];
  uint16_t fixed;  // kSrtpFixed
  uint16_t rsvd5;
};

struct SrtpReleaseArg {
  uint32_t dir;  // 0 RX, kSrtpTx TX
  uint8_t zero[12];
};

struct CryptFreeArg {
  uint32_t selector;  // 0 security associations, 1 SRTP contexts
  uint32_t zero;
};

// The layouts are the driver's: every size and offset is fixed.
static_assert(sizeof(RelayAddr) == 16 && offsetof(RelayAddr, mac_len) == 8 && offsetof(RelayAddr, mac) == 9);
static_assert(sizeof(RelayInitArg) == 28 && offsetof(RelayInitArg, range[1].ip) == 20);
static_assert(sizeof(RelayBindArg) == 24 && offsetof(RelayBindArg, addr) == 8);
static_assert(sizeof(RelayEntry) == 48 && offsetof(RelayEntry, dst) == 24 && offsetof(RelayEntry, tos) == 40 &&
              offsetof(RelayEntry, kind) == 44);
static_assert(sizeof(RelayDelArg) == 20);
static_assert(sizeof(RelayModeGetArg) == 24 && offsetof(RelayModeGetArg, mode) == 20);
static_assert(sizeof(RelayModeSetArg) == 8 && sizeof(RelaySsrcArg) == 8);
static_assert(sizeof(RelayMcArg) == 40 && offsetof(RelayMcArg, src) == 24 && sizeof(RelayMcFreeArg) == 24);
static_assert(sizeof(RelayFreeAllArg) == 16);
static_assert(sizeof(ThreadTraceArg) == 12300 && offsetof(ThreadTraceArg, text) == 8);
static_assert(sizeof(CryptOpArg) == 4412 && offsetof(CryptOpArg, out) == 2056 && offsetof(CryptOpArg, len) == 4104 &&
              offsetof(CryptOpArg, key) == 4108 && offsetof(CryptOpArg, key_len) == 4172 &&
              offsetof(CryptOpArg, iv) == 4176 && offsetof(CryptOpArg, iv_len) == 4208 &&
              offsetof(CryptOpArg, zero0) == 4276 && offsetof(CryptOpArg, zero1) == 4408);
static_assert(sizeof(IpsecSaArg) == 164 && offsetof(IpsecSaArg, spi) == 12 && offsetof(IpsecSaArg, key) == 20 &&
              offsetof(IpsecSaArg, key_len) == 84 && offsetof(IpsecSaArg, eight) == 88 &&
              offsetof(IpsecSaArg, zero) == 156);
static_assert(sizeof(SrtpCtxArg) == 124 && offsetof(SrtpCtxArg, policy0) == 12 && offsetof(SrtpCtxArg, master_key) == 43 &&
              offsetof(SrtpCtxArg, master_salt) == 75 && offsetof(SrtpCtxArg, ssrc) == 108 &&
              offsetof(SrtpCtxArg, fixed) == 120);
static_assert(sizeof(SrtpReleaseArg) == 16 && sizeof(CryptFreeArg) == 8);

}  // namespace netc
