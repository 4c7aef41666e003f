// Parameter store: two alternating 8192-byte images, a RAM copy of the
// loaded one, one recursive mutex around every operation.
//
// Image: CRC-16 (bytes 2..8191, little-endian) at 0, generation at 2, then
// records {name length, value length, 0, 0, name NUL, value NUL} back to
// back, ended by a header whose name-length byte is 0, then 0xFF.
#include "platform/config.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <new>
#include <thread>
#include <unistd.h>

#include "base/bytes.h"
#include "board/bsp.h"
#include "platform/fd.h"
#include "platform/log.h"

namespace {

constexpr std::array<uint16_t, 256> make_crc_table() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; i++) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int b = 0; b < 8; b++) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : static_cast<uint16_t>(c >> 1);
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint16_t, 256> awEccCrc16Table = make_crc_table();

constexpr size_t kImage = kConfigImageSize;
constexpr size_t kHeader = 4;  // CRC and generation

using Image = std::array<uint8_t, kImage>;

// Recursive and fair: threads take the store in the order they asked, so a
// thread committing in a loop cannot starve a reader.
class FairRecursiveMutex {
 public:
  void lock() {
    std::unique_lock<std::mutex> l(m_);
    std::thread::id me = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == me) {
      depth_++;
      return;
    }
    uint64_t ticket = next_++;
    cv_->wait(l, [&] { return serving_ == ticket; });
    owner_ = me;
    depth_ = 1;
  }
  void unlock() {
    std::lock_guard<std::mutex> l(m_);
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
    serving_++;
    cv_->notify_all();
  }
  // Around a fork (config_testing::hold_across_fork): the forking thread
  // holds the lock and its inner mutex, so the child starts with neither
  // taken by a thread it lacks; the tickets of threads that were waiting
  // are gone with them.
  void fork_prepare() {
    lock();
    m_.lock();
  }
  void fork_parent() {
    m_.unlock();
    unlock();
  }
  void fork_child() {
    // The condition still counts the waiters the child lacks, and waking
    // them would wait for them: the child takes a new one (the old is left).
    (void)cv_.release();
    cv_ = std::make_unique<std::condition_variable>();
    next_ = serving_ + 1;  // the forking thread's ticket is the last one
    if (--depth_ == 0) {
      owner_ = std::thread::id();
      serving_++;
    }
    m_.unlock();
  }

 private:
  std::mutex m_;
  std::unique_ptr<std::condition_variable> cv_ = std::make_unique<std::condition_variable>();
  uint64_t next_ = 0, serving_ = 0;
  std::thread::id owner_;
  int depth_ = 0;
};

// The lock and the RAM copy are never destroyed: detached threads (a
// download, the console) may still read the store while the process exits
// and static destructors run.
FairRecursiveMutex& g_mtxConfig = *new FairRecursiveMutex;
using Lock = std::lock_guard<FairRecursiveMutex>;
std::unique_ptr<uint8_t[]>& g_pcfConfig = *new std::unique_ptr<uint8_t[]>;  // RAM copy: first g_wConfigBufferLength bytes of the loaded image
uint32_t g_wConfigBufferLength = 0;
uint32_t g_bChanged = 0;
int32_t g_iWhichFpLoaded = 0;
Image g_scratch;  // an image being checked, repaired or written (under the mutex)

// Test hooks.
long g_cutBudget = -1;
void (*g_onCut)() = nullptr;
int g_failAllocs = 0;
std::atomic<unsigned long> g_imageWrites{0};

const char* file_path(int which) { return which == 2 ? kConfigPath2 : kConfigPath1; }

std::unique_ptr<uint8_t[]> alloc(size_t n) {
  if (g_failAllocs > 0) {
    g_failAllocs--;
    return nullptr;
  }
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]);
}

// Writes n bytes at off; false (errno set) when the file took fewer.
bool write_at(int fd, const uint8_t* p, size_t n, off_t off) {
  while (n > 0) {
    size_t ask = n;
    bool cut = false;
    if (g_cutBudget >= 0 && static_cast<long>(ask) > g_cutBudget) {
      ask = static_cast<size_t>(g_cutBudget);
      cut = true;
    }
    ssize_t w = ask ? ::pwrite(fd, p, ask, off) : 0;
    if (w < 0 && errno == EINTR) continue;
    if (w > 0) {
      if (g_cutBudget >= 0) g_cutBudget -= w;
      p += w;
      n -= static_cast<size_t>(w);
      off += w;
    }
    if (cut && g_cutBudget == 0) {
      if (g_onCut) g_onCut();
      errno = ENOSPC;
      return false;
    }
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

// Writes a whole image so that a write cut at any byte leaves a file that
// never passes the check: the header is first made invalid (generation
// 0xFFFF), then the records go in, and the real header comes last.
// Returns 0 or the negated error number.
int write_image(int fd, const Image& img) {
  static constexpr uint8_t kInvalid[kHeader] = {0xFF, 0xFF, 0xFF, 0xFF};
  g_imageWrites.fetch_add(1, std::memory_order_relaxed);
  if (!write_at(fd, kInvalid, kHeader, 0) || ::fdatasync(fd) != 0 ||
      !write_at(fd, img.data() + kHeader, kImage - kHeader, kHeader) || ::fdatasync(fd) != 0 ||
      !write_at(fd, img.data(), kHeader, 0) || ::fdatasync(fd) != 0)
    return -errno;
  return 0;
}

void seal_image(Image& img, uint16_t generation) {
  bytes::Writer(img.data() + 2, 2).le16(generation);
  bytes::Writer(img.data(), 2).le16(EccCrc16(0, img.data() + 2, kImage - 2));
}

// Offset of the list's end header within the first len bytes, or -1 when
// the list runs past them.
long list_end(const uint8_t* buf, size_t len) {
  size_t p = kHeader;
  while (p + 4 <= len) {
    if (buf[p] == 0) return static_cast<long>(p);
    p += 4 + buf[p] + buf[p + 1];
  }
  return -1;
}

// Offset of the record of name, or -1.
long find_record(const char* name) {
  if (!name) return -1;
  size_t n = std::strlen(name) + 1;
  const uint8_t* buf = g_pcfConfig.get();
  size_t p = kHeader;
  while (p + 4 <= g_wConfigBufferLength && buf[p] != 0) {
    size_t next = p + 4 + buf[p] + buf[p + 1];
    if (buf[p] == n && next <= g_wConfigBufferLength && std::memcmp(buf + p + 4, name, n) == 0)
      return static_cast<long>(p);
    p = next;
  }
  return -1;
}

size_t record_size(long at) { return 4u + g_pcfConfig[at] + g_pcfConfig[at + 1]; }

// Copies a stored text and its NUL when it takes fewer than size bytes.
int copy_text(const uint8_t* text, size_t len, char* buffer, size_t size) {
  if (len >= size || !buffer) return CONFIG_BUF_SMALL;
  std::memcpy(buffer, text, len);
  buffer[len ? len - 1 : 0] = '\0';
  return CONFIG_OK;
}

struct Check {
  bool good = false;
  uint16_t generation = 0;
};

// Reads a store file into the scratch image and checks it.
Check check_file(int which, int fd) {
  Check c;
  g_scratch.fill(0xFF);
  size_t got = 0;
  while (got < kImage) {
    ssize_t r = ::pread(fd, g_scratch.data() + got, kImage - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  bytes::Reader rd(g_scratch.data(), kImage);
  uint16_t stored = rd.le16();
  c.generation = rd.le16();
  if (got != kImage || stored != EccCrc16(0, g_scratch.data() + 2, kImage - 2)) {
    log_printf("file %d fail!\n\r", which);
    return c;
  }
  // A list that does not end inside the image is damage the CRC missed.
  c.good = c.generation >= kConfigGenFirst && c.generation <= kConfigGenLast &&
           list_end(g_scratch.data(), kImage) >= 0;
  return c;
}

int open_store(int which, int flags) { return bsp::open(file_path(which), flags | O_NOFOLLOW); }

// Opens a store file for writing, creating it (owner only) when missing.
int open_for_write(int which, int extra) {
  int fd = open_store(which, O_WRONLY | extra);
  if (fd < 0 && errno == ENOENT) fd = bsp::open(file_path(which), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  return fd;
}

// Makes sure the file exists: a file of another length (or a link in its
// place) is removed, a missing one created holding a marker text, which is
// not a good image, so the next load repairs or clears it.
int _ConfigCreateFile(int which, off_t size) {
  const char* path = file_path(which);
  {
    UniqueFd f(open_store(which, O_RDONLY));
    if (f.ok() && ::lseek(f.get(), 0, SEEK_END) == size) return 0;
    if (f.ok() || errno == ELOOP) {
      f.reset();
      log_printf("_ConfigCreateFile: remove file\n\r");
      bsp::unlink(path);
    }
  }
  log_printf("_ConfigCreateFile: create=%s\n\r", path);
  {
    UniqueFd f(bsp::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    static constexpr char kMarker[] = "new_config\n";
    if (f.ok()) write_at(f.get(), reinterpret_cast<const uint8_t*>(kMarker), sizeof kMarker - 1, 0);
  }
  UniqueFd f(open_store(which, O_RDONLY));
  return f.ok() ? 0 : 1;
}

int clear_all(bool allow_clear_again);

// Loads the newer good file into a fresh RAM copy and repairs its twin.
// When neither is good both are cleared (allow_clear) and loaded again.
int _ConfigLoadFile(bool allow_clear) {
  g_pcfConfig.reset();
  g_wConfigBufferLength = 0;
  g_bChanged = 0;
  UniqueFd fds[3];
  for (int which = 1; which <= 2; which++) {
    fds[which].reset(open_store(which, O_RDONLY));
    if (!fds[which].ok() && _ConfigCreateFile(which, static_cast<off_t>(kImage)) == 0)
      fds[which].reset(open_store(which, O_RDONLY));
  }
  if (!fds[1].ok() || !fds[2].ok()) {
    std::printf("!! Unable to open config files\n");
    return CONFIG_ERR_NOSTORE;
  }
  Check c1 = check_file(1, fds[1].get());
  Check c2 = check_file(2, fds[2].get());
  if (!c1.good && !c2.good) {
    fds[1].reset();
    fds[2].reset();
    return allow_clear ? clear_all(false) : CONFIG_ERR_NOSTORE;
  }
  int pick;
  if (c1.good && c2.good) {
    uint32_t g1 = c1.generation, g2 = c2.generation;
    if (g1 == kConfigGenLast && g2 == kConfigGenFirst) g1 = 0;
    if (g1 == kConfigGenFirst && g2 == kConfigGenLast) g1 = kConfigGenLast + 1;
    pick = g2 > g1 ? 2 : 1;
  } else {
    pick = c1.good ? 1 : 2;
  }
  if (pick == 1) check_file(1, fds[1].get());  // the scratch holds file 2
  long end = list_end(g_scratch.data(), kImage);
  size_t len = (static_cast<size_t>(end) + 4 + kConfigBlock - 1) / kConfigBlock * kConfigBlock;
  auto ram = alloc(len);
  if (!ram) return CONFIG_ERR_NOMEM;
  std::memcpy(ram.get(), g_scratch.data(), len);
  g_pcfConfig = std::move(ram);
  g_wConfigBufferLength = static_cast<uint32_t>(len);
  g_iWhichFpLoaded = pick;
  g_bChanged = 0;
  if (!(c1.good && c2.good)) {
    int bad = 3 - pick;
    UniqueFd out(open_store(bad, O_WRONLY));
    if (!out.ok()) {
      log_printf("recovery file open error!\n\r");
    } else {
      log_printf("recovery config%d(fd=%d) from config%d(fd=%d)\n\r", bad, out.get(), pick, fds[pick].get());
      int rc = write_image(out.get(), g_scratch);
      log_printf("recovery size=%d<-%d\n\r", rc == 0 ? static_cast<int>(kImage) : rc, static_cast<int>(kImage));
    }
  }
  return CONFIG_OK;
}

int ensure_loaded() {
  if (g_pcfConfig) return CONFIG_OK;
  int rc = _ConfigLoadFile(true);
  if (rc == CONFIG_OK && !g_pcfConfig) rc = CONFIG_ERR_NOSTORE;
  return rc;
}

int clear_all(bool allow_clear_again) {
  log_printf("**ConfigClearAll**\n");
  g_scratch.fill(0xFF);
  g_scratch[4] = 0;
  g_scratch[5] = 0;
  seal_image(g_scratch, kConfigGenFirst);
  int rc = CONFIG_OK;
  for (int which = 1; which <= 2; which++) {
    UniqueFd f(open_for_write(which, O_TRUNC));
    if (!f.ok() || write_image(f.get(), g_scratch) != 0) rc = CONFIG_ERR_WRITE;
  }
  int lrc = _ConfigLoadFile(allow_clear_again);
  return rc != CONFIG_OK ? rc : lrc;
}

// Grows the RAM copy to len bytes, the new bytes 0xFF.
bool grow(size_t len) {
  if (len <= g_wConfigBufferLength) return true;
  auto ram = alloc(len);
  if (!ram) return false;
  std::memcpy(ram.get(), g_pcfConfig.get(), g_wConfigBufferLength);
  std::memset(ram.get() + g_wConfigBufferLength, 0xFF, len - g_wConfigBufferLength);
  g_pcfConfig = std::move(ram);
  g_wConfigBufferLength = static_cast<uint32_t>(len);
  return true;
}

// Makes the RAM copy long enough for a record of n + v characters and the
// end header behind it, the list ending at `end`: grown to the needed space
// rounded down to 256 plus 256, never past the image.
int make_room(size_t end, size_t n, size_t v) {
  size_t needed = end + n + v + 10;
  if (needed < g_wConfigBufferLength) return CONFIG_OK;
  size_t len = needed / kConfigBlock * kConfigBlock + kConfigBlock;
  if (len > kImage) return CONFIG_FULL;
  return grow(len) ? CONFIG_OK : CONFIG_ERR_NOMEM;
}

void _ConfigDeleteParam(long at) {
  size_t rs = record_size(at);
  uint8_t* buf = g_pcfConfig.get();
  std::memmove(buf + at, buf + at + rs, g_wConfigBufferLength - at - rs);
  std::memset(buf + g_wConfigBufferLength - rs, 0xFF, rs);
  g_bChanged = 1;
}

}  // namespace

uint16_t EccCrc16(uint16_t start, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint16_t crc = start;
  for (size_t i = 0; i < length; i++) crc = static_cast<uint16_t>((crc >> 8) ^ awEccCrc16Table[(crc ^ p[i]) & 0xFF]);
  return crc;
}

int ConfigParamInit() {
  Lock lock(g_mtxConfig);
  if (_ConfigCreateFile(1, static_cast<off_t>(kImage)) != 0) log_printf("ConfigParamInit: ST1, open(1) fail!\n\r");
  if (_ConfigCreateFile(2, static_cast<off_t>(kImage)) != 0) log_printf("ConfigParamInit: ST1, open(2) fail!\n\r");
  int rc = _ConfigLoadFile(true);
  if (!g_pcfConfig) log_printf("!! Init, Unable to open config files");
  return rc;
}

int ConfigGetParam(const char* name, char* buffer, size_t size) {
  Lock lock(g_mtxConfig);
  if (int rc = ensure_loaded(); rc != CONFIG_OK) return rc;
  long at = find_record(name);
  if (at < 0) return CONFIG_NOT_FOUND;
  size_t nl = g_pcfConfig[at], vl = g_pcfConfig[at + 1];
  return copy_text(g_pcfConfig.get() + at + 4 + nl, vl, buffer, size);
}

int _ConfigAddParam(const char* name, const char* value) {
  size_t n = name ? strnlen(name, kConfigMaxText + 1) : 0;
  size_t v = value ? strnlen(value, kConfigMaxText + 1) : 0;
  if (n == 0 || v == 0 || n > kConfigMaxText || v > kConfigMaxText) return CONFIG_TOO_LONG;
  Lock lock(g_mtxConfig);
  if (int rc = ensure_loaded(); rc != CONFIG_OK) return rc;
  size_t end = static_cast<size_t>(list_end(g_pcfConfig.get(), g_wConfigBufferLength));
  if (int rc = make_room(end, n, v); rc != CONFIG_OK) return rc;
  uint8_t* r = g_pcfConfig.get() + end;
  std::memset(r, 0, n + v + 10);
  r[0] = static_cast<uint8_t>(n + 1);
  r[1] = static_cast<uint8_t>(v + 1);
  std::memcpy(r + 4, name, n);
  std::memcpy(r + 4 + n + 1, value, v);
  g_bChanged = 1;
  return CONFIG_OK;
}

int ConfigSetParam(const char* name, const char* value) {
  size_t n = name ? strnlen(name, kConfigMaxText + 1) : 0;
  size_t v = value ? strnlen(value, kConfigMaxText + 1) : 0;
  if (n == 0 || n > kConfigMaxText || v > kConfigMaxText) return CONFIG_TOO_LONG;
  Lock lock(g_mtxConfig);
  if (int rc = ensure_loaded(); rc != CONFIG_OK) return rc;
  long at = find_record(name);
  if (at >= 0 && value && g_pcfConfig[at + 1] == v + 1 &&
      std::memcmp(g_pcfConfig.get() + at + 4 + n + 1, value, v + 1) == 0)
    return CONFIG_OK;
  if (v == 0) {
    if (at >= 0) _ConfigDeleteParam(at);
    return CONFIG_OK;
  }
  if (at >= 0) {
    // Room is made before the old record goes, so a full store keeps it.
    size_t end = static_cast<size_t>(list_end(g_pcfConfig.get(), g_wConfigBufferLength)) - record_size(at);
    if (int rc = make_room(end, n, v); rc != CONFIG_OK) return rc;
    _ConfigDeleteParam(at);
  }
  return _ConfigAddParam(name, value);
}

int ConfigCommit() {
  Lock lock(g_mtxConfig);
  if (!g_bChanged) return CONFIG_OK;
  if (!g_pcfConfig) return CONFIG_ERR_NOSTORE;
  int target = g_iWhichFpLoaded == 1 ? 2 : 1;
  uint16_t generation = bytes::Reader(g_pcfConfig.get() + 2, 2).le16();
  generation = generation >= kConfigGenLast ? kConfigGenFirst : static_cast<uint16_t>(generation + 1);
  g_scratch.fill(0xFF);
  std::memcpy(g_scratch.data(), g_pcfConfig.get(), g_wConfigBufferLength);
  seal_image(g_scratch, generation);
  int wrc;
  {
    UniqueFd f(open_for_write(target, 0));
    wrc = f.ok() ? write_image(f.get(), g_scratch) : -errno;
  }
  if (wrc != 0) log_printf("-ConfigCommit: write error2=%d\n\r", wrc);
  // The file just written is the newer good one, unless the write failed:
  // then the loaded image comes back and the bad file is repaired from it.
  int lrc = _ConfigLoadFile(true);
  if (wrc != 0) return CONFIG_ERR_WRITE;
  return lrc;
}

int ConfigGetParamName(int n, char* buffer, size_t size) {
  Lock lock(g_mtxConfig);
  if (int rc = ensure_loaded(); rc != CONFIG_OK) return rc;
  if (n <= 0) return CONFIG_NOT_FOUND;
  const uint8_t* buf = g_pcfConfig.get();
  size_t p = kHeader;
  for (int i = 1; p + 4 <= g_wConfigBufferLength && buf[p] != 0; i++) {
    if (i == n) return copy_text(buf + p + 4, buf[p], buffer, size);
    p += 4 + buf[p] + buf[p + 1];
  }
  return CONFIG_NOT_FOUND;
}

int ConfigClearAll() {
  Lock lock(g_mtxConfig);
  return clear_all(true);
}

int ConfigGetInfo(int* total, int* used) {
  Lock lock(g_mtxConfig);
  if (total) *total = static_cast<int>(kImage);
  if (int rc = ensure_loaded(); rc != CONFIG_OK) return rc;
  long end = list_end(g_pcfConfig.get(), g_wConfigBufferLength);
  if (end < 0) return CONFIG_NOT_FOUND;
  if (used) *used = static_cast<int>(end - kHeader);
  return CONFIG_OK;
}

int configTestFuncWrite(int which, int offset, const void* data, int length) {
  Lock lock(g_mtxConfig);
  int rc;
  UniqueFd f(open_store(which ? 2 : 1, O_WRONLY));
  if (!f.ok()) {
    rc = -1;
  } else if (offset == -1) {
    auto fill = alloc(kImage);
    if (!fill) {
      rc = -2;
    } else {
      std::memset(fill.get(), 0xFF, kImage);
      rc = write_at(f.get(), fill.get(), kImage, 0) ? static_cast<int>(kImage) : -3;
    }
  } else if (offset >= 0 && offset < static_cast<int>(kImage) && data && length > 0) {
    if (::lseek(f.get(), 0, SEEK_END) != static_cast<off_t>(kImage)) {
      rc = -4;
    } else {
      size_t n = std::min(static_cast<size_t>(length), kImage - static_cast<size_t>(offset));
      rc = write_at(f.get(), static_cast<const uint8_t*>(data), n, offset) ? static_cast<int>(n) : -5;
    }
  } else {
    rc = -100;
  }
  log_printf("configTestFuncWrite, return=%d\n", rc);
  return rc;
}

namespace config_testing {

void cut_writes(long bytes, void (*on_cut)()) {
  Lock lock(g_mtxConfig);
  g_cutBudget = bytes;
  g_onCut = on_cut;
}

void fail_allocs(int count) {
  Lock lock(g_mtxConfig);
  g_failAllocs = count;
}

void forget() {
  Lock lock(g_mtxConfig);
  g_pcfConfig.reset();
  g_wConfigBufferLength = 0;
  g_bChanged = 0;
  g_iWhichFpLoaded = 0;
}

unsigned long image_writes() { return g_imageWrites.load(std::memory_order_relaxed); }

bool uncommitted() {
  Lock lock(g_mtxConfig);
  return g_bChanged != 0;
}

void hold_across_fork() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork([] { g_mtxConfig.fork_prepare(); }, [] { g_mtxConfig.fork_parent(); },
                   [] { g_mtxConfig.fork_child(); });
  });
}

}  // namespace config_testing
