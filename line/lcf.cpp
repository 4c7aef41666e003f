// LCF codec programming (old board): set selection by nation code, board
// and issue (or the IMPEDANCE digit), the channel writes of the live set,
// the SOP registers, start-up, the per-tick I/O frame and the console's
// register commands. The live set and the device are shared with the
// console thread: every operation holds g_mtxLineSpi for its whole run.
#include "line/lcf.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "line/line_tick.h"
#include "board/abi/devspi.h"
#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_peervals.h"
#include "line/line_if.h"
#include "line/spi.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/log.h"
#include "base/text.h"

// Korean 4/8-line values at load.
uint8_t TH_FILTER1[10] = {0x0F, 0x00, 0x08, 0x00, 0x80, 0x00, 0x81, 0x08, 0x88, 0x80};
// Every block is a complete frame: byte 0 is the chip, byte 1 the command with the channel bits,
// the rest coefficients. These start as zeros and are filled by g_loadKorea.
uint8_t TH_FILTER2[10], TH_FILTER3[10], IM_FILTER1[10], IM_FILTER2[10], FRX_FILTER[10], FRR_FILTER[10];
uint8_t AX_FILTER[6] = {0x0F, 0x08, 0x13, 0xB6, 0x7A, 0x52};
uint8_t AR_FILTER[6] = {0x0F, 0x09, 0xAA, 0x65, 0x95, 0x25};
// getLcfData addresses this block too, but writeLcfData does not send it: the SOP registers go out
// through sop_write from the CR values.
uint8_t SOP_FILTER[6] = {0x0F, 0x13, 0x00, 0x00, 0x09, 0xFC};
uint8_t CR3_Value = 0x00, CR2_Value = 0x00, CR1_Value = 0x09, CR0_Value = 0xFC;
const char* g_pcLcfSetName = "U_KOR_ID_08";

namespace {

// bytes points at the global array itself, so a write through it changes the live set. len counts
// the two header bytes. No key may be a prefix of another, as mnt_scp_write_cop takes the first
// match.
struct LiveBlock {
  uint8_t* bytes;
  int len;
  const char* label;  // console name
  const char* key;    // console block text
};
// Write order of a channel write.
const LiveBlock kLive[] = {
    {TH_FILTER1, 10, "TH_FT1 : ", "th1"}, {TH_FILTER2, 10, "TH_FT2 : ", "th2"},
    {TH_FILTER3, 10, "TH_FT3 : ", "th3"}, {IM_FILTER1, 10, "IM_FT1 : ", "im1"},
    {IM_FILTER2, 10, "IM_FT2 : ", "im2"}, {FRX_FILTER, 10, "FRX_FT : ", "frx"},
    {FRR_FILTER, 10, "FRR_FT : ", "frr"}, {AX_FILTER, 6, "AX_FT  : ", "ax"},
    {AR_FILTER, 6, "AR_FT  : ", "ar"},
};

// The rest of the program takes the CR values at load from the Korean set;
// the rest of the live set is filled from it too.
struct LoadKorea {
  // TH_FILTER1, AX_FILTER and AR_FILTER are not copied because they have initialisers above. Entry
  // 0 of g_LcfSets must therefore stay the set those values belong to.
  LoadKorea() {
    const CoefficientSet& k = g_LcfSets[0].set;
    std::memcpy(TH_FILTER2, k.th2, 10);
    std::memcpy(TH_FILTER3, k.th3, 10);
    std::memcpy(IM_FILTER1, k.im1, 10);
    std::memcpy(IM_FILTER2, k.im2, 10);
    std::memcpy(FRX_FILTER, k.frx, 10);
    std::memcpy(FRR_FILTER, k.frr, 10);
  }
} const g_loadKorea;

bool is_32() { return g_cDevID == 4; }

// Changes memory only; the codecs see the set after a channel write. An unknown name leaves both
// the live set and its name as they were. The CR values are not touched here. The name pointer is
// kept, so it must outlive the call, as the literals passed here do.
void use_set(const char* name, const char* selector) {
  const CoefficientSet* s = lcf_set(name);
  if (!s) return;
  std::memcpy(TH_FILTER1, s->th1, 10);
  std::memcpy(TH_FILTER2, s->th2, 10);
  std::memcpy(TH_FILTER3, s->th3, 10);
  std::memcpy(IM_FILTER1, s->im1, 10);
  std::memcpy(IM_FILTER2, s->im2, 10);
  std::memcpy(FRX_FILTER, s->frx, 10);
  std::memcpy(FRR_FILTER, s->frr, 10);
  std::memcpy(AX_FILTER, s->ax, 6);
  std::memcpy(AR_FILTER, s->ar, 6);
  g_pcLcfSetName = name;
  GWLOG(6, "%s >>> %s\r\n", selector, name);
}

// The set's sop block has the frame layout as well: bytes 0 and 1 are the header, and bytes 2 to 5
// hold CR3 down to CR0.
void take_cr(const char* name) {
  const CoefficientSet* s = lcf_set(name);
  if (!s) return;
  CR3_Value = s->sop[2];
  CR2_Value = s->sop[3];
  CR1_Value = s->sop[4];
  CR0_Value = s->sop[5];
}

// Each channel number is broadcast to all chips, so 4 passes of 9 blocks, 36 frames, program every
// port. The caller must hold g_mtxLineSpi, or another thread could readdress the blocks between
// the two calls.
void channel_writes() {
  for (uint8_t c = 0; c < 4; c++) {
    getLcfData(LCF_CHIP_ALL, static_cast<uint8_t>(c << LCF_CH_SHIFT));
    writeLcfData();
  }
}

// Ports are numbered through the chips, four to each, with chips counted from 1: port 6 gives chip
// 2, channel 2. When out is given it receives the whole frame and needs room for LCF_SOP_LEN
// bytes.
void sop_write(int port, uint8_t cr3, uint8_t cr2, uint8_t cr1, uint8_t cr0, uint8_t* out = nullptr) {
  uint8_t f[LCF_SOP_LEN] = {static_cast<uint8_t>(port / 4 + 1),
                            static_cast<uint8_t>(LCF_CMD_SOP | (port % 4) << LCF_CH_SHIFT),
                            static_cast<uint8_t>(port),
                            static_cast<uint8_t>(port),
                            cr3,
                            cr2,
                            cr1,
                            cr0};
  lcf_frame_write(f, sizeof f);
  if (out) std::memcpy(out, f, sizeof f);
}

void xop_write(uint8_t chip) {
  uint8_t f[LCF_XOP_LEN] = {chip, LCF_CMD_XOP_WR, 0x01, 0x42, 0x00, 0xFF, 0xFF, 0x00,
                            static_cast<uint8_t>(is_32() ? 0xAA : 0x00)};
  lcf_frame_write(f, sizeof f);
}

// Register read shown at trace level 6: the whole answer buffer.
void read_lcf_data(uint8_t chip, uint8_t cmd, int len) {
  // One buffer carries the command out and the answer back, so len must not exceed its 100 bytes.
  uint8_t b[100] = {};
  b[0] = chip;
  b[1] = cmd;
  lcf_frame_read(b, len);
  for (int i = 0; i < len; i++) GWLOG(6, " %02x", b[i]);
  GWLOG(6, "\r\n");
}

// Console port: 99 all, on the 4-line model 0-3 stand for 4-7.
int console_port(int port) { return g_bDaxl4 && port >= 0 && port < 4 ? port + 4 : port; }
// Checks the number as typed, so it must come before console_port: on the 4-line model 0-3 pass
// and 4-7 are refused. Callers handle 99 before they get here.
bool console_port_ok(int port) {
  int limit = g_bDaxl4 ? 4 : g_cMaxChannel;
  if (port >= 0 && port < limit) return true;
  mt_printf("%d th port Invalid for DAXL%d\r\n", port, limit);
  return false;
}

void read_sop_of(int port) {
  GWLOG(6, "%02d th SOP Data : ", port);
  read_lcf_data(static_cast<uint8_t>(port / 4 + 1),
                static_cast<uint8_t>(LCF_CMD_SOP | LCF_READ_BIT | (port % 4) << LCF_CH_SHIFT), LCF_SOP_LEN);
  msleep(5);
}

// Reads the codec's own registers, not the live set. Only the low nibble of each block's command
// byte is borrowed, to name the block; chip and channel are built here, so the live headers stay
// unchanged.
void read_cop_of(int port) {
  GWLOG(6, "\r\n %02d th COP Data \r\n", port);
  uint8_t ch = static_cast<uint8_t>((port % 4) << LCF_CH_SHIFT);
  for (const LiveBlock& b : kLive) {
    GWLOG(6, "%s", b.label);
    read_lcf_data(static_cast<uint8_t>(port / 4 + 1), static_cast<uint8_t>((b.bytes[1] & 0x0F) | ch | LCF_READ_BIT),
                  b.len);
  }
  msleep(5);
}

}  // namespace

// Stamps the address into the live blocks in place and returns nothing. The low nibble of byte 1
// names the block and must survive; the high nibble is replaced. It takes no lock, so the caller
// must hold g_mtxLineSpi from here until the frames are written.
void getLcfData(uint8_t chip, uint8_t channel_bits) {
  for (const LiveBlock& b : kLive) {
    b.bytes[0] = chip;
    b.bytes[1] = static_cast<uint8_t>((b.bytes[1] & 0x0F) | channel_bits);
  }
  SOP_FILTER[0] = chip;
  SOP_FILTER[1] = static_cast<uint8_t>((SOP_FILTER[1] & 0x0F) | channel_bits);
}

// The frames go to whichever chip and channel the last getLcfData stamped. The mutex is recursive,
// so callers that already hold it can come through here.
void writeLcfData() {
  std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
  for (const LiveBlock& b : kLive) lcf_frame_write(b.bytes, b.len);
}

// Like the other selectors, this only loads the live set; the caller sends it. The board issue
// counts only when the board is not the 32-line one.
void IPKTS_SetLcfVarsKorea() {
  if (is_32())
    use_set("U_KOR_ID_32", "IPKTS_SetLcfVarsKorea");
  else
    use_set(g_oBoardIssue >= 3 ? "U_KOR_I3_ID_08" : "U_KOR_ID_08", "IPKTS_SetLcfVarsKorea");
}

void IPKTS_SetLcfVarsEurope() {
  if (is_32())
    use_set("U_EU_ID_32", "IPKTS_SetLcfVarsEurope");
  else
    use_set(g_oBoardIssue >= 3 ? "U_EU_I3_ID_08" : "U_EU_ID_08", "IPKTS_SetLcfVarsEurope");
}

// The one selector that also replaces the CR values. On a 32-line board with system id 5 and main
// issue above 2, the filters come from the I3 set but the CR values from the plain one. They reach
// the codecs with the next LCF_WriteSOPCommand.
void IPKTS_SetLcfVarsAustralia() {
  const char* name;
  const char* cr;
  if (is_32()) {
    if (g_System_Id == 5) {
      name = g_oMainIsssue32 > 2 ? "U_AUSTRALIA_I3_ID_32" : "U_AUSTRALIA_ID_32";
      cr = "U_AUSTRALIA_ID_32";
    } else {
      name = cr = "U_AUSTRALIA_ID_32_QEV";
    }
  } else {
    name = cr = g_System_Id == 5 ? "U_AUSTRALIA_ID_08" : "U_AUSTRALIA_ID_08_QEV";
  }
  use_set(name, "IPKTS_SetLcfVarsAustralia");
  take_cr(cr);
}

void IPKTS_SetLcfVarsSouthAfrica() {
  use_set(is_32() ? "U_SAF_ID_32" : "U_SAF_ID_08", "IPKTS_SetLcfVarsSouthAfrica");
}

void IPKTS_SetLcfVarsNZ() { use_set(is_32() ? "U_NZ_ID_32" : "U_NZ_ID_08", "IPKTS_SetLcfVarsNZ"); }

void IPKTS_SetLcfVarsCisCertification() {
  use_set(is_32() ? "U_CIS_CERTI_ID_32" : "U_CIS_CERTI_ID_08", "IPKTS_SetLcfVarsCisCertification");
}

// The digit has its own numbering, different from the set argument of IPKTS_SetLcfVars: Australia
// is 2 here and 0 there. An unlisted digit resets the stored parameter, and the live set already
// in memory is sent again.
void IPKTS_SetLcfVarsBySerial() {
  std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
  mt_printf("smdebug : g_impedance (%d) \r\n", g_impedance);
  switch (g_impedance) {
    case 1: IPKTS_SetLcfVarsKorea(); break;
    case 2: IPKTS_SetLcfVarsAustralia(); break;
    case 3: IPKTS_SetLcfVarsSouthAfrica(); break;
    case 4: IPKTS_SetLcfVarsNZ(); break;
    case 5: IPKTS_SetLcfVarsEurope(); break;
    default:
      mt_printf("Invalid g_impedance : %d \r\n", g_impedance);
      ConfigSetParam(cfg::IMPEDANCE, "0000");
      ConfigCommit();
      break;
  }
  channel_writes();
  mnt_scp_print_cop(0);
}

// A non-zero impedance digit overrides the nation's set. Otherwise 3 and any unlisted number fall
// to Korea.
void IPKTS_SetLcfVars(int set) {
  std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
  if (g_impedance != 0) {
    IPKTS_SetLcfVarsBySerial();
    return;
  }
  switch (set) {
    case 0: IPKTS_SetLcfVarsAustralia(); break;
    case 1: IPKTS_SetLcfVarsNZ(); break;
    case 2: IPKTS_SetLcfVarsSouthAfrica(); break;
    case 4: IPKTS_SetLcfVarsEurope(); break;
    default: IPKTS_SetLcfVarsKorea(); break;
  }
  channel_writes();
  LCF_WriteSOPCommand();
}

// The lock is held through all the pauses: 32 ports take at least 160 ms, during which other users
// of the line device wait.
void LCF_WriteSOPCommand() {
  std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
  for (int p = 0; p < g_cMaxChannel; p++) {
    sop_write(p, CR3_Value, CR2_Value, CR1_Value, CR0_Value);
    msleep(5);
  }
}

// Does nothing when the device is not open. The reset must come first, ahead of everything it
// could undo; then follow XOP, the coefficients and SOP. The coefficients sent are those a
// selector loaded earlier, or the Korean load values if none ran.
void SLTG_InitLcf() {
  if (devspi < 0) return;
  std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
  GWLOG(6, " >>> devspi Lcf init\r\n\r\n");
  uint8_t reset[2] = {LCF_CHIP_ALL, LCF_CMD_RESET};
  lcf_frame_write(reset, sizeof reset);
  xop_write(LCF_CHIP_ALL);
  msleep(5);
  channel_writes();
  msleep(5);
  int first = g_START_PORT_NO;
  mnt_scp_print_cop(first);
  LCF_WriteSOPCommand();
  read_sop_of(first);
}

// On the 32-line board the 0xAA bits of the last byte are forced on whatever the caller passes:
// 0x01 goes out as 0xAB.
void IPKTS_WriteLcfData(uint8_t chip, uint8_t led, uint8_t b3, uint8_t a, uint8_t b) {
  uint8_t f[LCF_IO_LEN] = {chip, LCF_CMD_IO_WR, led, b3, a, static_cast<uint8_t>(is_32() ? b | 0xAA : b)};
  lcf_frame_write(f, sizeof f);
}

// Blanks are dropped first, so "00 09" and "0009" are equal. Short input is accepted and the
// remaining bytes of out are not filled, which is why callers zero their buffers. Digits beyond
// max bytes are ignored.
int ProcessLcfData_A(const char* text, uint8_t* out, int max) {
  char digits[256];
  int n = 0;
  for (const char* p = text; *p && n < static_cast<int>(sizeof digits) - 1; p++)
    if (*p != ' ' && *p != '\t') digits[n++] = *p;
  digits[n] = 0;
  if (max <= 0) return 0;
  // The pairs the block takes: all of them must be whole and hex.
  const size_t room = static_cast<size_t>(max);
  // With max 4, "0009FC" gives want 6 and three bytes, which succeeds. "0009F" gives want 5, which
  // twice a byte count can never equal, so an odd digit fails.
  const size_t want = std::min(static_cast<size_t>(n), 2 * room);
  return 2 * text::unhex(digits, want, out, room) == want ? 0 : -1;
}

// Takes the chip number itself, counted from 1, whereas mnt_scp_read_xop takes an index from 0.
// LCF_CHIP_ALL skips the range check and broadcasts.
void mnt_scp_write_xop(int chip) {
  if (chip == 0) return;
  std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
  if (chip != LCF_CHIP_ALL && (chip < 1 || chip > g_cMaxChannel / 4)) {
    if (g_bDaxl4 && chip > 0 && chip <= 3) {
      chip = 2;
    } else {
      mt_printf("%d th Port Invalid for DAXL%d\r\n", chip, g_bDaxl4 ? 4 : g_cMaxChannel);
      return;
    }
  }
  xop_write(static_cast<uint8_t>(chip));
  mt_printf("%d th XOP Data write \r\n", chip);
}

// The text is parsed before the lock, so bad input sends nothing. Bytes are in the order CR3, CR2,
// CR1, CR0: "000009FC" gives the load values. The CR globals are not changed, so the next
// LCF_WriteSOPCommand overrides what was written here.
void mnt_scp_write_sop(int port, const char* hex) {
  uint8_t cr[4] = {};
  if (ProcessLcfData_A(hex, cr, 4) != 0) {
    mt_printf("\a\a\t Bad input!\n\r");
    return;
  }
  std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
  auto one = [&](int p) {
    uint8_t f[LCF_SOP_LEN];
    sop_write(p, cr[0], cr[1], cr[2], cr[3], f);
    mt_printf("\r\n%02d th SOP Data write : ", p);
    for (int i = 0; i < 4; i++) mt_printf(" %02x ", f[i]);
    mt_printf("\r\n");
  };
  if (port == 99) {
    for (int p = 0; p < g_cMaxChannel; p++) {
      one(p);
      msleep(5);
    }
    return;
  }
  if (!console_port_ok(port)) return;
  one(console_port(port));
}

// The text is a block key in either case, then hex, as in "ax 08 13 B6 7A". The bytes also stay in
// the live set, so a later channel write sends them to every port until a selector reloads the
// set. g_pcLcfSetName keeps its old value.
void mnt_scp_write_cop(int port, const char* text) {
  const LiveBlock* blk = nullptr;
  size_t used = 0;
  for (const LiveBlock& b : kLive) {
    size_t n = std::strlen(b.key);
    if (strncasecmp(text, b.key, n) == 0) {
      blk = &b;
      used = n;
      break;
    }
  }
  if (!blk) {
    mt_printf("<------ wrong input \r\n");
    return;
  }
  uint8_t data[8] = {};
  // The header is not typed: 8 bytes for the 10-byte blocks, 4 for AX and AR.
  int want = blk->len - 2;
  if (ProcessLcfData_A(text + used, data, want) != 0) {
    mt_printf("\a\a\t Bad input!\n\r");
    return;
  }
  std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
  auto one = [&](int p) {
    // This readdresses all live blocks though only one is sent; channel_writes stamps its own
    // address before each pass, so the leftover one does no harm there.
    getLcfData(static_cast<uint8_t>(p / 4 + 1), static_cast<uint8_t>((p % 4) << LCF_CH_SHIFT));
    std::memcpy(blk->bytes + 2, data, static_cast<size_t>(want));
    lcf_frame_write(blk->bytes, blk->len);
  };
  if (port == 99) {
    for (int p = g_START_PORT_NO; p < g_cMaxChannel; p++) one(p);
  } else {
    if (!console_port_ok(port)) return;
    one(console_port(port));
  }
  mt_printf("mnt_scp_write_cop : success \r\n");
}

// The 4-line model's ports 4-7 sit on chip 2, so the index is ignored there.
void mnt_scp_read_xop(int chip_index) {
  std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
  if (g_bDaxl4) {
    GWLOG(6, "%d th XOP Data : ", 2);
    read_lcf_data(2, LCF_CMD_XOP_RD, LCF_XOP_LEN);
    return;
  }
  if (chip_index == 99) {
    for (int c = 1; c <= g_cMaxChannel / 4; c++) {
      GWLOG(6, "\r\n%02d th XOP Data : ", c);
      read_lcf_data(static_cast<uint8_t>(c), LCF_CMD_XOP_RD, LCF_XOP_LEN);
    }
    return;
  }
  GWLOG(6, "%02d th XOP Data : ", chip_index + 1);
  read_lcf_data(static_cast<uint8_t>(chip_index + 1), LCF_CMD_XOP_RD, LCF_XOP_LEN);
}

// For 99 the loop starts at g_START_PORT_NO and uses device port numbers, so the console mapping
// applies only to a single port.
void mnt_scp_read_sop(int port) {
  std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
  if (port == 99) {
    for (int p = g_START_PORT_NO; p < g_cMaxChannel; p++) read_sop_of(p);
    return;
  }
  if (!console_port_ok(port)) return;
  read_sop_of(console_port(port));
}

void mnt_scp_read_cop(int port) {
  std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
  if (port == 99) {
    for (int p = g_START_PORT_NO; p < g_cMaxChannel; p++) read_cop_of(p);
    return;
  }
  if (!console_port_ok(port)) return;
  read_cop_of(console_port(port));
}

// Takes a device port, without the mapping or range check of mnt_scp_read_cop; start-up passes
// g_START_PORT_NO.
void mnt_scp_print_cop(int port) {
  std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
  read_cop_of(port);
}

// Sends the stored LED and relay states, one frame for each group of four ports; group 1 is chip
// 2. The LED bits go in the high nibble above a fixed 0x0F, so a state of 3 gives 0x3F. Message
// and polarity relays share one byte.
void SLTG_InitLcfData() {
  for (int grp = g_START_PORT_NO / 4; grp * 4 < g_cMaxChannel; grp++)
    IPKTS_WriteLcfData(static_cast<uint8_t>(grp + 1), static_cast<uint8_t>(LineLedState[grp] << 4 | 0x0F), 0xFF,
                       static_cast<uint8_t>(MsgRelayState[grp] | PolarRelayState[grp]), PowerRelayState[grp]);
}

// Restores memory only, headers included; nothing is sent to the codecs. The lookup result is used
// unchecked, so this set name must stay in the table.
void LcfResetLiveSet() {
  const CoefficientSet& k = *lcf_set("U_KOR_ID_08");
  std::memcpy(TH_FILTER1, k.th1, 10), std::memcpy(TH_FILTER2, k.th2, 10);
  std::memcpy(TH_FILTER3, k.th3, 10), std::memcpy(IM_FILTER1, k.im1, 10);
  std::memcpy(IM_FILTER2, k.im2, 10), std::memcpy(FRX_FILTER, k.frx, 10);
  std::memcpy(FRR_FILTER, k.frr, 10), std::memcpy(AX_FILTER, k.ax, 6);
  std::memcpy(AR_FILTER, k.ar, 6), std::memcpy(SOP_FILTER, k.sop, 6);
  CR3_Value = 0x00, CR2_Value = 0x00, CR1_Value = 0x09, CR0_Value = 0xFC;
  g_pcLcfSetName = "U_KOR_ID_08";
}
