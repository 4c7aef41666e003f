// The firmware container: its header and entry records, the installer that
// checks and installs a container, the application slots with
// /etc/autoload, and the file archives of web pages and voice prompts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int kMergeFileHeaderSize = 32;
constexpr int kMergeEntryHeaderSize = 36;
constexpr int kMergeNameField = 20;
constexpr char kMergeFileMagic[] = "eKORAROM";
constexpr char kMergeEntryMagic[] = "ALYH";

enum : uint16_t {
  MERGE_TYPE_BOOT = 0,
  MERGE_TYPE_BOOTAPP = 1,
  MERGE_TYPE_MSP = 2,
  MERGE_TYPE_CSP = 3,
  MERGE_TYPE_HTML = 4,
  MERGE_TYPE_APP = 5,
  MERGE_TYPE_CONFIG = 6,
  MERGE_TYPE_DRIVER = 7,
  MERGE_TYPE_KERNEL = 8,
  MERGE_TYPE_SCRIPT = 9,
  MERGE_TYPE_TAR = 10,
  MERGE_TYPE_THIRDPARTY = 11,
};
constexpr uint16_t kMergeGzip = 1;

struct MergeFileHeader {
  char magic[8];
  uint8_t revision;  // 0: a container for the old board
  uint16_t count;
  uint32_t length;   // bytes after the header
  uint32_t crc;      // zlib crc32 of those bytes
};

struct MergeEntryHeader {
  char magic[4];
  uint16_t type;
  uint16_t compression;
  char version[4];
  uint8_t name[kMergeNameField];  // gzip: bytes 16-19 inflated size; type 7: device numbers
  uint32_t length;
};

// Records to and from their big-endian bytes.
MergeFileHeader MergeParseFileHeader(const uint8_t* b);
void MergeBuildFileHeader(const MergeFileHeader& h, uint8_t* out);
MergeEntryHeader MergeParseEntryHeader(const uint8_t* b);
void MergeBuildEntryHeader(const MergeEntryHeader& h, uint8_t* out);
// The text of an entry's name field: bytes 0-15 when bytes 16-19 carry
// numbers (gzip entries, device entries), else all 20.
void MergeEntryName(const MergeEntryHeader& h, char* out, size_t room);

// Flash layout the installer writes through the boot-environment driver.
constexpr uint32_t kFlashBootOffset = 0;
constexpr uint32_t kFlashKernelOffset = 0x80000;
constexpr uint32_t kFlashEnvArea = 0x3f0000;   // MAC copy; env 0x3f2000; backup 0x3f4000, 0x3f6000
constexpr uint32_t kFlashEnvFixed = 0x3f2000;
constexpr uint32_t kFlashEnvAreaEnd = 0x3f8000;
constexpr uint32_t kFlashEnvSector = 8192;

// Application slots and the file naming the one the start-up scripts run.
constexpr char kRomSlot1[] = "/home/_main_app1.rom";
constexpr char kRomSlot2[] = "/home/http/_main_app2.rom";
constexpr char kAutoloadPath[] = "/etc/autoload";

// Results: 1 installed, 0 failed, -2 container for another board revision.
int DeMergeFile(const char* pagesDir, const char* containerPath, int removeAfter);
int ExtractFromMergedFile(int* containerFd, const char* targetPath, uint32_t length,
                          uint16_t compression, const char* containerPath, const uint8_t* nameField);
// 1 when /etc/autoload names slot 1, else 2; the cached form answers the
// slot of the running program.
int GetWorkingRomDir();
int GetActiveWorkingRomDir();
extern std::atomic<int> giActiveWorkingRomDir;  // -1 until first asked
// 1 after a container was refused for its board revision.
extern std::atomic<int> g_InvalidNandSize;
// The installer's state as at start: the running slot not yet asked, no
// board-revision refusal.
void ContainerReset();

// File archives: pages into /home/http, voice prompts into /nand1/ppt/SET/
// (the prompt archive is deleted afterwards). 1 or 0.
int _HttpCommonHtmlProcess(const char* archivePath);
int JOQPromptProcess(int set, const char* archivePath);
void PrcoessThirdparty(const char* path, uint32_t length);

// Writers of the format (nothing in the program calls them).
struct MergeSource {
  const char* path;
  uint16_t type;
  uint16_t compression;
  char version[4];
  uint8_t name[kMergeNameField];
};
// 1 written, 0 failed (the output is removed).
int MergeFile(const char* target, uint8_t revision, const MergeSource* entries, int count,
              const char* tempDir);
// Data length appended, or -1.
long AddToMergeFile(int fd, const char* source, uint16_t type, uint16_t compression,
                    const char version[4], int unused, const uint8_t name[kMergeNameField]);
// A FileArchive of the regular files of a directory; kind 0 pages, 1 prompts.
int MakeHtmlMergeFile(const char* dir, const char* target, int unused, int kind);
int MergeFileCopy(const char* source, const char* target, int removeSource);
