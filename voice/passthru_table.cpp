// The pass-through templates: the 105 rows of g_stPassThruCmds as they are
// at load, the gain and redirect templates, the gain tables, the SRTP key
// settings and the sender behind PassThru_Send (the library's pass-through).
#include "voice/passthru_table.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/text.h"
#include "board/bsp.h"
#include "dsp/gtl_msg.h"
#include "dsp/vmp_api.h"
#include "dsp/vmp_ops.h"
#include "platform/log.h"

// Filled during this file's static initialisation and later changed in place, so a word patched
// for one send stays in its row until something overwrites it. Code that reads or patches a row
// while the program runs must hold g_mtxPassThru.
PassThruCmd g_stPassThruCmds[kPassThruRows];
PassThruCmd g_stConDevGainCmd;
PassThruCmd g_stConDevECGainCmd;
PassThruCmd Redirect_Cmd[3];
uint8_t g_ud_dir = 0;
// Recursive, so a thread that already holds the lock may take it again, for example when code
// running under it calls PassThru_LoadKeys.
std::recursive_mutex g_mtxPassThru;

// Indexes 0-20 give -140, 21-40 (index - 34) x 10, 41-46 +60.
#define GAIN_ROW                                                                                         \
  {-140, -140, -140, -140, -140, -140, -140, -140, -140, -140, -140, -140, -140, -140, -140, -140, -140, \
   -140, -140, -140, -140, -130, -120, -110, -100, -90,  -80,  -70,  -60,  -50,  -40,  -30,  -20,  -10,  \
   0,    10,   20,   30,   40,   50,   60,   60,   60,   60,   60,   60,   60}
// Receive and transmit share one macro and so give equal values: index 20 is -140, 21 is -130, 34
// (kGainNeutral) is 0 and 40 is already +60. A list shorter than kGainLevels would still compile,
// with zeros at the end, so count the entries after an edit.
const int16_t g_GainLevel[kGainLevels] = GAIN_ROW;
const int16_t g_GainTxLevel[kGainLevels] = GAIN_ROW;
#undef GAIN_ROW

namespace {

constexpr uint16_t kConn = 0x0000, kDev = 0xFFFF;

// One template: command length len, FIFO size rounded up to 4 (or given),
// words 4 onward from params.
PassThruCmd row(uint16_t channel, uint16_t class_type, uint16_t fn, uint16_t len,
                std::initializer_list<uint16_t> params, uint16_t size = 0) {
  // Zeroing the whole struct supplies word 3, the padding and any parameters left out of the list.
  // Row 38, for instance, names five parameters but has a length of 76 bytes; the remaining words
  // start as zero.
  PassThruCmd c{};
  c.flags = 0x000B;
  // Rounds up to a multiple of 4: 10 becomes 12, 13 becomes 16 and 16 stays 16.
  c.size = size ? size : static_cast<uint16_t>((len + 3) & ~3);
  c.channel = channel;
  // The library is handed the padded size by default, so a 10-byte command goes out as 12 bytes,
  // word 5 being padding. Word 0 still holds the unpadded length.
  c.fifo_len = c.size;
  c.ausFifo[0] = len;
  c.ausFifo[1] = class_type;
  c.ausFifo[2] = fn;
  int i = 4;
  for (uint16_t p : params) c.ausFifo[i++] = p;
  return c;
}

// Bytes laid into words from word `at`, low byte first.
void put_bytes(PassThruCmd& c, int at, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    uint16_t& w = c.ausFifo[at + i / 2];
    // An even byte replaces the low half and keeps the high half; an odd byte is ORed into the
    // high half, which must therefore be zero beforehand. That holds for rows fresh from row().
    // Bytes 0x81, 0x00 give the word 0x0081. With an odd count the last word keeps its high half.
    w = i % 2 ? static_cast<uint16_t>(w | b[i] << 8) : static_cast<uint16_t>((w & 0xFF00) | b[i]);
  }
}

// Key bytes as words, the first byte high (as the key-derivation writer
// of the conference legs stores them).
void put_key(PassThruCmd& c, int at, const uint8_t* b, size_t n) {
  // Whole words are overwritten, so unlike put_bytes this can run again over a row already filled.
  // Bytes a1 b2 give 0xA1B2; an odd last byte would get a zero low half.
  for (size_t i = 0; i < n; i += 2)
    c.ausFifo[at + i / 2] = static_cast<uint16_t>(b[i] << 8 | (i + 1 < n ? b[i + 1] : 0));
}

// The settings' defaults (hex of the stored bytes).
constexpr char kDefaultKeySalt[] = "3a5c7e9b1d2f4a6c8e0b2d4f6a8c0e1a2b4d6f8a0c1e3b5d7f9a1c3e5b7d";
// Twenty hex digits for the 10 bytes of kSrtpAuthKey, as the other default has sixty for 30. An
// edited default must keep its digit count, because the result of parsing the defaults is not
// looked at.
constexpr char kDefaultAuthKey[] = "7dbd5b518f99c92d7091";

bool parse_hex(const char* s, uint8_t* out, size_t n) { return text::unhex_exact(s, std::strlen(s), out, n); }

// Splits the 30 bytes into a 16-byte key and a 14-byte salt. In row 38 they take words 9-16 and
// 17-23, in row 40 words 16-23 and 24-30, so both rows carry the same material. The authentication
// key goes to row 38 alone. Once the program runs, the caller must hold g_mtxPassThru so that no
// send copies a half-written key.
void put_keys(const uint8_t* key_salt, const uint8_t* auth) {
  PassThruCmd& d = g_stPassThruCmds[VOIP_SRTP_DIRECT_SSESION];
  put_key(d, 9, key_salt, 16);
  put_key(d, 17, key_salt + 16, 14);
  put_key(d, 33, auth, kSrtpAuthKey);
  PassThruCmd& k = g_stPassThruCmds[VOIP_SRTP_KEY_DERIVATION];
  put_key(k, 16, key_salt, 16);
  put_key(k, 24, key_salt + 16, 14);
}

// The index here must agree with enum PassThruRow. The static_assert in the header checks the
// number of names, not their order, so inserting a name means moving the rows here as well.
void fill_table() {
  PassThruCmd* t = g_stPassThruCmds;
  // An on/off command: word 4 is the switch, and the 0 after it lands in the padding because a
  // length of 10 ends with word 4.
  auto ud = [](uint16_t fn, uint16_t on) { return row(kConn, 0xC274, fn, 10, {on, 0}); };
  t[0] = ud(0x0E00, 1);
  t[1] = ud(0x0E00, 0);
  t[2] = ud(0x0E01, 1);
  t[3] = ud(0x0E01, 0);
  t[4] = ud(0x00FB, 1);
  t[5] = ud(0x00FB, 0);
  // Words 9 and 10 (0x3412, 0x7856) are replaced by the port's own words when the row is sent on a
  // port. Word 5 is merged instead: a port word of 0x1200 goes out as 0x1280, keeping the 0x0080
  // given here.
  t[6] = row(kConn, 0x0200, 0x8000, 22, {0x0001, 0x0080, 0, 0, 0, 0x3412, 0x7856, 0});
  t[7] = row(kConn, 0x0200, 0x8000, 10, {0, 0});
  t[8] = row(kConn, 0x0200, 0x8001, 18, {0x1473, 0, 0x0004, 0, 0x0001, 0});
  t[9] = row(kConn, 0x0200, 0x8001, 18, {0x147B, 0, 0x0004, 0, 0x0001, 0});
  t[10] = row(kConn, 0x0200, 0x8001, 18, {0x1473, 0x8000, 0x0004, 0, 0x0001, 0});
  t[11] = row(kConn, 0x0200, 0x8092, 10, {0, 0});
  t[12] = row(kConn, 0x0200, 0x8092, 10, {0x0101, 0});
  t[13] = row(kConn, 0x0200, 0x8000, 10, {0x0007, 0});
  t[14] = row(kConn, 0x0200, 0x8000, 10, {0, 0});
  t[15] = row(kConn, 0x0200, 0x80B1, 10, {0x0001, 0});
  t[16] = row(kConn, 0x0200, 0x80B1, 10, {0, 0});
  t[17] = row(kConn, 0x0200, 0x8002, 12, {0x0001, 0});
  t[18] = row(kDev, 0x0600, 0x9310, 8, {});
  t[19] = row(kDev, 0x0600, 0x9312, 14, {0, 0x0002, 0, 0});
  t[20] = row(kDev, 0x0600, 0x9312, 14, {0, 0x0003, 0, 0});
  t[21] = row(kDev, 0x0600, 0x0111, 16, {0, 0x0001, 0x145E, 0x3213});
  t[22] = row(kDev, 0x0500, 0x0000, 8, {});
  t[23] = row(kDev, 0x0600, 0x0111, 16, {0, 0x0001, 0x145E, 0x0E13});
  t[24] = row(kConn, 0x0200, 0x9002, 14, {0, 0xE000, 0x0100, 0});
  {
    // Channel headers with placeholder addresses (never sent: the typed
    // operations set them).
    t[25] = row(kConn, 0x0200, 0x9010, 28, {});
    // Two zero MAC addresses, the 802.1Q tag type 0x8100 with an empty tag, then the IPv4 type
    // 0x0800. The 18 bytes fill words 4-12.
    const uint8_t eth[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x00, 0, 0, 0x08, 0x00};
    put_bytes(t[25], 4, eth, sizeof eth);
    t[26] = row(kConn, 0x0200, 0x9000, 38, {0});
    const uint8_t ip[28] = {0x45, 0, 0, 0, 0, 0, 0, 0, 128, 17, 0, 0, 0, 0,
                            0,    0, 0, 0, 0x1F, 0x42, 0x1F, 0x42, 0, 0, 0, 0, 0, 0};
    // Starts at word 5 because word 4 is a parameter of its own. The 28 bytes end with word 18,
    // exactly the 38-byte command length.
    put_bytes(t[26], 5, ip, sizeof ip);
  }
  t[27] = row(kDev, 0x0601, 0x0702, 8, {});
  t[28] = row(kDev, 0x0601, 0x0703, 10, {0x0009, 0});
  t[29] = row(kDev, 0x0601, 0x0706, 10, {0x0009, 0});
  t[30] = row(kDev, 0x0600, 0x0701, 14, {0x0005, 0x0001, 0, 0});
  t[31] = row(kDev, 0x0600, 0x0701, 14, {0x0001, 0, 0, 0});
  t[32] = row(kDev, 0x0600, 0x0701, 14, {0x0010, 0, 0, 0});
  t[33] = row(kDev, 0x0600, 0x0706, 34,
              {0x0901, 0x0001, 0x0002, 0, 0xFFFF, 0, 0x1770, 0, 0x9C40, 0x0001, 0x0005, 0x0001, 0, 0});
  t[34] = row(kDev, 0x0600, 0x0424, 12, {0x01FF, 0x0001});
  t[35] = row(kConn, 0x0200, 0x8006, 10, {0x9487, 0});
  t[36] = row(kConn, 0x0200, 0x8006, 10, {0, 0});
  t[37] = row(kConn, 0x0200, 0x8002, 12, {0x0032, 0});
  // The 76 bytes reach word 37, the last word of the authentication key. The key words stay zero
  // until put_keys runs at the end of this function.
  t[38] = row(kConn, 0x0200, 0x8200, 76, {0xAB92, 0, 0, 0x0070, 0x14A0});
  t[39] = row(kConn, 0x0200, 0x8200, 18, {0x8812, 0, 0x0070, 0x0070, 0x28A0, 0});
  t[40] = row(kConn, 0x0200, 0x8201, 84, {0x0800});
  t[41] = row(kDev, 0x0600, 0x0013, 10, {0, 0});
  t[42] = row(kConn, 0x0200, 0x8008, 10, {0, 0});
  t[43] = ud(0x0803, 1);
  t[44] = ud(0x0803, 0);
  t[45] = ud(0x0802, 1);
  t[46] = ud(0x0802, 0);
  t[47] = ud(0x1010, 1);
  t[48] = ud(0x1011, 1);
  t[49] = ud(0x1012, 1);
  t[50] = row(kConn, 0x0200, 0x8091, 10, {0x900B, 0});
  t[51] = row(kConn, 0x0200, 0x9404, 10, {0x0001, 0});
  t[52] = row(kConn, 0x0200, 0x9400, 12, {0x0401, 0x0402});
  t[53] = row(kConn, 0x0200, 0x8002, 10, {0x0030, 0});
  t[54] = row(kConn, 0x0200, 0x8002, 10, {0x0031, 0});
  t[55] = row(kConn, 0x0200, 0x805B, 10, {0x0017, 0});
  t[56] = row(kConn, 0x0200, 0x805B, 10, {0x0021, 0x0080});
  t[57] = row(kDev, 0xC274, 0x00EC, 10, {0x0001, 0});
  t[58] = ud(0x00FB, 1);
  t[59] = ud(0x00FB, 0);
  t[60] = row(kConn, 0x0200, 0x8012, 10, {0, 0});
  t[61] = row(kDev, 0x0600, 0x9332, 28,
              {0x01FF, 0x011F, 0x0004, 0x001C, 0x0014, 0x001C, 0x0008, 0x001C, 0x0018, 0x001C});
  // A copy, so row 61 must be filled first, and an edit to row 61 changes this row too.
  t[62] = t[61];
  t[63] = row(kDev, 0x0600, 0x9331, 14, {0, 0x0001, 0x001F, 0});
  t[64] = row(kDev, 0x0600, 0x9330, 16, {0, 0x0001, 0x001F, 0});
  t[65] = row(kConn, 0x0200, 0x8085, 10, {0x0070, 0});
  t[66] = row(kDev, 0x0600, 0x0702, 14, {0, 0, 0, 0});
  t[67] = row(kDev, 0x0600, 0x0703, 16, {0x0009, 0, 0, 0});
  t[68] = row(kDev, 0x0600, 0x0701, 14, {0x0001, 0, 0, 0});
  t[69] = row(kDev, 0x0600, 0x0706, 10, {0x0009, 0});
  t[70] = row(kConn, 0x0200, 0x808B, 10, {0x0064, 0});
  t[71] = row(kConn, 0x0200, 0x8003, 10, {0xBD01, 0});
  t[72] = row(kConn, 0x0200, 0x8003, 14, {0x0300, 0x0100, 0, 0});
  t[73] = row(kConn, 0x0200, 0x8034, 20, {0x0012, 0x0050, 0x003C, 0x0140, 0x003C, 0});
  t[74] = row(kConn, 0x0200, 0x8021, 22, {0x0024, 0x0028, 0x000A, 0, 0x0012, 0x0028, 0x000A, 0});
  t[75] = row(kDev, 0x0601, 0x0025, 8, {});
  t[76] = row(kConn, 0x0200, 0x8090, 20, {0x0014, 0x00C8, 0x0028, 0x2710, 0, 0x01F4});
  t[77] = row(kConn, 0x0200, 0x805B, 10, {0x0017, 0});
  t[78] = row(kConn, 0x0200, 0x805B, 10, {0x0016, 0});
  t[79] = row(kConn, 0x0200, 0x803C, 8, {});
  {
    // An example caller-ID message (date and time, number); the senders
    // overwrite it.
    const uint8_t cid[] = {0x01, 0x08, '0', '5', '1', '0', '0', '9', '5', '0', 0x02, 0x03, '1', '0', '0'};
    // Word 4 stands before the message, which starts at word 5. Its fields are a type, a length
    // and the digits: 0x01, 0x08 and eight digits, then 0x02, 0x03 and three digits. Row 102 takes
    // the same message under another function code, so it is filled here, out of numeric order.
    t[80] = row(kConn, 0x0200, 0x8039, 56, {0x8000});
    put_bytes(t[80], 5, cid, sizeof cid);
    t[102] = row(kConn, 0x0200, 0x803B, 56, {0x8000});
    put_bytes(t[102], 5, cid, sizeof cid);
  }
  t[81] = row(kConn, 0x0200, 0x803A, 18, {0x0801, 0x00B6, 0x0100, 0x002C, 0xB400, 0});
  t[82] = row(kConn, 0x0200, 0x80E3, 10, {0x900F, 0});
  t[83] = row(kConn, 0x0200, 0x80E3, 10, {0, 0});
  t[84] = row(kConn, 0x0200, 0x80E3, 10, {0x0440, 0});
  t[85] = row(kConn, 0x0200, 0x8006, 10, {0, 0});
  t[86] = row(kConn, 0x0200, 0x8090, 20, {0x0028, 0x0028, 0x0028, 0x2710, 0, 0x01F4});
  t[87] = row(kConn, 0x0200, 0x8090, 20, {0x0028, 0x0028, 0x0028, 0x2710, 0, 0x01F4});
  t[88] = row(kConn, 0x0200, 0x80BE, 16, {0x0009, 0, 0x3C00, 0});
  t[89] = row(kConn, 0x0201, 0x80E4, 8, {});
  t[90] = row(kConn, 0x0200, 0x80E4, 38,
              {0, 0x002C, 0x4000, 0x002D, 0x7FFF, 0x002E, 0x7FFF, 0x002F, 0x07FB, 0x0030, 0x7FFF, 0x0035,
               0x4FD1, 0x0037, 0x4000});
  // Rows 91-94 hand the library their exact command length.
  t[91] = row(kConn, 0x0200, 0x8003, 14, {0x2300, 0x00FF, 0});
  t[91].fifo_len = 14;
  t[92] = row(kConn, 0x0200, 0x8026, 10, {0x000A});
  t[92].fifo_len = 10;
  t[93] = row(kConn, 0x0200, 0x8001, 18, {0x1431, 0x3C00, 0x0004, 0, 0}, 16);
  t[93].flags = 0x0014;
  t[93].fifo_len = 18;
  t[94] = row(kConn, 0x0200, 0x8039, 13, {0x8200, 0x010B, 0x00FF}, 16);
  // The length is an odd 13 bytes, so 14 are handed over to send whole words: the thirteenth byte
  // is the low half of word 6.
  t[94].fifo_len = 14;
  t[95] = row(kDev, 0x0600, 0x0425, 10, {0x0001, 0});
  t[96] = ud(0x1013, 1);
  t[97] = row(kDev, 0x0600, 0x0111, 16, {0, 0x8001, 0x00C2, 0x0E00});
  t[98] = row(kConn, 0x0200, 0x802B, 10, {0x3009, 0});
  t[99] = row(kConn, 0x0200, 0x8037, 18, {0x0004, 0x0019, 0x0028, 0x0026, 0x0026, 0});
  t[100] = row(kConn, 0x0200, 0x8012, 10, {0x0004, 0});
  t[101] = row(kConn, 0x0200, 0x8000, 10, {0x0002, 0});
  t[103] = row(kConn, 0x0200, 0x803A, 76,
               {0x0602, 0x0000, 0x0001, 0x0048, 0x0A03, 0x5208, 0xBE0A, 0x0050, 0x00D4, 0x00D4, 0x0A04, 0x6461,
                0x0028, 0x00C8, 0x0100, 0x002C, 0x2205, 0x0008, 0,      0,      0,      0,      0,      0,
                0,      0x01B8, 0x00D4, 0,      0,      0x012C, 0x012C, 0,      0,      0x0028});
  t[104] = row(kConn, 0x0200, 0x8002, 12, {0x0001, 0});

  // The keys must come after the rows are built: row() returns a zeroed command, so assigning row
  // 38 or 40 later would wipe them.
  uint8_t ks[kSrtpKeySalt], auth[kSrtpAuthKey];
  parse_hex(kDefaultKeySalt, ks, sizeof ks);
  parse_hex(kDefaultAuthKey, auth, sizeof auth);
  put_keys(ks, auth);

  // -140 is the lowest value of the gain tables, stored as its 16-bit two's complement, 0xFF74.
  g_stConDevGainCmd = row(kConn, 0x0200, 0x8005, 12, {static_cast<uint16_t>(-140), 0});
  g_stConDevECGainCmd = row(kConn, 0x0200, 0x8008, 10, {0, 0});

  // The trace receiver: a PC on the LAN (installation settings; these are
  // placeholders until the console sets the trace up).
  Redirect_Cmd[0] = row(kDev, 0xC278, 0x0004, 52, {});
  Redirect_Cmd[1] = row(kDev, 0xC278, 0x0001, 24, {});
  Redirect_Cmd[2] = row(kDev, 0xC274, 0x00FB, 10, {0x0001, 0});
}

struct Table {
  Table() { fill_table(); }
};
// Its constructor fills the templates before main starts. Static initialisers in other source
// files may run earlier and would still find zero rows, so they must not send or copy templates.
const Table g_table_init;

// The row's header and words as the library's message; the library copies
// them before it sends.
int vmp_send(uint32_t id, uint8_t level, const PassThruCmd& cmd) {
  GtlMsg m{};
  m.msg_id = cmd.flags;
  m.param1 = cmd.size;
  m.param2 = cmd.channel;
  m.param3 = cmd.reserved;
  // The byte count travels apart from the rounded size in param1; for row 91 they are 14 and 16.
  m.fifo_len = cmd.fifo_len;
  m.fifo = const_cast<uint16_t*>(cmd.ausFifo);
  return VMP_PassThru(id, level, &m, nullptr, nullptr, nullptr);
}

}  // namespace

// Starts from the defaults, lays the file's values over them and then writes the result into the
// rows. Nothing is carried over from an earlier call: reloading after the file is gone brings the
// defaults back.
void PassThru_LoadKeys() {
  uint8_t ks[kSrtpKeySalt], auth[kSrtpAuthKey];
  parse_hex(kDefaultKeySalt, ks, sizeof ks);
  parse_hex(kDefaultAuthKey, auth, sizeof auth);
  if (FILE* f = bsp::fopen(kSrtpKeyFile, "r")) {
    // A full key line is 64 characters, well within the buffer. A line too long for it is read in
    // pieces, and each later piece is tested as a line of its own.
    char line[160];
    while (std::fgets(line, sizeof line, f)) {
      line[std::strcspn(line, "\r\n")] = 0;
      // Parsed apart from ks and auth so that a malformed line leaves the value found so far. The
      // size is that of the longer key and also serves the shorter one. If a name is repeated, the
      // last well-formed line wins.
      uint8_t tmp[kSrtpKeySalt];
      if (std::strncmp(line, "key=", 4) == 0) {
        if (parse_hex(line + 4, tmp, kSrtpKeySalt))
          std::memcpy(ks, tmp, kSrtpKeySalt);
        else
          GWLOG(6, "SRTP keys : a key of %zu characters ignored\r\n", std::strlen(line + 4));
      } else if (std::strncmp(line, "auth=", 5) == 0) {
        if (parse_hex(line + 5, tmp, kSrtpAuthKey))
          std::memcpy(auth, tmp, kSrtpAuthKey);
        else
          GWLOG(6, "SRTP keys : an authentication key of %zu characters ignored\r\n", std::strlen(line + 5));
      }
    }
    std::fclose(f);
  }
  // Taken after the file has been read, so senders don't wait for file access. One hold covers
  // both rows, so a sender copying under the lock sees either the old keys or the new ones.
  std::lock_guard<std::recursive_mutex> g(g_mtxPassThru);
  put_keys(ks, auth);
  std::memset(ks, 0, sizeof ks);
  std::memset(auth, 0, sizeof auth);
}

// A plain pointer without a lock, so replace it only while no other thread is sending.
int (*g_pfnPassThruSend)(uint32_t, uint8_t, const PassThruCmd&) = vmp_send;

// Takes no lock itself: the caller passes a copy made under g_mtxPassThru and can release the lock
// before the DSP answers.
int PassThru_Send(uint32_t id, uint8_t level, const PassThruCmd& cmd) {
  return g_pfnPassThruSend(id, level, cmd);
}
