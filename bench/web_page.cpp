// Requests per second and latency of the web server for a 10 KB page, side
// by side with lighttpd (and busybox httpd when installed) serving the same
// file, all measured by ApacheBench (ab) over loopback at the same
// concurrency. The server runs in this process on a simulated DAXL8 board
// root; its pacing (one 2048-byte send per pass, 50 ms after each send,
// 20 ms per pass) is the design's and is measured as it stands.
//
//   tools/sandbox exec -- build/bench/bench_web_page [requests] [concurrency]
//   (default: 30 requests to the gateway, 20000 to the others; 3 clients,
//   the gateway's slot count)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "platform/config.h"
#include "platform/config_keys.h"
#include "web/http.h"

// Builds a temporary board root holding one generated page, then has ab load the in-process server
// on port 8080 and, where installed, lighttpd on 8081 and busybox httpd on 8082. The servers are
// measured one after another, each stopped before the next starts, so they don't compete for the
// CPU. Every ab run passes through a shell pipe, and its text report is picked apart by regular
// expressions into a Result. A peer that is missing or fails leaves its Result not ok and drops
// out of the table.
extern char** environ;

namespace {

constexpr int kPageBytes = 10240;

struct Result {
  bool ok = false;
  double rps = 0, mean_ms = 0;
  int p50 = 0, p99 = 0, failed = 0, doc = 0;
};

// The command's exit status is dropped, so callers judge success by the text alone; a pipe that
// can't be opened gives an empty string.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Returns the first capture group of rx, so each pattern needs one; no match gives 0, which ab()
// relies on to detect a failed run.
double num(const std::string& text, const char* rx) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(rx)) ? std::atof(m[1].str().c_str()) : 0;
}

Result ab(int port, int requests, int clients) {
  std::string out = run("ab -q -n " + std::to_string(requests) + " -c " + std::to_string(clients) +
                        " http://127.0.0.1:" + std::to_string(port) + "/page.htm 2>&1");
  Result r;
  r.rps = num(out, R"(Requests per second:\s+([\d.]+))");
  // ab prints two "Time per request" lines; the closing bracket right after "mean" picks the
  // per-client one, not "(mean, across all concurrent requests)".
  r.mean_ms = num(out, R"(Time per request:\s+([\d.]+) \[ms\] \(mean\))");
  r.p50 = static_cast<int>(num(out, R"(\n\s+50%\s+(\d+))"));
  r.p99 = static_cast<int>(num(out, R"(\n\s+99%\s+(\d+))"));
  r.failed = static_cast<int>(num(out, R"(Failed requests:\s+(\d+))"));
  r.doc = static_cast<int>(num(out, R"(Document Length:\s+(\d+))"));
  r.ok = r.rps > 0;
  if (!r.ok) std::fprintf(stderr, "ab on port %d: %s\n", port, out.c_str());
  return r;
}

// Returns the child's pid, or -1 if it can't be started. argv must end with a null pointer, and
// argv[0] is looked up in PATH.
pid_t spawn(const char* const argv[]) {
  pid_t pid = -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void stop(pid_t pid) {
  // kill() with -1 would signal every process the user may reach, so a failed spawn must stop
  // here.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

bool listening(int port) {
  return run("ab -q -n 1 -c 1 http://127.0.0.1:" + std::to_string(port) + "/page.htm 2>&1").find("Complete") !=
         std::string::npos;
}

// Gives up silently after 100 probes, at least 5 s of sleeping; the ab run that follows then
// reports the failure.
void wait_listening(int port) {
  for (int i = 0; i < 100 && !listening(port); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

int main(int argc, char** argv) {
  int ours = argc > 1 ? std::atoi(argv[1]) : 30;
  int clients = argc > 2 ? std::atoi(argv[2]) : 3;
  int theirs = 20000;
  if (run("command -v ab").empty()) {
    std::fprintf(stderr, "ab (apache2-utils) is needed\n");
    return 2;
  }
  char tmpl[] = "/tmp/daxl-bench-web-XXXXXX";
  std::string root = ::mkdtemp(tmpl);
  ::mkdir((root + "/home").c_str(), 0755);
  ::mkdir((root + "/home/http").c_str(), 0755);
  std::ofstream(root + "/board.conf") << "model = DAXL8\ncontrol_socket = 0\n";
  std::string page;
  for (int i = 0; static_cast<int>(page.size()) < kPageBytes; i++) page += "<p>line " + std::to_string(i) + " of the page</p>\n";
  // The loop stops at the first whole line past the limit: 370 lines make 10250 bytes, and the
  // last 10 are cut off here.
  page.resize(kPageBytes);
  std::ofstream(root + "/home/http/page.htm") << page;
  // The simulated board takes the working directory as its "/", so this must come before the
  // configuration and server calls.
  if (::chdir(root.c_str()) != 0) return 1;

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The server's own lines go to the console; keep only the figures.
  int keep = ::dup(1);
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  // Writes to the saved descriptor, so the figures still reach the console while descriptor 1
  // points at /dev/null.
  FILE* out = ::fdopen(keep, "w");

  ConfigParamInit();
  ConfigSetParam(cfg::TCP_HTTP_PORT, "8080");
  ConfigCommit();
  HttpWebserverStart();
  wait_listening(8080);
  auto cpu_us = [] {
    // RUSAGE_SELF covers all threads of this process but not its children, so ab's own CPU time
    // stays out.
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000.0 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
  };
  // Sampled after the wait, so start-up and the probe requests aren't charged to the measured
  // ones.
  double cpu0 = cpu_us();
  Result gw = ab(8080, ours, clients);
  double cpu_per_request = (cpu_us() - cpu0) / (ours > 0 ? ours : 1);
  HttpWebserverShutdown();

  std::string conf = root + "/lighttpd.conf";
  std::ofstream(conf) << "server.document-root = \"" << root << "/home/http\"\nserver.port = 8081\n"
                      << "server.bind = \"127.0.0.1\"\nmimetype.assign = (\".htm\" => \"text/html\")\n";
  Result lt, bb;
  // -D keeps lighttpd in the foreground, so the spawned pid is the server itself and stop() can
  // end it; -f does the same for busybox below.
  const char* lighttpd[] = {"lighttpd", "-D", "-f", conf.c_str(), nullptr};
  pid_t lpid = run("command -v lighttpd").empty() ? -1 : spawn(lighttpd);
  if (lpid > 0) {
    wait_listening(8081);
    lt = ab(8081, theirs, clients);
    stop(lpid);
  }
  std::string docroot = root + "/home/http";
  const char* busybox[] = {"busybox", "httpd", "-f", "-p", "127.0.0.1:8082", "-h", docroot.c_str(), nullptr};
  pid_t bpid = run("command -v busybox").empty() ? -1 : spawn(busybox);
  if (bpid > 0) {
    wait_listening(8082);
    bb = ab(8082, theirs, clients);
    stop(bpid);
  }

  ::dup2(keep, 1);
  std::fprintf(out, "10 KB page (%d bytes; the gateway sends it with its 512 bytes of room)\n", kPageBytes);
  std::fprintf(out, "%-16s %8s %7s %12s %12s %8s %8s %8s %7s\n", "server", "requests", "clients", "req/s",
               "mean ms", "p50 ms", "p99 ms", "bytes", "failed");
  std::fflush(out);
  auto prow = [&](const char* n, int req, const Result& r) {
    std::fprintf(out, "%-16s %8d %7d %12.1f %12.2f %8d %8d %8d %7d\n", n, req, clients, r.rps, r.mean_ms, r.p50,
                 r.p99, r.doc, r.failed);
  };
  prow("gateway", ours, gw);
  if (lt.ok) prow("lighttpd", theirs, lt);
  if (bb.ok) prow("busybox httpd", theirs, bb);
  std::fprintf(out, "gateway CPU per request: %.0f us (the rest of its latency is the paced sending)\n",
               cpu_per_request);
  // Both must be ok because gw.rps is the divisor; 5000 against 20 requests per second would print
  // 250x.
  if (lt.ok && gw.ok)
    std::fprintf(out, "ratio lighttpd/gateway: %.0fx requests per second, %.0fx mean latency\n", lt.rps / gw.rps,
                 gw.mean_ms / (lt.mean_ms > 0 ? lt.mean_ms : 1));
  if (bb.ok && gw.ok) std::fprintf(out, "ratio busybox/gateway: %.0fx requests per second\n", bb.rps / gw.rps);
  std::fclose(out);
  std::string rm = "rm -rf " + root;
  (void)std::system(rm.c_str());
  // Only the gateway's run decides the exit status; absent or failed peers don't.
  return gw.ok ? 0 : 1;
}
