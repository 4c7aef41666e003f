// The LLDP agent's debug log: gated by lldptrace and the category mask,
// prefixed by category, written to standard output.
#include "lldp/lldp_debug.h"

#include <cstdarg>
#include <cstring>
#include <string>

// Filters, formats and writes the agent's debug messages. Two atomics hold the shared state: a
// master switch, and a mask with one bit per category that the set, reset and letter functions
// change. A printf-style message passes debug_enabled, is formatted into one text and goes to
// ufprintf, which looks at the switch again before it writes. Both values start at 0, so nothing
// is printed until the switch is on, and a message with a category also needs its bit in the mask.
std::atomic<int> lldptrace{0};
std::atomic<uint8_t> debug_level{0};

namespace {

const char* prefix_of(uint8_t category) {
  switch (category) {
    case DEBUG_CONFIG: return "[CONFIG] ";
    case DEBUG_STATE: return "[STATE] ";
    case DEBUG_TLV: return "[TLV] ";
    case DEBUG_MSAP: return "[MSAP] ";
    case DEBUG_INT: return "[INT] ";
    case DEBUG_ALL: return "[ALL] ";
    case DEBUG_EXCESSIVE: return "[EXCESSIVE] ";
    default: return "";  // always, SNMP, and masks of several bits
  }
}

// The first n category bits: 1, 2, 4, ... 64, and 128 once n is above 7.
uint8_t flags_of(int n) {
  // n is a count of categories, not a mask: 3 gives (1 << 3) - 1 = 7, the config, state and TLV
  // bits.
  if (n <= 0) return 0;
  if (n > 7) return 0xFF;
  return static_cast<uint8_t>((1u << n) - 1);
}

}  // namespace

bool debug_enabled(uint8_t category) {
  if (!lldptrace.load(std::memory_order_relaxed)) return false;
  // A category of several bits passes when at least one of them is enabled, so 6 passes with a
  // mask of 2.
  return category == 0 || (debug_level.load(std::memory_order_relaxed) & category) != 0;
}

// The category is not looked at here, so callers check debug_enabled first. The flush pushes each
// text out of the stdio buffer at once.
void ufprintf(FILE* file, const char* text, uint8_t) {
  if (!lldptrace.load(std::memory_order_relaxed)) return;
  FILE* out = file ? file : stdout;
  std::fputs(text, out);
  std::fflush(out);
}

void debug_lldp_printf(uint8_t category, const char* fmt, ...) {
  if (!fmt || !debug_enabled(category)) return;
  // A longer message is cut to 2047 characters; the prefix is added afterwards and does not count
  // towards that.
  char msg[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  std::string line = prefix_of(category);
  line += msg;
  ufprintf(nullptr, line.c_str(), category);
}

char to_hex_char(uint8_t n) { return "0123456789abcdef"[n & 15]; }

// dst must already be a terminated text. Only whole groups of three characters are added, with one
// byte kept for the terminator: an empty text with room 10 takes three bytes and ends at index 9.
void debug_hex_strcat(char* dst, size_t room, const uint8_t* bytes, size_t count) {
  size_t w = std::strlen(dst);
  for (size_t i = 0; i < count && w + 3 < room; i++) {
    dst[w++] = to_hex_char(static_cast<uint8_t>(bytes[i] >> 4));
    dst[w++] = to_hex_char(bytes[i]);
    dst[w++] = ' ';
  }
  if (w < room) dst[w] = 0;
}

std::string debug_hex_text(const uint8_t* bytes, size_t count) {
  // The zero-filled buffer reads as an empty text, which the append needs; the extra byte for the
  // terminator is dropped again below.
  std::string s(count * 3 + 1, '\0');
  debug_hex_strcat(s.data(), s.size(), bytes, count);
  s.resize(count * 3);
  return s;
}

void debug_hex_printf(uint8_t category, const uint8_t* bytes, size_t count) {
  if (!bytes || !debug_enabled(category)) return;
  std::string line;
  line.reserve(count * 3 + 1);
  for (size_t i = 0; i < count; i++) {
    line += to_hex_char(static_cast<uint8_t>(bytes[i] >> 4));
    line += to_hex_char(bytes[i]);
    line += ' ';
  }
  line += '\n';
  ufprintf(nullptr, line.c_str(), category);
}

void debug_hex_dump(uint8_t category, const uint8_t* bytes, size_t count) {
  if (!bytes || !debug_enabled(category)) return;
  debug_lldp_printf(DEBUG_ALWAYS, "[NORMAL] %s():%d >>> size = %d\n", __func__, __LINE__,
                    static_cast<int>(count));
  char line[80];
  // Blanks the row and sets its fixed columns: offset in 0-2, hex from 6 to 52, characters from 56
  // to 71, bars at 4 and 54.
  auto start = [&line](size_t at) {
    std::memset(line, ' ', sizeof line);
    line[0] = to_hex_char(static_cast<uint8_t>(at >> 8));
    line[1] = to_hex_char(static_cast<uint8_t>(at >> 4));
    line[2] = to_hex_char(static_cast<uint8_t>(at));
    line[4] = '|';
    line[54] = '|';
    line[72] = '\n';
    line[73] = 0;
  };
  for (size_t i = 0; i < count; i++) {
    size_t col = i % 16;
    if (col == 0) start(i);
    uint8_t b = bytes[i];
    line[6 + col * 3] = to_hex_char(static_cast<uint8_t>(b >> 4));
    line[7 + col * 3] = to_hex_char(b);
    line[56 + col] = (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    if (col == 15) ufprintf(nullptr, line, category);
  }
  // Writes a last row that is not full; its unused columns keep their blanks. With 20 bytes it
  // holds four, while 32 bytes were all written in the loop.
  if (count % 16) ufprintf(nullptr, line, category);
}

void debug_set_flags(int n) { debug_level.fetch_or(flags_of(n), std::memory_order_relaxed); }
void debug_reset_flags(int n) {
  debug_level.fetch_and(static_cast<uint8_t>(~flags_of(n)), std::memory_order_relaxed);
}

void debug_reset() {
  lldptrace.store(0, std::memory_order_relaxed);
  debug_level.store(0, std::memory_order_relaxed);
}

// Replaces the whole mask, unlike debug_set_flags, which adds to it: "cs" leaves exactly 3, and a
// null or empty text leaves 0.
void debug_alpha_set_flags(const char* letters) {
  uint8_t mask = 0;
  for (const char* c = letters; c && *c; c++) {
    switch (*c) {
      case 'A': mask = 0xFF; break;
      case 'c': mask |= DEBUG_CONFIG; break;
      case 's': mask |= DEBUG_STATE; break;
      case 't': mask |= DEBUG_TLV; break;
      case 'm': mask |= DEBUG_MSAP; break;
      case 'i': mask |= DEBUG_INT; break;
      case 'n': mask |= DEBUG_SNMP; break;
      case 'e': mask |= DEBUG_ALL; break;
      case 'x': mask |= DEBUG_EXCESSIVE; break;
      default: break;
    }
  }
  debug_level.store(mask, std::memory_order_relaxed);
}

const char* tlv_typetoname(uint8_t type) {
  switch (type) {
    case 0: return "End Of LLDPDU";
    case 1: return "Chassis ID";
    case 2: return "Port ID";
    case 3: return "Time To Live";
    case 4: return "Port Description";
    case 5: return "System Name";
    case 6: return "System Description";
    case 7: return "System Capabiltiies";
    case 8: return "Management Address";
    case 127: return "Organizationally Specific";
    default: return "Unknown";
  }
}
