// Parameter store: named text values that survive a restart, kept in two
// alternating 8192-byte files. Every commit writes the file that was not
// loaded with a generation one higher; a CRC tells a good image from a bad
// one, and a bad or missing twin is repaired from the good one at load.
// All operations work on a RAM copy under one recursive mutex; changes reach
// the files only through ConfigCommit.
//
// Image: CRC-16/KERMIT (EccCrc16) of bytes 2-8191 at 0, generation (4-65278,
// then 4 again) at 2, then the records {name length, value length, 0, 0, name
// NUL, value NUL}, an end header with a zero name length, 0xFF to the end;
// little-endian. A file is good when the CRC matches, the generation is in
// range and the list ends inside the image; the newer good file (wrap-aware)
// is loaded and a bad twin overwritten with it; neither good: both written
// empty. Write order (commit, repair, clear): header made invalid (0xFFFF) and
// synced, records, then the real header, each synced, so a write cut at any
// byte leaves a file that fails the check. Failures are results: a short
// write CONFIG_ERR_WRITE, no memory CONFIG_ERR_NOMEM, no files
// CONFIG_ERR_NOSTORE; a full store (CONFIG_FULL) keeps every value. Files are
// created O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600; a link in place of a store
// file is replaced by a file. The mutex (g_mtxConfig) is held for the whole
// of every operation and is fair, so a reader waits only for the commits
// queued before it. Test hooks: config_testing::.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Results of the store's operations.
enum : int {
  CONFIG_OK = 0,
  CONFIG_FULL = 1,        // the record does not fit the image
  CONFIG_NOT_FOUND = 2,   // no such parameter (or n-th record)
  CONFIG_TOO_LONG = 3,    // name or value of 100 or more characters, or no name
  CONFIG_BUF_SMALL = 4,   // the caller's buffer cannot take the text and its NUL
  // Failures of the files: the caller logs them.
  CONFIG_ERR_WRITE = -1,  // the file did not open or took fewer bytes than written
  CONFIG_ERR_NOMEM = -2,  // no memory for the RAM copy
  CONFIG_ERR_NOSTORE = -3,  // no image could be loaded (files unreachable)
};

constexpr int kConfigImageSize = 8192;
constexpr int kConfigBlock = 256;      // the RAM copy grows in these steps
constexpr int kConfigMaxText = 99;     // characters of a name or a value
constexpr uint16_t kConfigGenFirst = 4;
constexpr uint16_t kConfigGenLast = 65278;
inline constexpr char kConfigPath1[] = "/home/config1";
inline constexpr char kConfigPath2[] = "/home/config2";

// CRC-16/KERMIT (reflected 0x1021, no final XOR) of data continued from
// start; blocks chain by passing the previous result. "123456789" -> 0x2189.
uint16_t EccCrc16(uint16_t start, const void* data, size_t length);

// Start-up: makes sure both files exist and loads the newer good one.
int ConfigParamInit();
// Copies the value and its NUL when they take fewer than size bytes:
// CONFIG_OK, CONFIG_BUF_SMALL (buffer untouched) or CONFIG_NOT_FOUND.
int ConfigGetParam(const char* name, char* buffer, size_t size);
// Changes the RAM copy: a null or empty value deletes the parameter.
// CONFIG_OK, CONFIG_FULL (store unchanged), CONFIG_TOO_LONG.
int ConfigSetParam(const char* name, const char* value);
// Internal step of ConfigSetParam: appends a record at the list's end
// without looking for the name, growing the RAM copy in 256-byte steps.
// CONFIG_OK (changed flag set), CONFIG_FULL (unchanged), CONFIG_TOO_LONG
// (no name or no value, or one of 100 or more characters).
int _ConfigAddParam(const char* name, const char* value);
// Writes the RAM copy to the file not loaded if it changed, then loads again.
// CONFIG_OK; CONFIG_ERR_WRITE: the change is lost, the last committed image
// stays in both the loaded file and the RAM copy; CONFIG_ERR_NOMEM: written,
// but not loaded again (the next operation loads).
int ConfigCommit();
// Name of the n-th record (from 1): CONFIG_OK, CONFIG_BUF_SMALL, CONFIG_NOT_FOUND.
int ConfigGetParamName(int n, char* buffer, size_t size);
// Writes the empty image (generation 4) to both files and loads it.
int ConfigClearAll();
// total: 8192; used: bytes the records take. Either pointer may be null.
int ConfigGetInfo(int* total, int* used);
// Maintenance hook: which != 0 selects /home/config2. offset -1 fills the
// file with 0xFF; 0..8191 writes data there (at most up to byte 8191).
int configTestFuncWrite(int which, int offset, const void* data, int length);

// Test hooks (unit tests and benchmarks only).
namespace config_testing {
// From now on the store's file writes take `bytes` more bytes in total and
// then fail (a short write, then ENOSPC); `on_cut` runs right after the cut.
// A negative budget lifts the limit.
void cut_writes(long bytes, void (*on_cut)() = nullptr);
// The next `count` allocations of the store fail.
void fail_allocs(int count);
// Drops the RAM copy without writing, as a restart would.
void forget();
// Number of image writes (commit, repair, clear) since start.
unsigned long image_writes();
// True when the RAM copy holds a change not yet committed (a reload from
// the files would drop it).
bool uncommitted();
// From now on a fork takes the store's lock first, so a child never starts
// with the lock held by a thread it does not have (death tests in a process
// where earlier cases left threads running).
void hold_across_fork();
}  // namespace config_testing
