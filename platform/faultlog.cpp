// Fault log and symbol map.
#include "platform/faultlog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "board/bsp.h"

namespace {

// Reads, counts, trims and deletes a text log whose records start at header lines, and looks up
// addresses in a symbol map. Each query opens its file afresh and scans it line by line, so no
// position or count survives between calls. getfaultlog picks the work by its type; copies and PC
// reads first seek to a record and go on from that position. resizefaultlog is built on
// getfaultlog: it counts the records, sizes one buffer for the largest, writes the kept tail to a
// temporary file and renames that over the log.
constexpr char kHeader[] = "=== Fault Time : ";
constexpr char kPc[] = "PC is at ";
constexpr char kDumpStart[] = "SP-dump Start:";
constexpr char kDumpEnd[] = "SP-dump End:";

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool starts(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }
// The dump markers may follow one carriage return.
bool starts_cr(const std::string& s, const char* p) {
  return starts(s, p) || (!s.empty() && s[0] == '\r' && s.compare(1, std::strlen(p), p) == 0);
}
bool is_header(const std::string& s) { return starts(s, kHeader); }

// One line, newline included; false at the end of the file.
bool read_line(FILE* f, std::string* line) {
  line->clear();
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line->empty();
}

// Leaves the stream at the first byte of header n.
bool seek_record(FILE* f, int n) {
  std::string line;
  int seen = 0;
  for (;;) {
    long at = std::ftell(f);
    if (!read_line(f, &line)) return false;
    // seen is compared before it is incremented, so n = 0 stops at the first header. The position
    // was taken before the line was read, so the header is the next line read after the seek.
    if (is_header(line) && seen++ == n) return std::fseek(f, at, SEEK_SET) == 0;
  }
}

int count_records(FILE* f, size_t* largest) {
  std::string line;
  int count = 0;
  size_t cur = 0, max = 0;
  while (read_line(f, &line)) {
    if (is_header(line)) {
      count++;
      cur = 0;
    }
    // Text before the first header belongs to no record. The maximum is updated after each line
    // because no header follows the last record to close it.
    if (count) {
      cur += line.size();
      if (cur > max) max = cur;
    }
  }
  if (largest) *largest = max;
  return count;
}

int copy_records(FILE* f, int n, char* buffer, bool dump, size_t size) {
  std::string line;
  size_t used = 0;
  int done = 0;
  bool started = false, in_dump = false;
  buffer[0] = '\0';
  for (;;) {
    long at = std::ftell(f);
    if (!read_line(f, &line)) break;
    if (is_header(line)) {
      // The first header only starts the copy; each later one closes a record. With n = 1 the
      // second header ends it.
      if (started && ++done == n) {
        std::fseek(f, at, SEEK_SET);
        break;
      }
      started = true;
    }
    if (!started) continue;
    if (!dump) {
      if (in_dump) {
        if (starts_cr(line, kDumpEnd)) in_dump = false;
        continue;
      }
      if (starts_cr(line, kDumpStart)) {
        in_dump = !starts_cr(line, kDumpEnd);
        continue;
      }
    }
    // used stays at or below size - 1, so the subtraction cannot wrap. With size 8 a first line of
    // 7 bytes fits beside the NUL, and one of 8 ends the copy; lines are never split.
    if (line.size() + 1 > size - used) break;
    std::memcpy(buffer + used, line.data(), line.size());
    used += line.size();
    buffer[used] = '\0';
  }
  return used ? static_cast<int>(used) : -4;
}

int record_pc(FILE* f, char* buffer) {
  std::string line, pc;
  bool first = true, found = false;
  while (read_line(f, &line)) {
    if (is_header(line) && !first) break;
    // The header at the starting position belongs to this record; only a later one ends the
    // search.
    first = false;
    if (starts(line, kPc)) {
      // At most 8 characters are kept, so the caller's buffer needs 9 bytes with the NUL. A later
      // PC line in the same record replaces an earlier one.
      pc = line.substr(std::strlen(kPc), 8);
      while (!pc.empty() && (pc.back() == '\n' || pc.back() == '\r')) pc.pop_back();
      found = true;
    }
  }
  if (!found) return -4;
  std::memcpy(buffer, pc.c_str(), pc.size() + 1);
  return 8;
}

}  // namespace

int getfaultlog(int type, int n, char* buffer, int dump, size_t size) {
  File f(bsp::fopen(kFaultLogPath, "r"));
  if (!f) return -1;
  switch (type) {
    case FAULTLOG_COUNT:
      return count_records(f.get(), nullptr);
    case FAULTLOG_MAXSIZE: {
      size_t largest = 0;
      int count = count_records(f.get(), &largest);
      return count ? static_cast<int>(largest + 80) : 0;
    }
    case FAULTLOG_DELETE:
      f.reset();
      bsp::unlink(kFaultLogPath);
      return -1;
    case FAULTLOG_PC:
      if (n < 0) return -2;
      if (!buffer) return -4;
      if (!seek_record(f.get(), n)) return -3;
      return record_pc(f.get(), buffer);
    default:
      break;
  }
  // The named negative types have returned by now, so a type still below 0 is unknown.
  if (type < 0 || n <= 0 || !buffer || size == 0) return -2;
  if (!seek_record(f.get(), type)) return -3;
  return copy_records(f.get(), n, buffer, dump != 0, size);
}

int resizefaultlog(int n) {
  if (n <= 0) return -1;
  int count = getfaultlog(FAULTLOG_COUNT, 0, nullptr, 0);
  if (count <= 0) return -2;
  if (count <= n) return count;
  File out(bsp::fopen(kFaultLogTmpPath, "w"));
  if (!out) return -3;
  int size = getfaultlog(FAULTLOG_MAXSIZE, 0, nullptr, 0);
  std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 1));
  // With 25 records and n = 20 this copies records 5 to 24. The log itself is untouched until the
  // rename.
  for (int i = count - n; i < count; i++) {
    int got = getfaultlog(i, 1, buf.data(), 1, buf.size());
    if (got > 0 && std::fwrite(buf.data(), 1, static_cast<size_t>(got), out.get()) != static_cast<size_t>(got))
      return -3;
  }
  // release() keeps FileCloser from closing the stream a second time. The result matters because
  // buffered bytes may fail to reach the file only now, and the log must not be replaced by a
  // short copy.
  if (std::fclose(out.release()) != 0) return -3;
  return bsp::rename(kFaultLogTmpPath, kFaultLogPath) == 0 ? 0 : -3;
}

namespace {
bool parse_hex(const std::string& s, uint32_t* v) {
  unsigned x = 0;
  // Reading stops at the first character that is no hexadecimal digit, so a whole map line can be
  // passed: "00008100 T main" gives 0x8100.
  if (std::sscanf(s.c_str(), "%08x", &x) != 1) return false;
  *v = x;
  return true;
}
void chomp(std::string* s) {
  while (!s->empty() && (s->back() == '\n' || s->back() == '\r')) s->pop_back();
}
}  // namespace

int getsymbol(const char* address, char* out, size_t size) {
  File f(bsp::fopen(kSymbolMapPath, "r"));
  if (!f) return -1;
  uint32_t want = 0;
  if (!address || !out || size == 0 || !parse_hex(address, &want)) return -4;
  // The "_end" line: the last line of three characters or more.
  std::string line, last;
  while (read_line(f.get(), &line)) {
    chomp(&line);
    if (line.size() >= 3) last = line;
  }
  uint32_t end = 0;
  // In "0000a000 A _end" the type letter is at index 9 and the name at 11. The length test comes
  // first to keep both accesses in range.
  if (last.size() <= 14 || last[9] != 'A' || last.compare(11, 4, "_end") != 0 || !parse_hex(last, &end))
    return -2;
  if (want > end) return -3;
  std::rewind(f.get());
  std::string prev;
  uint32_t prev_addr = 0;
  bool have_prev = false;
  // Points into line or prev, so the loop must stop before either is overwritten.
  const std::string* hit = nullptr;
  while (read_line(f.get(), &line)) {
    chomp(&line);
    uint32_t a = 0;
    if (!parse_hex(line, &a)) continue;
    if (a == want) {
      hit = &line;
    } else if (have_prev && prev_addr < want && a > want) {
      // An address between two entries belongs to the lower one: 0x81ff between 0x8100 and 0x8400
      // gives the line of 0x8100.
      hit = &prev;
    }
    if (hit) break;
    prev = line;
    prev_addr = a;
    have_prev = true;
  }
  if (!hit) return -4;
  size_t n = hit->size() < size - 1 ? hit->size() : size - 1;
  std::memcpy(out, hit->data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}

int getprocfs(char** buffer, size_t size, const char* path) {
  if (!buffer) return 0;
  File f(bsp::fopen(path, "r"));
  if (!f) return -errno;
  if (!*buffer) {
    struct stat st{};
    // Files under /proc often report length 0; the added 1024 bytes are then all the room there
    // is. The size passed in is ignored here.
    size = (bsp::stat(path, &st) == 0 ? static_cast<size_t>(st.st_size) : 0) + 1024;
    *buffer = static_cast<char*>(std::malloc(size));
    if (!*buffer) return 0;
  }
  size_t n = std::fread(*buffer, 1, size, f.get());
  return static_cast<int>(n);
}

int f_vfscanf(FILE* f, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = std::vfscanf(f, format, ap);
  va_end(ap);
  return r;
}
