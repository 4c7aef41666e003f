// Peer message sending and dispatch.
//
// Send_IPKTS_Msg = IpktsBuildMsg (header, IE 72 on code 31, IE 96 when asked)
// + a layout-3 queue message to /msg/prottx (MakeAddInfo_M: 10 bytes, 18 with
// the peer's MAC for direct sending; code 31 without an address goes to all
// modules). Process_IPKTS_Msg: checked layout-3 and header lengths, call ID to
// port (wildcard AA BB CC DD = index 0; +4 on the DAXL4), the registration
// gate, the table IpktsRouteOf(code) called through IpktsInvoke, the batch
// rule (codes 65, 66, 68 clear g_oCmdProcessFlag) and the sender rule: peer
// commands that change the peer, the own address or MAC or start a download
// act only when the sender (from the layout-3 address list) is the peer or a
// call manager it named.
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
extern uint8_t g_bConnect;        // 255 until the first attribute message
extern uint32_t g_dwDispatchedMsgs;  // messages handed to the dispatcher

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

// Decodes and dispatches one application message (a queue message of len bytes).
void Process_IPKTS_Msg(const uint8_t* msg, int len);
void Multicast_Membership_Drop_Add(uint32_t group);

// The dispatch table: how each code's handler is called.
enum class IpktsForm : uint8_t {
  None,          // no arguments
  Led,           // byte 1 of the IE area
  Area,          // IE area, length
  PortArea,      // port, IE area, length
  FromCode,      // message code byte, IE-area length + 3
  PortFromCode,  // port, message code byte, IE-area length + 3
  PortSlot,      // port, header slot byte, IE area, length
  Port,          // port
};
enum class IpktsCond : uint8_t { Always, NotFax, NewBoard };
struct IpktsRoute {
  IpktsForm form = IpktsForm::None;
  IpktsCond cond = IpktsCond::Always;
  void (*none)() = nullptr;
  void (*led)(uint8_t) = nullptr;
  void (*bytes)(const uint8_t*, int) = nullptr;
  void (*port_bytes)(int, const uint8_t*, int) = nullptr;
  void (*port_slot)(int, uint8_t, const uint8_t*, int) = nullptr;
  void (*port)(int) = nullptr;
};
// The route of a code, or null for a code that is ignored.
const IpktsRoute* IpktsRouteOf(uint8_t code);
// Calls a route's handler for a message (header at msg, checked lengths).
void IpktsInvoke(const IpktsRoute& r, int port, const uint8_t* msg);
// Caller-ID data and loop disconnect, handled here.
void Ipkts_CliData(int port, const uint8_t* code, int len);
void Ipkts_LoopDisc(int port, const uint8_t* ie, int len);
