// The LLDP agent's own debug log: categories, the master switch lldptrace,
// hex lines and dumps, TLV type names. Output goes to standard output.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Categories (bits of debug_level); 0 always prints while lldptrace is on.
enum : uint8_t {
  DEBUG_ALWAYS = 0,
  DEBUG_CONFIG = 1,
  DEBUG_STATE = 2,
  DEBUG_TLV = 4,
  DEBUG_MSAP = 8,
  DEBUG_INT = 16,
  DEBUG_SNMP = 32,
  DEBUG_ALL = 64,
  DEBUG_EXCESSIVE = 128,
};

extern std::atomic<int> lldptrace;          // master switch, 0 at start
extern std::atomic<uint8_t> debug_level;    // enabled categories

// True when a message of this category would be written.
bool debug_enabled(uint8_t category);
void debug_lldp_printf(uint8_t category, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes a finished text (lldptrace on) to the file, or standard output.
void ufprintf(FILE* file, const char* text, uint8_t category);
// One line: each byte as two lower-case hex digits and a space.
void debug_hex_printf(uint8_t category, const uint8_t* bytes, size_t count);
// Offset | 16 bytes in hex | 16 characters, one 72-character line per 16 bytes.
void debug_hex_dump(uint8_t category, const uint8_t* bytes, size_t count);
// Appends the bytes in debug_hex_printf's form to a text of room bytes.
void debug_hex_strcat(char* dst, size_t room, const uint8_t* bytes, size_t count);
// The bytes in that form as a text of their own.
std::string debug_hex_text(const uint8_t* bytes, size_t count);
char to_hex_char(uint8_t n);
// Enables the first n categories (1, 2, 4, ...); above 7 all eight.
void debug_set_flags(int n);
void debug_reset_flags(int n);
// Sets the mask from letters: A all, c config, s state, t TLV, m MSAP,
// i INT, n SNMP, e ALL, x excessive; other characters add nothing.
void debug_alpha_set_flags(const char* letters);
const char* tlv_typetoname(uint8_t type);
// lldptrace off and no category enabled, as at start.
void debug_reset();
