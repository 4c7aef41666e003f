// SLX board glue: owns the download record and its coefficient work
// buffers, hands the driver its SPI transport, brings every chip up,
// re-loads the coefficients for the peer's nation code, polls the started
// chips on every tick (hook events, faults, the GR-909 line test and its
// result to the peer, ground-fault power cycles), and sets line feeds.
// Chip n serves ports 2n and 2n + 1 (driver channels 1 and 2).
//
// Beyond the chip's own reports: a GR-909 test whose result cannot be read
// or whose end never comes is stopped after kSlxGr909MaxTicks, the line
// put to standby and "not measured" reported; one the driver refuses to
// start gives its line back the feed it had and is reported "not
// measured" at once; a chip whose firmware
// watchdog restarted it is reported and brought up again, its ports' hook
// state read anew; both lines' ground-fault marks are taken on every tick,
// whatever event the poll left last.
#include "line/slx_daxl.h"

#include <algorithm>
#include <cstring>

#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "core/base/ipkts_msg.h"
#include "line/drv_slx/src/slx_alm.h"
#include "line/drv_slx/src/slx_evt.h"
#include "line/drv_slx/src/slx_gpio.h"
#include "line/drv_slx/src/slx_pcm.h"
#include "line/line_if.h"
#include "line/line_tick.h"
#include "line/slx_hooks.h"
#include "line/slx_tables.h"
#include "line/spi.h"
#include "platform/log.h"

// Drives the line chips from the nation code down to the tick. The nation code and system id
// choose a coefficient table, which is copied to a work buffer that SlxDwld points to, and every
// chip bring-up or reload downloads from that record. Bring-up needs a fixed order: transport,
// download record, device record, channels, then the chip itself. On each tick the driver's
// handler leaves its event in the device record, the line-event step consumes it, and the
// line-test step follows. Other code asks for work through channel flags or through the feed
// setter, which keeps the last accepted feed in nLineFeed.
uint8_t g_DisableSlxRoutine;
SlxDownload SlxDwld;
// SlxDwld.bbd points into one of these buffers long after the copy, because a restarted chip is
// loaded from the record again. A source table may not be larger than 402 bytes, since the copies
// are not bounded here.
uint8_t slx_bbd_data_32[402];
uint8_t slx_bbd_data_8[402];

namespace {

int tp_send(int chip, const uint8_t* req, int reqLen, uint8_t* ans, int ansLen) {
  return SPI_Send(static_cast<uint8_t>(chip), req, reqLen, ans, ansLen);
}
int tp_usleep(uint32_t us) { return Usleep(us); }

bool board32() { return g_cDevID == 4; }
uint32_t now() { return TimeCountInterval.load(); }
// Chips are numbered by port pairs, so a start port of 4 makes chip 2 the first one served;
// end_chip is one past the last.
int first_chip() { return g_START_PORT_NO / 2; }
int end_chip() { return g_cMaxChannel / 2; }
int port_of(const SLX_DEVICE* dev, const SLX_CHANNEL* ch) {
  // nChannel counts from 1, hence the minus one: chip 3, channel 2 gives 2 + 6 - 1 = port 7.
  return static_cast<int>(ch->nChannel + 2 * dev->nDevNum - 1);
}

struct TableRow {
  const char* name;
  const SlxBbdTable* t32;
  const SlxBbdTable* t8;
};
constexpr TableRow kKor{"KOR", &slx_bbd_data_32_KOR, &slx_bbd_data_8_KOR};
constexpr TableRow kSaf{"SAF", &slx_bbd_data_32_SAF, &slx_bbd_data_8_SAF};
constexpr TableRow kVux{"AUS_VUX", &slx_bbd_data_32_AUS_VUX, &slx_bbd_data_8_AUS_VUX};
constexpr TableRow kQev{"AUS_QEV", &slx_bbd_data_32_AUS_QEV, &slx_bbd_data_8_AUS_QEV};
constexpr TableRow kNz{"NZ", &slx_bbd_data_32_NZ, &slx_bbd_data_8_NZ};
constexpr TableRow kChina{"CHINA", &slx_bbd_data_32_CHINA, &slx_bbd_data_8_CHINA};
constexpr TableRow kTbr21{"TBR21", &slx_bbd_data_32_TBR21, &slx_bbd_data_8_TBR21};

// Returns a reference to one of the constants above and never a copy, because Init_SLX_Download
// compares addresses to recognise the two Australian rows. The system id matters only for those: 5
// takes VUX, any other id QEV. An unlisted code gets TBR21 if it counts as European, otherwise
// KOR, so there is always a table.
const TableRow& table_for(uint16_t nation, uint8_t systemId) {
  switch (nation) {
    case 0x82FF:
    case 0x1FFF:
    case 0x91FF:
      return kKor;
    case 0x27FF:
    case 0xB27F:
      return kSaf;
    case 0x61FF:
    case 0xB61F:
      return systemId == 5 ? kVux : kQev;
    case 0x64FF:
      return kNz;
    case 0x86FF:
      return kChina;
    default:
      return CheckNationCodeEurope(nation) ? kTbr21 : kKor;
  }
}

void set_firmware(SlxDownload* rec) {
  rec->fw.nFlags = 0;
  rec->fw.pImage = slx_fw_V5_2513_V14.data();
  rec->fw.nImageSize = static_cast<uint32_t>(slx_fw_V5_2513_V14.size());
  rec->nFlags |= 1;
}

void install_transport() {
  // Static because the driver is handed the address, which must stay valid after this function
  // returns.
  static const SLX_SPI_TRANSPORT tp{tp_send, tp_usleep, &g_spiPrintEnabled};
  SLX_SetSpiTransport(&tp);
}

// Coefficient download to every served chip (registration and console).
void load_all_chips(const char* errText) {
  // A chip that fails is logged and the loop goes on, so one bad chip does not keep the others
  // from their coefficients. Both callers clear g_firstBBDDwld first; it is set again once the
  // first chip's download has returned, whatever its result.
  for (int c = first_chip(); c < end_chip(); c++) {
    int r = DEVICE_SLX_Init(&SlxDevices[c], &SlxDwld.bbd);
    g_firstBBDDwld = 1;
    if (r) SLXOS_PRN(SLXOS_PRN_HIGH, errText, c);
  }
}

void hook_bit(int port, bool onHook) {
  // Four ports share one group byte and a set bit means on hook: port 6 is in group 1, under its
  // own mask from RelayBitMap02.
  uint8_t& g = HookLook[port / 4];
  g = static_cast<uint8_t>(onHook ? g | RelayBitMap02[port] : g & ~RelayBitMap02[port]);
}

// Stops a channel's test and puts the line to standby.
void gr909_end(SLX_CHANNEL* ch) {
  SLX_TEL_LL_ALM_LT_GR909_Stop(ch);
  // With both flags clear, SLX_GR909Routine no longer watches the channel and SLX_RingControl may
  // change its feed again.
  ch->bGr909Running = 0;
  ch->bGr909ResultPending = 0;
}

void gr909_report(SLX_DEVICE* dev, SLX_CHANNEL* ch, const uint8_t bytes[5]) {
  Evt_SendEventToHUBP(port_of(dev, ch), IPKTS_EVT_LINE_TEST, 5, bytes);
}

// Reads and reports a finished test; false while the result cannot be read.
bool gr909_result(SLX_DEVICE* dev, SLX_CHANNEL* ch) {
  SLX_GR909_RESULT res{};
  int r = SLX_TEL_LL_ALM_LT_GR909_Result(ch, &res);
  if (r) {
    GWLOG(1, "SLX_GR909[dev:%d,ch:%d] : result read failed 0x%04x\n", static_cast<int>(dev->nDevNum), ch->nChannel,
          r);
    // The flags stay as they are, so the caller can mark the result as pending and the read is
    // tried again on later ticks until the time bound ends the test.
    return false;
  }
  GWLOG(1, "GR909_measRes : dev_type=%d, valid=0x%08x, passed=0x%08x\n", static_cast<int>(res.nDevType), res.nValid,
        res.nPassed);
  if (res.nValid & SLX_GR909_T3_VALID_EXT) {
    GWLOG(1, "GR909_measRes.RFT_T2R : 0x%04x\n", res.RFT_T2R);
    GWLOG(1, "GR909_measRes.RFT_R2G : 0x%04x\n", res.RFT_R2G);
    GWLOG(1, "GR909_measRes.RFT_T2G : 0x%04x\n", res.RFT_T2G);
  }
  GWLOG(1, "\nSLX_ALM_LT_GR909_Stop...\n");
  // The stop comes only after the result has been copied to res, and the report is built from that
  // copy.
  gr909_end(ch);
  uint8_t bytes[5];
  SLX_GR909Bytes(dev, res.nValid, res.nPassed, bytes);
  gr909_report(dev, ch, bytes);
  return true;
}

void gr909_not_measured(SLX_DEVICE* dev, SLX_CHANNEL* ch) {
  const uint8_t none[5] = {0, 0, 0, 0, 0};
  gr909_report(dev, ch, none);
}

// A test past its bound: stopped, the line to standby, nothing measured.
void gr909_abort(SLX_DEVICE* dev, SLX_CHANNEL* ch) {
  GWLOG(6, "SLX_GR909[dev:%d,ch:%d] : no result after %u ticks, test stopped\n", static_cast<int>(dev->nDevNum),
        ch->nChannel, static_cast<unsigned>(kSlxGr909MaxTicks));
  gr909_end(ch);
  // The test began by setting the line to DISABLED. While nLineFeed still says so, the off-hook
  // refusal in TEL_Phone_Set_Linefeed does not apply, and standby is accepted even with the phone
  // lifted.
  TEL_Phone_Set_Linefeed(ch, SLX_LF_STANDBY);
  gr909_not_measured(dev, ch);
}

// A test that did not start: the line gets back the feed it had (a line
// taken down reaches an active feed through standby), nothing measured.
void gr909_start_failed(SLX_DEVICE* dev, SLX_CHANNEL* ch, uint8_t feed, int r) {
  GWLOG(6, "SLX_GR909[dev:%d,ch:%d] : start failed 0x%04x\n", static_cast<int>(dev->nDevNum), ch->nChannel, r);
  ch->bGr909Running = 0;
  ch->bGr909ResultPending = 0;
  // Equal feeds mean there is nothing to restore: the line was disabled before the test, or taking
  // it down was refused. Otherwise a line that was active goes DISABLED, STANDBY, then its old
  // feed, while one that was in standby stops at the first step.
  if (ch->nLineFeed != feed) {
    TEL_Phone_Set_Linefeed(ch, SLX_LF_STANDBY);
    if (feed != SLX_LF_STANDBY && feed != SLX_LF_DISABLED) TEL_Phone_Set_Linefeed(ch, feed);
  }
  gr909_not_measured(dev, ch);
}

// A chip whose firmware restarted: brought up again, its hook state read.
void recover_chip(SLX_DEVICE* dev) {
  int chip = static_cast<int>(dev->nDevNum);
  GWLOG(6, "SLX[dev:%d] : firmware watchdog reset, bringing the chip up again\n", chip);
  Init_SlxDevices(chip);
  Init_SlxChannels(dev);
  nAllowedDcDcType = board32() ? 1 : 3;
  SLX_InitSLX(dev);
  // SLX_InitSLX sets both marks only at its end. Without them the tick routine skips this chip
  // from now on, so a failed bring-up is not tried again on every tick.
  if (!(dev->nDevState & SLX_DEV_STARTED) || !dev->bPollEnable) {
    GWLOG(6, "SLX[dev:%d] : bring-up after the watchdog reset failed, chip not polled\n", chip);
    return;
  }
  for (int i = 0; i < 2; i++) {
    int port = 2 * chip + i;
    bool off = isOffhook(port) == 1;
    // No hook event reports a change that happened during the restart, so the level is read
    // directly. It goes to both places that keep it: bOffHook, which decides whether feeds are
    // refused, and the HookLook bit.
    dev->pChannel[i].bOffHook = off;
    hook_bit(port, !off);
  }
}

}  // namespace

SLX_DEVICE* getSlxDevice(int chip) {
  if (chip < 0 || chip >= end_chip()) {
    mt_printf("getSlxDevice() >>>>>>>>>> our of range : devnum = %d !!!!!!!!!!!111\n", chip);
    return nullptr;
  }
  return &SlxDevices[chip];
}

SLX_CHANNEL* getSlxChannel(SLX_DEVICE* dev, int index) {
  if (!dev || index < 0 || index > 1) {
    mt_printf("getSlxChannel() >>>>>>>>>> our of range : nCh = %d !!!!!!!!!!!111\n", index);
    return nullptr;
  }
  return &dev->pChannel[index];
}

const char* Slx_BbdTableName(uint16_t nation, uint8_t systemId, bool big) {
  // The name lives in one static buffer, so the next call overwrites what an earlier caller still
  // points to.
  static char name[40];
  std::snprintf(name, sizeof name, "slx_bbd_data_%s_%s", big ? "32" : "8", table_for(nation, systemId).name);
  return name;
}

// Starts from an empty record, so nothing of an earlier table survives. It only prepares memory;
// the chips see the new coefficients when a bring-up or load_all_chips downloads them.
void Init_SLX_Download(SlxDownload* rec) {
  *rec = SlxDownload{};
  set_firmware(rec);
  GWLOG(1, "SLX: firmware size = 0x%04x\n", static_cast<unsigned>(rec->fw.nImageSize));
  const TableRow& t = table_for(g_usNationCode, g_System_Id);
  bool big = board32();
  uint8_t* work = big ? slx_bbd_data_32 : slx_bbd_data_8;
  const SlxBbdTable& src = big ? *t.t32 : *t.t8;
  std::memcpy(work, src.data(), src.size());
  rec->bbd.pBuf = work;
  rec->bbd.nSize = static_cast<uint32_t>(src.size());
  if (&t == &kVux || &t == &kQev)
    mt_printf("g_usNationCode=%04x, slx_bbd_data_%s_AUS : %s", g_usNationCode, big ? "32" : "8",
              &t == &kVux ? "VUX" : "QEV");
  else
    mt_printf("g_usNationCode=%04x, bbdDwld.buf = %s\n", g_usNationCode, Slx_BbdTableName(g_usNationCode, g_System_Id, big));
}

// Returns 1 when the record is ready and 0 for a chip number out of range, the reverse of the
// error codes used by most driver calls here.
int Init_SlxDevices(int chip) {
  if (chip < 0 || chip >= end_chip() || chip >= static_cast<int>(SLX_MAX_DEVICES)) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX_LL_Prepare_Dev: SLX device number out of range >>> dev:%d\n", chip);
    return 0;
  }
  SLX_DEVICE* dev = &SlxDevices[chip];
  SLX_DeviceRelease(dev);  // a record set up again keeps no block of the last
  dev->nDevNum = static_cast<uint32_t>(chip);
  SLX_GpioInit(dev);
  dev->nDevState |= SLX_DEV_PREPARED;
  slx_AddCaps(dev);
  // Ground-fault marks from before a restart would otherwise trigger a power cycle on the fresh
  // chip.
  dev->aGFMark[0] = dev->aGFMark[1] = 0;
  dev->aGFTick[0] = dev->aGFTick[1] = 0;
  return 1;
}

// Must run before SLX_InitSLX: the PCM activation there derives its time slots from nChannel
// through port_of. Clearing the flags also drops a line test or ground-fault recovery that was
// under way.
void Init_SlxChannels(SLX_DEVICE* dev) {
  for (int i = 0; i < 2; i++) {
    SLX_CHANNEL& ch = dev->pChannel[i];
    ch.nChannel = static_cast<uint8_t>(i + 1);
    ch.pParent = dev;
    ch.bGr909Running = 0;
    ch.bGr909StartReq = 0;
    ch.bGr909ResultPending = 0;
    ch.bGfRecoveryPending = 0;
    ch.nGfRecoveryCount = 0;
    ch.nDcDcType = 0;
  }
}

// The long steps of a bring-up feed the watchdog while it is on, as the
// start-up steps do: the tick that brings a restarted chip up again runs
// them inside the main loop. At start-up it is off (SLTG_InitSPI), and a
// reset that stopped the feeding keeps it stopped.
void SLX_InitSLX(SLX_DEVICE* dev) {
  int n = static_cast<int>(dev->nDevNum);
  auto fail = [n](const char* step, int r) {
    if (r) SLXOS_PRN(SLXOS_PRN_HIGH, "ERROR!!!!! %s : dev=%d, ret=%d\n", step, n, r);
  };
  auto feed = [] {
    if (g_bWatchdog.load()) WatchdogPulse(1);
  };
  SLXOS_MSecSleep(5);
  slx_ReadRevision(dev);
  feed();
  fail("SLX_DwldAndStartFW", SLX_DwldAndStartFW(dev, &SlxDwld.fw));
  feed();
  fail("SLX_TEL_LL_FW_Init", SLX_TEL_LL_FW_Init(dev, nullptr));
  feed();
  fail("DEVICE_SLX_Init", DEVICE_SLX_Init(dev, &SlxDwld.bbd));
  g_firstBBDDwld = 1;
  feed();
  fail("SLX_CfgPCMInterface", SLX_CfgPCMInterface(dev));
  // This result alone decides whether the chip counts as started. Failures of the other steps are
  // logged and the sequence carries on.
  int r = SLX_PCM_SetActivation(dev);
  fail("SLX_PCM_SetActivation", r);
  SLX_Set_LineFeed(dev, SLX_LF_STANDBY);
  feed();
  if (r) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX_InitSLX : dev=%d, ret=%d >>>>>>>>>>>> SLX_ERROR...\n", n, r);
    return;
  }
  // Set last, because these two marks let the tick routine poll the chip.
  dev->nDevState |= SLX_DEV_STARTED;
  dev->bPollEnable = 1;
  SLXOS_PRN(SLXOS_PRN_LOW, "SLX_InitSLX : dev=%d >>> SLX_SUCCESS.\n", n);
}

// Loads channel 1, then channel 2, and stops at the first failure, so after -1 the second channel
// may not have been loaded. The channel number in the messages counts from 0.
int DEVICE_SLX_Init(SLX_DEVICE* dev, const SLX_BBD_DESC* bbd) {
  for (int c = 0; c < 2; c++) {
    SLX_CHANNEL* ch = &dev->pChannel[c];
    ch->nDcDcType = 0;
    int r = SLX_BBD_Download(ch, bbd, BBD_SLX_ALL);
    if (r) {
      SLXOS_PRN(SLXOS_PRN_HIGH, "Err, Failed BBD download on ch %d, ret=%d.\n", c, r);
      SLXOS_PRN(SLXOS_PRN_HIGH, "Init failed for ch %d, (File: %s, line: %d)\n", c, "slx_daxl.cpp", __LINE__);
      return -1;
    }
  }
  slx_ReadRevision(dev);
  return 0;
}

int SLX_CfgPCMInterface(SLX_DEVICE* dev) {
  SLX_PCM_IF_CFG cfg{};
  cfg.nClock = 3;
  cfg.nRxSlope = 1;
  if (SLX_PCM_IF_Cfg(dev, &cfg, nullptr) != 0) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "Err, configure PCM interface (File: %s, line: %d)\n", "slx_daxl.cpp", __LINE__);
    return -1;
  }
  return 0;
}

int SLX_PCM_SetActivation(SLX_DEVICE* dev) {
  for (auto& ch : dev->pChannel) {
    // The port number serves as the slot in both slot arguments, so no two lines share one: chip 2
    // gets slots 4 and 5.
    auto slot = static_cast<uint32_t>(port_of(dev, &ch));
    int r = PCM_SetActivation(&ch, 1, slot, slot, 0);
    if (r) return r;
  }
  return 0;
}

int SLX_Set_LineFeed(SLX_DEVICE* dev, int feed) {
  TEL_Phone_Set_Linefeed(&dev->pChannel[0], feed);
  return TEL_Phone_Set_Linefeed(&dev->pChannel[1], feed);
}

// The path for every feed change in this code. It first applies the refusals, then asks the
// driver, and records the feed in nLineFeed only if the driver took it. Callers get 0, a warning
// code from the driver, or one of the three error codes.
int TEL_Phone_Set_Linefeed(SLX_CHANNEL* ch, int feed) {
  constexpr int kOffHookRefused = 0x6019, kLocked = 0x6075, kModeErr = 0x6001;
  if (ch->nLineFeed != SLX_LF_DISABLED && ch->bOffHook &&
      (feed == SLX_LF_STANDBY || feed == SLX_LF_RING_BURST || feed == SLX_LF_RING_PAUSE))
    return kOffHookRefused;
  // A locked line accepts nothing but DISABLED, which also releases the lock. A locked line
  // therefore has to be taken down before it can get any other feed.
  if (ch->bLineFeedLock == 1) {
    if (feed != SLX_LF_DISABLED) return kLocked;
    ch->bLineFeedLock = 0;
  }
  uint8_t hi = feed == 6 || feed == 7;
  bool changed = hi != ch->bFeed67;
  ch->bFeed67 = hi;
  ch->bReversed = feed == 1 || feed == 7 || feed == 9 || feed == 19;
  if (feed == 25) {
    SLXOS_PRN(SLXOS_PRN_HIGH,
              "\nDRV_WARNING: Phone Detection is not supported. STANDBY used instead of DETECT (ch %d).\n",
              ch->nChannel);
    feed = SLX_LF_STANDBY;
  }
  int r = SLX_TEL_LL_ALM_Line_Mode_Set(ch, feed, ch->nLineFeed);
  auto u = static_cast<uint32_t>(r);
  // Any of the top three bits in either 16-bit half marks an error. A result of 0x2001 becomes
  // kModeErr, while 0x1001 passes as a warning: the feed is recorded and the code returned.
  if (r == -1 || (u & 0xE000) || (u >> 16 & 0xE000)) return kModeErr;
  ch->nLineFeed = static_cast<uint8_t>(feed);
  if (changed && r == 0) SLXOS_PRN(SLXOS_PRN_HIGH, "ALM.AutoBatterySwitch(pChannel->pLLChannel) >>>>>>>>>>>>>>>>>>> RETURN!!!!!11");
  return r;
}

void SLTG_InitSLX() {
  // A negative devspi ends the start-up before the transport is installed, and no chip is marked
  // as started, so the tick routine has nothing to poll.
  if (devspi < 0) return;
  install_transport();
  SLXOS_PrnUsrModule_SLX = SLXOS_PRN_HIGH;
  Init_SLX_Download(&SlxDwld);
  for (int c = first_chip(); c < end_chip(); c++) {
    if (!Init_SlxDevices(c)) continue;
    SLX_DEVICE* dev = &SlxDevices[c];
    Init_SlxChannels(dev);
    nAllowedDcDcType = board32() ? 1 : 3;
    SLX_InitSLX(dev);
  }
}

// For a nation code that arrives after start-up. Only the coefficients are downloaded again; the
// firmware is not restarted.
void Init_SLX_BBD_Refresh() {
  g_firstBBDDwld = 0;
  Init_SLX_Download(&SlxDwld);
  load_all_chips("Init_SLX_BBD_Refresh >>> DEVICE_SLX_Init() : devNum=%d ERROR!!!!!!!!!!\n");
}

void SLTG_Slx_Routine() {
  if (g_DisableSlxRoutine) return;
  // Held at 0 for the whole poll and set back to 1 after the loop, so a return added inside the
  // loop would leave it at 0.
  g_spiRdPrint = 0;
  for (int c = first_chip(); c < end_chip(); c++) {
    SLX_DEVICE* dev = &SlxDevices[c];
    if (!(dev->nDevState & SLX_DEV_STARTED) || !dev->bPollEnable) continue;
    // Cleared first, so that an event found after the handler belongs to this tick.
    dev->lastEvent = SlxEvent{};
    SLX_interrupt_handler(dev);
    // The chip was started a moment ago, so a missing mark means the handler saw the restart. The
    // rest of the tick is skipped, as the record has just been rebuilt.
    if (!(dev->nDevState & SLX_DEV_STARTED)) {
      recover_chip(dev);
      continue;
    }
    // Events go first: a result announced on this tick is read before the line-test step compares
    // the test's age with its bound.
    SLX_LineEvent(dev);
    SLX_GR909Routine(dev);
  }
  g_spiRdPrint = 1;
}

void SLX_LineEvent(SLX_DEVICE* dev) {
  const SlxEvent ev = dev->lastEvent;
  int n = static_cast<int>(dev->nDevNum);
  switch (ev.nEventId) {
    case SLX_EVENT_FAULT_LINE_GK:
    case SLX_EVENT_FAULT_LINE_GK_HIGH:
      GWLOG(6, "SLX_LineEvent[devnum:%d] : SLX_EVENT_FAULT_LINE_GK_HIGH!!!\n", n);
      break;
    case SLX_EVENT_LT_GR909_RDY:
      if (ev.nCh == 1 || ev.nCh == 2) {
        GWLOG(1, "SLX_EVENT_LT_GR909_RDY[dev:%d] : ch=%d\n", n, ev.nCh);
        SLX_CHANNEL* ch = &dev->pChannel[ev.nCh - 1];
        // A ready event for a test already stopped is ignored. If the read fails, the pending flag
        // makes SLX_GR909Routine try again.
        if (ch->bGr909Running && !gr909_result(dev, ch)) ch->bGr909ResultPending = 1;
      }
      break;
    case SLX_EVENT_FAULT_LINE_OVERCURRENT:
      GWLOG(6, "SLX_LineEvent[devnum:%d] : SLX_EVENT_FAULT_LINE_OVERCURRENT!!!\n", n);
      break;
    default:
      break;
  }
  for (int i = 0; i < 2; i++) {
    if (!dev->aGFMark[i]) continue;
    dev->aGFMark[i] = 0;
    // Zero in aGFTick means no ground fault is waiting, so a fault at tick 0 is stored as 1. A new
    // mark overwrites the tick and restarts the wait below.
    dev->aGFTick[i] = now() ? now() : 1;
    GWLOG(1, "SLX_LineEvent[dev:%d,ch:%d] : GFDevEvent[T:%d], module=0x%02x\n\n", n, i + 1,
          static_cast<int>(dev->aGFTick[i]), ev.nModule);
  }
  dev->lastEvent = SlxEvent{};
  for (int i = 0; i < 2; i++) {
    SLX_CHANNEL* ch = &dev->pChannel[i];
    uint32_t t = dev->aGFTick[i];
    // The power cycle waits until more than 100 ticks have passed since the last mark and the
    // channel asks for recovery. Unsigned subtraction keeps the age right when the tick counter
    // wraps.
    if (!t || now() - t <= 100 || ch->bGfRecoveryPending != 1) continue;
    uint32_t r = ch->nGfRecoveryTick;
    // Limits repeated cycles. Say 20 are counted, the last at tick 5000, and a fault is marked at
    // 5200. The gap of 200 does not clear the count, at 5301 the line is still held back, and at
    // 6001 the cycle runs as number 21. A fault more than 3000 ticks after the last cycle starts
    // the count afresh.
    if (t - r > 3000) ch->nGfRecoveryCount = 0;
    if (ch->nGfRecoveryCount >= 20 && now() - r <= 1000) continue;
    ch->nGfRecoveryCount++;
    ch->nGfRecoveryTick = now();
    dev->aGFTick[i] = 0;
    ch->bGfRecoveryPending = 0;
    SLX_RingControl(port_of(dev, ch), SLX_LF_DISABLED);
    GWLOG(1, "SLX_LineEvent[dev:%d,ch:%d] : GFChEvent[T:%d, Cnt:%d], module=0x%02x\n\n\n", n, i + 1,
          static_cast<int>(now()), static_cast<int>(ch->nGfRecoveryCount), ev.nModule);
  }
}

void SLX_GR909Routine(SLX_DEVICE* dev) {
  for (auto& c : dev->pChannel) {
    SLX_CHANNEL* ch = &c;
    if (ch->bGr909StartReq) {
      // Saved before the line is taken down, since nLineFeed is overwritten by the next call and a
      // failed start must restore this value.
      const uint8_t feed = ch->nLineFeed;
      TEL_Phone_Set_Linefeed(ch, SLX_LF_DISABLED);
      ch->bGr909StartReq = 0;
      // Set before the start command; gr909_start_failed clears it again on a refusal. While it is
      // set, SLX_RingControl leaves the line alone.
      ch->bGr909Running = 1;
      ch->bGr909ResultPending = 0;
      ch->nGr909Tick = now();
      GWLOG(1, "start GR909 measurment....\n");
      SLX_GR909_START req{0, static_cast<uint16_t>(CheckNationCodeEurope(g_usNationCode) ? 0 : 1), 0x1F};
      int r = SLX_TEL_LL_ALM_LT_GR909_Start(ch, &req);
      if (r) gr909_start_failed(dev, ch, feed, r);
      continue;
    }
    if (!ch->bGr909Running) continue;
    // The retry comes before the age check, so a result that becomes readable on the last tick is
    // still reported.
    if (ch->bGr909ResultPending && gr909_result(dev, ch)) continue;
    if (now() - ch->nGr909Tick > kSlxGr909MaxTicks) gr909_abort(dev, ch);
  }
}

// Each byte is 0 for not measured, 1 for failed and 2 for passed. Without bExtLT, valid 0x1F and
// passed 0x1B give 2 2 1 2 2; with valid 0x1B the third byte would be 0. The third test's valid
// mask depends on bExtLT, but its pass bit is bit 2 either way.
void SLX_GR909Bytes(const SLX_DEVICE* dev, uint32_t valid, uint32_t passed, uint8_t out[5]) {
  const uint32_t vbit[5] = {0x001, 0x002, dev->bExtLT ? SLX_GR909_T3_VALID_EXT : 0x004, 0x008, 0x010};
  for (int k = 0; k < 5; k++) out[k] = !(valid & vbit[k]) ? 0 : (passed & (1u << k)) ? 2 : 1;
}

// Only leaves a request; the next poll of the chip starts the test. Until then the flag already
// blocks feed changes through SLX_RingControl.
void SLX_GR909Start(int port) {
  if (port < 0 || port >= g_cMaxChannel) return;
  SlxDevices[port / 2].pChannel[port % 2].bGr909StartReq = 1;
}

void SLX_GR909Test(int port, int op) {
  if (port < 0 || port >= g_cMaxChannel) return;
  SLX_CHANNEL* ch = &SlxDevices[port / 2].pChannel[port % 2];
  // Both letters stop the test without sending a report to the peer, unlike the time bound, which
  // reports "not measured".
  if (op == 'p' || op == 'r') {
    SLX_TEL_LL_ALM_LT_GR909_Stop(ch);
    ch->bGr909Running = 0;
    ch->bGr909ResultPending = 0;
  } else if (op == 's') {
    ch->bGr909StartReq = 1;
  }
}

// Moves the last hook event of each channel into HookLook and clears it, so an event is taken
// once. If several came since the previous call, only the latest counts. Channels without an event
// keep their bit.
void Rd_Hook_Status_SLX() {
  for (int c = first_chip(); c < end_chip(); c++) {
    SLX_DEVICE* dev = &SlxDevices[c];
    if (!(dev->nDevState & SLX_DEV_UP)) continue;
    for (int i = 0; i < 2; i++) {
      SLX_CHANNEL& ch = dev->pChannel[i];
      int port = 2 * c + i;
      if (ch.nLastHookEvent == SLX_EVENT_OFFHOOK) {
        hook_bit(port, false);
        GWLOG(1, "[T:%d] FXS_OFFHOOK_INT : port=%d\n", static_cast<int>(now()), port);
      } else if (ch.nLastHookEvent == SLX_EVENT_ONHOOK) {
        hook_bit(port, true);
        GWLOG(1, "[T:%d] FXS_ONHOOK_INT : port=%d\n", static_cast<int>(now()), port);
      }
      ch.nLastHookEvent = 0;
    }
  }
}

void SLX_RingControl(int port, int feed) {
  if (port < 0 || port >= g_cMaxChannel) return;
  SLX_DEVICE* dev = &SlxDevices[port / 2];
  if (!(dev->nDevState & SLX_DEV_UP)) return;
  SLX_CHANNEL* ch = &dev->pChannel[port % 2];
  // Asking for the feed the line already has costs no driver call, and a requested or running line
  // test keeps the line to itself. Both cases return silently; only a refusal is logged.
  if (ch->nLineFeed == feed || ch->bGr909StartReq || ch->bGr909Running) return;
  int r = TEL_Phone_Set_Linefeed(ch, feed);
  if (r) GWLOG(1, "[T:%d, P:%d] line feed %d refused 0x%04x\r\n", static_cast<int>(now()), port, feed, r);
}

void SLX_MWT_Control(int port, int on) {
  if (port < 0 || port >= g_cMaxChannel) return;
  SLX_MWL_REQ req{0, static_cast<uint32_t>(on)};
  int r = SLX_TEL_LL_ALM_MWL_Activation_Set(&SlxDevices[port / 2].pChannel[port % 2], &req);
  if (r) GWLOG(1, "[T:%d, P:%d] message-waiting lamp %d refused 0x%04x\r\n", static_cast<int>(now()), port, on, r);
}

// Reads the level from the chip instead of relying on events. A bad port or a failed read gives 0,
// the same answer as on hook.
int isOffhook(int port) {
  if (port < 0 || port >= g_cMaxChannel) return 0;
  // Two header words and one data word. The answer overwrites the request in the same buffer, and
  // bit 1 of the data word is the hook level: 0x0002 gives 1.
  uint16_t cmd[2 + 1];
  SLX_CmdHdrSet(cmd, static_cast<uint8_t>(port % 2), 6, 17, 2);
  if (SLX_CmdRead(&SlxDevices[port / 2], cmd, cmd)) return 0;
  return cmd[2] >> 1 & 1;
}

void SlxTrace(int level) {
  static const char* const kNames[] = {"LOW ", "NORMAL ", "HIGH ", "OFF "};
  mt_printf("Set SLX DBG_LEVEL >>>>> ");
  // Levels 1 to 4 pick names 0 to 3; anything else, such as 0, becomes 3, "HIGH ".
  int l = level >= 1 && level <= 4 ? level : 3;
  SLXOS_PrnUsrModule_SLX = static_cast<uint32_t>(l);
  mt_printf("%s", kNames[l - 1]);
}

// Brings up one chip in the start-up order. It relies on SLTG_InitSLX having installed the
// transport and filled SlxDwld.
void SLTG_InitSLXDev(int chip) {
  if (!Init_SlxDevices(chip)) return;
  SLX_DEVICE* dev = &SlxDevices[chip];
  Init_SlxChannels(dev);
  nAllowedDcDcType = board32() ? 1 : 3;
  SLX_InitSLX(dev);
}

void SLTG_SLX_ReadRevision(int chip) {
  SLX_DEVICE* dev = getSlxDevice(chip);
  if (!dev) return;
  slx_ReadRevision(dev);
  GWLOG(6,
        "\nslx_ReadRevision : DevNum:%d, DevId:%d, HW rev:0x%04x, FW rev:0x%04X,  Capabilities >>> AsDspDwld:%d, "
        "DTMFR:%d, MWI:%d, ASPwrSave:%d, CMeas:%d, ExtLT:%d\n\n",
        chip, dev->nDevId, dev->nHwRev, dev->nFwRev, dev->bAsdsp, dev->bDtmfr, dev->bMwi, dev->bAs, dev->bCMeas,
        dev->bExtLT);
}

void Init_SLX_BBD_KOR_48_52V(int index) {
  // This local kKor hides the table row of the same name above.
  static const struct {
    const char* name;
    const SlxBbdConsoleTable* t;
  } kKor[] = {{"slx_bbd_data_32_KOR_48V_25mA", &slx_bbd_data_32_KOR_48V_25mA},
              {"slx_bbd_data_32_KOR_48V_30mA", &slx_bbd_data_32_KOR_48V_30mA},
              {"slx_bbd_data_32_KOR_52V_20mA", &slx_bbd_data_32_KOR_52V_20mA},
              {"slx_bbd_data_32_KOR_52V_25mA", &slx_bbd_data_32_KOR_52V_25mA}};
  // Indexes 1 to 3 pick the first three rows; every other value, including 0 and negative ones,
  // picks the 52 V 25 mA row.
  const auto& k = kKor[index >= 1 && index <= 3 ? index - 1 : 3];
  mt_printf("Init_SLX_Download_KOR[idx:%d] : %s\n", index, k.name);
  set_firmware(&SlxDwld);
  // Only the 32-line board has its buffer replaced; on other boards the download below repeats the
  // coefficients the record already holds.
  if (board32()) {
    std::memcpy(slx_bbd_data_32, k.t->data(), k.t->size());
    SlxDwld.bbd.pBuf = slx_bbd_data_32;
    SlxDwld.bbd.nSize = static_cast<uint32_t>(k.t->size());
  }
  g_firstBBDDwld = 0;
  load_all_chips("Init_SLX_BBD_KOR_48_52V >>> DEVICE_SLX_Init() : devNum=%d ERROR!!!!!!!!!!\n");
}
