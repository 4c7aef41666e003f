// Per-port DSP event callbacks: slot = port, registered for the port's
// connection when its channel is opened.
#pragma once

#include <cstdint>

#include "dsp/vmc_engine.h"
#include "dsp/vmc_event.h"

extern VmpEventCallback apfnConnEventCallbacks_daxl[32];
// The table's entries: ConnEventCallback_slotP is entry P, each handing the
// event to EventCallback unchanged.
#define DAXL_SLOT(p) void ConnEventCallback_slot##p(uint32_t code, VmpEventData* data);
DAXL_SLOT(0) DAXL_SLOT(1) DAXL_SLOT(2) DAXL_SLOT(3) DAXL_SLOT(4) DAXL_SLOT(5) DAXL_SLOT(6) DAXL_SLOT(7)
DAXL_SLOT(8) DAXL_SLOT(9) DAXL_SLOT(10) DAXL_SLOT(11) DAXL_SLOT(12) DAXL_SLOT(13) DAXL_SLOT(14) DAXL_SLOT(15)
DAXL_SLOT(16) DAXL_SLOT(17) DAXL_SLOT(18) DAXL_SLOT(19) DAXL_SLOT(20) DAXL_SLOT(21) DAXL_SLOT(22) DAXL_SLOT(23)
DAXL_SLOT(24) DAXL_SLOT(25) DAXL_SLOT(26) DAXL_SLOT(27) DAXL_SLOT(28) DAXL_SLOT(29) DAXL_SLOT(30) DAXL_SLOT(31)
#undef DAXL_SLOT

// What the callbacks note for the main loop, index = port. Written by the
// DSP library's receive thread, read and cleared by the tick
// (ProcessCallBackVmp); each is one byte or word. The rest of the set
// (g_aucDtmfTone, g_bDigitDetected, ...) is declared in voice/voice_if.h.
extern uint32_t g_adwDtmfTime[32];     // DSP time stamp of the digit's start
extern uint8_t g_bReceiveFaxTone[32];  // 1: a fax tone ended
extern uint8_t g_blDTMFFlag;           // the console's switch of the DTMF start/end lines

// A digit counts when its tone lasted this many time-stamp units.
constexpr uint32_t kDtmfMinDuration = 280;

// The port of a connection or conference participant id (TDM participants
// are 3000 + port); -1 when it names no port.
int EventPort(uint32_t id);

void EventCallback(uint32_t code, VmpEventData* data);
void PrintEventInfo(VmpEventData* data);
// Never registered; they only trace.
void DevEventCallback(uint32_t code, VmpEventData* data);
void GenericEventCallback(uint32_t code, VmpEventData* data);
void ConnEventCallback_0(uint32_t code, VmpEventData* data);
void ConnEventCallback_1(uint32_t code, VmpEventData* data);
