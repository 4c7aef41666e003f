// The HTTP/1.0 server thread: four connection slots (slot 0 listens), the
// request reader, static pages from /home/http with token substitution and
// their announced length kept by CR filler, redirect pages, time-outs on
// the monotonic clock, and the server's start and stop. poll() waits at most
// 1 s, or until a held login falls due; each pass in which a socket was
// ready is followed by the 20 ms pause, a pass that only timed out is not.
#include "web/http.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/bsp.h"
#include "console/io/mt_print.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/fd.h"
#include "platform/kpriv.h"
#include "platform/thread.h"
#include "web/container.h"
#include "web/http_ports.h"
#include "web/upgrade.h"
#include "web/web_callbacks.h"
#include "web/web_if.h"

// Registration aborts on a null hook and HttpWebserverStart tests the three again before it
// creates the thread.
HttpSubstCallback g_pfnSubst = DefaultWebSubstCallback;
HttpPostCallback g_pfnPost = DefaultWebPostCallback;
HttpUploadCallback g_pfnFileUpload = DefaultWebFileUploadCallback;

// Set by HttpWebserverStart before the thread exists and cleared by the thread as it ends. The
// kill flag is read once per pass, so a stop can take as long as the current poll wait.
std::atomic<int32_t> g_bWebserverRunning{0};
std::atomic<int32_t> g_bKillWebserver{0};
// 0 leaves the system's default. The value is applied when a connection is accepted, so a change
// does not touch open connections.
int32_t g_nSocketRcvBuf = 0;
struct timeval xCurrTime;
const char g_chDefaultPage[10] = "index.htm";
const char g_chPasswordPage[13] = "password.htm";
char HttpTempFileBuf[2048 + 1];

namespace {

constexpr char kPageDir[] = "/home/http";
constexpr char kLogPage[] = "log.htm";
constexpr char kLogoutPage[] = "logout.htm";
constexpr int kMaxName = 127;

pthread_t g_tidHttpThread;
HttpSocket g_axSlots[kHttpSlots];
uint32_t g_dwConnections = 0;  // connections accepted (0 is never a number)

// Indexed by the HTTP_FT_ value, so the order must match those constants; build_header takes
// HTTP_FT_CSS as the last valid index.
const char* const kMime[] = {"text/html", "image/gif", "image/jpeg", "image/png", "application/x-javascript",
                             "text/css"};

void set_nonblocking(int fd, bool on) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
}

// Returns the listening descriptor, which the caller then owns, or a negative errno. On the error
// returns errno is read before the UniqueFd closes the socket.
int _http_setupFd(uint16_t port) {
  UniqueFd fd = UniqueFd::socket(AF_INET, SOCK_STREAM);
  if (!fd.ok()) return -errno;
  // Without SO_REUSEADDR a restart on the same port could fail while old connections are still in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd.get(), 3) < 0) return -errno;
  // A client can vanish between poll and accept4; on a blocking listener that accept would stall
  // the one thread that serves the slots.
  set_nonblocking(fd.get(), true);
  return fd.release();
}

// The deadline is renewed by accepting, by a sent header and by response bytes that went out.
// read_request does not renew it, so a client has kHttpExpirySec from its accept to deliver the
// headers.
void arm_expiry(HttpSocket* s) { s->dwExpiry = HttpNowSec() + kHttpExpirySec; }

// The response header; its length, or -1 when it would not fit.
int build_header(const HttpSocket* s, int length, char* out, int size) {
  int type = s->iFileType >= 0 && s->iFileType <= HTTP_FT_CSS ? s->iFileType : HTTP_FT_HTM;
  int n = std::snprintf(out, static_cast<size_t>(size),
                        "HTTP/1.0 200 OK\r\nCache-control: no-cache\r\nPragma: no-cache\r\n"
                        "Expires: \"Mon, 06 Jan 1990 00:00:01 GMT\"\r\nContent-length: %d\r\n"
                        "Content-type: %s\r\n%s%s%s\r\n",
                        length, kMime[type], s->achSetCookie[0] ? "Set-Cookie: " : "", s->achSetCookie,
                        s->achSetCookie[0] ? "\r\n" : "");
  // snprintf returns the length it would have needed, so n >= size means a cut header, which is
  // reported as -1.
  return n > 0 && n < size ? n : -1;
}

bool send_header(HttpSocket* s, int length) {
  char hdr[512];
  int n = build_header(s, length, hdr, sizeof hdr);
  int sent = n > 0 ? _HttpSafeSend(s->iSocket, hdr, n, 0) : -1;
  // The slot keeps no count of header bytes sent, so a short send cannot be resumed and the slot
  // is closed. The caller must not go on with it after false.
  if (sent < n) {
    mt_printf("Http failed to send header on %d, %d of %d sent (errno %d)\r\n", s->iSocket, sent, n, errno);
    _HttpCloseSocket(s);
    return false;
  }
  mt_printf("Http header sent on socket %d\r\n", s->iSocket);
  s->bHeaderSent = 1;
  arm_expiry(s);
  return true;
}

// Sends what the slot holds; false when the slot was closed.
bool send_held(HttpSocket* s, const char* what) {
  int r = _HttpSafeSend(s->iSocket, s->pucData, s->iDataLength, 0);
  // A full send buffer or an interrupted call counts as 0 bytes sent: the data stays for the next
  // writable pass and the deadline is not renewed.
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) r = 0;
  if (r < 0) {
    _HttpCloseSocket(s);
    return false;
  }
  mt_printf("Http sent %d bytes of %s on socket %d\r\n", r, what, s->iSocket);
  if (r > 0) arm_expiry(s);  // a response in progress keeps its slot
  // What was not sent moves to the front of the buffer. With 8000 bytes held and 5000 sent, the
  // last 3000 become the start of the next send.
  s->iDataLength -= r;
  std::memmove(s->pucData, s->pucData + r, static_cast<size_t>(s->iDataLength));
  return true;
}

// Next chunk of the file into pucData (step 7a); the output length, 0 at
// the end of the file.
int _HttpLoadFileChunk(HttpSocket* s, int chunk) {
  if (!s->bSubstitute) {
    ssize_t n = ::read(s->iFile, s->pucData, static_cast<size_t>(chunk));
    return n > 0 ? static_cast<int>(n) : 0;
  }
  // Reading kHttpExpansion bytes less than the buffer holds leaves room for values longer than
  // their tokens. For a page that fits whole, chunk is the file size plus kHttpExpansion, so want
  // is exactly the file size.
  int want = chunk - kHttpExpansion;
  for (;;) {
    ssize_t n = ::read(s->iFile, s->pucData, static_cast<size_t>(want));
    if (n <= 0) return 0;
    int in = static_cast<int>(n);
    // This NUL needs the one byte that _HttpSendFileChunk allocates beyond iDataSize.
    s->pucData[in] = 0;
    int used = 0;
    // Room: what the page has left, within the buffer (values shorter
    // than their tokens leave more room than one buffer holds).
    int grow = s->iExpansionLeft > 0 ? s->iExpansionLeft : 0;
    int room = (in + grow < chunk ? in + grow : chunk) + 1;
    // Substitution works in place and reports in used how much input it consumed. Text it holds
    // back, such as a token cut by the end of the chunk, lies behind used.
    int out = _HttpSubstVariables(s, reinterpret_cast<char*>(s->pucData), in, room, &used);
    if (out == 0 && used == 0) {
      // Held back from the first byte: at the end of the file that text is
      // never sent; a "$$" whose end lies beyond a whole chunk goes as it is.
      struct stat st {};
      // A short read means the end of the file. A full read can also stop exactly there, which the
      // comparison of the position with the file size finds.
      bool at_end = in < want || (::fstat(s->iFile, &st) == 0 && ::lseek(s->iFile, 0, SEEK_CUR) >= st.st_size);
      if (at_end) {
        s->iExpansionLeft += in;  // its room goes out as filler
        return 0;
      }
      // Two bytes pass unchanged to guarantee progress; with used at 0 the seek below would go
      // back to the same offset and read the same chunk again without end.
      out = used = 2;
    }
    // Keeps the announced length true: bytes sent, bytes still to come from the file and
    // iExpansionLeft add up to it. A 10-byte token replaced by 25 bytes takes 15 from the
    // allowance, and a shorter value gives its difference back.
    s->iExpansionLeft -= out - used;
    // Held-back input is read again with the next chunk: with 1000 bytes read and 990 used, the
    // file steps back 10.
    if (used < in) ::lseek(s->iFile, used - in, SEEK_CUR);
    // A chunk of tokens with empty values can produce no output. The loop reads on then, because
    // returning 0 would tell the caller that the file has ended.
    if (out > 0) return out;
  }
}

void _HttpSendFileChunk(HttpSocket* s) {
  if (s->iFile < 1) {
    mt_printf("Error! Http file not found\r\n");
    _HttpCloseSocket(s);
    return;
  }
  if (::lseek(s->iFile, 0, SEEK_CUR) < 0) {
    mt_printf("Error! Http could not access file\r\n");
    _HttpCloseSocket(s);
    return;
  }
  // The first writable pass sizes the page, loads the first chunk and sends the header; later
  // passes send the body. Each call does one such step, so the slots take turns.
  if (!s->bHeaderSent) {
    off_t end = ::lseek(s->iFile, 0, SEEK_END);
    ::lseek(s->iFile, 0, SEEK_SET);
    // The upper bound keeps the size plus kHttpExpansion within an int.
    int size = end > 0 && end < INT_MAX - kHttpExpansion ? static_cast<int>(end) : 0;
    mt_printf("Http file size is %d\r\n", size);
    s->iExpansionLeft = s->bSubstitute ? kHttpExpansion : 0;
    // The length must go out before the substituted length is known, so the full allowance is
    // announced. If the values of a 3000-byte page add 120 bytes, the remaining kHttpExpansion -
    // 120 go out as filler.
    int announced = size + s->iExpansionLeft;
    s->iDataSize = announced < kHttpSendBuf ? announced : kHttpSendBuf;
    std::free(s->pucData);
    s->pucData = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(s->iDataSize) + 1, 1));
    s->iDataLength = _HttpLoadFileChunk(s, s->iDataSize);
    send_header(s, announced);
    return;
  }
  if (!s->pucData) {
    mt_printf("Http Error! trying to send null data\r\n");
    _HttpCloseSocket(s);
    return;
  }
  if (s->iDataLength == 0) {
    s->iDataLength = _HttpLoadFileChunk(s, s->iDataSize);
    if (s->iDataLength == 0) {
      if (!s->bSubstitute || s->iExpansionLeft == 0) {
        // With everything sent, the slot stays for five more empty passes and is closed on the
        // sixth.
        if (++s->iAckCount > 5) {
          mt_printf(s->bSubstitute ? "_HttpCloseSocket : ack_cnt=%d \r\n"
                                   : "_HttpCloseSocket[regular file] : ack_cnt=%d \r\n",
                    s->iAckCount);
          _HttpCloseSocket(s);
        } else {
          bsp::sleep_ms(10);
        }
        return;
      }
      // Filler goes out in pieces of at most one buffer: 5000 bytes left with a 2000-byte buffer
      // make 2000, 2000 and 1000. Carriage returns are white space to HTML and scripts, so the
      // page does not change.
      int n = s->iExpansionLeft < s->iDataSize ? s->iExpansionLeft : s->iDataSize;
      std::memset(s->pucData, '\r', static_cast<size_t>(n));
      s->iExpansionLeft -= n;
      s->iDataLength = n;
      mt_printf("Sending %d expansion filler bytes\r\n", n);
    }
  }
  if (!send_held(s, "file")) return;
  bsp::sleep_ms(50);
}

void _HttpSendRawDataChunk(HttpSocket* s) {
  // The header announces iDataLength, so the whole body must be in the buffer before the first
  // pass. The pass that finds it empty closes the slot.
  if (!s->bHeaderSent) {
    send_header(s, s->iDataLength);
    return;
  }
  if (s->iDataLength <= 0 || !s->pucData) {
    _HttpCloseSocket(s);
    return;
  }
  send_held(s, "raw data");
}

void _HttpStartSendFile(HttpSocket* s, const char* request) {
  char name[kMaxName + 1];
  // A longer name is cut to 127 characters. The checks below and the opening use this same copy,
  // so what was checked is what gets opened.
  std::snprintf(name, sizeof name, "%s", request);
  if (!HttpNameIsConfined(name)) {
    mt_printf("Error! Http path refused :%s\r\n", name);
    _HttpCloseSocket(s);
    return;
  }
  int type = HttpFileType(name);
  if (type < 0) {
    mt_printf("Unknown file type :%s\r\n", name);
    _HttpCloseSocket(s);
    return;
  }
  const char* serve = name;
  if (std::strcmp(name, kLogoutPage) == 0) {
    // Only the client that holds the session ends it.
    if (_HttpCheckAuthentication(s)) HttpSessionClose(s);
    serve = g_chDefaultPage;
  }
  // Asked after the logout above, so a client that just ended its session is judged by its new
  // state.
  bool authorised = _HttpCheckAuthentication(s) != 0;
  if (!authorised) {
    if (type == HTTP_FT_JS) {
      // A script shows settings as a page does.
      mt_printf("Http %s refused - not authenticated\r\n", name);
      _HttpCloseSocket(s);
      return;
    }
    // The password page takes the place of the page asked for, under the same address. Images and
    // style sheets are served without a login.
    if (type == HTTP_FT_HTM) serve = g_chPasswordPage;
  }
  s->iFileType = type;
  if (std::strcmp(name, kLogPage) == 0 && authorised) {
    HttpBuildLogPage(s);
  } else {
    s->iFile = HttpOpenPage(serve);
  }
  // Following the requested name is enough here, because a page is only ever replaced by another
  // .htm page.
  s->bSubstitute = (type == HTTP_FT_HTM || type == HTTP_FT_JS) ? 1 : 0;
  mt_printf("_HttpStartSendFile normal html file \r\n");
  // The request is no longer needed and request may point into it, so it must not be read from
  // here on. _HttpSendFileChunk allocates the response buffer once it knows the page size.
  std::free(s->pucData);
  s->pucData = nullptr;
  s->iDataLength = s->iDataSize = 0;
  s->hssState = HTTPSOCKETSTATE_SENDING;
  arm_expiry(s);
}

void _HttpAcceptSocket(HttpSocket* listener) {
  HttpSocket* s = nullptr;
  for (int i = 1; i < kHttpSlots; i++)
    if (g_axSlots[i].hssState == HTTPSOCKETSTATE_NOTINUSE) {
      s = &g_axSlots[i];
      break;
    }
  if (!s) return;  // the connection waits in the backlog
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd = ::accept4(listener->iSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd <= 0) return;
  mt_printf("Http connection on socket %d\r\n", fd);
  if (g_nSocketRcvBuf) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &g_nSocketRcvBuf, sizeof g_nSocketRcvBuf);
  std::memset(s, 0, sizeof *s);
  s->iSocket = fd;
  s->iFile = -1;
  // The step after 4294967295 would give 0, so the counter moves on to 1.
  if (++g_dwConnections == 0) ++g_dwConnections;
  s->dwConnection = g_dwConnections;
  s->dwPeerAddr = ntohl(peer.sin_addr.s_addr);
  s->hssState = HTTPSOCKETSTATE_RECEIVING;
  arm_expiry(s);
}

// A complete request (headers ended) in the slot's buffer.
void handle_request(HttpSocket* s) {
  char* data = reinterpret_cast<char*>(s->pucData);
  int tokLen = 0;
  char* tok = _HttpGetToken(data, 1, &tokLen);
  if (!tok) {
    mt_printf("Error! Http unable to decode request\r\n");
    _HttpCloseSocket(s);
    return;
  }
  // The cookie has to be read before the NUL written behind the file name below cuts the headers
  // off from the string.
  HttpReadCookie(s, data);
  // Tokens are not NUL-terminated, so the blank is compared too and a method that merely begins
  // with GET does not match.
  if (strncasecmp(tok, "GET ", 4) == 0) {
    int nameLen = 0;
    // A token also ends at a question mark, so "GET /index.htm?x=1 HTTP/1.0" yields "/index.htm"
    // and the query is dropped.
    char* name = _HttpGetToken(data, 2, &nameLen);
    if (!name) {
      mt_printf("Error! Http get without a filename\r\n");
      _HttpCloseSocket(s);
      return;
    }
    name[nameLen] = '\0';
    // One slash is removed. A second one stays in front and makes HttpNameIsConfined refuse the
    // name.
    if (name[0] == '/') name++;
    if (!name[0]) name = const_cast<char*>(g_chDefaultPage);
    mt_printf("Http GET for file %s on socket %d\r\n", name, s->iSocket);
    _HttpStartSendFile(s, name);
    return;
  }
  if (strncasecmp(tok, "POST ", 5) == 0) {
    _HttpProcessPost(s);
    return;
  }
  mt_printf("Error! Http unknown request %.*s\r\n", tokLen, tok);
  _HttpCloseSocket(s);
}

void refuse_oversize(HttpSocket* s) {
  mt_printf("Error! Http max buffer size reached\r\n");
  _HttpCloseSocket(s);
}

// The request buffer holds what arrived, at most kHttpMaxRequest bytes and a
// NUL behind them; each read takes at most kHttpReadStep.
void read_request(HttpSocket* s) {
  if (s->iDataLength >= kHttpMaxRequest) {
    refuse_oversize(s);
    return;
  }
  int step = std::min(kHttpReadStep, kHttpMaxRequest - s->iDataLength);
  // iDataSize counts the NUL as well, hence the extra byte. When realloc fails, the old block
  // still belongs to the slot and _HttpCloseSocket frees it.
  if (s->iDataLength + step + 1 > s->iDataSize) {
    auto* grown = static_cast<uint8_t*>(std::realloc(s->pucData, static_cast<size_t>(s->iDataLength + step + 1)));
    if (!grown) {
      _HttpCloseSocket(s);
      return;
    }
    s->pucData = grown;
    s->iDataSize = s->iDataLength + step + 1;
  }
  ssize_t r = ::recv(s->iSocket, s->pucData + s->iDataLength, static_cast<size_t>(step), 0);
  // Written even when nothing arrived, so the buffer is a string in every branch that follows.
  s->pucData[s->iDataLength + (r > 0 ? r : 0)] = 0;
  if (r < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    _HttpCloseSocket(s);
    return;
  }
  if (r == 0) {
    // The client sent all it will: the request can never complete.
    _HttpCloseSocket(s);
    return;
  }
  s->iDataLength += static_cast<int>(r);
  int tokLen = 0;
  _HttpGetToken(reinterpret_cast<char*>(s->pucData), 1, &tokLen);
  mt_printf("Http read %ld TokLen %d\r\n", static_cast<long>(r), tokLen);
  // Headers first: the session cookie is one of them.
  if (!std::strstr(reinterpret_cast<char*>(s->pucData), "\r\n\r\n")) {
    // A full buffer without the headers' end can never become a request.
    if (s->iDataLength >= kHttpMaxRequest) refuse_oversize(s);
    return;
  }
  handle_request(s);
}

void _HttpProcessSocket(HttpSocket* s, bool readable, bool writable) {
  if (writable && s->hssState == HTTPSOCKETSTATE_SENDING) {
    // A response on hold is not sent yet. Its deadline moves along to the due time plus
    // kHttpExpirySec, or the hold itself could run the slot into its time-out.
    if (s->qwHoldUntilMs > HttpNowMs()) {
      s->dwExpiry = static_cast<uint32_t>(s->qwHoldUntilMs / 1000) + kHttpExpirySec;
    } else if (s->bRawDataSend) {
      _HttpSendRawDataChunk(s);
    } else {
      _HttpSendFileChunk(s);
    }
  }
  // Had the branch above closed the slot, its state would no longer be RECEIVING, so a closed slot
  // is not read.
  if (readable && s->hssState == HTTPSOCKETSTATE_RECEIVING) {
    if (s->pxMultipartInfo) {
      _HttpProcessMultipartPost(s);
      return;
    }
    // The request is already complete in the buffer; _HttpThread hands it to _HttpProcessPost once
    // the login falls due.
    if (s->bPostHeld) return;
    read_request(s);
  }
}

void close_all() {
  for (auto& s : g_axSlots)
    if (s.hssState != HTTPSOCKETSTATE_NOTINUSE) _HttpCloseSocket(&s);
}

void open_listener(uint16_t port, bool reopen) {
  HttpSocket* l = &g_axSlots[0];
  int fd = _http_setupFd(port);
  std::memset(l, 0, sizeof *l);
  l->iFile = -1;
  // On failure slot 0 is left out of the poll set. The thread keeps running, and a later change of
  // the port tries to listen again.
  if (fd >= 0) {
    l->iSocket = fd;
    l->hssState = HTTPSOCKETSTATE_LISTENING;
    return;
  }
  l->iSocket = -1;
  l->hssState = HTTPSOCKETSTATE_NOTINUSE;
  if (reopen) {
    std::printf("Http listen, reopen(port=%d) error=%d\n", port, fd);
    std::fflush(stdout);
  } else {
    mt_printf("Http listen, open(port=%d) error=%d\n", port, fd);
  }
}

void* _HttpThread(void*) {
  setthreadname("_HttpThread");
  mt_printf("Http server thread started\r\n");
  std::memset(g_axSlots, 0, sizeof g_axSlots);
  for (auto& s : g_axSlots) s.iFile = -1;
  uint16_t port = RdPsysHttpPort();
  open_listener(port, false);
  while (!g_bKillWebserver.load()) {
    // The port is read in every pass, so a changed setting takes effect without a restart.
    // Connections already accepted live on in their own slots.
    uint16_t want = RdPsysHttpPort();
    if (want != port) {
      mt_printf("Http listen port is changed(%d -> %d)\n", port, want);
      // open_listener wipes slot 0, so the old descriptor has to be closed first or it would be
      // lost.
      if (g_axSlots[0].iSocket > 0) ::close(g_axSlots[0].iSocket);
      port = want;
      open_listener(port, true);
    }
    pollfd pf[kHttpSlots];
    int idx[kHttpSlots];
    int n = 0;
    for (int i = 0; i < kHttpSlots; i++) {
      HttpSocket& s = g_axSlots[i];
      short ev = 0;
      if (s.hssState == HTTPSOCKETSTATE_LISTENING || s.hssState == HTTPSOCKETSTATE_RECEIVING) ev = POLLIN;
      if (s.hssState == HTTPSOCKETSTATE_SENDING) ev = POLLOUT;
      // Unused slots are skipped, which makes pf shorter than the slot table; idx leads from a
      // poll entry back to its slot.
      if (!ev) continue;
      pf[n] = {s.iSocket, ev, 0};
      idx[n++] = i;
    }
    int timeout = 1000;
    for (int i = 1; i < kHttpSlots; i++) {
      const HttpSocket& s = g_axSlots[i];
      if (s.hssState != HTTPSOCKETSTATE_RECEIVING) continue;
      // A held login falls due, or an upload reaches its bounds.
      uint64_t due = s.bPostHeld ? HttpLoginNotBeforeMs()
                     : s.pxMultipartInfo ? HttpUploadDeadlineMs(s.pxMultipartInfo) + 1
                                         : UINT64_MAX;
      // An upload is over its bounds only when the clock is past its deadline, hence the +1 above.
      // With a deadline of 5000 and the clock at 4600, poll waits 401 ms and the check at 5001
      // succeeds. A time already past gives a wait of 0.
      uint64_t now = HttpNowMs();
      timeout = std::min(timeout, due > now ? static_cast<int>(std::min<uint64_t>(due - now, 1000)) : 0);
    }
    int ready = ::poll(pf, static_cast<nfds_t>(n), timeout);
    if (ready > 0) {
      for (int k = 0; k < n; k++) {
        HttpSocket& s = g_axSlots[idx[k]];
        short re = pf[k].revents;
        if (!re || s.hssState == HTTPSOCKETSTATE_NOTINUSE) continue;
        // poll reports hang-ups and errors unasked. They count as the direction the slot waited
        // for, so its next recv or send meets the error and the slot is closed there.
        bool rd = (re & (POLLIN | POLLHUP | POLLERR)) && pf[k].events == POLLIN;
        bool wr = (re & (POLLOUT | POLLHUP | POLLERR)) && pf[k].events == POLLOUT;
        if (s.hssState == HTTPSOCKETSTATE_LISTENING) {
          if (rd) _HttpAcceptSocket(&s);
        } else {
          _HttpProcessSocket(&s, rd, wr);
        }
      }
    }
    // Time-outs are looked at in every pass, so a silent client cannot hold
    // a slot while nothing else happens.
    uint32_t now = HttpNowSec();
    for (int i = 1; i < kHttpSlots; i++) {
      HttpSocket& s = g_axSlots[i];
      if (s.hssState == HTTPSOCKETSTATE_RECEIVING && s.bPostHeld && HttpNowMs() >= HttpLoginNotBeforeMs()) {
        // Cleared before the call, so that _HttpProcessPost can hold the request again. The checks
        // below read the slot's state anew because the call may have changed or closed it.
        s.bPostHeld = 0;
        _HttpProcessPost(&s);
      }
      if (s.hssState == HTTPSOCKETSTATE_RECEIVING && s.pxMultipartInfo &&
          HttpNowMs() > HttpUploadDeadlineMs(s.pxMultipartInfo)) {
        // A trickle or an endless upload would hold the main loop for good.
        const MultipartInfo* mp = s.pxMultipartInfo;
        mt_printf("Http multipart POST on socket %d over its bounds (%llu bytes in %llu ms)\r\n", s.iSocket,
                  static_cast<unsigned long long>(mp->qwBytes),
                  static_cast<unsigned long long>(HttpNowMs() - mp->qwStartMs));
        mt_printf("Http socket timeout expired\r\n");
        _HttpCloseSocket(&s);
      }
      if (s.hssState != HTTPSOCKETSTATE_NOTINUSE && s.hssState != HTTPSOCKETSTATE_LISTENING && now > s.dwExpiry) {
        mt_printf("Http socket timeout expired\r\n");
        _HttpCloseSocket(&s);
      }
    }
    HttpAuthTick(now);
    // With the client slots full, a waiting connection keeps the listener readable and poll
    // returns at once; the pause keeps the loop from spinning.
    if (ready != 0) bsp::sleep_ms(20);
  }
  // The slots are closed before g_bWebserverRunning falls, because from then on HttpWebserverStart
  // may create a new thread that wipes the same table and binds the port.
  close_all();
  g_bKillWebserver = 0;
  g_bWebserverRunning = 0;
  delthreadname(0);
  return nullptr;
}

}  // namespace

namespace {
// A null callback is a programming error.
template <class F>
F swap_callback(F& slot, F cb) {
  if (!cb) std::abort();
  // The replaced hook is returned so that the caller can put it back later.
  F old = slot;
  slot = cb;
  return old;
}
}  // namespace

HttpSubstCallback HttpSubstRegister(HttpSubstCallback cb) { return swap_callback(g_pfnSubst, cb); }
HttpPostCallback HttpPostRegister(HttpPostCallback cb) { return swap_callback(g_pfnPost, cb); }
HttpUploadCallback HttpFileUploadRegister(HttpUploadCallback cb) { return swap_callback(g_pfnFileUpload, cb); }

int HttpSetRcvBufSize(int size) {
  // Only the low 16 bits are kept: 70000 becomes 4464, and 65536 becomes 0, the system's default.
  g_nSocketRcvBuf = size & 0xFFFF;
  return g_nSocketRcvBuf;
}

int HttpWebserverStart() {
  if (g_bWebserverRunning.load()) {
    mt_printf("Error: Webserver thread already running\r\n");
  } else {
    g_bKillWebserver = 0;
    // Set before the thread is created, because the thread clears it when it ends; setting it
    // afterwards could overwrite that.
    g_bWebserverRunning = 1;
    if (!g_pfnSubst || !g_pfnPost || !g_pfnFileUpload) std::abort();
    _UpgradeInit();
    char v[199];
    // A non-empty password value turns authentication on and an empty one turns it off. If the
    // parameter cannot be read, the earlier setting stays.
    if (ConfigGetParam(cfg::PWVAL, v, sizeof v) == 0) g_bAuthenticationOn = v[0] ? 1 : 0;
    HttpAuthReset();
    // The thread must be joinable because HttpWebserverShutdown waits for it with pthread_join.
    const ThreadSpec spec{.name = "_HttpThread", .stack = 131072, .priority = sched_get_priority_max(SCHED_OTHER),
                          .joinable = true};
    if (thread_start(&g_tidHttpThread, _HttpThread, nullptr, spec) != 0) {
      mt_printf("Http server thread could not start\r\n");
      g_bWebserverRunning = 0;
    }
  }
  gettimeofday(&xCurrTime, nullptr);
  // The result is 1 when the server was already running too, and 0 when the thread could not be
  // created.
  return g_bWebserverRunning.load();
}

void HttpWebReset() {
  // The state below is used by the server thread, so nothing is reset while it runs; shut the
  // server down first.
  if (g_bWebserverRunning.load()) return;
  g_pfnSubst = DefaultWebSubstCallback;
  g_pfnPost = DefaultWebPostCallback;
  g_pfnFileUpload = DefaultWebFileUploadCallback;
  g_bKillWebserver = 0;
  g_nSocketRcvBuf = 0;
  g_dwConnections = 0;
  xCurrTime = {};
  std::memset(HttpTempFileBuf, 0, sizeof HttpTempFileBuf);
  g_bAuthenticationOn = 0;
  HttpAuthReset();
  http_ports_reload();
  WebCallbacksReset();
  UpgradeReset();
  ContainerReset();
}

int HttpWebserverShutdown() {
  mt_printf("Shutting down web server thread\r\n");
  // Without a running thread there is no valid id to join, so a second shutdown does nothing. The
  // join also means the slots are closed when this returns.
  if (g_bWebserverRunning.load()) {
    g_bKillWebserver = 1;
    pthread_join(g_tidHttpThread, nullptr);
  }
  mt_printf("Webserver shutdown complete\r\n");
  return 0;
}

void _HttpCloseSocket(HttpSocket* s) {
  if (s->hssState == HTTPSOCKETSTATE_NOTINUSE) {
    mt_printf("Warning : closing a http socket (phsSkt=%lx) that is already closed ! \r\n",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s)));
    return;
  }
  if (s->pxMultipartInfo && s->pxMultipartInfo->pchUploadFileName && !s->pxMultipartInfo->bSkipFile) {
    // The file's last piece never came: the download it opened is dropped.
    g_dwUploadConnection = s->dwConnection;
    _UploadAbort();
  }
  if (s->iSocket > 0) {
    mt_printf("Http socket %d closed (phsSkt=%lx)\r\n", s->iSocket,
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s)));
    // Unread request bytes would turn the close into a reset that can
    // destroy the response still in flight.
    char drain[512];
    while (::recv(s->iSocket, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    set_nonblocking(s->iSocket, false);
    ::shutdown(s->iSocket, SHUT_RDWR);
    ::close(s->iSocket);
  }
  std::free(s->pucData);
  if (s->iFile > 0) ::close(s->iFile);
  // Has to come before the memset, which would erase the pointer to the multipart data. Afterwards
  // pointers into the slot's buffer are dead, so callers return right after closing.
  HttpFreeMultipart(s);
  std::memset(s, 0, sizeof *s);
  s->iSocket = -1;
  s->iFile = -1;
  s->hssState = HTTPSOCKETSTATE_NOTINUSE;
}

void _HttpRedirect(HttpSocket* s, const char* target) {
  // Only a page of our own: a form cannot send the browser elsewhere, and
  // the page is never run through substitution.
  const char* to = target && HttpIsLocalPage(target) ? target : "/";
  std::free(s->pucData);
  // Nothing is sent here. The slot is set up as a raw response, and the next writable pass sends
  // the header with iDataLength, followed by the page.
  s->hssState = HTTPSOCKETSTATE_SENDING;
  s->bRawDataSend = 1;
  s->bHeaderSent = 0;
  arm_expiry(s);
  s->iFileType = HTTP_FT_HTM;
  mt_printf("Http redirection to file %s on socket %d\r\n", to, s->iSocket);
  s->pucData = static_cast<uint8_t*>(std::malloc(kHttpRedirectBuf));
  s->iDataSize = kHttpRedirectBuf;
  int n = std::snprintf(reinterpret_cast<char*>(s->pucData), kHttpRedirectBuf,
                        "<html><head>\r\n<meta http-equiv=\"refresh\" content=\"0; URL=%s\">\r\n"
                        "<title></title></head><body></body></html>\r\n",
                        to);
  // A page that did not fit is dropped whole instead of being sent cut off.
  s->iDataLength = n > 0 && n < kHttpRedirectBuf ? n : 0;
}

int _HttpLoadFile(const char* name) {
  char path[256];
  std::snprintf(path, sizeof path, "%s/%s", kPageDir, name);
  // The buffer is shared, so each call destroys the text of the one before. Clearing all 2049
  // bytes leaves a NUL even behind a file of the full 2048 bytes.
  std::memset(HttpTempFileBuf, 0, sizeof HttpTempFileBuf);
  int fd = HttpNameIsConfined(name) ? bsp::open(path, O_RDONLY) : -1;
  int rc = 0;
  if (fd < 0) {
    std::printf("wad file open error = [%s]\r\n", path);
  } else {
    off_t size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    if (size > 2048) {
      std::printf("wad file size too big error = [%s]\r\n", path);
    } else if (::read(fd, HttpTempFileBuf, static_cast<size_t>(size)) != size) {
      std::printf("wad file read size error = [%s]\r\n", path);
    } else {
      std::printf("wad file read success = [%s]\r\n", path);
      rc = 1;
    }
    ::close(fd);
  }
  std::fflush(stdout);
  return rc;
}

// Counts from 1 and splits at blanks and question marks; line ends belong to a token. In "GET
// /a.htm HTTP/1.0" token 2 is "/a.htm" with length 6. The result points into data and has no NUL
// of its own, so the caller needs len.
char* _HttpGetToken(char* data, int n, int* len) {
  int count = 0;
  char* p = data;
  while (*p) {
    while (*p == ' ' || *p == '?') p++;
    if (!*p) break;
    char* start = p;
    while (*p && *p != ' ' && *p != '?') p++;
    // More of this run may still be on its way, so "GET /ind" has no second token yet.
    if (!*p) break;  // a run at the very end does not count
    if (++count == n) {
      *len = static_cast<int>(p - start);
      return start;
    }
  }
  *len = 0;
  return nullptr;
}

char* _HttpStrStrNoCase(const char* text, const char* pattern) {
  size_t pl = std::strlen(pattern);
  for (const char* t = text; *t; t++)
    if (strncasecmp(t, pattern, pl) == 0) return const_cast<char*>(t);
  // An empty pattern matches at the start, even in an empty text.
  return pl == 0 ? const_cast<char*>(text) : nullptr;
}

int HttpFileType(const char* name) {
  const char* dot = std::strrchr(name, '.');
  // The text behind the last dot decides, and only its first letters are compared: "html" counts
  // as HTM, while "jpeg" matches nothing and gives -1, which _HttpStartSendFile refuses.
  if (!dot) return -1;
  const char* e = dot + 1;
  if (strncasecmp(e, "HTM", 3) == 0) return HTTP_FT_HTM;
  if (strncasecmp(e, "GIF", 3) == 0) return HTTP_FT_GIF;
  if (strncasecmp(e, "JPG", 3) == 0) return HTTP_FT_JPG;
  if (strncasecmp(e, "PNG", 3) == 0) return HTTP_FT_PNG;
  if (strncasecmp(e, "CSS", 3) == 0) return HTTP_FT_CSS;
  if (strncasecmp(e, "JS", 2) == 0) return HTTP_FT_JS;
  return -1;
}

bool HttpNameIsConfined(const char* name) {
  if (!name[0] || name[0] == '/') return false;
  for (const char* p = name; *p; p++)
    if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
  // Walks the name part by part and refuses one that is exactly "..", so "a/../b.htm" fails while
  // "a..b.htm" passes. Links are not seen here; HttpOpenPage resolves those.
  for (const char* s = name; *s;) {
    const char* e = std::strchr(s, '/');
    size_t n = e ? static_cast<size_t>(e - s) : std::strlen(s);
    if (n == 2 && s[0] == '.' && s[1] == '.') return false;
    s += n;
    if (*s == '/') s++;
  }
  return true;
}

bool HttpIsLocalPage(const char* name) {
  if (std::strcmp(name, "/") == 0) return true;
  size_t n = std::strlen(name);
  if (n == 0 || n > 64) return false;
  int dots = 0;
  for (const char* p = name; *p; p++) {
    char c = *p;
    if (c == '.') {
      dots++;
      continue;
    }
    // Slash, colon, quotes and angle brackets are excluded, so the name cannot lead to another
    // host and can stand unescaped in the redirect page.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  }
  // "menu.htm" passes, whereas "a.b.htm" has two dots, ".htm" starts with one and "menu.css" is no
  // page.
  return dots == 1 && name[0] != '.' && HttpFileType(name) == HTTP_FT_HTM;
}

int HttpOpenPage(const char* name) {
  if (!HttpNameIsConfined(name)) return -1;
  char board[256];
  std::snprintf(board, sizeof board, "%s/%s", kPageDir, name);
  std::string dir = bsp::path(kPageDir), file = bsp::path(board);
  if (dir.empty() || file.empty()) return -1;
  char rdir[PATH_MAX], rfile[PATH_MAX];
  // realpath resolves links and fails for a file that does not exist, so a missing page ends here
  // with -1.
  if (!::realpath(dir.c_str(), rdir) || !::realpath(file.c_str(), rfile)) return -1;
  size_t dl = std::strlen(rdir);
  // The character behind the common prefix must be a slash, or a directory such as /home/http2
  // would pass as part of /home/http.
  if (std::strncmp(rfile, rdir, dl) != 0 || rfile[dl] != '/') {
    mt_printf("Error! Http path refused :%s\r\n", name);
    return -1;
  }
  int fd = bsp::open(board, O_RDONLY);
  struct stat st {};
  // A directory or device can be opened as well, but it is not a page, so only regular files are
  // returned. The caller owns the descriptor.
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}
