// Statistics service for the peer (message 144): up to five running
// requests, each reporting the LAN packet counters, or the voice or T.38
// counters of chosen ports, every period until its count is reached.
//
// Message 144: five NmsStatSlots under one mutex; a request reports at once
// and then every period (10 s units, counted by Get_NMS_Status from the tick
// work) until its count; a stop sends a last report. Packet counters: eth0 of
// /proc/net/dev in the board's network namespace. Voice and T.38 counters:
// first reading whole, later ones by change; Vmp_Check_NMS folds a closing
// channel's last counters in. DSP queries are bounded per pass
// (kNmsQueryPassNs); what is left over or does not answer counts in
// g_dwNmsNoReply. DSP alarms: ten entries filled by any thread (claim 0 -> 2,
// publish 1 with release), drained once a second by the main loop.
#pragma once

#include <cstdint>

#include "platform/ie.h"  // NMS_IE_*

constexpr int kNmsSlots = 5;
constexpr int kNmsVoiceWords = 8;
constexpr int kNmsFaxWords = 12;

enum : uint8_t { NMS_STAT_PACKET = 1, NMS_STAT_VOICE = 2, NMS_STAT_FAX = 3 };
enum : uint8_t { NMS_TARGET_ALL = 1, NMS_TARGET_PORTS = 2 };
struct NmsStatSlot {
  uint32_t MSID;     // IE 1's four bytes as received
  uint8_t InUse;
  uint8_t Type;      // NMS_STAT_*
  uint8_t Target;    // NMS_TARGET_*
  uint8_t Period;    // units of 10 s
  uint16_t Count;    // reports asked
  uint16_t Report;   // reports sent
  uint16_t Timer;    // seconds to the next report
  uint32_t Channel;  // port p is bit 31 - p
  uint32_t Done;     // ports whose channel ended during the request
};

// Absolute eth0 counters, in the order of the packet report.
struct NmsPacketCounters {
  uint64_t RxPkts, RxBytes;
  uint32_t RxErrs, RxDrop, RxFifo, RxFrame, RxCompressed, RxMulticast;
  uint64_t TxPkts, TxBytes;
  uint32_t TxErrs, TxDrop, TxFifo, TxColls, TxCarrier, TxCompressed;
};

extern NmsStatSlot NmsStatData[kNmsSlots];
extern NmsPacketCounters NmsPacketData;
extern uint32_t NmsVoiceData[kNmsSlots][kNmsVoiceWords];
extern uint32_t NmsFaxData[kNmsSlots][kNmsFaxWords];
extern uint32_t PreviousVoiceData[kNmsSlots][32][kNmsVoiceWords];
extern uint32_t PreviousFaxData[kNmsSlots][32][kNmsFaxWords];
extern uint32_t tmpVoiceData[kNmsSlots][kNmsVoiceWords];
extern uint32_t tmpFaxData[kNmsSlots][kNmsFaxWords];
extern const uint32_t ChannelMask[32];
// Voice and T.38 queries that brought no reply (no answer, too short, or
// skipped because the pass had used up its time).
extern uint32_t g_dwNmsNoReply;

// Message 144 from the peer.
void Cmd_Stat_Req(int port, const uint8_t* ie, int len);
// Tick work: once a second (tick counter a multiple of 100).
void Get_NMS_Status();
// The voice path calls this just before it destroys a port's DSP channel.
void Vmp_Check_NMS(int port);
void dispNmsStatBuffer();

void startPacketStatGathering(int len, const uint8_t* ie);
void startVoiceStatGathering(int len, const uint8_t* ie);
void startFaxStatGathering(int len, const uint8_t* ie);
void stopStatGathering(int len, const uint8_t* ie);
int checkStatData(int len, const uint8_t* ie);
int findStatBuffer();
void clearStatBuffer(int slot);
void accmulatePacketStat();
void accmulateVoiceStat(int port, int slot);
void accmulateFaxStat(int port, int slot);
void Send_Packet_Stat(int slot);
void Send_Voice_Stat(int slot);
void Send_Fax_Stat(int slot);

// eth0's counters from the kernel's /proc/net/dev into NmsPacketData.
void getPacketStat();
// Reads the counters of the first line of the text that names ifname;
// false when no line does or its numbers do not parse.
bool ParseNetDev(const char* text, const char* ifname, NmsPacketCounters* out);
// Copies the interface name of a /proc/net/dev line into name (at most
// size - 1 characters) and returns the text after its colon; accepts an
// alias "name:number:". Null when the line has no colon.
const char* get_name(char* name, int size, const char* line);
// Writes the n-byte (2, 4 or 8) host-order number at src big-endian at dst.
void Host2Net(uint8_t* dst, const void* src, int n);

// Time one pass of voice or T.38 queries may take before the remaining
// ports of that pass count as "no reply" (the watchdog keeper covers a
// standing tick counter for 5 s).
constexpr uint64_t kNmsQueryPassNs = 500ull * 1000 * 1000;
