// The simulated board: its description file, its device models, its call
// record and its control socket. Only board/ and tests include this.
//
// Models are made on the first open under the registry's lock and read
// board.conf on their first request. tools/mkboard writes the keys;
// "absent = PATH ..." leaves a device out (its open answers ENODEV).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

namespace sim {

// The board root is the working directory; it must hold board.conf.
constexpr const char* kBoardConf = "board.conf";
constexpr const char* kControlSocket = "board.sock";

// Starts the simulated board once (reads board.conf, starts the control
// socket). Every seam call runs it first; a missing board.conf ends the
// process, so the program never runs with the host's "/" as board root.
void boot();
// Reloads board.conf and resets every device model (tests).
void reset_for_test();

// board.conf: "key = value" lines, '#' comments.
std::string conf(const std::string& key, const std::string& dflt = "");
long conf_int(const std::string& key, long dflt);
void conf_set(const std::string& key, const std::string& value);  // in memory
std::string root();  // absolute path of the board root

// A device model behind a device path. Return values follow the C
// library: -1 with errno set on failure.
class Device {
 public:
  virtual ~Device() = default;
  virtual int ioctl(unsigned long request, void* arg);
  virtual int ioctl_val(unsigned long request, unsigned long value);
  virtual ssize_t read(void* buf, size_t len);
  virtual ssize_t write(const void* buf, size_t len);
  virtual void close() {}
  // A real descriptor readable while read() has input (bsp::dev_poll_fd).
  virtual int poll_fd() { return -1; }
};
// Registers the model of a device path (one instance, shared by every open).
// Models register themselves from a static initialiser in their own file.
void register_device(const std::string& path, std::function<std::shared_ptr<Device>()> make);
std::shared_ptr<Device> device(const std::string& path);  // nullptr: none

// Private interface requests (0x89F0-0x89FB) of the board kernel.
using SockPrivHandler = std::function<int(const char* ifname, unsigned long req, void* ifr)>;
void register_sock_private(SockPrivHandler h);
// Board-kernel socket options (level SOL_SOCKET, option 0x8000).
using SockOptHandler = std::function<int(int sock, int opt, const void* val, unsigned len)>;
void register_sockopt(SockOptHandler h);

// The MDIO bus behind bsp::mdio_read / bsp::mdio_write. The PHY models
// register it; a media-processor model that serves MDIO itself registers
// its own and so takes the bus over. Unregistered, nothing answers.
using MdioReadHandler = std::function<uint16_t(int phy, int reg)>;
using MdioWriteHandler = std::function<int(int phy, int reg, uint16_t value)>;
void register_mdio(MdioReadHandler rd, MdioWriteHandler wr);

// Files a model renders only when they are read or after a change (the
// relay's /proc/driver files): before the program opens a board path under
// the directory (bsp::open, bsp::fopen) the hook brings its files up to
// date. One hook per directory; a newer model's replaces the older one's.
void set_file_hook(const std::string& board_dir, std::function<void()> refresh);
void run_file_hooks(const char* board_path);

// Call record: the seam's system calls in order (reboot, system, mknod,
// setpriority, notes), readable through the control socket ("calls").
void record(const std::string& line);
std::vector<std::string> records();

// Run before the simulated board ends the process (reboot): models whose
// output is still on its way (the console's pseudo-terminal) let it out.
void register_exit_flush(std::function<void()> f);
void run_exit_flush();

// Control socket commands: "name arg arg..." -> reply text.
using CtlHandler = std::function<std::string(const std::vector<std::string>& args)>;
void register_ctl(const std::string& name, const std::string& help, CtlHandler h);
std::string run_ctl(const std::string& line);  // also used by tests in-process

// A reboot hook (fuzzing harnesses): called by bsp::reboot in place of
// ending the process; it may throw to leave the rebooting code. None: the
// process ends with bsp::kExitReboot.
using RebootHook = void (*)(int cmd);
void set_reboot_hook(RebootHook hook);

// Driven monotonic clock (tests): while driven, mono_ns() only moves by advance().
void clock_drive(bool on);
void clock_advance_ns(uint64_t ns);
bool clock_driven();
// Board time follows board.conf's time_scale from now on (reset_for_test).
void clock_rescale();
// Called after every step of the clock (drive on or off, advance), so a
// model waiting for a deadline in board time looks again; false drops it.
void on_clock_step(std::function<bool()> f);
// A wait hook (fuzzing harnesses): while the clock is driven, called on the
// waiting thread before each wait in board time (bsp::sleep_ns, and a timed
// wait whose length goes through bsp::scale_timespec) with its length in
// board nanoseconds, so the harness can answer the program in-process and
// move the clock on instead of watching it from a thread. It returns true
// when it has played all the wait could bring (the program's peer is the
// harness itself): the wait then takes no host time (a sleep returns at
// once, a scaled span becomes none, so a poll only looks), false for the
// usual short host wait. None: nothing.
using WaitHook = bool (*)(uint64_t ns);
void set_wait_hook(WaitHook hook);

// Registration helper for static initialisers.
struct Registrar {
  explicit Registrar(const std::function<void()>& f) { f(); }
};

}  // namespace sim
