// FTP client of the peer-ordered firmware download. One thread: three
// attempts a minute apart, each a control dialog driven by the table of
// expected reply codes, an active (PORT, the server connects to us) or
// passive (PASV, we connect, then send our MAC digits) data connection,
// the file read to the end of the data connection and then installed, QUIT
// TRUE or FALSE, and a reset whatever the outcome.
#include "web/ftpcli.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/text.h"
#include "board/bsp.h"
#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_reset.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/kpriv.h"
#include "platform/thread.h"
#include "web/container.h"
#include "web/http.h"
#include "web/merge_file.h"
#include "web/upgrade.h"
#include "web/web_if.h"

// s.step indexes this table, so each row must sit at the position of its step number. The active
// path visits 0, 1, 2, 3, 5, 7, 8, 9 and the passive path 0, 1, 2, 4, 6, 7, 8, 9. Only the code
// column is compared with a reply; the commands themselves are built in the switch of
// _FTPCLI_ProcessCMD.
const FtpReplyStep g_FtpReplySteps[10] = {
    {0, "220", "USER"}, {1, "331", "PASS"}, {2, "230", "TYPE"}, {3, "200", "PORT"}, {4, "200", "PASV"},
    {5, "200", "RETR"}, {6, "227", "RETR"}, {7, "150", nullptr}, {8, "226", "QUIT"}, {9, "220", nullptr},
};
FtpClientState strFTPCliSocket;
static pthread_t taskFTPClient;

namespace {

FtpClientState& s = strFTPCliSocket;
// Backs s.staging. The thread sizes it once before the first attempt; resizing it later would
// leave that pointer dangling.
std::vector<uint8_t> g_ftpBuffer;

// Board time in units of 10 ms, the unit that _CheckTimeOut expects.
uint32_t now_ticks() {
  uint32_t t;
  _SetCurrnetTime(&t);
  return t;
}

// Waits at most ms of board time for the descriptor to be ready.
bool wait_fd(int fd, short events, int ms) {
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  bsp::scale_timespec(&ts);
  pollfd p{fd, events, 0};
  // A hang-up or socket error also counts as ready, so the caller learns the real state from its
  // next recv, accept or SO_ERROR. An interrupted wait looks like a timeout.
  return ::ppoll(&p, 1, &ts, nullptr) > 0;
}

// net is in network byte order, so its bytes in memory are already in dotted order; port is in
// host order.
void print_addr(const char* fmt, int sock, uint32_t net, uint16_t port) {
  uint8_t b[4];
  std::memcpy(b, &net, 4);
  mt_printf(fmt, sock, b[0], b[1], b[2], b[3], port);
}

bool send_cmd(const char* text) {
  int last = 0;
  return _SendData_NonBlock(s.control.get(), text, static_cast<int>(std::strlen(text)), &last) == 1;
}

// The word after QUIT tells the server whether the image was installed.
bool send_quit(bool ok) {
  char cmd[32];
  std::snprintf(cmd, sizeof cmd, "%s %s\r\n", "QUIT", ok ? "TRUE" : "FALSE");
  return send_cmd(cmd);
}

// Takes the next whole reply from the control connection into s.reply.
// 1 a reply, 0 none yet, -1 the server closed the connection or failed.
int read_reply() {
  for (;;) {
    // Whole lines first: a read may hold several replies, and a reply may
    // span lines ("220-" ... "220 ").
    char* nl = static_cast<char*>(std::memchr(s.pending, '\n', s.pendingLength));
    while (nl) {
      size_t len = static_cast<size_t>(nl - s.pending) + 1;
      char line[sizeof s.pending + 1];
      // The line is copied out before the buffer is shifted, because the shift overwrites it. line
      // is one byte larger than pending to leave room for the terminator.
      std::memcpy(line, s.pending, len);
      line[len] = '\0';
      std::memmove(s.pending, s.pending + len, s.pendingLength - len);
      s.pendingLength -= len;
      // "220-Welcome" is a continuation line and is dropped; "220 ready" ends the reply and is
      // returned. Text lines without three leading digits are dropped too.
      bool final_line = len >= 4 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' && line[1] <= '9' &&
                        line[2] >= '0' && line[2] <= '9' && line[3] != '-';
      if (final_line) {
        size_t n = len < sizeof s.reply - 1 ? len : sizeof s.reply - 1;
        std::memcpy(s.reply, line, n);
        s.reply[n] = '\0';
        return 1;
      }
      nl = static_cast<char*>(std::memchr(s.pending, '\n', s.pendingLength));
    }
    // Emptying the full buffer also keeps the recv below from asking for zero bytes, whose result
    // of 0 would be taken for a closed connection.
    if (s.pendingLength >= sizeof s.pending - 1) s.pendingLength = 0;  // a line no reply can be
    ssize_t n = ::recv(s.control.get(), s.pending + s.pendingLength, sizeof s.pending - 1 - s.pendingLength,
                       MSG_DONTWAIT);
    if (n > 0) {
      s.pendingLength += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return -1;
  }
}

// The first two words of a reply.
void reply_words(char* code, size_t code_room, char* word2, size_t word2_room) {
  // The widths in the format need buffers of at least 19 and 128 bytes. "150 1048576 bytes" yields
  // "150" and "1048576"; a missing second word leaves word2 empty.
  code[0] = word2[0] = '\0';
  std::sscanf(s.reply, "%18s %127s", code, word2);
  (void)code_room;
  (void)word2_room;
}

// Writes what is staged to the file.
bool write_staged() {
  // Having nothing staged is a success, so callers can flush without checking first. The count is
  // cleared only after a full write, which keeps s.written equal to the bytes really stored.
  if (s.staged <= 0) return true;
  if (!s.file.ok() || MergeFileWrite(s.file.get(), s.staged, s.staging) != s.staged) return false;
  s.written += s.staged;
  s.staged = 0;
  return true;
}

void close_file() { s.file.reset(); }

// Closes the downloaded file and installs it.
bool judge() {
  // DeMergeFile gets the path, not the descriptor, so our own descriptor is closed first.
  close_file();
  int r = DeMergeFile("/home/http", FtpDownloadPath(), 1);
  // Only a result of exactly 1 counts as installed. upgradeDone is never cleared here; the dialog
  // clears it on its failure paths.
  if (r == 1) {
    UpgradeClearKeys();
    s.upgradeDone = 1;
  }
  return s.upgradeDone;
}

// Runs once the data connection is up, so s.file being open also means that a transfer had begun.
// Old files are removed before the new one is created.
bool prepare_file() {
  char mask[16];
  _UpgradeFirmwareMask(mask, sizeof mask);
  _HttpMaskFileDelete(mask);
  MergeFileRemove(FtpDownloadPath());
  s.file.reset(MergeFileOpen(FtpDownloadPath(), O_RDWR | O_CREAT | O_TRUNC));
  return s.file.ok();
}

// Turns a pending data connection into an open s.data and an empty download file. dataPending is
// cleared only after the connection succeeded, so the set-up is not repeated for later chunks.
bool connect_data() {
  if (!s.passive) {
    uint32_t start = now_ticks();
    // An accept can succeed without yielding a connection, for example when a foreign peer was
    // turned away, so the loop tests s.data and not the return value.
    while (!s.data.ok()) {
      if (wait_fd(s.dataListen.get(), POLLIN, 1000)) {
        mt_printf("FTP Data Socket Selected \r\n");
        if (!_FTPCliDataSocketAccept()) return false;
        continue;
      }
      if (_CheckTimeOut(start, kFtpTimeoutTicks)) {
        mt_printf("FTP Timeout [err = %d]\r\n", errno);
        return false;
      }
    }
  } else {
    // Up to five tries, each on a fresh socket. The receive buffer is set before connecting
    // because TCP settles its window scaling during the handshake.
    for (int i = 0; i < 5 && !s.data.ok(); i++) {
      UniqueFd d = UniqueFd::socket(AF_INET, SOCK_STREAM);
      int rb = kFtpRcvBuf;
      if (!d.ok()) continue;
      ::setsockopt(d.get(), SOL_SOCKET, SO_RCVBUF, &rb, sizeof rb);
      if (_FTPNonBlockConnect(d.get(), s.serverDataAddress, ntohs(s.serverDataPort))) s.data = std::move(d);
    }
    if (!s.data.ok()) return false;
    uint8_t mac[6] = {};
    _FTPGetMACAddress(mac);
    int last = 0;
    // Twelve characters are the six MAC bytes at two hex digits each. They must go out before the
    // server's file data is read.
    if (!_SendData_NonBlock(s.data.get(), text::mac_hex(mac).s, 12, &last)) return false;
  }
  s.dataPending = 0;
  return prepare_file();
}

// Reads the data connection to its end (or failure).
void drain_data() {
  // Stops at the end of the data as well as on failure; callers tell the two apart by s.dataEnded.
  while (!s.dataEnded && _FTPCliDataSocketProcess()) {
  }
}

}  // namespace

// Returns a static buffer that each call rewrites with the same text, so the pointer stays usable
// and must not be freed.
const char* FtpDownloadPath() {
  static char path[40];
  std::snprintf(path, sizeof path, "/home/ZV%sdown.rom", FTP_ROM_FILENAME);
  return path;
}

void _SetCurrnetTime(uint32_t* out) { *out = static_cast<uint32_t>(bsp::mono_ms() / 10); }

// The unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 is 32
// ticks. Exactly ticks elapsed is not yet a timeout.
int _CheckTimeOut(uint32_t start, uint32_t ticks) { return now_ticks() - start > ticks ? 1 : 0; }

void _FTPSleep10msBase(int n) { bsp::sleep_ms(static_cast<uint32_t>(10 * n)); }

// Gives the address in host byte order; the PORT step converts it back before splitting it into
// bytes.
int _FTPGetIPAddress(uint32_t* out) {
  *out = ntohl(g_dwLocalIpAddr);
  mt_printf("\r\n\nwIPAddress : %8x\r\n", *out);
  return 1;
}

int _FTPGetMACAddress(uint8_t out[6]) {
  std::memcpy(out, g_oMacAddress, 6);
  mt_printf("mac %2x:%2x:%2x:%2x:%2x:%2x\r\n", out[0], out[1], out[2], out[3], out[4], out[5]);
  return 1;
}

// Returns 1 only when all length bytes went out, looping over partial sends. text must be
// terminated even though length is given, since it is also logged as a string.
int _SendData_NonBlock(int sock, const char* text, int length, int* lastResult) {
  // The password never reaches the console.
  if (std::strncmp(text, "PASS ", 5) == 0) mt_printf("FTP >> PASS ******** \r\n");
  else mt_printf("FTP >> %s \r\n", text);
  int sent = 0;
  uint32_t start = now_ticks();
  while (sent < length) {
    int r = _HttpSafeSend(sock, text + sent, length - sent, 0);
    *lastResult = r;
    mt_printf("_HttpSafeSend [%d] >> [%d] \r\n", length - sent, r);
    if (r > 0) {
      sent += r;
      // Progress restarts the clock, so the timeout limits a stall and not the whole send.
      start = now_ticks();
      continue;
    }
    if (!Is_Connected(sock) || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      mt_printf("Connection closed [_SendData_NonBlock] \r\n");
      return 0;
    }
    if (_CheckTimeOut(start, kFtpTimeoutTicks)) {
      mt_printf("FTP timeout 2 \r\n");
      return 0;
    }
    // Waits for buffer space, at most 10 ms, so a full socket does not make the loop spin.
    wait_fd(sock, POLLOUT, 10);
  }
  return 1;
}

// address is in network byte order, port in host order. The socket is left non-blocking for the
// transfer that follows.
int _FTPNonBlockConnect(int sock, uint32_t address, uint16_t port) {
  int one = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  int err = 0;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      uint32_t start = now_ticks();
      // Preset so that running out of time counts as a failure. Once the socket is writable,
      // SO_ERROR replaces it with 0 for a connection or with the real error; writability alone
      // does not prove success.
      err = ETIMEDOUT;
      while (!_CheckTimeOut(start, kFtpTimeoutTicks)) {
        if (!wait_fd(sock, POLLOUT, 10)) continue;
        socklen_t l = sizeof err;
        if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &l) != 0) err = errno;
        break;
      }
    }
  }
  if (err != 0) {
    mt_printf("connected fail [err = %d]\r\n", err);
    print_addr("Connected fail ! [S:%d][%d.%d.%d.%d][%d]\r\n", sock, address, port);
    return 0;
  }
  return 1;
}

// s.ownAddress and s.dataPort must be filled in first, both in network byte order. The socket
// moves into s only after every step worked; otherwise it is closed on return.
int _MakeDataListenSocket() {
  UniqueFd l = UniqueFd::socket(AF_INET, SOCK_STREAM);
  int one = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  std::memcpy(&a.sin_addr.s_addr, s.ownAddress, 4);
  a.sin_port = s.dataPort;
  if (!l.ok() || ::setsockopt(l.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(l.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::fcntl(l.get(), F_SETFL, ::fcntl(l.get(), F_GETFL) | O_NONBLOCK) != 0 || ::listen(l.get(), 1) != 0) {
    mt_printf("Make Linsten Socket Fail! \r\n");
    return 0;
  }
  s.dataListen = std::move(l);
  // Tells the data reader that it must still accept the server's connection.
  s.dataPending = 1;
  mt_printf("Make Linsten Socket Complete! \r\n");
  return 1;
}

// Returns 0 only for a hard accept error. 1 means carry on waiting or reading, and s.data shows
// whether a connection was taken.
int _FTPCliDataSocketAccept() {
  sockaddr_in peer{};
  socklen_t pl = sizeof peer;
  UniqueFd d(::accept4(s.dataListen.get(), reinterpret_cast<sockaddr*>(&peer), &pl, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!d.ok()) {
    // The connection can vanish between the poll and the accept; that is no failure.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 1;
    mt_printf("FTP DataSock Accept Fail \r\n");
    return 0;
  }
  // Only the control peer may deliver the file.
  if (peer.sin_addr.s_addr != s.server.sin_addr.s_addr) {
    mt_printf("FTP data connection from %s refused \r\n", text::ipv4_net(peer.sin_addr.s_addr).s);
    return 1;
  }
  int rb = kFtpRcvBuf;
  ::setsockopt(d.get(), SOL_SOCKET, SO_RCVBUF, &rb, sizeof rb);
  s.data = std::move(d);
  return 1;
}

// Takes the six numbers in brackets of a 227 reply. The last two form the port: 4,1 is 4 * 256 + 1
// = 1025. Both outputs are in network byte order and stay untouched when the reply is malformed.
int _FTPGetDataServInfo(const char* reply, uint32_t* address, uint16_t* port) {
  const char* open = std::strchr(reply, '(');
  const char* close = open ? std::strchr(open, ')') : nullptr;
  unsigned v[6];
  if (!close || std::sscanf(open + 1, "%u,%u,%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return 0;
  // A negative number read with %u wraps to a huge value, so this check rejects it as well.
  for (unsigned x : v)
    if (x > 255) return 0;
  uint8_t b[4] = {static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
                  static_cast<uint8_t>(v[3])};
  std::memcpy(address, b, 4);
  *port = htons(static_cast<uint16_t>(v[4] * 256 + v[5]));
  return 1;
}

// Returns the per-attempt state to its start. upgradeDone, passive and server are deliberately
// left alone: the thread reads the first after this call, and the next attempt needs the other
// two.
int _FTPCliSocketClose() {
  std::memset(s.ownAddress, 0, sizeof s.ownAddress);
  s.staged = 0;
  if (s.data.ok()) {
    mt_printf("FTP data socket [%d] close \r\n", s.data.get());
    ::shutdown(s.data.get(), SHUT_RDWR);
    s.data.reset();
  }
  close_file();
  // A file that was not installed is not kept.
  MergeFileRemove(FtpDownloadPath());
  if (s.dataListen.ok()) {
    mt_printf("FTP datalisten socket [%d] close \r\n", s.dataListen.get());
    ::shutdown(s.dataListen.get(), SHUT_RDWR);
    s.dataListen.reset();
  }
  if (s.control.ok()) {
    mt_printf("FTP control socket close [%d] \r\n", s.control.get());
    ::shutdown(s.control.get(), SHUT_RDWR);
    s.control.reset();
  }
  s.connected = 0;
  // Means no dialog is running. It is no valid table index, so _FTPCLI_ProcessCMD sets the step to
  // 0 before its first lookup.
  s.step = -1;
  s.written = 0;
  s.lastActivity = 0;
  s.pendingLength = 0;
  s.received = 0;
  s.dataEnded = 0;
  s.dataPending = 0;
  s.announcedSize = 0;
  return 1;
}

// Handles at most one chunk. 1 means call again; 0 means stop, either at the end of the data
// (dataEnded set) or on failure (dataEnded clear).
uint8_t _FTPCliDataSocketProcess() {
  if (s.dataPending && !connect_data()) return 0;
  if (!s.data.ok()) return 0;
  if (!wait_fd(s.data.get(), POLLIN, 1000)) {
    // The line is quiet and every announced byte has arrived, so the last partial block is stored
    // now. The transfer still counts as ended only when the server closes the connection.
    if (s.announcedSize && s.written + s.staged == s.announcedSize && s.staged > 0) {
      mt_printf("FTP Write 4 [%d] Addr [0x%X]\r\n", s.staged, static_cast<unsigned>(s.written));
      if (!write_staged()) {
        mt_printf("FTP DataSocketProcess Err 4 \r\n");
        return 0;
      }
    }
    if (_CheckTimeOut(s.lastActivity, kFtpTimeoutTicks)) {
      mt_printf("FTP timeout 3 [%d]\r\n", s.written);
      return 0;
    }
    return 1;
  }
  ssize_t n = ::recv(s.data.get(), s.dataBuffer, 1024, MSG_DONTWAIT);
  // An orderly close is the only thing that sets dataEnded; timeouts and errors leave it clear,
  // and the file is then not installed.
  if (n == 0) {
    s.dataEnded = 1;
    return 0;
  }
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      if (!_CheckTimeOut(s.lastActivity, kFtpTimeoutTicks)) return 1;
      mt_printf("FTP timeout 7 [%d]\r\n", s.written);
      return 0;
    }
    mt_printf("FTP DataSocketProcess Err 2 [%d] \r\n", errno);
    return 0;
  }
  s.lastActivity = now_ticks();
  s.chunkLength = static_cast<int32_t>(n);
  s.received += static_cast<uint64_t>(n);
  if (s.received % 65536 == 0) mt_printf("FTP Total Receive [%d] \r\n", static_cast<int>(s.received));
  // Checked before staging, so bytes beyond the announced size never reach the file. Without an
  // announced size there is no such limit.
  if (s.announcedSize && s.received > static_cast<uint64_t>(s.announcedSize)) {
    mt_printf("FTP !!Failed - image too large\r\n");
    return 0;
  }
  int taken = 0;
  // Splits a chunk that crosses the end of the staging block. With 600 bytes of room and 1024
  // received, 600 complete the block, which is written, and 424 start the next. A full block is
  // flushed at once, so there is room on each pass.
  while (taken < n) {
    int room = kFtpStaging - s.staged;
    int part = static_cast<int>(n) - taken < room ? static_cast<int>(n) - taken : room;
    std::memcpy(s.staging + s.staged, s.dataBuffer + taken, static_cast<size_t>(part));
    s.staged += part;
    taken += part;
    if (s.staged == kFtpStaging) {
      mt_printf("FTP Write 1 [%d] Addr [0x%X]\r\n", kFtpStaging, static_cast<unsigned>(s.written));
      if (!write_staged()) {
        mt_printf("FTP DataSocketProcess Err 1 \r\n");
        return 0;
      }
      bsp::sleep_ms(20);
    }
  }
  return 1;
}

// Each turn handles a waiting reply first, then one chunk of file data while in step 8, then the
// idle timeout. The result equals s.upgradeDone, which the thread reads directly.
uint8_t _FTPCLI_ProcessCMD() {
  s.step = 0;
  s.lastActivity = now_ticks();
  // Set once the outcome of the transfer is decided, so later replies or a closed control
  // connection do not install the file again.
  bool judged = false;
  for (;;) {
    int r = read_reply();
    if (r == 1) {
      s.lastActivity = now_ticks();
      mt_printf("FTP << %s \r\n", s.reply);
      char code[19], word2[128];
      reply_words(code, sizeof code, word2, sizeof word2);
      const FtpReplyStep& row = g_FtpReplySteps[s.step];
      if (std::strcmp(code, row.code) != 0) {
        // In step 9 a reply other than 220 also ends the dialog, for instance the 221 with which
        // FTP servers normally answer QUIT.
        if (s.step == 9) {
          if (!judged && s.dataEnded) {
            if (s.announcedSize) {
              if (s.written == s.announcedSize) judge();
              else mt_printf("FTP Receive Fail [Err 3] \r\n");
            } else if (s.file.ok()) {
              mt_printf(judge() ? "FTP Upgrade Complete! [1] \r\n" : "FTP Upgrade Fail! [1] \r\n");
            }
          }
          return s.upgradeDone;
        }
        mt_printf("FTP Control Return Value Mismatch %d[%s:%s] \r\n", s.step, row.code, code);
        // The dialog does not end here: the server is told FALSE and step 9 waits for its answer.
        s.upgradeDone = 0;
        send_quit(false);
        s.step = 9;
        continue;
      }
      bool ok = true;
      char cmd[256];
      switch (s.step) {
        case 0: {
          uint8_t mac[6];
          _FTPGetMACAddress(mac);
          std::snprintf(cmd, sizeof cmd, "%s %s %s\r\n", "USER", "user", text::mac_hex(mac).s);
          ok = send_cmd(cmd);
          s.step = 1;
          break;
        }
        case 1: {
          char pw[cfg::kBufLong];
          // An empty password is treated like a missing one and replaced by the default.
          if (ConfigGetParam(cfg::FTPCLI_PASSWORD, pw, sizeof pw) != CONFIG_OK || !pw[0])
            std::snprintf(pw, sizeof pw, "%s", cfg::FTPCLI_PASSWORD_DEFAULT);
          std::snprintf(cmd, sizeof cmd, "%s %s\r\n", "PASS", pw);
          ok = send_cmd(cmd);
          std::memset(cmd, 0, sizeof cmd);
          std::memset(pw, 0, sizeof pw);
          s.step = 2;
          break;
        }
        case 2:
          // Binary mode; in ASCII mode a server may translate line endings, which would damage the
          // image.
          std::snprintf(cmd, sizeof cmd, "%s %s\r\n", "TYPE", "I");
          ok = send_cmd(cmd);
          // Both modes wait for the same 200 to TYPE, but in separate rows because the command
          // that follows differs.
          s.step = s.passive ? 4 : 3;
          break;
        case 3: {
          uint32_t ip = 0;
          if (!_FTPGetIPAddress(&ip)) {
            mt_printf("FTP Get IP Address Fail \r\n");
            ok = false;
          } else {
            // Back to network order, so that ownAddress[0] is the first octet, as both PORT and
            // the bind need.
            uint32_t net = htonl(ip);
            std::memcpy(s.ownAddress, &net, 4);
            s.dataPort = htons(kFtpDataPort);
            // The socket must be listening before PORT is sent, as the server may connect as soon
            // as it has the address.
            if (!_MakeDataListenSocket()) {
              mt_printf("FTP Make Listen Socket Fail \r\n");
              ok = false;
            } else {
              // PORT carries the port as high and low byte; 1025 would go out as 4,1.
              std::snprintf(cmd, sizeof cmd, "%s %d,%d,%d,%d,%d,%d\r\n", "PORT", s.ownAddress[0], s.ownAddress[1],
                            s.ownAddress[2], s.ownAddress[3], kFtpDataPort >> 8, kFtpDataPort & 0xFF);
              ok = send_cmd(cmd);
            }
          }
          s.step = 5;
          break;
        }
        case 4:
          std::snprintf(cmd, sizeof cmd, "%s\r\n", "PASV");
          ok = send_cmd(cmd);
          s.step = 6;
          break;
        case 5:
        case 6:
          // An active transfer was already marked pending when its listening socket was made; a
          // passive one is marked here, once the 227 reply gave an acceptable address.
          if (s.passive) {
            // The file comes from the control peer and from nowhere else.
            ok = _FTPGetDataServInfo(s.reply, &s.serverDataAddress, &s.serverDataPort) == 1 &&
                 s.serverDataAddress == s.server.sin_addr.s_addr;
            if (!ok) mt_printf("FTP data address refused [%s] \r\n", s.reply);
            s.dataPending = ok ? 1 : 0;
          }
          if (ok) {
            std::snprintf(cmd, sizeof cmd, "%s %s\r\n", "RETR", FTP_ROM_FILENAME);
            ok = send_cmd(cmd);
          }
          s.step = 7;
          break;
        case 7: {
          char* end = nullptr;
          long v = std::strtol(word2, &end, 10);
          // The second word counts as a size only if it is wholly a positive number that fits 31
          // bits. "150 1048576" announces 1048576 bytes; "150 Opening" gives 0, meaning size
          // unknown.
          s.announcedSize = (end && end != word2 && *end == '\0' && v > 0 && v <= 0x7FFFFFFF)
                                ? static_cast<int32_t>(v)
                                : 0;
          // From this step on the main loop reads file data. The data connection itself is opened
          // or accepted on the first such read, not when PORT or PASV was sent.
          s.step = 8;
          break;
        }
        case 8: {
          // The transfer is complete only when the data connection ended.
          drain_data();
          if (s.staged) mt_printf("FTP Invalid ROM Image Write Operation2 \r\n");
          // Stores the tail that did not fill a whole staging block; without it s.written would
          // fall short of the announced size.
          bool stored = write_staged();
          judged = true;
          if (!s.dataEnded || !stored) {
            close_file();
            mt_printf("FTP Receive Fail [Err 2] \r\n");
            // A data connection that broke off or a failed write rules out installing, whatever
            // the 226 says.
            s.upgradeDone = 0;
          } else if (!s.announcedSize || s.written == s.announcedSize) {
            judge();
          } else {
            mt_printf("FTP Receive Fail [Err 3] \r\n");
            close_file();
            s.upgradeDone = 0;
          }
          send_quit(s.upgradeDone);
          s.step = 9;
          // After an install there is no wait for the answer to QUIT, since the thread goes
          // straight on to the reset. A failure stays in the loop for that answer.
          if (s.upgradeDone) return 1;
          continue;
        }
        case 9:
          mt_printf("FTP Control End Msg Receive \r\n");
          return s.upgradeDone;
      }
      // The cases advance the step even when their command failed, so this overrides it: QUIT
      // FALSE is sent and step 9 follows.
      if (!ok && s.step < 9) {
        mt_printf("FTP Receive Fail [Err 1] \r\n");
        close_file();
        s.upgradeDone = 0;
        send_quit(false);
        s.step = 9;
      }
      continue;
    }
    if (r < 0) {
      mt_printf("Connection Closed by peer! \r\n");
      // The server may drop the control connection while file data is still on its way, so the
      // rest is read first. The file is installed only if its data ended properly and its length
      // equals the announced size.
      if (!judged && s.file.ok()) {
        drain_data();
        write_staged();
        if (s.dataEnded && s.written == s.announcedSize && !s.upgradeDone) judge();
      }
      return s.upgradeDone;
    }
    if (s.step == 8 && !s.dataEnded) {
      // One chunk per turn, so replies on the control connection are still noticed during a long
      // transfer.
      if (_FTPCliDataSocketProcess()) continue;
      if (s.staged) mt_printf("FTP Invalid ROM Image Write Operation3 \r\n");
      bool stored = write_staged();
      if (!s.dataEnded || !stored) {
        close_file();
        mt_printf("FTP Receive Fail [Err 2] \r\n");
        s.upgradeDone = 0;
        judged = true;
        send_quit(false);
        s.step = 9;
      } else if (s.announcedSize) {
        judged = true;
        if (s.written == s.announcedSize) {
          if (judge()) mt_printf("FTP Receive File Success \r\n");
          else mt_printf("FTP Rom Image is not Valid \r\n");
        } else {
          close_file();
          mt_printf("FTP Receive Fail [Err 2] \r\n");
        }
        send_quit(s.upgradeDone);
        s.step = 9;
        if (s.upgradeDone) return 1;
      }
      // No size announced: the file is judged when "226" comes.
      continue;
    }
    // Reached while waiting for a reply with no file data left to read. No QUIT is sent; the
    // caller closes the sockets.
    if (_CheckTimeOut(s.lastActivity, kFtpTimeoutTicks)) {
      mt_printf("FTP timeout 1 \r\n");
      return 0;
    }
    wait_fd(s.control.get(), POLLIN, 10);
  }
}

void _FTPSetServerAddr(const char* address, uint16_t port) {
  s.server = sockaddr_in{};
  s.server.sin_family = AF_INET;
  s.server.sin_addr.s_addr = text::ipv4_net_of(address);
  s.server.sin_port = htons(port);
}

// One attempt's control connection: 1 when connected.
int _FTPOpenControl() {
  // Held locally until connected, so each early return closes it and s.control never holds a
  // half-open connection.
  UniqueFd c = UniqueFd::socket(AF_INET, SOCK_STREAM);
  if (!c.ok()) {
    mt_printf("Make Control Socket [err = %d]\r\n", errno);
    return false;
  }
  int one = 1;
  ::setsockopt(c.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_addr.s_addr = g_dwLocalIpAddr;
  // The local port is fixed, so a retry binds the same one again; SO_REUSEADDR lets that work
  // while the previous connection lingers in TIME_WAIT.
  me.sin_port = htons(kFtpControlPort);
  uint8_t b[4];
  std::memcpy(b, &g_dwLocalIpAddr, 4);
  mt_printf("My IP Addr %d.%d.%d.%d \r\n", b[0], b[1], b[2], b[3]);
  if (::bind(c.get(), reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    mt_printf("Make Control Socket [err = %d]\r\n", errno);
    return false;
  }
  bool up = _FTPNonBlockConnect(c.get(), s.server.sin_addr.s_addr, ntohs(s.server.sin_port)) == 1;
  print_addr(up ? "Connected Server [S:%d][%d.%d.%d.%d][%d]\r\n" : "Connected fail ! [S:%d][%d.%d.%d.%d][%d]\r\n",
             c.get(), s.server.sin_addr.s_addr, ntohs(s.server.sin_port));
  if (!up) {
    ::shutdown(c.get(), SHUT_RDWR);
    return false;
  }
  s.control = std::move(c);
  s.connected = 1;
  return true;
}

namespace {

// True only for a key that is set and not empty, so an empty entry falls through to the next
// choice.
bool key(const char* name, char* out, size_t room) {
  return ConfigGetParam(name, out, room) == CONFIG_OK && out[0];
}

}  // namespace

void* _FtpClientThread(void*) {
  setthreadname("_FtpClientThread");
  mt_printf("FTP Clinet Task Start\r\n");
  _FTPCliSocketClose();
  s.upgradeDone = 0;
  char mode[cfg::kBufLong] = "", server[cfg::kBufLong];
  // Passive needs an exact match; a missing or different mode means active.
  s.passive = key(cfg::UPGR_MODE, mode, sizeof mode) && std::strcmp(mode, cfg::UPGR_MODE_PASV) == 0;
  if (!s.passive) mt_printf("_RomdDownFromHubp start \r\n");
  // The upgrade server key counts only in passive mode. Otherwise, or if it is empty, the
  // HUBPIPADDRESS key is used, and the built-in default comes last.
  if (!(s.passive && key(cfg::UPGR_SERV, server, sizeof server)) && !key(cfg::HUBPIPADDRESS, server, sizeof server))
    std::snprintf(server, sizeof server, "%s", cfg::UPGR_SERV_DEFAULT);
  _FTPSetServerAddr(server, kFtpServerPort);
  bsp::probe_event("ftp download from %s %s", server, s.passive ? "passive" : "active");
  // Claimed before the buffer is allocated or a connection is made, so a second downloader leaves
  // without starting a transfer.
  if (!UpgradeClaimDownload()) {
    mt_printf("Downloader is Working\r\n");
    delthreadname(0);
    return nullptr;
  }
  UpgradeHold();
  // Only this download's own refusal for the board revision ends the
  // attempts, not one left by an earlier upload or TFTP download.
  g_InvalidNandSize = 0;
  g_ftpBuffer.assign(kFtpBufferSize, 0);
  s.staging = g_ftpBuffer.data();
  for (int attempt = 0; attempt < kFtpAttempts; attempt++) {
    // The return value is not needed: s.upgradeDone carries the result and survives the close
    // below.
    if (_FTPOpenControl()) _FTPCLI_ProcessCMD();
    _FTPCliSocketClose();
    if (s.upgradeDone) {
      mt_printf("FTP Upgrade Complete and Reset \r\n");
      WatchdogEnable();
      reset_gw("FTP Upgrade Complete and Reset");
    }
    // An image refused for this board would be refused again, so the remaining attempts are
    // skipped.
    if (g_InvalidNandSize.load()) break;
    // 6000 units of 10 ms are one minute. The pause also follows the last failed attempt, ahead of
    // the reset.
    _FTPSleep10msBase(6000);
  }
  WatchdogEnable();
  reset_gw("reboot when upgrade fails");
}

// Returns 1 once the thread exists, which says nothing about the download's outcome. If it cannot
// be created, the optional hook lets its owner know that no download will run.
int FTPClientStart() {
  int rc = thread_start(&taskFTPClient, _FtpClientThread, nullptr, {.name = "_FtpClientThread", .stack = 524288});
  if (rc != 0) {
    mt_printf("FTP Client Create fail [%d]\r\n", rc);
    if (g_pfnDownloadNotStarted) g_pfnDownloadNotStarted();
    return 0;
  }
  mt_printf("FTP Client Create!\r\n");
  return 1;
}
