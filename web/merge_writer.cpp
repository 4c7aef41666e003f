// Writers of the container and file-archive formats. Nothing in the
// program calls them; they build what the installer reads.
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/bytes.h"
#include "board/bsp.h"
#include "web/container.h"
#include "web/merge_file.h"

namespace {

// Copies from the current position of one descriptor to that of the other until a read gives 0,
// and closes neither. A source that shrank still ends with true, so callers that know the size
// compare it with total.
bool copy_fd(int from, int to, long* total) {
  std::vector<uint8_t> buf(16384);
  *total = 0;
  for (;;) {
    int n = MergeFileRead(from, static_cast<int>(buf.size()), buf.data());
    if (n < 0) return false;
    if (n == 0) return true;
    if (MergeFileWrite(to, n, buf.data()) != n) return false;
    *total += n;
  }
}

bool write_bytes(int fd, const void* p, int n) { return MergeFileWrite(fd, n, p) == n; }

}  // namespace

// Appends one entry, header then payload, at the current position of fd. Returns the payload size,
// which is 0 for an empty source, or -1. A failure can leave part of an entry behind, so the
// caller has to discard the output.
long AddToMergeFile(int fd, const char* source, uint16_t type, uint16_t compression, const char version[4],
                    int, const uint8_t name[kMergeNameField]) {
  int in = MergeFileOpen(source, O_RDONLY);
  struct stat st{};
  if (in < 0 || ::fstat(in, &st) != 0) {
    MergeFileClose(in);
    return -1;
  }
  MergeEntryHeader h{};
  std::memcpy(h.magic, kMergeEntryMagic, 4);
  h.type = type;
  h.compression = compression;
  std::memcpy(h.version, version, 4);
  if (name) std::memcpy(h.name, name, kMergeNameField);
  if (type == MERGE_TYPE_CONFIG || type == MERGE_TYPE_DRIVER) {
    const char* base = std::strrchr(source, '/');
    base = base ? base + 1 : source;
    size_t n = std::strlen(base);
    // A base name of exactly kMergeNameField characters is accepted and fills the field with no
    // ending NUL.
    if (n > kMergeNameField) {
      MergeFileClose(in);
      return -1;
    }
    // Bytes 16-19 keep the device numbers the caller gave.
    std::memset(h.name, 0, n > 16 ? kMergeNameField : 16);
    // A 10-character name leaves bytes 16-19 as they were. One of 17 or more needs that space, so
    // the whole field was cleared and the caller's numbers are gone.
    std::memcpy(h.name, base, n);
  }
  h.length = static_cast<uint32_t>(st.st_size);
  uint8_t raw[kMergeEntryHeaderSize];
  MergeBuildEntryHeader(h, raw);
  long total = 0;
  // The header carries the length fstat gave before the copy, so a source that changed size
  // meanwhile must fail here, or the next entry would not start where the header says.
  bool ok = write_bytes(fd, raw, sizeof raw) && copy_fd(in, fd, &total) && total == st.st_size;
  MergeFileClose(in);
  return ok ? total : -1;
}

// The file header comes first but needs the length and CRC of all entries, so these are gathered
// in a temporary file, measured, and then copied behind the header.
int MergeFile(const char* target, uint8_t revision, const MergeSource* entries, int count, const char* tempDir) {
  std::string temp = std::string(tempDir && tempDir[0] ? tempDir : "/home") + "/MergeTemp.dat";
  int t = MergeFileOpen(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC);
  // The header stores the count in 16 bits, so a larger one is refused before any entry is
  // written.
  bool ok = t >= 0 && count >= 0 && count <= 0xFFFF;
  for (int i = 0; ok && i < count; i++)
    ok = AddToMergeFile(t, entries[i].path, entries[i].type, entries[i].compression, entries[i].version, 0,
                        entries[i].name) >= 0;
  int32_t len = 0;
  uint32_t crc = ok ? GetFileCRC32(t, 0, &len) : 0;
  int out = ok && len >= 0 ? MergeFileOpen(target, O_RDWR | O_CREAT | O_TRUNC) : -1;
  if (out >= 0) {
    MergeFileHeader h{};
    std::memcpy(h.magic, kMergeFileMagic, 8);
    h.revision = revision;
    h.count = static_cast<uint16_t>(count);
    h.length = static_cast<uint32_t>(len);
    h.crc = crc;
    uint8_t raw[kMergeFileHeaderSize];
    MergeBuildFileHeader(h, raw);
    long copied = 0;
    // copy_fd starts at the current position, so the temporary file must stand at 0. The target
    // counts as built only once its body matches the measured length and is flushed.
    ok = write_bytes(out, raw, sizeof raw) && MergeFileSeek(t, 0, SEEK_SET) == 0 && copy_fd(t, out, &copied) &&
         copied == len && MergeFileSync(out);
    MergeFileClose(out);
  } else {
    ok = false;
  }
  MergeFileClose(t);
  MergeFileRemove(temp.c_str());
  // This also runs when the target was never opened, so a failed build removes an earlier file of
  // that name too.
  if (!ok) MergeFileRemove(target);
  return ok ? 1 : 0;
}

int MakeHtmlMergeFile(const char* dir, const char* target, int, int kind) {
  const char* marker = kind == 0 ? "zHtmlEnd.dat" : "prompt.ver";
  std::vector<std::string> names;
  bool has_marker = false;
  std::string host = bsp::path(dir);
  DIR* d = host.empty() ? nullptr : ::opendir(host.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    std::string p = std::string(dir) + "/" + e->d_name;
    struct stat st{};
    // Skips subdirectories, "." and ".." among them.
    if (bsp::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (std::strlen(e->d_name) > 255) continue;
    if (std::strcmp(e->d_name, marker) == 0) has_marker = true;
    else names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // readdir gives no fixed order; sorting makes the same directory yield the same archive.
  std::sort(names.begin(), names.end());
  // The marker ends the archive for the reader, so it goes last.
  if (has_marker) names.emplace_back(marker);
  int out = MergeFileOpen(target, O_RDWR | O_CREAT | O_TRUNC);
  if (out < 0) return 0;
  uint8_t b[6];
  // The count includes the marker, which is added at the end if the directory has none: three
  // files without it are stored as 4.
  bytes::Writer(b, 2).be16(static_cast<uint16_t>(names.size() + (has_marker ? 0 : 1)));
  bool ok = write_bytes(out, b, 2);
  for (size_t i = 0; ok && i < names.size(); i++) {
    std::string p = std::string(dir) + "/" + names[i];
    int in = MergeFileOpen(p.c_str(), O_RDONLY);
    struct stat st{};
    ok = in >= 0 && ::fstat(in, &st) == 0;
    if (ok) {
      // The first field covers the name and the four size bytes after it, so "index.htm" gives 9 +
      // 4 = 13.
      bytes::Writer(b, 6).be16(static_cast<uint16_t>(names[i].size() + 4)).be32(static_cast<uint32_t>(st.st_size));
      long copied = 0;
      ok = write_bytes(out, b, 6) && write_bytes(out, names[i].data(), static_cast<int>(names[i].size())) &&
           copy_fd(in, out, &copied) && copied == st.st_size;
    }
    MergeFileClose(in);
  }
  if (ok && !has_marker) {
    uint8_t data[100] = {};
    // Ten characters are copied without their NUL; the other 90 bytes stay zero.
    std::memcpy(data, kind == 0 ? "ZV41X ____" : "ZV42X ____", 10);
    bytes::Writer(b, 6).be16(static_cast<uint16_t>(std::strlen(marker) + 4)).be32(sizeof data);
    ok = write_bytes(out, b, 6) && write_bytes(out, marker, static_cast<int>(std::strlen(marker))) &&
         write_bytes(out, data, sizeof data);
  }
  MergeFileClose(out);
  if (!ok) MergeFileRemove(target);
  return ok ? 1 : 0;
}

// Returns 1 on success, else 0 with the target removed. The source is deleted only after the copy
// has been flushed, so a failed copy never costs the original.
int MergeFileCopy(const char* source, const char* target, int removeSource) {
  int in = MergeFileOpen(source, O_RDONLY);
  if (in < 0) return 0;
  int out = MergeFileOpen(target, O_RDWR | O_CREAT | O_TRUNC);
  long copied = 0;
  bool ok = out >= 0 && copy_fd(in, out, &copied) && MergeFileSync(out);
  MergeFileClose(in);
  MergeFileClose(out);
  if (!ok) {
    MergeFileRemove(target);
    return 0;
  }
  if (removeSource) MergeFileRemove(source);
  return 1;
}
