// The log page: the template log.htm filled with the fault-record count and
// the option marks (by our own placeholder walk: the template is a page,
// not a printf format), then the fault log, escaped, as records or as the
// raw file, in the temporary file /home/http/logview.tmp that the server
// sends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "board/bsp.h"
#include "platform/faultlog.h"
#include "web/http.h"
#include "web/merge_file.h"
#include "web/web_callbacks.h"

namespace {

constexpr char kTmpPath[] = "/home/http/logview.tmp";
constexpr char kTemplate[] = "log.htm";
constexpr char kPageEnd[] = "</FORM></FONT></BODY></HTML>";
constexpr char kStars[] = "************************************************************<BR>";
// A dump flushes once its text reaches 1788 bytes. The check comes before a line is added, so the
// text can grow past this mark by one escaped line; the std::string takes the excess.
constexpr size_t kFlushAt = 2048 - 260;

// Bit flags, so options can be combined: stack and last together are 3. The stack bit is passed on
// to getfaultlog as it is.
enum : uint8_t { OPT_STACK = 1, OPT_LAST = 2, OPT_FILEDUMP = 4 };

// A short write continues with the remainder. On an error or a zero result the rest is dropped
// without a report, so callers cannot tell a cut page from a full one.
void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Log text may hold markup, which the browser must show and not run. Newlines pass unchanged; the
// callers add the <BR> themselves.
void append_escaped(std::string& out, const char* p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    switch (p[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += p[i]; break;
    }
  }
}

// The temporary file made anew; its descriptor or -1.
int open_tmp(HttpSocket* slot) {
  struct stat st {};
  if (bsp::stat(kTmpPath, &st) == 0) {
    if (slot->iFile > 0) {
      std::printf("close file[%d]\r\n", slot->iFile);
      ::close(slot->iFile);
      // Marked as closed at once, so that later code does not close a number that may by then
      // belong to another file.
      slot->iFile = -1;
    }
    std::printf("remove file[%d]\r\n", slot->iFile);
    // Unlinking makes the next open create a new file. A descriptor still open on the old one
    // keeps its content, where truncating in place would cut it.
    bsp::unlink(kTmpPath);
  }
  // Opened for reading as well, because the same descriptor goes into the slot and is read back
  // from there.
  int fd = MergeFileOpen(kTmpPath, O_RDWR | O_CREAT | O_TRUNC);
  std::fflush(stdout);
  return fd;
}

// getfaultlog gives a negative result when there is no log, for instance after a delete; the page
// shows that as 0.
int fault_count() {
  int n = getfaultlog(FAULTLOG_COUNT, 0, nullptr, 0);
  return n < 0 ? 0 : n;
}

}  // namespace

// Fills the first %d and then up to three %s in order; %% becomes one percent sign. With count 3,
// "[%d|%n]" gives "[3|%n]", since other letters stay text. A %s ahead of the %d stays text too.
// Output beyond outsize - 1 characters is cut; outsize must be at least 1 for the closing NUL.
// Returns the length written.
int HttpFormatLogTemplate(const char* tmpl, int count, const char* m1, const char* m2, const char* m3, char* out,
                          int outsize) {
  const char* marks[3] = {m1, m2, m3};
  int next = 0;  // 0: the count; 1-3: the marks; 4: all placed
  int n = 0;
  auto emit = [&](const char* s, size_t len) {
    for (size_t i = 0; i < len && n < outsize - 1; i++) out[n++] = s[i];
  };
  for (const char* p = tmpl; *p; p++) {
    if (*p != '%') {
      emit(p, 1);
      continue;
    }
    if (p[1] == '%') {
      emit("%", 1);
      p++;
    } else if (p[1] == 'd' && next == 0) {
      char num[16];
      int len = std::snprintf(num, sizeof num, "%d", count);
      emit(num, static_cast<size_t>(len));
      next = 1;
      p++;
    } else if (p[1] == 's' && next >= 1 && next <= 3) {
      emit(marks[next - 1], std::strlen(marks[next - 1]));
      next++;
      p++;
    } else {
      emit(p, 1);  // any other '%' is text
    }
  }
  out[n] = '\0';
  return n;
}

// Builds the page frame with the record count and no log text, unlike LogView. The template is
// loaded first, so a failed load leaves the slot's file alone.
void HttpBuildLogPage(HttpSocket* slot) {
  if (!_HttpLoadFile(kTemplate)) {
    std::printf("_HttpStartSendFile : log html file Read fail \r\n");
    std::fflush(stdout);
    return;
  }
  int count = fault_count();
  int fd = open_tmp(slot);
  if (fd < 0) return;
  char page[2048];
  int n = HttpFormatLogTemplate(HttpTempFileBuf, count, "", "", "", page, sizeof page);
  write_all(fd, page, static_cast<size_t>(n));
  write_all(fd, kPageEnd, sizeof kPageEnd - 1);
  slot->iFile = fd;
  slot->bRawDataSend = 0;
  slot->bHeaderSent = 0;
}

int LogView(HttpSocket* slot, PostVarList* form) {
  uint8_t options = 0;
  const char* mark[3] = {"", "", ""};  // FILEDUMP_OPT, LAST_OPT, STACK_OPT
  // Starts at 1 because the first pair is the LOGVIEW field itself. Options count by their name
  // being there; their value is not looked at.
  for (int i = 1; i < form->iCount; i++) {
    const char* n = form->pairs[i].pchName;
    if (!std::strcmp(n, "FILEDUMP_OPT")) {
      options |= OPT_FILEDUMP;
      mark[0] = "checked";
    } else if (!std::strcmp(n, "LAST_OPT")) {
      options |= OPT_LAST;
      mark[1] = "checked";
    } else if (!std::strcmp(n, "STACK_OPT")) {
      options |= OPT_STACK;
      mark[2] = "checked";
    } else if (!std::strcmp(n, "LOG_CLEAR")) {
      getfaultlog(FAULTLOG_DELETE, 0, nullptr, 0);
    }
  }
  // Counted after the loop, so a LOG_CLEAR in the same form is already reflected.
  int count = fault_count();
  int fd = open_tmp(slot);
  if (fd >= 0) {
    // The slot takes the descriptor straight away, so the early returns below do not lose it.
    slot->iFile = fd;
    std::printf("merge file open[%d]\r\n", fd);
    std::fflush(stdout);
  }
  if (!_HttpLoadFile(kTemplate)) {
    std::snprintf(form->achRedirect, sizeof form->achRedirect, "%s", kTemplate);
    std::printf("reset log html file Read fail \r\n");
    std::fflush(stdout);
    return 0;
  }
  if (fd < 0) return 0;
  // The template is ours: its tokens (the form token among them) are filled
  // here, since the server sends this file as it stands.
  char* buf = static_cast<char*>(std::calloc(2048 + kHttpExpansion + 1, 1));
  if (!buf) return 0;
  int n = HttpFormatLogTemplate(HttpTempFileBuf, count, mark[0], mark[1], mark[2], buf, 2048);
  int used = 0;
  // n is at most 2047 here, so the size passed stays within the allocation. The tokens are filled
  // before the log is added, which keeps a token-like text in the log from being replaced.
  n = _HttpSubstVariables(slot, buf, n, n + kHttpExpansion + 1, &used);
  write_all(fd, buf, static_cast<size_t>(n));
  Http_Reset_Log(buf, options, fd);
  write_all(fd, kPageEnd, sizeof kPageEnd - 1);
  std::free(buf);
  // The received data is released only on success; both length fields go to 0 with it so that the
  // slot stays consistent.
  std::free(slot->pucData);
  slot->pucData = nullptr;
  slot->iDataLength = slot->iDataSize = 0;
  return HTTP_POST_FILE;
}

void Http_Reset_Log(char* buffer, uint8_t options, int fd) {
  std::printf("Http_Reset_Log = [fd=%d, opt=%x]\r\n", fd, options);
  std::fflush(stdout);
  // The caller's buffer must hold at least 2048 bytes, and its page must already be written out,
  // because it is wiped here.
  std::memset(buffer, 0, 2048);
  std::string text;
  // The raw dump wins over the record options and returns before they are looked at.
  if (options & OPT_FILEDUMP) {
    FILE* f = bsp::fopen(kFaultLogPath, "r");
    if (!f) {
      write_all(fd, "No S/W fault log<BR>", 20);
      return;
    }
    char line[256];
    // A line longer than 255 characters arrives in pieces, and each piece gets its own <BR>.
    while (std::fgets(line, sizeof line, f)) {
      if (text.size() >= kFlushAt) {
        write_all(fd, text.data(), text.size());
        text.clear();
      }
      append_escaped(text, line, std::strlen(line));
      text += "<BR>";
    }
    std::fclose(f);
    write_all(fd, text.data(), text.size());
    return;
  }
  int n = fault_count();
  int size = getfaultlog(FAULTLOG_MAXSIZE, 0, nullptr, 0);
  if (size <= 0) n = 0;
  // Leaving here on 0 also keeps n - 1 below from becoming a negative record index.
  if (n == 0) return;
  // With 3 records and the last-record option, first is 2 and one record is written, headed
  // index(3).
  int first = (options & OPT_LAST) ? n - 1 : 0;
  std::printf("Http_Reset_Log : size[%d]\r\n", size);
  std::fflush(stdout);
  std::string rec(static_cast<size_t>(size) + 1, '\0');
  for (int i = first; i < n; i++) {
    int got = getfaultlog(i, 1, rec.data(), options & OPT_STACK, rec.size());
    text.clear();
    char head[32];
    std::snprintf(head, sizeof head, "index(%d)<BR>", i + 1);
    text += head;
    text += kStars;
    // Cuts the record after each newline, which stays in the text before the <BR>. The search is
    // bounded by got and does not rely on a closing NUL; a last piece without a newline runs to
    // got.
    for (int p = 0; got > 0 && p < got;) {
      const char* nl = static_cast<const char*>(std::memchr(rec.data() + p, '\n', static_cast<size_t>(got - p)));
      int end = nl ? static_cast<int>(nl - rec.data()) + 1 : got;
      append_escaped(text, rec.data() + p, static_cast<size_t>(end - p));
      text += "<BR>";
      p = end;
      if (p < got && rec[static_cast<size_t>(p)] == '\r') p++;  // a CR right after the newline
    }
    write_all(fd, text.data(), text.size());
  }
}
