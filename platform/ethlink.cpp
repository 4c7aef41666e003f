// Ethernet link settings in the parameter store, applied to the PHY.
#include "platform/ethlink.h"

#include <cstdio>
#include <cstdlib>

#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/log.h"
#include "platform/phy.h"

using namespace cfg;

// Each key holds one decimal number made of three bits: 1 for auto-negotiation, 2 for full duplex,
// 4 for 100 Mbit/s. A stored 6 is thus a manual setting of 100 Mbit/s, full duplex.
const char* const cpara_link0status = APPDB_LINKA_STATUS;
const char* const cpara_link1status = APPDB_LINKB_STATUS;

namespace {

const char* key_of(int lan) { return lan == 0 ? cpara_link0status : cpara_link1status; }

// The stored number; false when missing or not a number.
bool stored(int lan, int* value) {
  char buf[100];
  if (ConfigGetParam(key_of(lan), buf, sizeof buf) != CONFIG_OK) return false;
  char* end = nullptr;
  long v = std::strtol(buf, &end, 10);
  // The whole text must be a number: "6x" stops at the x and an empty text converts nothing. A
  // number too large for long comes back as the largest long and fails the range check. On failure
  // *value is left as it was.
  if (end == buf || *end != '\0' || v < 0 || v > 0xFFFF) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

// An output may be null when the caller does not need it.
int RdPsysLinkSet(int lan, int* autoneg, int* full, int* speed100) {
  int v;
  if (!stored(lan, &v)) v = APPDB_LINK_STATUS_DEFAULT;
  if (autoneg) *autoneg = (v & LINK_AUTONEG) ? 1 : 0;
  if (full) *full = (v & LINK_FULL_DUPLEX) ? 1 : 0;
  if (speed100) *speed100 = (v & LINK_100M) ? 1 : 0;
  return 1;
}

int WrPsysLinkSet(int lan, int autoneg, int full, int speed100) {
  int old = 0;
  // Needed besides old: with a missing key old is 0, and storing 0 would otherwise look like no
  // change.
  const bool had = stored(lan, &old);
  int v = old;
  // Only the three link bits are changed; others in the stored number are kept, so 12 becomes 15
  // when all three are switched on.
  auto put = [&v](bool on, int bit) { v = on ? (v | bit) : (v & ~bit); };
  put(autoneg, LINK_AUTONEG);
  put(full, LINK_FULL_DUPLEX);
  put(speed100, LINK_100M);
  if (had && v == old) return 0;
  char text[16];
  std::snprintf(text, sizeof text, "%d", v);
  // When the store refuses the value, nothing is printed or committed.
  if (int rc = ConfigSetParam(key_of(lan), text)) return rc;
  log_printf(" ParamValue0  : %s\n\r", "APPDB_LINKA_STATUS");
  return ConfigCommit();
}

void SetEthLink(int lan, int autoneg, int full, int speed100) {
  if (autoneg)
    mnt_EthAutoLink(lan);
  else
    mnt_EthSetupLink(lan, full, speed100);
}

void mnt_EthSetupLink(int lan, int full, int speed100) {
  // Checked before anything is stored, since WrPsysLinkSet would take -1 as a set flag.
  if (full == -1 || speed100 == -1) {
    log_printf("\n\r [usage] linkset speed(10/100) (half/full) [lan-id(1 or 2)]");
    return;
  }
  WrPsysLinkSet(lan, 0, full, speed100);
  log_printf("updating...\n\r");
  setphylink(lan, full, speed100);
  mnt_printLink(lan);
}

void mnt_EthAutoLink(int lan) {
  log_printf(" starting the AutoNego...\n\r");
  // Stored before the negotiation runs, so the key reads auto-negotiation even when miiautonego
  // fails.
  WrPsysLinkSet(lan, 1, 1, 1);
  int full = 1, speed100 = 1;
  if (miiautonego(lan, &full, &speed100) != 0) {
    log_printf(" error during auto-nego. process\n\r");
    return;
  }
  log_printf(" End of AutoNego\n\r");
  mnt_printLink(lan);
}

void mnt_printLink(int lan) {
  int autoneg, full, speed100, link;
  // Reads the stored setting, which may differ from what the PHY is doing. getphylink later
  // overwrites full and speed100, so the configuration line has to be printed first.
  RdPsysLinkSet(lan, &autoneg, &full, &speed100);
  if (autoneg)
    log_printf(" Configuration: %s%s%s\n\r", "AutoNego", "", "");
  else
    log_printf(" Configuration: %s%s%s\n\r", "Manual", speed100 ? "/100Mbps" : "/10Mbps", full ? "/FULL" : "/HALF");
  log_printf("     DSP link : %s\n\r", getlinkstatus(lan) == 1 ? "UP" : "DOWN");
  int rc = getphylink(lan, &full, &speed100, &link);
  if (rc == 0)
    log_printf(" Link Status  : %s\n\r Speed Select : %s\n\r Duplex Mode  : %s\n\r", link ? "UP" : "DOWN",
              speed100 ? "100Mbps" : "10Mbps", full ? "FULL" : "HALF");
  else if (rc == -3)
    log_printf("Device is in default operation!\n\r");
  else
    log_printf("Unknown state is returned!\n\r");
}

void system_configurePhyLink() {
  int autoneg, full, speed100;
  RdPsysLinkSet(0, &autoneg, &full, &speed100);
  // With auto-negotiation, also the default for a missing key, the PHY is not touched.
  if (autoneg) return;
  log_printf("[INIT_SYS] LAN%d, manual link setup(%dMbps/%s)...\n\r", 1, speed100 ? 100 : 10, full ? "Full" : "Half");
  // Goes straight to the PHY: the setting came from the store and need not be written again.
  setphylink(0, full, speed100);
}
