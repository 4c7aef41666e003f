// File archives (a count, then {header length, data length, name, data}
// per file): web pages unpacked into /home/http, voice prompts into
// /nand1/ppt/SET/. The end marker's data are the next 200 bytes whatever
// its length field says, and the archive ends with it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/bytes.h"
#include "board/bsp.h"
#include "web/container.h"
#include "web/merge_file.h"

namespace {

constexpr int kMarkerData = 200;
constexpr int kMaxArchiveName = 255;

long bytes_left(int fd) {
  struct stat st{};
  long here = MergeFileSeek(fd, 0, SEEK_CUR);
  if (here < 0 || ::fstat(fd, &st) != 0) return 0;
  return std::max<long>(0, static_cast<long>(st.st_size) - here);
}

// Copies n bytes of the archive into a new file; false (file removed) when
// the archive ends early or the write fails.
bool copy_member(int fd, const std::string& target, long n, bool sync, bool* opened) {
  int out = MergeFileOpen(target.c_str(), O_RDWR | O_CREAT | O_TRUNC);
  *opened = out >= 0;
  if (out < 0) return false;
  std::vector<uint8_t> buf(16384);
  bool ok = true;
  while (n > 0 && ok) {
    int piece = static_cast<int>(std::min<long>(n, static_cast<long>(buf.size())));
    ok = MergeFileReadFull(fd, piece, buf.data()) == piece && MergeFileWrite(out, piece, buf.data()) == piece;
    n -= piece;
  }
  if (ok && sync) ok = MergeFileSync(out);
  MergeFileClose(out);
  if (!ok) MergeFileRemove(target.c_str());
  return ok;
}

// The one walker of the archive format.
int unpack(const char* archive, const char* marker, const std::string& dir, bool prompts) {
  int fd = archive ? MergeFileOpen(archive, O_RDONLY) : -1;
  if (fd < 0) return 0;
  uint8_t b[6];
  if (MergeFileReadFull(fd, 2, b) != 2) {
    if (prompts) MergeFile_printf(" JOQ Prompt File %s V File Num Read error!\r\n", archive);
    MergeFileClose(fd);
    return 0;
  }
  int count = bytes::Reader(b, 2).be16();
  int result = 1;
  while (count > 0) {
    if (MergeFileReadFull(fd, 6, b) != 6) {
      result = 0;
      break;
    }
    bytes::Reader r(b, 6);
    int name_len = r.be16() - 4;
    long data_len = r.be32();
    char raw[kMaxArchiveName + 1], name[kMaxArchiveName + 1];
    if (name_len < 1 || name_len > kMaxArchiveName ||
        MergeFileReadFull(fd, name_len, reinterpret_cast<uint8_t*>(raw)) != name_len) {
      result = 0;
      break;
    }
    raw[name_len] = '\0';
    bool is_marker = std::strcmp(raw, marker) == 0;
    if (is_marker) data_len = std::min<long>(kMarkerData, bytes_left(fd));
    if (!MergeSafeName(raw, sizeof raw, name, sizeof name)) {
      MergeFile_printf(" Archive member [%s] refused\r\n", raw);
      result = 0;
      break;
    }
    std::string target = dir + name;
    bool opened = false;
    if (!copy_member(fd, target, data_len, prompts, &opened)) {
      if (prompts && !opened) MergeFile_printf(" JOQ Prompt %s open error from merge file \r\n", target.c_str());
      result = 0;
      break;
    }
    if (prompts) MergeFile_printf(" JOQ Prompt %s is extracted from merge file \r\n", target.c_str());
    bsp::sleep_ns(2000);
    count--;
    if (is_marker) break;
  }
  MergeFileClose(fd);
  if (prompts && result) MergeFile_printf(" JOQ Prompt File Extract Success!\r\n");
  return result;
}

}  // namespace

int _HttpCommonHtmlProcess(const char* archivePath) {
  return unpack(archivePath, "zHtmlEnd.dat", "/home/http/", false);
}

int JOQPromptProcess(int set, const char* archivePath) {
  char dir[40];
  std::snprintf(dir, sizeof dir, "/nand1/ppt/%d/", set);
  int rc = unpack(archivePath, "prompt.ver", dir, true);
  if (archivePath) MergeFileRemove(archivePath);
  return rc;
}
