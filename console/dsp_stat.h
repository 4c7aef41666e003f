// DSP statistics of the console and the statistics service: the voice,
// T.38 and IP statistics queries (one pass-through command each) and their
// console displays, once or one line a second.
#pragma once

#include <cstdint>

struct GtlMsg;

// The synchronous pass-through the queries go through: sends msg on the
// connection (level 0) or the device (level 1); a reply that fits *len
// bytes is copied into resp and *len set to its length; 0 or a negative
// library code. It is the DSP library's VMP_PassThru (tests put a reply
// source in its place); while it is null every query has no reply.
using DspPassThru = int32_t (*)(uint32_t id, uint8_t level, GtlMsg* msg, uint8_t* resp, uint32_t* len);
extern DspPassThru g_pfnDspPassThru;
int32_t DspStatPassThru(uint32_t id, uint8_t level, GtlMsg* msg, uint8_t* resp, uint32_t* len);

constexpr int kVoiceStatNames = 43;
constexpr int kIpStatNames = 17;
constexpr int kT38StatSize = 92;
extern const char* const name_of_stat[kVoiceStatNames];
extern const char* const name_of_ipstat[kIpStatNames];
extern const int size_of_ipstat;
// The last T.38 reply of the console's display (little-endian fields).
extern uint8_t T38Stat[kT38StatSize];

// Query classes and types (word 1 = class << 8 | type).
constexpr uint16_t kStatVoiceQuery = 0x010E;
constexpr uint16_t kStatT38Query = 0x010F;
constexpr uint16_t kStatIpQuery = 0x0520;

// The reply length when above 4 bytes, else 0 (also for a failed query).
int getIPStat(uint8_t* reply, int size);
// Mode 1: one line a second until the connection's query fails; other modes
// one query; then the list of counters.
void dispStat(int conn, int mode);
void dispT38Stat(int conn, int mode);
// 0, or 1 when the query had no reply.
int dispIPStat();
