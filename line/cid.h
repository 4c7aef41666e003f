// Caller ID (cid.cpp): the data the peer sent for each port and its
// senders through the media processor.
#pragma once

#include <atomic>
#include <cstdint>

// Caller-ID data of a port: name and number zero-terminated (at most 32
// characters), the date as MMDDHHMM digits (not terminated).
struct CIDBuffer {
  char pcCallerName[33];
  char pcCallerNumber[33];
  char acCallerDate[8];
};
extern CIDBuffer g_stCIDBuffer[32];
// Raw caller-ID commands (CAS tone, parameters, DTMF tones): 128 words,
// word 0 = length in bytes, 1 = 0x0200, 2 = function code.
struct CidRawCmd {
  uint16_t w[128];
};
extern CidRawCmd PathThroughMsg[17];
// Sends a template row with the port's caller-ID level, or a caller-built
// command (byte 0 = length), on the port's DSP connection; the DSP status.
int CidSetParam_PassThru(int row, int port);
int OnHookXmit_PassThru(const uint8_t* buffer, int port);
void SLTG_CliSend(int port);
void SLTG_UkCliSend(int port);
void SLTG_DtmfCliSend(int port);
extern uint8_t g_CidStartTime;  // ticks from a burst's end to the FSK message
// The console's off-hook caller-ID requests (bit 1 << port), taken by the
// port's caller-ID step of the line tick.
extern std::atomic<uint32_t> g_OffHookCliReq;
