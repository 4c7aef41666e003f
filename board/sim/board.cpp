// Simulated board core: board.conf, device registry, call record, control
// socket.
#include "board/sim/board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "board/sim/model_log.h"

namespace sim {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::string> conf;
  std::map<std::string, std::function<std::shared_ptr<Device>()>> makers;
  std::map<std::string, std::shared_ptr<Device>> devices;
  std::vector<SockPrivHandler> priv;
  std::vector<SockOptHandler> sockopt;
  std::vector<std::string> calls;
  std::map<std::string, std::pair<std::string, CtlHandler>> ctl;
  std::map<std::string, std::function<void()>> file_hooks;  // by board directory
  std::string root;
};

Registry& reg() {
  static Registry* r = new Registry;  // never destroyed: threads outlive exit
  return *r;
}

void load_conf_locked(Registry& r) {
  r.conf.clear();
  std::ifstream in(kBoardConf);
  std::string line;
  while (std::getline(in, line)) {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      size_t b = s.find_first_not_of(" \t\r\n");
      size_t e = s.find_last_not_of(" \t\r\n");
      return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    r.conf[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
}

void control_server() {
  pthread_setname_np(pthread_self(), "sim-control");
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", kControlSocket);
  ::unlink(kControlSocket);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(s, 8) < 0) {
    ::close(s);
    return;
  }
  for (;;) {
    int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // One request line per connection; the reply ends the connection.
    std::string line;
    char ch;
    pollfd p{c, POLLIN, 0};
    while (line.size() < 4096 && ::poll(&p, 1, 2000) > 0 && ::read(c, &ch, 1) == 1 && ch != '\n')
      line.push_back(ch);
    std::string reply = run_ctl(line);
    if (reply.empty() || reply.back() != '\n') reply.push_back('\n');
    // A client gone before the reply costs its reply, never the process.
    size_t off = 0;
    while (off < reply.size()) {
      ssize_t n = ::send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(c);
  }
}

std::once_flag g_boot;

void do_boot() {
  auto& r = reg();
  {
    std::lock_guard<std::mutex> g(r.mu);
    if (::access(kBoardConf, R_OK) != 0) {
      std::fprintf(stderr,
                   "simulated board: no %s in the working directory; "
                   "run from a board root (tools/run-gateway makes one)\n",
                   kBoardConf);
      std::fflush(stderr);
      ::_exit(2);
    }
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) r.root = cwd;
    load_conf_locked(r);
  }
  register_ctl("help", "list the commands", [](const std::vector<std::string>&) {
    std::lock_guard<std::mutex> g(reg().mu);
    std::string out;
    for (auto& [name, e] : reg().ctl) out += name + " - " + e.first + "\n";
    return out;
  });
  register_ctl("calls", "the seam's call record (reboot, system, setpriority, notes)",
               [](const std::vector<std::string>&) {
                 std::string out;
                 for (auto& c : records()) out += c + "\n";
                 return out;
               });
  register_ctl("conf", "show board.conf values", [](const std::vector<std::string>&) {
    std::lock_guard<std::mutex> g(reg().mu);
    std::string out;
    for (auto& [k, v] : reg().conf) out += k + " = " + v + "\n";
    return out;
  });
  if (conf_int("control_socket", 1)) std::thread(control_server).detach();
}

}  // namespace

int Device::ioctl(unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}
int Device::ioctl_val(unsigned long request, unsigned long value) {
  return ioctl(request, reinterpret_cast<void*>(value));
}
ssize_t Device::read(void*, size_t) {
  errno = EINVAL;
  return -1;
}
ssize_t Device::write(const void*, size_t) {
  errno = EINVAL;
  return -1;
}

void boot() { std::call_once(g_boot, do_boot); }

namespace {
std::mutex g_flush_mu;
std::vector<std::function<void()>>& flushers() {
  static auto* v = new std::vector<std::function<void()>>;
  return *v;
}
}  // namespace

void register_exit_flush(std::function<void()> f) {
  std::lock_guard<std::mutex> g(g_flush_mu);
  flushers().push_back(std::move(f));
}

void run_exit_flush() {
  std::vector<std::function<void()>> fs;
  {
    std::lock_guard<std::mutex> g(g_flush_mu);
    fs = flushers();
  }
  for (auto& f : fs) f();
}

void reset_for_test() {
  boot();
  {
    auto& r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    load_conf_locked(r);
    r.devices.clear();
    r.calls.clear();
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) r.root = cwd;
  }
  clock_rescale();  // reads board.conf through the registry
}

std::string conf(const std::string& key, const std::string& dflt) {
  boot();
  std::lock_guard<std::mutex> g(reg().mu);
  auto it = reg().conf.find(key);
  return it == reg().conf.end() ? dflt : it->second;
}

long conf_int(const std::string& key, long dflt) {
  std::string v;
  {
    std::lock_guard<std::mutex> g(reg().mu);
    auto it = reg().conf.find(key);
    if (it == reg().conf.end()) return dflt;
    v = it->second;
  }
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 0);
  return (end && *end == '\0' && !v.empty()) ? n : dflt;
}

size_t model_log_bound() {
  long n = conf_int("model_log", static_cast<long>(kModelLogDefault));
  return n < 1 ? 1 : static_cast<size_t>(n);
}

void conf_set(const std::string& key, const std::string& value) {
  boot();
  std::lock_guard<std::mutex> g(reg().mu);
  reg().conf[key] = value;
}

std::string root() {
  boot();
  std::lock_guard<std::mutex> g(reg().mu);
  return reg().root;
}

void register_device(const std::string& path, std::function<std::shared_ptr<Device>()> make) {
  std::lock_guard<std::mutex> g(reg().mu);
  reg().makers[path] = std::move(make);
}

std::shared_ptr<Device> device(const std::string& path) {
  std::lock_guard<std::mutex> g(reg().mu);
  auto& r = reg();
  auto d = r.devices.find(path);
  if (d != r.devices.end()) return d->second;
  auto m = r.makers.find(path);
  if (m == r.makers.end()) return nullptr;
  auto dev = m->second();
  r.devices[path] = dev;
  return dev;
}

void set_file_hook(const std::string& board_dir, std::function<void()> refresh) {
  std::lock_guard<std::mutex> g(reg().mu);
  reg().file_hooks[board_dir] = std::move(refresh);
}

void run_file_hooks(const char* board_path) {
  std::vector<std::function<void()>> hs;
  {
    std::lock_guard<std::mutex> g(reg().mu);
    for (auto& [dir, h] : reg().file_hooks)
      if (std::strncmp(board_path, dir.c_str(), dir.size()) == 0) hs.push_back(h);
  }
  for (auto& h : hs) h();
}

void register_sock_private(SockPrivHandler h) {
  std::lock_guard<std::mutex> g(reg().mu);
  reg().priv.push_back(std::move(h));
}

void register_sockopt(SockOptHandler h) {
  std::lock_guard<std::mutex> g(reg().mu);
  reg().sockopt.push_back(std::move(h));
}

// Used by the seam: the first handler that does not answer ENOSYS wins.
int dispatch_sock_private(const char* ifname, unsigned long req, void* ifr) {
  std::vector<SockPrivHandler> hs;
  {
    std::lock_guard<std::mutex> g(reg().mu);
    hs = reg().priv;
  }
  for (auto& h : hs) {
    errno = 0;
    int rc = h(ifname, req, ifr);
    if (!(rc < 0 && errno == ENOSYS)) return rc;
  }
  errno = EOPNOTSUPP;
  return -1;
}

int dispatch_sockopt(int sock, int opt, const void* val, unsigned len) {
  std::vector<SockOptHandler> hs;
  {
    std::lock_guard<std::mutex> g(reg().mu);
    hs = reg().sockopt;
  }
  for (auto& h : hs) {
    errno = 0;
    int rc = h(sock, opt, val, len);
    if (!(rc < 0 && errno == ENOSYS)) return rc;
  }
  errno = ENOPROTOOPT;
  return -1;
}

void record(const std::string& line) {
  std::lock_guard<std::mutex> g(reg().mu);
  auto& c = reg().calls;
  if (c.size() >= 10000) c.erase(c.begin(), c.begin() + 1000);
  c.push_back(line);
}

std::vector<std::string> records() {
  std::lock_guard<std::mutex> g(reg().mu);
  return reg().calls;
}

void register_ctl(const std::string& name, const std::string& help, CtlHandler h) {
  std::lock_guard<std::mutex> g(reg().mu);
  reg().ctl[name] = {help, std::move(h)};
}

std::string run_ctl(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> args;
  std::string w;
  while (in >> w) args.push_back(w);
  if (args.empty()) return "error: empty command\n";
  CtlHandler h;
  {
    std::lock_guard<std::mutex> g(reg().mu);
    auto it = reg().ctl.find(args[0]);
    if (it == reg().ctl.end()) return "error: unknown command " + args[0] + "\n";
    h = it->second.second;
  }
  return h(args);
}

}  // namespace sim
