// Values the peer gives at registration and in its attributes, read by the
// voice path, the lines and the console: the nation code, system ID, T.38
// switch, the ports of a soft restart, the registration start point, the
// port gains and codec defaults, the DTMF levels, the cabinet check, and
// the tone levels of the tone plan. The core's handlers of the peer's
// messages (core/gw_register.cpp, gw_status.cpp, gw_toneplan.cpp) write them.
#pragma once

#include <cstdint>

extern uint16_t g_usNationCode;     // BCD, F-padded (0x82FF Korea)
extern uint8_t g_System_Id;
extern uint8_t g_T38Enable;
extern uint32_t g_ulSoftRestartChan;  // port bit mask of a soft restart
extern uint8_t g_oStartPoint;       // sent in IE 50

// Attributes.
extern uint8_t g_oCurrentGain[32];
extern uint8_t g_oBaseCodec, g_oBasePacketizaton, g_o711Packetizaton, g_o723Packetizaton;
// The packet interval of the compressed codecs, which a connect without IE
// 44 takes: the attributes' IE 44 under the voice path's name.
inline uint8_t& g_oCompCodecPacketizaton = g_oBasePacketizaton;
extern uint8_t g_oDefaultPCM_HDTMFLevel, g_oDefaultRTP_HDTMFLevel;
extern uint8_t g_CabinetCheck;

// Tone levels.
constexpr int kToneRecords = 82;
constexpr int kToneLevels = 47;
extern uint16_t g_sIPKTSToneRingTbl[kToneRecords];  // level index per tone
extern const uint16_t g_sToneLevelTbl[kToneLevels];  // level by level index
// Level of a tone position, the index clamped to the level table.
uint16_t ToneLevelOf(int tone);
