// The container installer: header, board revision, length and CRC checks,
// then every entry in order: raw flash areas (boot loader with the
// boot-environment move, kernel), files, the application image into the
// slot that is not running with /etc/autoload naming it, page archives,
// device nodes, scripts and archives handed to the board's shell.
#include "web/container.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "base/bytes.h"
#include "board/bsp.h"
#include "core/base/gw_board.h"
#include "platform/bootenv.h"
#include "web/merge_file.h"

// Installing a container checks it completely before the first entry is touched, then works
// through the entries in file order until one fails. DeMergeFile owns the descriptor, and
// install_entry relies on its position: each handler must leave it right behind the entry's data,
// where the next header starts. Handlers write either straight to flash or through
// ExtractFromMergedFile, which removes its target again on failure. Entries installed before a
// failure stay installed. This variable caches the slot of the running image, -1 until it is first
// asked for.
std::atomic<int> giActiveWorkingRomDir{-1};
// Set to 1 when a container is turned down because it carries no revision and the board requires
// one; ContainerReset clears it.
std::atomic<int> g_InvalidNandSize{0};

namespace {

// Largest piece moved between container and target at a time, so that memory use does not grow
// with the entry.
constexpr int kPiece = 16384;

// ---- records ----

}  // namespace

// The revision is byte 10, the entry count bytes 16-17, the length bytes 24-27 and the CRC bytes
// 28-31, numbers high byte first. MergeBuildFileHeader writes zeros into the gaps skipped here, so
// a change to one must be matched in the other.
MergeFileHeader MergeParseFileHeader(const uint8_t* b) {
  MergeFileHeader h{};
  bytes::Reader r(b, kMergeFileHeaderSize);
  r.copy(h.magic, 8);
  r.skip(2);
  h.revision = r.u8();
  r.skip(5);
  h.count = r.be16();
  r.skip(6);
  h.length = r.be32();
  h.crc = r.be32();
  return h;
}

void MergeBuildFileHeader(const MergeFileHeader& h, uint8_t* out) {
  bytes::Writer w(out, kMergeFileHeaderSize);
  w.put(h.magic, 8).be16(0).u8(h.revision).u8(0).be32(0).be16(h.count).be16(0).be32(0);
  w.be32(h.length).be32(h.crc);
}

// Magic, type, compression and version fill bytes 0-11, the name field follows and the length
// comes last. The name is copied raw, because its tail may hold numbers instead of text.
MergeEntryHeader MergeParseEntryHeader(const uint8_t* b) {
  MergeEntryHeader h{};
  bytes::Reader r(b, kMergeEntryHeaderSize);
  r.copy(h.magic, 4);
  h.type = r.be16();
  h.compression = r.be16();
  r.copy(h.version, 4);
  r.copy(h.name, kMergeNameField);
  h.length = r.be32();
  return h;
}

void MergeBuildEntryHeader(const MergeEntryHeader& h, uint8_t* out) {
  bytes::Writer w(out, kMergeEntryHeaderSize);
  w.put(h.magic, 4).be16(h.type).be16(h.compression).put(h.version, 4).put(h.name, kMergeNameField);
  w.be32(h.length);
}

void MergeEntryName(const MergeEntryHeader& h, char* out, size_t room) {
  if (!room) return;
  bool numbers = h.compression == kMergeGzip || h.type == MERGE_TYPE_DRIVER;
  // For gzip and driver entries the bytes from 16 on are numbers, so the text ends at 16 at the
  // latest even without a terminator. A name too long for the output is cut and still terminated.
  size_t n = strnlen(reinterpret_cast<const char*>(h.name), numbers ? 16 : kMergeNameField);
  if (n >= room) n = room - 1;
  std::memcpy(out, h.name, n);
  out[n] = '\0';
}

namespace {

// State of one DeMergeFile run, passed to every handler. The two strings are borrowed from the
// caller; the two flags record completed flash writes, after which DeMergeFile updates the boot
// environment.
struct Install {
  const char* pages_dir;
  const char* container;
  int fd;
  bool boot_written = false;
  bool kernel_written = false;
};

// The 4-byte version as part of a file name: characters outside the name
// set become '_'.
std::string version_text(const MergeEntryHeader& h) {
  std::string v(h.version, 4);
  for (char& c : v) {
    // Each character is checked as a name of its own, so one bad character costs just itself. A
    // dot is replaced even where MergeSafeName accepts it.
    char tmp[2] = {c, 0};
    char out[4];
    if (!MergeSafeName(tmp, 1, out, sizeof out) || c == '.') c = '_';
  }
  return v;
}

// Writes an entry's data to flash from `base`, one flash sector at a time,
// never past `limit`.
bool flash_write(Install& in, const MergeEntryHeader& h, uint32_t base, uint32_t limit, const char* what,
                 long* written) {
  *written = 0;
  // Comparing with the room left, rather than adding the length to the base, cannot overflow on a
  // huge length. Nothing has been written when this fails.
  if (h.length > limit - base) return false;
  uint32_t off = base;
  std::vector<uint8_t> buf;
  while (static_cast<uint32_t>(*written) < h.length) {
    // The sector size is asked for at each offset, since it may change along the flash. With
    // 65536-byte sectors, an entry of 100000 bytes goes out as 65536 and then 34464.
    int s = getflashsectorsize(off);
    if (s <= 0) break;
    buf.resize(static_cast<size_t>(s));
    uint32_t n = std::min<uint32_t>(h.length - static_cast<uint32_t>(*written), static_cast<uint32_t>(s));
    // The piece is read completely before its sector is written, so a short read does not put a
    // partial buffer into flash.
    if (MergeFileReadFull(in.fd, static_cast<int>(n), buf.data()) != static_cast<int>(n)) break;
    if (setflashsectordata(off, n, buf.data()) != static_cast<int>(n)) break;
    MergeFile_printf("DeMerge:: %s [0x%08x] size %ld \r\n", what, off, static_cast<long>(n));
    bsp::sleep_ns(50000);
    off += n;
    *written += n;
  }
  // A loop that ended early leaves a partly written area, and *written tells the caller's log how
  // far it got.
  return static_cast<uint32_t>(*written) == h.length;
}

// Moves the boot environment E and its neighbours to the fixed sectors.
// Every source is read before anything is written: a source may lie in
// the fixed area itself.
bool move_boot_env(uint32_t env) {
  // The sector before the environment may have another size than its own, so it is looked up
  // through its last byte. At offset 0 there is none, and the move then fails at its first step.
  int before = env > 0 ? getflashsectorsize(env - 1) : 0;
  int size = getflashsectorsize(env);
  std::vector<uint8_t> mac(kFlashEnvSector), cfg(kFlashEnvSector), bak(2 * kFlashEnvSector);
  bool have_mac = before > 0 && getflashsectordata(env - static_cast<uint32_t>(before), kFlashEnvSector,
                                                  mac.data()) == static_cast<int>(kFlashEnvSector);
  bool have_cfg = getflashsectordata(env, kFlashEnvSector, cfg.data()) == static_cast<int>(kFlashEnvSector);
  // The old backup starts right behind the environment's sector, wherever that sector's size puts
  // it.
  uint32_t old_backup = env + static_cast<uint32_t>(size > 0 ? size : 0);
  bool have_bak = size > 0 && getflashsectordata(old_backup, 2 * kFlashEnvSector, bak.data()) ==
                                  static_cast<int>(2 * kFlashEnvSector);
  // A source that could not be read counts as a failed write. Each step returns on failure, so the
  // later fixed sectors are not written after an earlier one went wrong.
  int r = have_mac ? setflashsectordata(kFlashEnvArea, kFlashEnvSector, mac.data()) : -1;
  if (r != static_cast<int>(kFlashEnvSector)) {
    MergeFile_printf("DeMerge:: Armboot Update MAC Write Fail!! \r\n");
    return false;
  }
  MergeFile_printf("DeMerge:: Armboot Update MAC Write success [%d]!! \r\n", r);
  r = have_cfg ? setflashsectordata(kFlashEnvFixed, kFlashEnvSector, cfg.data()) : -1;
  if (r != static_cast<int>(kFlashEnvSector)) {
    MergeFile_printf("DeMerge:: Armboot Update Config Write Fail!! \r\n");
    return false;
  }
  MergeFile_printf("DeMerge:: Armboot Update Config Write success [%d]!! \r\n", r);
  r = -1;
  // r stays -1 unless the first backup sector was written, so the check below covers both halves.
  if (have_bak && setflashsectordata(kFlashEnvFixed + kFlashEnvSector, kFlashEnvSector, bak.data()) ==
                      static_cast<int>(kFlashEnvSector))
    r = setflashsectordata(kFlashEnvFixed + 2 * kFlashEnvSector, kFlashEnvSector, bak.data() + kFlashEnvSector);
  if (r != static_cast<int>(kFlashEnvSector)) {
    MergeFile_printf("DeMerge:: Armboot Update Config backup Write Fail!! \r\n");
    return false;
  }
  MergeFile_printf("DeMerge:: Armboot Update Config backup Write success [%d]!! \r\n", r);
  // Done after all copies are in place, so that the setting is not changed for a move that failed.
  setbootenv("bootcmd", "bootmsp i");
  // The old backup is invalidated unless the move itself just wrote there.
  if (old_backup + 16 <= kFlashEnvArea || old_backup >= kFlashEnvAreaEnd) {
    // Overwriting the first 16 bytes is enough here to spoil the old copy. The result is only
    // logged, as the move itself is already complete.
    uint8_t ff[16];
    std::memset(ff, 0xFF, sizeof ff);
    r = setflashsectordata(old_backup, sizeof ff, ff);
    MergeFile_printf("DeMerge:: Erase old env backup sector [0x%08x:%d]!! \r\n", old_backup, r);
  }
  return true;
}

bool install_boot(Install& in, const MergeEntryHeader& h) {
  int env = getflashsectorenv();
  MergeFile_printf("DeMerge:: Armboot Get Env Addr [0x%08x] \r\n", static_cast<unsigned>(env));
  // An environment already at the fixed offset needs no move. Otherwise the move has to succeed
  // before the boot area is touched; when it fails, the log below shows 0 bytes written.
  bool ok = env >= 0 && (static_cast<uint32_t>(env) == kFlashEnvFixed || move_boot_env(static_cast<uint32_t>(env)));
  long written = 0;
  if (ok && flash_write(in, h, kFlashBootOffset, kFlashKernelOffset, "ARM Boot write", &written)) {
    in.boot_written = true;
    MergeFile_printf("DeMerge:: ARM Boot Update Success!! \r\n");
    return true;
  }
  MergeFile_printf("DeMerge:: ARM Boot Update Fail!! [%ld <==> %ld] \r\n", written, static_cast<long>(h.length));
  return false;
}

bool install_kernel(Install& in, const MergeEntryHeader& h) {
  long written = 0;
  // The kernel may fill the flash up to the environment area, which the limit keeps out of reach.
  if (flash_write(in, h, kFlashKernelOffset, kFlashEnvArea, "Kernel Flash write", &written)) {
    in.kernel_written = true;
    MergeFile_printf("DeMerge:: Kernel Flash Update Success!! \r\n");
    return true;
  }
  MergeFile_printf("DeMerge::Kernel Flash Update Fail!! [%ld <==> %ld] \r\n", written, static_cast<long>(h.length));
  return false;
}

bool extract(Install& in, const MergeEntryHeader& h, const char* target) {
  return ExtractFromMergedFile(&in.fd, target, h.length, h.compression, in.container, h.name) == 1;
}

// /etc/autoload names the image: a new file synced, then renamed over the
// old one, so a cut leaves either the old or the new text.
bool write_autoload(const char* image) {
  // The temporary file lies in the same directory as the real one, because a rename replaces a
  // file in one step only within a file system.
  const std::string tmp = std::string(kAutoloadPath) + ".new";
  int fd = MergeFileOpen(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  int len = static_cast<int>(std::strlen(image));
  // The text is written without a line end, and readers compare it exactly with the slot paths, so
  // adding one would make the comparison fail.
  bool ok = fd >= 0 && MergeFileWrite(fd, len, image) == len && MergeFileSync(fd);
  if (fd >= 0) MergeFileClose(fd);
  ok = ok && bsp::rename(tmp.c_str(), kAutoloadPath) == 0;
  if (!ok) {
    bsp::unlink(tmp.c_str());
    return false;
  }
  // Syncing the directory makes the rename itself last through a power cut. It is not treated as
  // an error when the directory cannot be opened, since the new text is already in place.
  int dir = bsp::open("/etc", O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// The path /etc/autoload holds ("" when it cannot be read).
std::string autoload_text() {
  char text[1024] = "";
  int fd = MergeFileOpen(kAutoloadPath, O_RDONLY);
  if (fd >= 0) {
    // One byte is held back for the terminator. A failed or empty read ends the text at position
    // 0, which gives the same result as a missing file.
    int n = MergeFileReadFull(fd, sizeof text - 1, reinterpret_cast<uint8_t*>(text));
    text[n > 0 ? n : 0] = '\0';
    MergeFileClose(fd);
  }
  return text;
}

bool install_app(Install& in, const MergeEntryHeader& h) {
  // The image goes into the slot that is not running: with slot 1 active the target is slot 2,
  // otherwise slot 1. Replacing the running image would leave nothing to fall back on if the
  // extraction failed.
  bool to_slot2 = GetActiveWorkingRomDir() == 1;
  const char* target = to_slot2 ? kRomSlot2 : kRomSlot1;
  const char* running = to_slot2 ? kRomSlot1 : kRomSlot2;
  const char* dir = to_slot2 ? "/home/http" : "/home";
  struct stat st{};
  // Free space is checked only when the target does not exist yet; an existing one gives its space
  // back when it is removed below. Free space equal to the entry's length is refused too.
  if (bsp::stat(target, &st) != 0) {
    uint64_t free_bytes = MergeGetDirFreeSize(dir);
    if (free_bytes <= h.length) {
      MergeFile_printf("DeMerge:: [APPROM] Not enought free size [%ld <==> %ld] \r\n", static_cast<long>(h.length),
                       static_cast<long>(free_bytes));
      return false;
    }
  }
  bsp::sleep_ns(10000);
  // An earlier installation of this run made the next start take the
  // target: the next start runs the running image again until the new one
  // is whole, so a failure here never leaves the board without an image.
  if (autoload_text() == target && !write_autoload(running)) {
    MergeFile_printf("DeMerge:: Autoload Config file open error! \r\n");
    return false;
  }
  MergeFileRemove(target);
  if (!extract(in, h, target)) {
    MergeFile_printf("DeMerge:: Merged File [%s] extract error \r\n", target);
    return false;
  }
  MergeFile_printf("DeMerge:: Merged File [%s] extract success \r\n", target);
  // Switched last, after the image has been extracted and synced, so the next start does not pick
  // a partial image.
  if (!write_autoload(target)) {
    MergeFile_printf("DeMerge:: Autoload Config file open error! \r\n");
    return false;
  }
  MergeFile_printf("DeMerge:: new executable rom is the %s \r\n", target);
  return true;
}

// A file entry into dir/name (types 6 and 7).
bool install_named(Install& in, const MergeEntryHeader& h, const char* dir, std::string* name_out) {
  char raw[kMergeNameField + 1], name[kMergeNameField + 1];
  MergeEntryName(h, raw, sizeof raw);
  // The name is checked before it becomes part of a path, so a rejected name removes and creates
  // nothing. The checked copy, not the raw one, is used from here on.
  if (!MergeSafeName(raw, sizeof raw, name, sizeof name)) {
    MergeFile_printf("DeMerge:: ExtractFromMergedFile - Invalid file name \r\n");
    return false;
  }
  std::string target = std::string(dir) + "/" + name;
  MergeFileRemove(target.c_str());
  if (!extract(in, h, target.c_str())) {
    MergeFile_printf("DeMerge:: Merged File [%s] extract error \r\n", target.c_str());
    return false;
  }
  MergeFile_printf("DeMerge:: Merged File [%s] extract success \r\n", target.c_str());
  // Handed back only on success; install_driver derives the device names from it.
  if (name_out) *name_out = name;
  return true;
}

void make_node(const std::string& path, bool block, uint8_t major_no, uint8_t minor_no) {
  // mknod fails when the path exists, so an old node goes first; its numbers may differ from the
  // new ones. A failure to make the node is logged but does not fail the entry.
  bsp::unlink(path.c_str());
  int rc = bsp::mknod(path.c_str(), (block ? S_IFBLK : S_IFCHR) | 0660, makedev(major_no, minor_no));
  const char* kind = block ? "Block" : "Character";
  if (rc == 0) MergeFile_printf("DeMerge:: Make %s Device [%s] success\r\n", kind, path.c_str());
  else MergeFile_printf("DeMerge:: Make %s Device [%s] error \r\n", kind, path.c_str());
}

bool install_driver(Install& in, const MergeEntryHeader& h) {
  std::string name;
  if (!install_named(in, h, "/home", &name)) return false;
  // Everything from the first ".ko" on is dropped: abc.ko gives the nodes /dev/abcb and /dev/abcc.
  auto ko = name.find(".ko");
  if (ko != std::string::npos) name.resize(ko);
  // A gzip entry's bytes 16-19 are its inflated size, never device numbers.
  if (name.empty() || h.compression == kMergeGzip) return true;
  // Bytes 16 and 17 are major and minor number of the block device, 18 and 19 those of the
  // character device. A major number of 0 means that the entry wants no such node.
  if (h.name[16]) make_node("/dev/" + name + "b", true, h.name[16], h.name[17]);
  if (h.name[18]) make_node("/dev/" + name + "c", false, h.name[18], h.name[19]);
  return true;
}

bool install_pages(Install& in, const MergeEntryHeader& h) {
  std::string path = std::string(in.pages_dir) + "/ZV41X" + version_text(h) + ".rom";
  if (!extract(in, h, path.c_str())) {
    MergeFile_printf("DeMerge:: Merged File [%s] extract fail \r\n", path.c_str());
    return false;
  }
  // The page processing decides just which line is logged; once extracted, the entry counts as
  // installed. The archive is a temporary file and is removed either way.
  if (_HttpCommonHtmlProcess(path.c_str()))
    MergeFile_printf("DeMerge:: Merged File [%s] extract success \r\n", path.c_str());
  else
    MergeFile_printf("DeMerge:: Merged File [%s] extract fail \r\n", path.c_str());
  MergeFileRemove(path.c_str());
  return true;
}

// What the board's shell is handed is reported to the board's probe with
// its size and CRC first, so a watcher sees exactly what runs.
void note_file(const char* what, const char* path) {
  // Boards without a watched probe return here, which spares them reading the whole file for its
  // CRC.
  if constexpr (!bsp::kProbeWatched) return;
  int fd = MergeFileOpen(path, O_RDONLY);
  if (fd < 0) return;
  int32_t len = 0;
  uint32_t crc = GetFileCRC32(fd, 0, &len);
  MergeFileClose(fd);
  bsp::probe_event("%s %s %d bytes crc32 %08x", what, path, len, crc);
}

bool install_script(Install& in, const MergeEntryHeader& h) {
  const char* path = "/home/http/execute.sh";
  if (!extract(in, h, path)) {
    MergeFile_printf("DeMerge:: Shell Script [%s] Write Fail!!!!  \r\n", path);
    return false;
  }
  note_file("script", path);
  // The script's exit status is not looked at, so the entry succeeds once the script could be
  // written. It is removed after the call, since the shell reads it while running.
  bsp::system(path);
  MergeFileRemove(path);
  MergeFile_printf("DeMerge:: Shell Script [%s] Write success  \r\n", path);
  return true;
}

bool install_tar(Install& in, const MergeEntryHeader& h) {
  const char* path = "/execute.tar";
  if (!extract(in, h, path)) {
    MergeFile_printf("DeMerge:: TAR [%s] Write Fail!!!!  \r\n", path);
    return false;
  }
  note_file("tar", path);
  char cmd[64];
  std::snprintf(cmd, sizeof cmd, "tar -xvf %s", path);
  bsp::system(cmd);
  MergeFileRemove(path);
  MergeFile_printf("DeMerge:: TAR [%s] Write success  \r\n", path);
  return true;
}

bool install_thirdparty(Install& in, const MergeEntryHeader& h) {
  const char* path = "/home/http/thirdparty.rom";
  if (!extract(in, h, path)) {
    MergeFile_printf("DeMerge:: TAR [%s] Write Fail!!!!  \r\n", path);
    return false;
  }
  MergeFile_printf("DeMerge:: TAR [%s] Write success  \r\n", path);
  PrcoessThirdparty(path, h.length);
  bsp::sleep_ns(10000);
  MergeFileRemove(path);
  return true;
}

bool install_entry(Install& in, long end) {
  uint8_t raw[kMergeEntryHeaderSize];
  // Used in the log lines only; no file is opened under this path.
  std::string work = std::string(in.pages_dir) + "/";
  if (MergeFileReadFull(in.fd, kMergeEntryHeaderSize, raw) != kMergeEntryHeaderSize) {
    MergeFile_printf("DeMerge:: Merged File [%s] Header read error \r\n", work.c_str());
    return false;
  }
  MergeEntryHeader h = MergeParseEntryHeader(raw);
  // The CRC covers the whole file, so a bad magic is a container built
  // wrong: what follows cannot be trusted to start where it should.
  if (std::memcmp(h.magic, kMergeEntryMagic, 4) != 0) {
    MergeFile_printf("DeMerge:: Merged File [%d] MAGIC mismatch error \r\n", h.type);
    return false;
  }
  // The position is now the entry's first data byte. An entry claiming more than is left up to the
  // end is refused before its handler runs: with the end at 1000 and the data at 900, a length of
  // 101 fails and 100 passes.
  long here = MergeFileSeek(in.fd, 0, SEEK_CUR);
  if (here < 0 || static_cast<long>(h.length) > end - here) {
    MergeFile_printf("DeMerge:: Merged File [%s] Header read error \r\n", work.c_str());
    return false;
  }
  switch (h.type) {
    case MERGE_TYPE_BOOT: return install_boot(in, h);
    case MERGE_TYPE_BOOTAPP: {
      std::string path = std::string(in.pages_dir) + "/bootapp.rom";
      if (!extract(in, h, path.c_str())) return false;
      MergeFile_printf("DeMerge:: Merged File [%s] extract success \r\n", path.c_str());
      return true;
    }
    // These two types return false, which ends the whole installation, whereas an unknown type is
    // skipped and the next entry goes on.
    case MERGE_TYPE_MSP:
      MergeFile_printf("DeMerge:: Currently doesnot support MSP upgrade \r\n");
      return false;
    case MERGE_TYPE_CSP:
      MergeFile_printf("DeMerge:: Currently doesnot support CSP upgrade \r\n");
      return false;
    case MERGE_TYPE_HTML: return install_pages(in, h);
    case MERGE_TYPE_APP: return install_app(in, h);
    case MERGE_TYPE_CONFIG: return install_named(in, h, "/etc", nullptr);
    case MERGE_TYPE_DRIVER: return install_driver(in, h);
    case MERGE_TYPE_KERNEL: return install_kernel(in, h);
    case MERGE_TYPE_SCRIPT: return install_script(in, h);
    case MERGE_TYPE_TAR: return install_tar(in, h);
    case MERGE_TYPE_THIRDPARTY: return install_thirdparty(in, h);
    default:
      // An entry of a later format: passed over whole.
      return MergeFileSeek(in.fd, static_cast<long>(h.length), SEEK_CUR) >= 0;
  }
}

// The board issue above which a container must carry a revision.
bool board_is_newer() {
  bool big = std::strncmp(FTP_ROM_FILENAME, "42G", 3) == 0;
  // Issue 3 needs a revision on a board whose ROM file name starts with 42G, but not on the
  // others, where that begins at issue 5.
  return g_oBoardIssue > (big ? 2 : 4);
}

}  // namespace

// Returns 1 when the target holds exactly the expected number of bytes and was synced, otherwise
// 0. Once the target has been opened, every failure removes it. After success the container stands
// right behind the entry's data, for compressed entries too.
int ExtractFromMergedFile(int* containerFd, const char* targetPath, uint32_t length, uint16_t compression,
                          const char* containerPath, const uint8_t* nameField) {
  if (!targetPath || !targetPath[0]) {
    MergeFile_printf("DeMerge:: ExtractFromMergedFile - Invalid file name \r\n");
    return 0;
  }
  int out = MergeFileOpen(targetPath, O_RDWR | O_CREAT | O_TRUNC);
  if (out < 0) {
    MergeFile_printf("DeMerge:: ExtractFromMergedFile - [%s] file open error \r\n", targetPath);
    return 0;
  }
  std::vector<uint8_t> buf(kPiece);
  uint64_t want = length, made = 0;
  bool write_failed = false;
  // Writes the first n bytes of the shared buffer. Syncing after every 200 pieces, about 3.2 MB
  // when they are full, keeps unwritten data from piling up, and the short sleep lets other
  // threads run.
  auto put = [&](int n, int* pieces) {
    int w = MergeFileWrite(out, n, buf.data());
    if (w != n) {
      MergeFile_printf("DeMerge:: ExtractFromMergedFile - [%s] file write error [%d=%d] \r\n", targetPath, n, w);
      write_failed = true;
      return false;
    }
    made += static_cast<uint64_t>(n);
    if (++*pieces % 200 == 0) MergeFileSync(out);
    bsp::sleep_ns(10000);
    return true;
  };
  int pieces = 0;
  if (compression != kMergeGzip) {
    // Counts all reads that brought nothing, not just those in a row, so an entry that can't be
    // read to its end gives up after 300 of them.
    int empty_reads = 0;
    while (made < want && empty_reads < 300) {
      int n = MergeFileRead(*containerFd, static_cast<int>(std::min<uint64_t>(want - made, kPiece)), buf.data());
      if (n <= 0) {
        empty_reads++;
        continue;
      }
      if (!put(n, &pieces)) break;
    }
  } else {
    if (!containerPath || !nameField) {
      MergeFileClose(out);
      MergeFileRemove(targetPath);
      MergeFile_printf("DeMerge:: ExtractFromMergedFile - [%s] Zip Info is not included \r\n", targetPath);
      return 0;
    }
    // For gzip the header's length is the compressed size, so the size to produce comes from bytes
    // 16-19 of the name field.
    want = bytes::Reader(nameField + 16, 4).be32();
    // Worked out before zlib reads: it reads ahead in blocks, and the duplicated descriptor shares
    // its file position with the container's, so the position afterwards says nothing about where
    // the entry ends.
    long next = MergeFileSeek(*containerFd, 0, SEEK_CUR) + static_cast<long>(length);
    // gzclose closes the descriptor it was given. With a duplicate the container's own stays open
    // for the entries that follow.
    int dupfd = ::fcntl(*containerFd, F_DUPFD_CLOEXEC, 0);
    gzFile gz = dupfd >= 0 ? gzdopen(dupfd, "rb") : nullptr;
    if (!gz) {
      // When gzdopen fails it does not take over the descriptor, so it is closed here.
      if (dupfd >= 0) ::close(dupfd);
      MergeFileClose(out);
      MergeFileRemove(targetPath);
      MergeFile_printf("DeMerge:: ExtractFromMergedFile - [%s] Zip file open error \r\n", targetPath);
      return 0;
    }
    while (made < want) {
      // Never asks for more than is still expected, so a stream that inflates further than its
      // header says is cut at that size.
      int n = gzread(gz, buf.data(), static_cast<unsigned>(std::min<uint64_t>(want - made, kPiece)));
      // Data that is no gzip stream would be passed through as it stands.
      if (n <= 0 || gzdirect(gz)) break;
      if (!put(n, &pieces)) break;
    }
    gzclose(gz);
    if (MergeFileSeek(*containerFd, next, SEEK_SET) != next) {
      MergeFileClose(out);
      MergeFileRemove(targetPath);
      MergeFile_printf("DeMerge:: After Unzip, File seek Fail - [%s] \r\n", targetPath);
      return 0;
    }
  }
  // Synced before the result is reported, because install_app makes /etc/autoload name the image
  // as soon as this function returns 1.
  bool synced = MergeFileSync(out);
  MergeFileClose(out);
  if (made == want && synced && !write_failed) {
    MergeFile_printf("DeMerge:: ExtractFromMergedFile - [%s] [%d]file extraction success \r\n", targetPath,
                     static_cast<int>(length));
    return 1;
  }
  MergeFile_printf("DeMerge:: ExtractFromMergedFile - [%s] file extraction fail \r\n", targetPath);
  MergeFileRemove(targetPath);
  return 0;
}

// Returns 1 when every entry was installed, 0 on an error and -2 when the board needs a revision
// that the container lacks. The caller can tell the last case from a damaged file, as it is
// decided before the CRC is computed.
int DeMergeFile(const char* pagesDir, const char* containerPath, int removeAfter) {
  if (!containerPath || !containerPath[0]) {
    MergeFile_printf("DeMerge:: DeMergeFile() Arg error \r\n");
    return 0;
  }
  Install in{pagesDir ? pagesDir : "/home/http", containerPath, MergeFileOpen(containerPath, O_RDONLY)};
  if (in.fd < 0) return 0;
  int result = 0;
  uint8_t raw[kMergeFileHeaderSize];
  if (MergeFileReadFull(in.fd, kMergeFileHeaderSize, raw) != kMergeFileHeaderSize) {
    MergeFile_printf("DeMerge:: Merged File read error \r\n");
  } else {
    MergeFileHeader h = MergeParseFileHeader(raw);
    if (h.revision == 0 && board_is_newer()) {
      g_InvalidNandSize = 1;
      MergeFile_printf("DeMerge:: mismatch g_oBoardIssue(%d) with Revision(%d)\r\n", g_oBoardIssue, h.revision);
      result = -2;
    } else {
      int32_t actual = 0;
      uint32_t crc = GetFileCRC32(in.fd, kMergeFileHeaderSize, &actual);
      // The byte count is compared as well as the CRC, so a file that is longer or shorter than
      // its header says is refused before any entry runs.
      if (crc != h.crc || actual < 0 || static_cast<uint32_t>(actual) != h.length) {
        MergeFile_printf("DeMerge:: Merged File CRC error CRC [%08x <> %08x] size [%d <> %d] \r\n", crc, h.crc,
                         static_cast<int>(h.length), static_cast<int>(actual));
      } else if (MergeFileSeek(in.fd, kMergeFileHeaderSize, SEEK_SET) == kMergeFileHeaderSize) {
        // The file offset just behind the last data byte, header included, against which
        // install_entry checks each entry's length.
        long end = kMergeFileHeaderSize + static_cast<long>(actual);
        int done = 0;
        // Stops at the first entry that fails, since the position of the next header is then
        // unknown. A container with a count of 0 installs nothing and still gives 1.
        while (done < h.count && install_entry(in, end)) {
          done++;
          bsp::sleep_ns(10000);
        }
        result = done == h.count ? 1 : 0;
      }
    }
  }
  MergeFileClose(in.fd);
  // The container is removed whatever the result was, but not when it could not be opened, as that
  // returned earlier.
  if (removeAfter) MergeFileRemove(containerPath);
  // Tested apart from the result: the settings are also made when a later entry failed, because
  // the new boot loader or kernel is already in flash.
  if (in.boot_written || in.kernel_written) {
    std::printf("DeMergeFile: update, boot=%d, kernel=%d\n\r", in.boot_written ? 1 : 0, in.kernel_written ? 1 : 0);
    std::fflush(stdout);
    setbootenv("CSP_sdram_base", "16");
    setbootenv("CSP_sdram_size", "16");
  }
  return result;
}

int GetWorkingRomDir() {
  std::string text = autoload_text();
  MergeFile_printf("Current Working Image is %s\r\n", text.c_str());
  // Only an exact match with the first slot's path gives 1. Any other text, or a file that can't
  // be read, counts as slot 2.
  return text == kRomSlot1 ? 1 : 2;
}

void ContainerReset() {
  // Back to -1, so the next query reads /etc/autoload again.
  giActiveWorkingRomDir = -1;
  g_InvalidNandSize = 0;
}

int GetActiveWorkingRomDir() {
  int slot = giActiveWorkingRomDir.load();
  if (slot < 0) {
    int expected = -1;
    // The first caller's answer is kept even if two threads ask at once. Caching matters because
    // install_app changes /etc/autoload: a second application entry that read the file again would
    // take the new image for the running one and overwrite the slot in use.
    giActiveWorkingRomDir.compare_exchange_strong(expected, GetWorkingRomDir());
    slot = giActiveWorkingRomDir.load();
  }
  return slot;
}

void PrcoessThirdparty(const char*, uint32_t) {}
