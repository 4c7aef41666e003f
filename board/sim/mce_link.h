// The simulated board's MCE link: how frames of the media-control socket
// travel over the local socket pair between the seam (the program's end)
// and the simulated media processor (the model's end). One datagram per
// frame: the SockAddr (24 bytes), the u32 record count as the driver
// reports it, then the record bytes as the driver scatters them over the
// receive vectors (each record fills its kRecordSize vector, the last may
// be shorter). Sends carry the program's vectors unchanged and are handed
// to the model in the sender's thread (deliver); the model writes its
// replies and events into the pair.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/abi/mce.h"

namespace sim::mcelink {

constexpr size_t kHeader = sizeof(mce::SockAddr) + 4;
constexpr size_t kMaxFrame = kHeader + mce::kMaxRecords * mce::kRecordSize;

// A new socket pair: returns the program's end (SOCK_SEQPACKET, close on
// exec); the simulated media processor serves the other end.
int attach();
// A frame the program sends on sock, handed to the model directly: false
// when sock is no pair of the model's.
bool deliver(int sock, const uint8_t* frame, size_t n);
// The program closes its end: the model forgets the socket's devices.
void detach(int sock);
// The device option of the program's socket (the driver's registration).
int set_device(int sock, const void* opt, unsigned len);
// The board's internal interface to the media processor (eth1).
bool host_if(const char* ifname);
void host_mac(uint8_t mac[6]);
unsigned host_ifindex();

}  // namespace sim::mcelink
