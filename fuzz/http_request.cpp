// Requests to the web server as a client on the LAN sends them, over a real
// loopback connection to the running server thread: the request reader,
// the request line and name checks, the session cookie, GETs of the
// gateway's own pages with their substitution, URL-encoded form posts with
// their decoding and form token, multipart posts with their boundary
// window and file parts streamed to the upload callback, login pacing and
// the slot time-outs.
//
// Input: a set-up byte (bit 0 a web password is on), then the bytes the
// client sends; "@T@" in them becomes the client's form token. The client
// then shuts its sending side and reads until the server closes; while the
// server is quiet the driven clock moves on two seconds at a time. Sessions,
// the login pacing, the password and the ports are put back after each input.
//
// The POST callback is the gateway's own, minus the fields that would end
// this process's server: the reset button, the two port settings and the
// LLDP page's redirect (which starts the LLDP agent).
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/fuzz.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "web/http.h"
#include "web/http_ports.h"
#include "web/web_callbacks.h"

namespace {

constexpr uint16_t kPort = 80;
std::string g_token;

bool kept(const PostVar& v) {
  if (!std::strcmp(v.pchName, "RESET") || !std::strcmp(v.pchName, "WEB_ACCESS_PORT") ||
      !std::strcmp(v.pchName, "REM_MAINT_PORT"))
    return false;
  return std::strcmp(v.pchName, "REDIRECT") != 0 || std::strcmp(v.pchValue, "lldp_conf.htm") != 0;
}

// The server frees the fields it collected from its own list: the
// gateway's callback gets a list of those kept, the server's stays whole.
int post(HttpSocket* slot, PostVarList* form, void* unused) {
  PostVarList mine = *form;
  mine.iCount = 0;
  for (int i = 0; i < form->iCount; i++)
    if (kept(form->pairs[i])) mine.pairs[mine.iCount++] = form->pairs[i];
  int rc = DefaultWebPostCallback(slot, &mine, unused);
  std::memcpy(form->achRedirect, mine.achRedirect, sizeof form->achRedirect);
  return rc;
}

// Reads every byte handed on; takes the upload.
int upload(int, int, const char* name, uint8_t, const uint8_t* data, int length) {
  volatile uint32_t sum = name ? static_cast<uint8_t>(name[0]) : 0;
  for (int i = 0; i < length; i++) sum = sum + data[i];
  return 1;
}

int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Sends the request and reads the answer until the server closes.
std::string exchange(const std::string& request) {
  int fd = -1;
  for (int i = 0; i < 500 && fd < 0; i++) {
    fd = connect_to(kPort);
    if (fd < 0) ::usleep(2000);
  }
  if (fd < 0) std::abort();  // the server stopped listening
  for (size_t off = 0; off < request.size();) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server closed first
    off += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string got;
  for (int quiet = 0;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 5);
    if (ready < 0 && errno == EINTR) continue;  // libFuzzer's own timer
    if (ready == 0) {
      // Far beyond the longest wait a request may cause (a held login and
      // its held answer, the slot's time-out after them).
      if (++quiet > 100) std::abort();  // the server holds the connection
      fuzz::advance_ms(2000);
      continue;
    }
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

// What a request may have changed and later inputs would inherit.
void restore() {
  uint16_t port = RdPsysHttpPort();
  if (port != kPort) {
    WrPsysHttpPort(kPort);
    int wake = connect_to(port);  // the server looks at the port after its poll
    if (wake >= 0) ::close(wake);
  }
  if (RdPsysTcpMaintPort() != cfg::TCP_MAINT_PORT_DEFAULT) WrPsysTcpMaintPort(cfg::TCP_MAINT_PORT_DEFAULT);
  HttpAuthReset();  // sessions and the login pacing
  char pw[200];
  if (ConfigGetParam(cfg::PWVAL, pw, sizeof pw) == CONFIG_OK) WebPasswordSet("");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  std::filesystem::create_directories("home/http");
  for (const auto& f : std::filesystem::directory_iterator(DAXL_WEB_PAGES))
    std::filesystem::copy_file(f.path(), "home/http/" + f.path().filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
  FILE* t = std::fopen("home/http/token.htm", "w");
  if (!t) std::abort();
  std::fputs("T=$$CSRF$$;", t);
  std::fclose(t);
  config_testing::forget();
  ConfigParamInit();
  http_ports_reload();
  g_bAuthenticationOn = 0;
  HttpPostRegister(post);
  HttpFileUploadRegister(upload);
  if (HttpWebserverStart() != 1) std::abort();
  // The form token of the harness's client (no password: it depends only
  // on the client's address).
  std::string page = exchange("GET /token.htm HTTP/1.0\r\n\r\n");
  size_t at = page.find("T=");
  if (at == std::string::npos) std::abort();
  g_token = page.substr(at + 2, page.find(';', at) - at - 2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return -1;
  g_bAuthenticationOn = data[0] & 1;
  std::string request(reinterpret_cast<const char*>(data + 1), size - 1);
  for (size_t at = 0; (at = request.find("@T@", at)) != std::string::npos; at += g_token.size())
    request.replace(at, 3, g_token);
  exchange(request);
  restore();
  return 0;
}
