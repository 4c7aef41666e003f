// Sending the pass-through templates: on a port's connection with its words
// merged, on a connection id or the device as they stand; receive and
// transmit gains, the echo-canceller state machine, the diagnostic trace and
// the timeslot mode; the per-port words merged at send time.
#pragma once

#include <cstdint>
#include <functional>

#include "voice/passthru_table.h"
#include "voice/voice_if.h"

constexpr int kVoicePorts = 32;

// A change to the row made under the template lock just before it is
// merged and copied for sending (the template keeps it).
using PassThruPatch = std::function<void(PassThruCmd& row)>;

extern uint32_t g_uiDevID;  // the DSP device: 0
extern uint16_t g_wToneCtrl_Fifo4[kVoicePorts];  // 0x001F at load
extern uint8_t g_TDMCodec;                      // ORed into word 4 of row 8; 1 at load
extern uint16_t g_wPacket_Codec_Fifo5[kVoicePorts];
extern uint16_t g_wPacket_Ssrc_Fifo9[kVoicePorts], g_wPacket_Ssrc_Fifo10[kVoicePorts];
extern int16_t g_CurrentRxGain[kVoicePorts];  // -50 at load
extern uint8_t g_udtrace;
extern uint8_t g_udsetch[kVoicePorts];

// Status 0 or -68012 counts as success.
inline bool PassThru_Ok(int status) { return status == 0 || status == -68012; }

// Sends nothing (and returns 0) when the port has no connection.
int Set_PassThru_Cmd(int port, int row, const PassThruPatch& patch);
int Set_PassThru_Cmd_ConID(int conn, int row, const PassThruPatch& patch);
int Set_PassThru_Cmd_Device(int row, const PassThruPatch& patch);

int Set_PassThru_Gain(int port, int gain);
void Set_PassThru_TxGain(int port, int gain, int store);
int Set_PassThru_ECGain(int port, int gain);
int Set_PassThru_Redirect(int index);
int Set_PassThru_TSMode(int row);
void Set_PassThru_EchoCancel(int port, int on);
void Set_PassThru_FAX_EchoCancel(int port);
void Vmp_Create_UDTrace(int port);
void Vmp_Destroy_UDTrace(int port);
