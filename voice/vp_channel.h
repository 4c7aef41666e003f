// Port DSP channels: one voice connection per port (connection id = port),
// its opening with echo canceller, gain and DTMF detection, its teardown
// with everything that hangs on it, the port's voice-path reset, tones on a
// port or a conference participant, and the RTP destination of a
// connection (the kernel relay's DSP side). Vmp_Create_Channel,
// Vmp_Destroy_Channel, Vmp_Start_Tone and Vmp_Stop_Tone are declared in
// voice_if.h.
#pragma once

#include <cstdint>

// Destroy failures in a row over all ports; the fourth resets the gateway.
extern uint8_t g_oDestroyErrCnt;
// Country index handed to every tone start; nothing changes it.
extern uint32_t eCountry;

// Called with the port just before Vmp_Destroy_Channel destroys a port's
// channel (the gateway core's statistics, Vmp_Check_NMS, set at start-up).
void Vmp_SetCloseHook(void (*hook)(int port));

// Opens the port's connection under connection id = port: the id, or the
// library's negative code when the connection could not be made (an
// existing connection of that id counts as made).
int32_t CreatePOTSEndPointPort(int port, uint32_t dev_id, uint8_t async, uint16_t type);
// Opens a connection whose id is the next value of a running count, modulo
// 32 (the first is 0), on the timeslot of that number: the id, or -1 when
// the library refused it. Nothing in the gateway calls it; the port's own
// channel is CreatePOTSEndPointPort's.
extern uint32_t g_uiPotsConnCount;
int32_t CreatePOTSEndPoint(uint32_t dev_id, uint8_t async, uint16_t type);

void Vmp_Destroy_InitVal(int port);
void Vmp_Start_Tone_ConnID(int port, uint32_t conn, int tone, int direction);
void Vmp_Stop_Tone_ConnID(uint32_t conn);

// RTP of the port's connection: towards the relay's DSP-side socket of the
// leg (index 1|2), or towards a given destination (network order); the
// Ethernet header towards the relay. Library status.
int32_t vmp_setUnicastIpParams(int port, int index);
int32_t vmp_setMultiTxIpParams(int port, int index, uint32_t addr, uint16_t udp_port);
int32_t vmp_setEthAddress(int port);
// Index of the port's call ID in g_dwCallID (port - 4 on the 4-line model).
int VP_CallIdIndex(int port);
// The port's call ID + 1 (host order).
uint32_t vmp_getRtpSsrc(int port);
