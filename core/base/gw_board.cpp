// Board, model and port probing.
#include "core/base/gw_board.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>

#include "board/bsp.h"
#include "console/io/mt_print.h"
#include "core/base/gw_reset.h"
#include "platform/bootenv.h"
#include "platform/ethlink.h"
#include "platform/log.h"

// Finds out which CPU and board the gateway runs on and fills the model globals from ioctls and
// reads on the misc and GPIO devices. GW_GetCpuType has to run before SLTG_InitGpio, which
// branches on the g_cDevID it set and keeps a g_bDaxl4 it already raised, then settles the texts,
// first port and channel count. The other functions open the boot environment and map a register
// window, apply a manual Ethernet link setting, and read the board version.
uint8_t g_cDevID;
uint8_t g_oCpuType;
uint8_t g_bDaxl4;
uint8_t g_cMaxChannel;
uint8_t g_START_PORT_NO;
uint8_t g_bNewBoard;
uint8_t g_oBoardIssue;
uint8_t g_oMainIsssue32;
char g_UTIL_NAME[10];
char g_TRACE_VERSION[20];
char g_REVISION_DATE[20];
char FTP_ROM_FILENAME[4];
int devgpio = -1;
int devBootEnv = -1;
// The seam maps /dev/mem itself; no descriptor is kept here.
int g_fdPhysRegs = -1;
void* g_basePhysRegs;

namespace {

constexpr off_t kRegWindow = 0x10000000;
constexpr size_t kRegWindowSize = 0x200000;

int gpio(unsigned long req) { return bsp::dev_ioctl_val(devgpio, req, 0); }

// Three issue bits read from consecutive requests.
uint8_t issue_bits(unsigned long first, int bit[3]) {
  for (int i = 0; i < 3; i++) bit[i] = gpio(first + static_cast<unsigned long>(i));
  // The first request is the lowest bit: readings 1, 0, 1 give 1 + 0 + 4 = 5. Nothing is masked,
  // so this counts on readings of 0 or 1; the caller gets them in bit[] to print singly.
  return static_cast<uint8_t>(bit[0] + 2 * bit[1] + 4 * bit[2]);
}

void set_texts(const char* name, const char* version, const char* rom) {
  std::snprintf(g_UTIL_NAME, sizeof g_UTIL_NAME, "%s", name);
  std::snprintf(g_TRACE_VERSION, sizeof g_TRACE_VERSION, "%s", version);
  std::snprintf(g_REVISION_DATE, sizeof g_REVISION_DATE, "%s", "26 Jan 2016");
  // A three-character name such as 41G fills the 4 bytes exactly with its terminator; a longer one
  // would be cut.
  std::snprintf(FTP_ROM_FILENAME, sizeof FTP_ROM_FILENAME, "%s", rom);
}

}  // namespace

int GW_GetCpuType() {
  // Cleared on each probe, since below just the MP801 case sets it. SLTG_InitGpio may raise it
  // later but does not clear it.
  g_bDaxl4 = 0;
  int fd = bsp::dev_open(kDevMiscPath, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    GWLOG(6, "**** There is no device driver(misc) ****\n");
    std::fflush(stdout);
    return -1;
  }
  uint8_t type = 0;
  // The ioctl's own result is not used; the type is the single byte that the read delivers.
  bsp::dev_ioctl_val(fd, MISC_CPU_TYPE, 0);
  if (bsp::dev_read(fd, &type, 1) != 1) type = 0;
  bsp::dev_close(fd);
  switch (type) {
    case CPU_MP801:
      mt_printf("CPU Type : MP801 : DAXL4");
      g_oCpuType = 1;
      g_cDevID = 2;
      g_START_PORT_NO = 4;
      g_bDaxl4 = 1;
      return 0;
    case CPU_MP805:
      mt_printf("CPU Type : MP805 : DAXL8");
      g_oCpuType = 5;
      g_cDevID = 2;
      g_START_PORT_NO = 0;
      return 0;
    case CPU_MP820:
      mt_printf("CPU Type : MP820 : DAXL32");
      // Any value but 2 sends SLTG_InitGpio into its 32-line branch. g_oCpuType is not written in
      // this case.
      g_cDevID = 4;
      g_START_PORT_NO = 0;
      return 0;
    default:
      mt_printf("**** Invalid h/w platform, id -> %d ****\n", type);
      std::fflush(stdout);
      return -1;
  }
}

// If the device does not open, this returns before it sets any model global, so the texts and
// g_cMaxChannel keep what they held.
void SLTG_InitGpio() {
  mt_printf("GPIO device file open\r\r");
  devgpio = bsp::dev_open(kDevGpioPath, O_RDWR | O_NONBLOCK);
  if (devgpio < 0) {
    mt_printf("1) GPIO device file open fail !!! \r");
    return;
  }
  // Only a low byte of 1 means the old board. A reading of -1 masks to 255 and so counts as new.
  g_bNewBoard = (gpio(GPIO_BOARD_TYPE) & 0xFF) == 1 ? 0 : 1;
  mt_printf("READ_NEW_BOARD_BIT19 : %s\r\r\n", g_bNewBoard ? "New Board" : "Old Boadrd");
  // The board type must be known by now because it picks the request; the answer is not used.
  gpio(g_bNewBoard ? GPIO_BOARD_SLX : GPIO_BOARD_LCF);

  g_oMainIsssue32 = 0;
  int bit[3];
  g_oBoardIssue = issue_bits(GPIO_ISSUE_BIT0, bit);

  if (g_cDevID == 2) {
    if (g_bNewBoard) {
      bool eight = (gpio(GPIO_SLX_PORTS) & 0xFF) != 0;
      // The flag is only ever raised here, so a DAXL4 found by the CPU probe stays one even if
      // this reading says eight ports.
      if (!eight) g_bDaxl4 = 1;
      mt_printf("READ_NEW_BOARD_BIT18 : %s\r\r\n", eight ? "DAXL8" : "DAXL4");
    } else if (g_oBoardIssue > 4) {
      // Asked on old boards with an issue above 4; with a lower issue the CPU probe's g_bDaxl4
      // stands.
      int type = gpio(GPIO_LCF_TYPE) & 0xFF;
      mt_printf("BoardType = %d\n", type);
      if (type == 0) g_bDaxl4 = 1;
    }
    if (g_bDaxl4) {
      set_texts("DAXL4", "DAXL4-6.1Ga", "41G");
      g_START_PORT_NO = 4;
      mt_printf("DAXL4 G/W >>>>\r");
    } else {
      set_texts("DAXL8", "DAXL8-6.1Ga", "41G");
      g_START_PORT_NO = 0;
      mt_printf("DAXL8 G/W >>>>\r");
    }
    // This is the upper bound of the port loops and not a line count: DAXL4 starts at port 4,
    // which leaves ports 4 to 7.
    g_cMaxChannel = 8;
    mt_printf("Board Issue : %d %d %d\r\r\n", bit[0], bit[1], bit[2]);
    mt_printf("Board Issue : %d\r\r\n", g_oBoardIssue);
  } else {
    set_texts("DAXL32", "DAXL32-6.1Ga", "42G");
    g_START_PORT_NO = 0;
    g_cMaxChannel = 32;
    mt_printf("DAXL32 TOLB Board Issue : %d %d %d\r\r\n", bit[0], bit[1], bit[2]);
    mt_printf("DAXL32 TOLB Board Issue : %d\r\r\n", g_oBoardIssue);
    if (!g_bNewBoard) {
      int mbit[3];
      // Read on the old board alone; on a new one g_oMainIsssue32 keeps the 0 set above.
      g_oMainIsssue32 = issue_bits(GPIO_MAIN_ISSUE_BIT0, mbit);
      mt_printf("DAXL32 Main Board Issue : %d %d %d\r\r\n", mbit[0], mbit[1], mbit[2]);
      mt_printf("DAXL32 Main Board Issue : %d\r\r\n", g_oMainIsssue32);
    }
  }
}

void SLTG_InitBootEnv() {
  mt_printf("env device file open\r\r");
  devBootEnv = bsp::dev_open(kDevBootEnvPath, O_RDWR | O_NONBLOCK);
  if (devBootEnv < 0) {
    GWLOG(6, "open fail! err=%d\r\r\n\r", errno);
    return;
  }
  GWLOG(6, "BOOT ENV open SUCCESS!\r\n");
  void* p = bsp::devmem_map(kRegWindow, kRegWindowSize);
  // A failed mapping leaves devBootEnv open and g_basePhysRegs unchanged, so the boot environment
  // can still be used without the register window.
  if (p == MAP_FAILED) return;
  g_basePhysRegs = p;
}

void GW_CheckPHY() {
  // The watchdog stays off until the end of the function, so a return added in between would leave
  // it disabled.
  WatchdogDisable();
  // These defaults hold for whatever RdPsysLinkSet does not fill in; with autoneg still 1 the link
  // is left as it is.
  int autoneg = 1, full = 1, speed100 = 1;
  RdPsysLinkSet(1, &autoneg, &full, &speed100);
  if (autoneg) {
    mt_printf("GW_CheckPHY() >>> Configuration: %s%s%s\n\r", "AutoNego", "", "");
  } else {
    mt_printf("GW_CheckPHY() >>> Configuration: %s%s%s\n\r", "Manual", speed100 ? "/100Mbps" : "/10Mbps",
              full ? "/FULL" : "/HALF");
    mnt_EthSetupLink(1, full, speed100);
  }
  WatchdogEnable();
}

void get_armboot_version(char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  char name[kBootEnvText] = "board_version";
  char value[kBootEnvText];
  // value is looked at only after getbootenv returned 0, so its uninitialised bytes are not
  // printed. A text longer than size is cut and still terminated.
  std::snprintf(buffer, size, "%s", getbootenv(name, value, -1) == 0 ? value : "Unknown");
}
