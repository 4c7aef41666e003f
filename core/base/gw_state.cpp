// The state of the core's base as the program starts.
#include "core/base/gw_state.h"

#include <algorithm>
#include <cstring>

#include "core/base/gw_board.h"
#include "core/base/gw_diffserv.h"
#include "core/base/gw_dspalarm.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"

void GW_BaseReset() {
  // Model texts (the probe writes them), the start-time text.
  std::memset(g_UTIL_NAME, 0, sizeof g_UTIL_NAME);
  std::memset(g_TRACE_VERSION, 0, sizeof g_TRACE_VERSION);
  std::memset(g_REVISION_DATE, 0, sizeof g_REVISION_DATE);
  std::memset(FTP_ROM_FILENAME, 0, sizeof FTP_ROM_FILENAME);
  std::memset(sysupstring, 0, sizeof sysupstring);
  std::memset(g_oStartTime, 0, sizeof g_oStartTime);
  std::memset(g_hubm_time, 0, sizeof g_hubm_time);

  // Sending: call IDs, slot, blocked ports.
  std::memset(g_dwCallID, 0, sizeof g_dwCallID);
  g_oSlot = 0;
  g_wSlot = 0;
  g_bCallIDSend = 0;
  g_bDirectSend = 0;
  std::memset(g_oBlkChannel, 0, sizeof g_oBlkChannel);

  // The peer's identity, published empty.
  g_szHUBPIpAddr[0] = 0;
  g_dwHUBPIpAddr = 0;
  g_szHUBPMacAddr[0] = 0;
  std::memset(g_oHUBPMacAddr, 0, sizeof g_oHUBPMacAddr);
  PeerIdentityPublish();

  // The values the peer gives.
  g_usNationCode = 0x1FFF;
  g_System_Id = 0;
  g_T38Enable = 0;
  g_ulSoftRestartChan = 0;
  g_oStartPoint = 0;
  std::memset(g_oCurrentGain, 0, sizeof g_oCurrentGain);
  g_oBaseCodec = g_oBasePacketizaton = 0;
  g_o711Packetizaton = 20;
  g_o723Packetizaton = 30;
  g_oDefaultPCM_HDTMFLevel = g_oDefaultRTP_HDTMFLevel = 0;
  g_CabinetCheck = 0;
  std::fill(std::begin(g_sIPKTSToneRingTbl), std::end(g_sIPKTSToneRingTbl), uint16_t{17});

  // Start-up values (the configuration reads them again at step 9).
  g_dwLocalIpAddr = g_dwRouterIpAddr = g_dwLocalNetMask = 0;
  std::memset(g_oMacAddress, 0, sizeof g_oMacAddress);
  g_bRemoteMode = g_bDhcpMode = g_blUseDirectSend = 0;
  g_DualFilterEnabled = g_bFaxEchoCanConfig = g_bEcControlEnabled = g_bSetVoiSiDetect = 0;
  g_wNetJitter = 20;
  tr_bt_Flag = 0;
  g_wVlanTag = 0xFFFF;
  g_oPriorityTag = 0;
  g_impedance = 0;
  std::memset(g_oRouterMacAddr, 0, sizeof g_oRouterMacAddr);
  g_blHWTest = 0;
  std::memset(g_adwIPSecDefaultKey, 0, sizeof g_adwIPSecDefaultKey);
  std::memset(g_adwIPSecSharedKey, 0, sizeof g_adwIPSecSharedKey);
  g_ucRtpDSCPParam = 0;
  g_blRtpDiffServEnabled = 0;

  // The tick counter, the link state, the time-stamp switch, the watchdog.
  TimeCountInterval = 0;
  g_LinkStatus = 1;
  g_LinkCnt = 0;
  g_printTimeStamp = 0;
  g_bWatchdog = 1;
  g_iTmpVal = 0;

  for (DspAlarmEntry& e : DspAlarm) e.InUse.store(0, std::memory_order_release);
}
