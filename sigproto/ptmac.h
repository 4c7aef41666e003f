// Checksum and 16-bit message authentication code of signalling packets.
// The code is ISO 8731-2's Message Authenticator Algorithm on 16-bit words,
// keyed from the packet's header and an IPv4 address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// Main-loop constants and fixed key addresses shared by every party.
// Settings of the parameter store (never logged or shown); host order.
struct PtMacKeys {
  uint16_t a, b, c, d;   // OR masks a, b; AND masks c, d
  uint32_t f1, f2, f3;   // key addresses: class 3, class 4, short-auth ACK/NAK
};
extern const PtMacKeys kPtMacKeysDefault;
// Parameter-store keys of the settings above (a-d hex or decimal, f dotted).
extern const char* const kPtMacKeyNames[7];

// Guards the keys in use (g_stPtMacKeys).
extern std::mutex g_tMACSema;

// Reads the settings (missing or malformed values keep their default);
// called by the common layer's start.
void ptPktCmnLoadMACKeys();
// Replaces the keys in use (start-up and tests).
void ptPktCmnSetMACKeys(const PtMacKeys& keys);

// Working state of one computation.
struct PtMacState {
  uint16_t x, y, v, w;        // working words
  uint16_t x0, y0, v0, s, t;  // prelude results
  uint16_t a, b, c, d;        // main-loop constants
  uint16_t u, l;              // last product halves
  uint8_t pat;                // last byte-adjustment pattern
  uint16_t z;                 // result
};

// Building blocks (unsigned 16-bit arithmetic).
void ptPktCmnMul16(PtMacState& st, uint16_t x, uint16_t y);  // st.u, st.l = x*y
uint16_t ptPktCmnMul1(PtMacState& st, uint16_t x, uint16_t y);  // mod 2^16-1
uint16_t ptPktCmnMul2(PtMacState& st, uint16_t x, uint16_t y);  // mod 2^16-2
uint16_t ptPktCmnMul2A(PtMacState& st, uint16_t x, uint16_t y);  // simplified (not used)
// Byte adjustment of x and y in place; returns the pattern (0-15).
uint8_t ptPktCmnByt(PtMacState& st, uint16_t* x, uint16_t* y);
void ptPktCmnPrelude(PtMacState& st, uint16_t j, uint16_t k);
void ptPktCmnMainLoop(PtMacState& st, uint16_t m);
void ptPktCmnCoda(PtMacState& st);
void ptPktCmnABCD(PtMacState& st, const PtMacKeys& keys);
// Keys J, K from a header in network order and an IPv4 address in either
// byte order (only the octet pairs a1^a4 and a2^a3 are used).
void ptPktCmnBuildJK(const uint8_t* pkt, uint32_t addr, uint16_t* j, uint16_t* k);

// Checksum over header and payload (14 + the header's payload length bytes,
// which must lie within len); returned in network order, ready for offset 10.
// 0 for a null packet or one longer than len.
uint16_t ptPktCmnBuildChecksum(const uint8_t* pkt, size_t len);
// Authentication code, network order, ready for offset 12. full = 0 selects
// short authentication (header and at most 9 payload bytes). The checksum
// field must already hold the checksum. 0 for a null or too short packet.
uint16_t ptPktCmnBuildMAC(const uint8_t* pkt, size_t len, uint32_t addr, int full);
// The address that keys a packet's code: F3 for a short-authenticated ACK
// or NAK (class 1), F1 for class 3, F2 for class 4, else addr. Host order.
uint32_t ptPktCmnSelectMACAddr(const uint8_t* pkt, uint32_t addr);
// Fills offsets 10 and 12 of a packet (checksum, then code) for sending,
// choosing short authentication from flag 0x80 and the key address with
// ptPktCmnSelectMACAddr. -1 for a null or inconsistent packet.
int ptPktCmnSealPkt(uint8_t* pkt, size_t len, uint32_t addr);
// True when a received packet's checksum and code match (addr: the
// receive-side default address of its class).
bool ptPktCmnCheckPkt(const uint8_t* pkt, size_t len, uint32_t addr);
