// DiffServ settings: the code point of RTP and signalling, stored as the
// DIFFSERV_RTP / PHBCLASS_RTP / PHBAF_RTP / DSCPUD_RTP keys.
#pragma once

#include <cstdint>

#include "platform/netif.h"  // g_ucDSCP
extern uint8_t g_ucRtpDSCPParam;        // ToS byte decoded from the keys
extern uint8_t g_blRtpDiffServEnabled;  // 1: the keys gave a valid code point

constexpr uint8_t kDscpDisabled = 255;  // SetDiffServCodePointAll: DiffServ off

// Turns the stored keys into the code point (or DSCP 4) and applies it to
// the IP stack and the signalling sockets.
int _InitializeDiffServParam();
// Stores the peer's code point (255: disabled; only the low six bits count
// otherwise) and commits. The first failing store result, else ConfigCommit's.
int SetDiffServCodePointAll(uint8_t dscp);

// Per-hop behaviour class name stored for a DSCP (0 to 63).
const char* DiffServClassName(uint8_t dscp);
