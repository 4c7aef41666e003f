// The board kernel's private socket requests and options: interface
// requests (struct ifreq, name then a 16-byte data area) on any socket.
#pragma once

#include <cstdint>

enum : unsigned long {
  KPRIV_VLAN_GET = 0x89F0,     // data: priority (1 byte), VLAN id (2 bytes)
  KPRIV_VLAN_SET = 0x89F1,
  KPRIV_VLAN_RESET = 0x89F2,
  KPRIV_CLOCK_OFFSET = 0x89F9, // data: seconds, 4 bytes
  KPRIV_REGISTRY = 0x89FA,     // command block: thread names, revision
  KPRIV_MSP_MEMORY = 0x89FB,   // command block: DSP memory areas
  // Standard-numbered request that only the board kernel answers: the
  // default gateway of the interface, as the address of SIOCGIFADDR.
  KPRIV_GET_GATEWAY = 0x8939,
};
// Commands of the command block (byte 0; bytes 1-4 buffer word, 5-8 length,
// both most significant byte first).
enum : uint8_t {
  KPRIV_NAME_ADD = 0,
  KPRIV_NAME_DEL = 1,
  KPRIV_NAME_GET = 2,
  KPRIV_REVISION = 3,
  KPRIV_MSP_NOTUSED = 0,
  KPRIV_MSP_SMI = 1,
};

// Socket option (level SOL_SOCKET) of the board kernel: the connection
// state of a TCP socket, an int.
constexpr int KPRIV_SO_CONN_STATE = 0x8000;
