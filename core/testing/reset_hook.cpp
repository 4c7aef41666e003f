// Test-only control of the gateway under test: "reset REASON [RESETCAUSE]"
// on the board's control socket runs the orderly reset, as a console or
// peer command would (optionally storing RESETCAUSE first). Linked only
// into daxl_testhooks, the gateway the board end-to-end tests start.
#include <string>
#include <thread>
#include <vector>

#include "board/sim/board.h"
#include "core/base/gw_reset.h"
#include "platform/config.h"
#include "platform/config_keys.h"

namespace {

sim::Registrar reg([] {
  sim::register_ctl("reset", "reset REASON [RESETCAUSE]: run reset_gw on a thread of its own",
                    [](const std::vector<std::string>& a) {
                      std::string reason = a.size() >= 2 ? a[1] : "boardctl reset";
                      for (char& c : reason)
                        if (c == '_') c = ' ';
                      std::string cause = a.size() >= 3 ? a[2] : "";
                      std::thread([reason, cause] {
                        if (!cause.empty()) ConfigSetParam(cfg::RESETCAUSE, cause.c_str());
                        reset_gw(reason.c_str());
                      }).detach();
                      return std::string("ok: resetting\n");
                    });
});

}  // namespace
