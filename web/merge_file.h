// The small file layer under the firmware installer: board-path files with
// retried reads and writes, removal, free space, the installer's print
// channel, CRC-32 of a file's tail, and the rule that confines names taken
// from containers, archives and uploads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fcntl.h>

// Mode of every file the file layer opens, creates or removes: read and
// run by all, written by the owner alone (never world-writable).
constexpr unsigned kMergeFileMode = 0755;

// With O_CREAT an existing file is removed first, so the file starts empty.
// An open that fails is tried once more after the path got kMergeFileMode;
// every file opened gets that mode.
int MergeFileOpen(const char* path, int flags);
// Bytes read (0 at the end), or a negative error after 50 more tries.
int MergeFileRead(int fd, int count, void* buffer);
// Reads count bytes unless the file ends or fails first; bytes read.
int MergeFileReadFull(int fd, int count, void* buffer);
// count when all bytes went, else the last error or -1 (at most 51 tries).
int MergeFileWrite(int fd, int count, const void* data);
long MergeFileSeek(int fd, long offset, int whence);
void MergeFileClose(int fd);
int MergeFileRemove(const char* path);
// Free bytes of the file system of a board directory; 0 when it is none.
uint64_t MergeGetDirFreeSize(const char* dir);
int MergeFile_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes a file to storage; false when that failed.
bool MergeFileSync(int fd);

// CRC-32 (zlib, from 0) of the file from offset to its end; *length gets
// that byte count, or -1 when reading failed. The file is rewound to 0.
uint32_t GetFileCRC32(int fd, int offset, int32_t* length);

// A name from outside (container entry, archive member, browser upload)
// made safe for a directory of the board: the part after the last '/' or
// '\', at most room - 1 characters of [A-Za-z0-9._,+~-], never "." or ".."
// and holding no "..". False (out emptied) when the name is refused.
bool MergeSafeName(const char* name, size_t len, char* out, size_t room);
