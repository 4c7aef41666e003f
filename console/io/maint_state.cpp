// Login state flags of the console (single words read by the pump and by
// lm_printf), and the console io library's reset.
#include "console/io/maint_state.h"

#include <cstring>

#include "console/io/chan.h"

std::atomic<int32_t> g_InMntMode{0};
std::atomic<int32_t> user_in_maintenance{0};

int mnt_setInMaintenance(const char* caller, int flag) {
  if (!caller || std::strcmp(caller, "Maint_Task") != 0) return 0;
  user_in_maintenance = flag != 0 ? 1 : 0;
  return 1;
}

int mnt_getInMaintenance() { return user_in_maintenance.load(); }
int mnt_IsLogState() { return g_InMntMode.load(); }

namespace {
std::atomic<bool> g_loginActive{false};
std::atomic<uint32_t> g_loginGen{0};
}  // namespace

void mnt_BeginLoginTerminal() {
  // The terminal of the login's lock: the one whose keys the pump queues.
  g_loginGen = LI_InputLockGeneration(0);
  g_loginActive = true;
}

void mnt_EndLoginTerminal() { g_loginActive = false; }

bool mnt_ConsoleMoved() { return g_loginActive.load() && LI_InputGeneration(0) != g_loginGen.load(); }

void mnt_ConsoleIoReset() {
  g_InMntMode = 0;
  user_in_maintenance = 0;
  g_loginActive = false;
  g_loginGen = 0;
}
