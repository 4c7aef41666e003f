// The installer's file layer: board-path files, retried I/O, free space,
// print channel, file CRC and the confinement of outside names.
#include "web/merge_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "board/bsp.h"
#include "console/io/mt_print.h"

// The result is negative for a null path or when the second attempt fails too. The caller owns the
// descriptor.
int MergeFileOpen(const char* path, int flags) {
  if (!path) return -1;
  if (flags & O_CREAT) bsp::unlink(path);
  int fd = bsp::open(path, flags | O_CLOEXEC, kMergeFileMode);
  if (fd < 0) {
    // A file left without the rights the open needs is given them, once.
    bsp::chmod(path, kMergeFileMode);
    fd = bsp::open(path, flags | O_CLOEXEC, kMergeFileMode);
  }
  // The mode passed to open is cut by the process umask and has no effect on a file that already
  // exists, so it is set again here.
  if (fd >= 0) ::fchmod(fd, kMergeFileMode);
  return fd;
}

int MergeFileRead(int fd, int count, void* buffer) {
  for (int tries = 0;; tries++) {
    ssize_t n = ::read(fd, buffer, static_cast<size_t>(count));
    if (n >= 0) return static_cast<int>(n);
    MergeFile_printf("DeMerge:: MergeFileRead - Read Error \r\n");
    if (tries >= 50) return -errno;
    bsp::sleep_ns(2000);
  }
}

int MergeFileReadFull(int fd, int count, void* buffer) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  int got = 0;
  while (got < count) {
    int r = MergeFileRead(fd, count - got, p + got);
    if (r <= 0) break;
    got += r;
  }
  return got;
}

int MergeFileWrite(int fd, int count, const void* data) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  int done = 0, last = -1;
  // A partial write uses up a try as well: 100 bytes taken one at a time would stop with done at
  // 51 and return last, still -1.
  for (int tries = 0; done < count && tries < 51; tries++) {
    ssize_t n = ::write(fd, p + done, static_cast<size_t>(count - done));
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    last = n < 0 ? -errno : -1;
    bsp::sleep_ns(2000);
  }
  return done == count ? count : last;
}

long MergeFileSeek(int fd, long offset, int whence) { return ::lseek(fd, offset, whence); }

void MergeFileClose(int fd) {
  if (fd >= 0) ::close(fd);
}

int MergeFileRemove(const char* path) {
  bsp::chmod(path, kMergeFileMode);
  int rc = bsp::unlink(path);
  if (rc != 0 && errno != ENOENT) MergeFile_printf(" MergeFileRemove error [%d]!\r\n", errno);
  return rc;
}

uint64_t MergeGetDirFreeSize(const char* dir) {
  std::string p = bsp::path(dir);
  struct stat st{};
  struct statvfs v{};
  if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::statvfs(p.c_str(), &v) != 0)
    return 0;
  return static_cast<uint64_t>(v.f_bfree) * v.f_frsize;
}

int MergeFile_printf(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (!buf[0]) return 0;
  // The text is already formatted and cut to 1023 characters. It goes through %s so that a percent
  // sign in it is not read as a second format.
  return mt_printf("%s", buf);
}

bool MergeFileSync(int fd) { return ::fsync(fd) == 0; }

uint32_t GetFileCRC32(int fd, int offset, int32_t* length) {
  struct stat st{};
  // An offset past the end makes total negative and takes the failure path below. An offset equal
  // to the size gives length 0 and CRC 0.
  long total = ::fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) - offset : -1;
  uLong crc = ::crc32(0, nullptr, 0);
  if (total < 0 || ::lseek(fd, offset, SEEK_SET) < 0) {
    if (length) *length = -1;
    ::lseek(fd, 0, SEEK_SET);
    return static_cast<uint32_t>(crc);
  }
  std::vector<uint8_t> buf(16384);
  long left = total;
  int failures = 0;
  while (left > 0) {
    ssize_t n = ::read(fd, buf.data(), static_cast<size_t>(left < 16384 ? left : 16384));
    // End of file counts as a failure here too, since fstat promised left more bytes. The 51st
    // failure in a row sets the length to -1, and the CRC returned then covers just the part read,
    // so callers must check the length first.
    if (n <= 0) {
      if (++failures > 50) {
        total = -1;
        break;
      }
      continue;
    }
    failures = 0;
    crc = ::crc32(crc, buf.data(), static_cast<uInt>(n));
    left -= n;
    bsp::sleep_ns(10000);
  }
  if (length) *length = static_cast<int32_t>(total);
  ::lseek(fd, 0, SEEK_SET);
  return static_cast<uint32_t>(crc);
}

bool MergeSafeName(const char* name, size_t len, char* out, size_t room) {
  if (room) out[0] = '\0';
  if (!name || room < 2) return false;
  // Stopping at the first NUL also keeps NUL out of the character test below, where strchr would
  // match it as the end of its own list.
  len = strnlen(name, len);
  size_t start = 0;
  for (size_t i = 0; i < len; i++)
    if (name[i] == '/' || name[i] == '\\') start = i + 1;
  // For "web/a.rom" start is 4 and n is 5. "web/" leaves n at 0 and is refused.
  size_t n = len - start;
  if (n == 0 || n >= room) return false;
  for (size_t i = 0; i < n; i++) {
    char c = name[start + i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr("._,+~-", c) != nullptr;
    if (!ok) return false;
    if (c == '.' && i + 1 < n && name[start + i + 1] == '.') return false;
  }
  if (n == 1 && name[start] == '.') return false;
  std::memcpy(out, name + start, n);
  out[n] = '\0';
  return true;
}
