// Driver interface of the SLX line-chip SPI device /dev/ekora_spi, shared by
// the program's transport and the board's device model (as a kernel's
// user-space ABI header is).
//
// Frames: every write() and read() on the device carries one frame of at
// most kFrameMax bytes. Byte 0 selects the chip (device number 0..15); the
// bytes after it are 16-bit words in little-endian order, clocked out to
// the chip in that order.
//  - write(fd, frame, 1 + 2n): clocks out n words (a host-register access
//    header word followed by data words, or data words only for the later
//    pieces of a transfer longer than one piece).
//  - read(fd, frame, m + 1): clocks out the request words standing in the
//    frame (a header word, or none for the later pieces of a read) and
//    returns the m answer bytes from frame byte 2 on, the words again in
//    little-endian order. The answer's last byte lands at frame[m + 1], one
//    past the count handed to read(): the caller's frame buffer is always
//    kFrameMax bytes, and m + 1 must stay below kFrameMax.
// Request kUsleep (a plain value argument) delays the caller by that many
// microseconds; the result is 0.
#pragma once

#include <cstddef>

namespace ekora_spi {

constexpr const char* kPath = "/dev/ekora_spi";
constexpr size_t kFrameMax = 256;     // bytes of one frame, chip select included
constexpr unsigned kChips = 16;       // chip selects 0..15
constexpr unsigned long kUsleep = 51; // ioctl: delay, argument = microseconds
constexpr size_t kAnswerAt = 2;       // frame byte of the first answer byte

}  // namespace ekora_spi
