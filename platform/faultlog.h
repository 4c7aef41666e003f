// Fault log (/fault_log.txt) reader and trimmer, symbol map lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr char kFaultLogPath[] = "/fault_log.txt";
inline constexpr char kFaultLogTmpPath[] = "/_fault_log.txt";
inline constexpr char kSymbolMapPath[] = "/etc/_app.map";

// Types of getfaultlog below 0.
enum : int {
  FAULTLOG_COUNT = -1,    // number of records
  FAULTLOG_MAXSIZE = -2,  // largest record + 80 (0: none)
  FAULTLOG_DELETE = -3,   // removes the file; -1
  FAULTLOG_PC = -4,       // program counter of record n (8 characters)
};

// type >= 0: copies n records from record `type` into buffer (NUL-terminated,
// stack dumps only with dump != 0) and returns the bytes copied. Copying
// stops before a line that would not fit `size` bytes with the NUL.
// -1 no file; -2 bad n or type; -3 no such record; -4 nothing copied (PC:
// no "PC is at " line).
int getfaultlog(int type, int n, char* buffer, int dump, size_t size = SIZE_MAX);
// Keeps the last n records: 0 trimmed, -1 n < 1, -2 no file or no record,
// -3 temporary file failed, else the count (n or fewer records: unchanged).
int resizefaultlog(int n);
// Line of the symbol holding the hexadecimal address (without newline):
// its length; -1 no map, -2 no "_end" line, -3 beyond "_end", -4 none.
int getsymbol(const char* address, char* line, size_t size = 256);
// Reads a board file into *buffer (size bytes), or, with *buffer null, into
// a new malloc'ed buffer of the file's length + 1024 handed back. Bytes
// read, 0 without a buffer, -errno when the file does not open. No NUL.
int getprocfs(char** buffer, size_t size, const char* path);
int f_vfscanf(FILE* f, const char* format, ...) __attribute__((format(scanf, 2, 3)));
