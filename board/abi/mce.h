// Driver interface of the board's media-control (MCE) socket: a raw socket
// of the board kernel's own address family that carries the media
// processor's control frames as one record per command. Shared by the DSP
// library's transport and the simulated media processor, as a kernel's
// user-space ABI header is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mce {

constexpr int kFamily = 27;          // socket(kFamily, SOCK_RAW, kProtocol)
constexpr int kProtocol = 0x889B;    // host order here; network order in SockAddr
constexpr int kSolMce = 269;         // setsockopt level of the device option
constexpr int kOptDevice = 1;        // one DeviceOpt per media-processor device
constexpr int kSendFlags = 0x40;     // sendmsg flags the driver expects (don't wait)
constexpr int kRecvFlags = 0x20;     // recvmsg flags the driver expects

// Kinds of a frame (SockAddr::kind). Sends are always kKindCommand.
enum : uint16_t { kKindCommand = 1, kKindTwo = 2, kKindThree = 3 };

// The message name of every send and receive (24 bytes). On send: dst =
// the DSP's MAC (broadcast for the mass assign), src = the host interface's
// MAC; on receive: dst = the host's MAC, src = the DSP's MAC.
struct SockAddr {
  uint16_t family;       // kFamily, host order
  uint8_t protocol[2];   // 0x88, 0x9B
  uint32_t ifindex;      // host interface index
  uint8_t dst[6];
  uint8_t src[6];
  uint16_t kind;
  uint16_t channel;      // DSP channel the frame belongs to (0xFFFF the device)
};
static_assert(sizeof(SockAddr) == 24);
static_assert(offsetof(SockAddr, dst) == 8 && offsetof(SockAddr, src) == 14 &&
              offsetof(SockAddr, kind) == 20 && offsetof(SockAddr, channel) == 22);

// The per-device option (level kSolMce, option kOptDevice, 16 bytes).
struct DeviceOpt {
  uint8_t dsp_mac[6];
  uint8_t rsvd1[2];
  uint32_t ifindex;
  uint8_t no_ack;  // 1 when the device needs no acknowledgement
  uint8_t rsvd2[3];
};
static_assert(sizeof(DeviceOpt) == 16);

// One command record, one I/O vector of kRecordSize bytes, host byte order:
// u8 index, u8 length (0 in records of network-order messages), u8 class,
// u8 type, u16 function code, u16 word count, then the command's words from
// its reserved word w3 on.
constexpr size_t kRecordSize = 1508;
constexpr int kMaxRecords = 11;
constexpr size_t kRecIndex = 0, kRecLength = 1, kRecClass = 2, kRecType = 3, kRecFcode = 4,
                 kRecCount = 6, kRecWords = 8;
constexpr size_t kRecordHeader = 8;
constexpr size_t kMaxRecordWords = (kRecordSize - kRecordHeader) / 2;  // 750

// recvmsg reports the number of records received in the first 32-bit word
// of the control area (whose length is given as 0), and the sender in the
// name. Every record of one DSP message arrives in one receive call, one
// record per vector; a record fills its vector except the last one.

}  // namespace mce
