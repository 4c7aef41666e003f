// Values the peer gives at registration and in its attributes.
#include "core/base/gw_peervals.h"

#include <algorithm>

uint16_t g_usNationCode = 0x1FFF;
uint8_t g_System_Id;
uint8_t g_T38Enable;
uint32_t g_ulSoftRestartChan;
uint8_t g_oStartPoint;

uint8_t g_oCurrentGain[32];
uint8_t g_oBaseCodec, g_oBasePacketizaton, g_o711Packetizaton = 20, g_o723Packetizaton = 30;
uint8_t g_oDefaultPCM_HDTMFLevel, g_oDefaultRTP_HDTMFLevel;
uint8_t g_CabinetCheck;

uint16_t g_sIPKTSToneRingTbl[kToneRecords] = {
    17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17,
    17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17,
    17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17,
    17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17};
// Level words by level index, 10 steps apart around the country table's
// default level 232 at the default index 17.
const uint16_t g_sToneLevelTbl[kToneLevels] = {
    62,  72,  82,  92,  102, 112, 122, 132, 142, 152, 162, 172, 182, 192, 202, 212,
    222, 232, 242, 252, 262, 272, 282, 292, 302, 312, 322, 332, 342, 352, 362, 372,
    382, 392, 402, 412, 422, 432, 442, 452, 462, 472, 482, 492, 502, 512, 522};

uint16_t ToneLevelOf(int tone) {
  uint16_t index = g_sIPKTSToneRingTbl[tone];
  return g_sToneLevelTbl[std::min<int>(index, kToneLevels - 1)];
}
