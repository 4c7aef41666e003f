// Peer message sending.
//
// Send_IPKTS_Msg = IpktsBuildMsg (header, IE 72 on code 31, IE 96 when asked)
// + a layout-3 queue message to /msg/prottx (MakeAddInfo_M: 10 bytes, 18 with
// the peer's MAC for direct sending; code 31 without an address goes to all
// modules). The event and report senders run on any thread: they take the
// peer from the published identity (core/base/gw_peerid.h).
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint16_t kIpktsPeerPort = 5588;

// Call ID of each port index, four bytes as received (entry 0 also stands
// for the gateway as a whole). The main loop writes the IDs and the slot as
// it takes an acknowledgement while other threads send events: an ID that
// another thread may read is stored with CallIdSet and read with CallIdGet.
extern uint32_t g_dwCallID[33];
extern std::atomic<uint8_t> g_oSlot;        // slot of the accepted acknowledgement
extern std::atomic<uint16_t> g_wSlot;       // IE 72 of the acknowledgement, bytes as received
extern std::atomic<uint8_t> g_bCallIDSend;  // every message ends with the call-ID IE
inline uint32_t CallIdGet(int index) {
  return std::atomic_ref<uint32_t>(g_dwCallID[index]).load(std::memory_order_relaxed);
}
inline void CallIdSet(int index, uint32_t id) {
  std::atomic_ref<uint32_t>(g_dwCallID[index]).store(id, std::memory_order_relaxed);
}
extern std::atomic<uint8_t> g_bDirectSend;  // a message went out with the peer's MAC (any thread)
extern uint8_t g_oBlkChannel[32]; // 2 = blocked

// Frames an IE list as a peer message into out (kIpktsMaxMsg bytes);
// returns the message length, or -1 when it would not fit.
int IpktsBuildMsg(uint8_t* out, uint32_t callid, uint8_t code, int len, const uint8_t* ie);
// Frames and queues a message to the transmit thread; the result of the
// queue send (-1 when the message does not fit).
int Send_IPKTS_Msg(uint8_t trace_port, uint32_t callid, uint8_t code, int len, const uint8_t* ie,
                   const char* peer);
// Address information for the peer: 10 bytes, or 18 with the peer's MAC.
int MakeAddInfo_M(uint8_t* out, const char* peer, uint16_t port);
// Call-ID index of a port's events.
int EvtCallIdIndex(int port);
int Evt_SendEventToHUBP(int port, uint8_t code, int len, const uint8_t* body);
void Multicast_Membership_Drop_Add(uint32_t group);
// 1 when sent, 0 when cabinet checking is off (or the text does not fit).
int Send_CabinetCheck_Msg(int len, const char* text);
// The cabinet report's IE area; its length, or -1.
int Cabinet_BuildIEs(uint8_t* out, int size, int len, const char* text);

// The application's queues (index = queue object): /msg/appmain is read
// by the main loop, /msg/prottx written by every sender.
extern int32_t g_atAppMainMsgQIDs[7];
// The paging multicast socket (voice/vp_multicast.cpp), made at start-up.
extern int32_t g_siMCSocket;
