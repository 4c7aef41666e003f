// DiffServ settings.
#include "core/base/gw_diffserv.h"

#include <cstring>

#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "sigproto/ptkts.h"

// Translates between the stored DiffServ keys and the code point in use. _InitializeDiffServParam
// reads the keys through stored_tos, publishes the result with DscpStore and pushes it out through
// apply_tos. SetDiffServCodePointAll goes the other way and writes class and digits to the store,
// without touching the running values itself. Two units are in play: a DSCP has six bits, and a
// ToS byte is the DSCP shifted left by two.
uint8_t g_ucRtpDSCPParam = 0;
uint8_t g_blRtpDiffServEnabled = 0;

namespace {

constexpr uint8_t kDscpEF = 46;
// Each value is 8 * class + 2 * drop precedence, for classes 1 to 4 and precedences 1 to 3: class
// 3 with precedence 1 gives 26.
constexpr uint8_t kAfCodePoints[] = {10, 12, 14, 18, 20, 22, 26, 28, 30, 34, 36, 38};
constexpr int kIpTtl = 128;

bool is_af(uint8_t dscp) {
  for (uint8_t v : kAfCodePoints)
    if (v == dscp) return true;
  return false;
}

// The ToS byte of a six-digit code point text (DSCP bits 5..0), or -1.
int tos_of_text(const char* text) {
  int tos = 0;
  for (int j = 0; j < cfg::kCodePointChars; j++) {
    // Digit j lands on bit 7 - j, so "101110" gives 0x80 + 0x20 + 0x10 + 0x08 = 0xB8, which is
    // DSCP 46 times 4. A short text fails at its terminator, which is neither digit.
    if (text[j] == '1')
      tos |= 1 << (7 - j);
    else if (text[j] != '0')
      return -1;
  }
  return tos;
}

void text_of_dscp(uint8_t dscp, char (&text)[cfg::kCodePointChars + 1]) {
  // Works from the DSCP and not the ToS byte, highest bit first: 10 becomes "001010".
  for (int j = 0; j < cfg::kCodePointChars; j++) text[j] = (dscp >> (5 - j)) & 1 ? '1' : '0';
  text[cfg::kCodePointChars] = '\0';
}

// The ToS byte of the stored setting, or -1 when it is unusable.
int stored_tos() {
  char buf[cfg::kBufLong];
  if (ConfigGetParam(cfg::DIFFSERV_RTP, buf, sizeof buf) != CONFIG_OK || std::strcmp(buf, cfg::ENABLED) != 0)
    return -1;
  if (ConfigGetParam(cfg::PHBCLASS_RTP, buf, sizeof buf) != CONFIG_OK) return -1;
  const char* code_key;
  // DE and EF have fixed code points and need no further key; AF and UD read their digits from a
  // key of their own. DE yields 0, a valid result, so callers must test for a negative value.
  if (std::strcmp(buf, cfg::PHB_DE) == 0) return 0;
  if (std::strcmp(buf, cfg::PHB_EF) == 0) return kDscpEF << 2;
  if (std::strcmp(buf, cfg::PHB_AF) == 0)
    code_key = cfg::PHBAF_RTP;
  else if (std::strcmp(buf, cfg::PHB_UD) == 0)
    code_key = cfg::DSCPUD_RTP;
  else
    return -1;
  if (ConfigGetParam(code_key, buf, sizeof buf) != CONFIG_OK) return -1;
  return tos_of_text(buf);
}

void apply_tos(uint8_t tos) {
  int err = setipoptions(tos, kIpTtl);
  if (err < 0) GWLOG(6, "Error!!! DIFFSERV Setting : err = %d, DSCP = 0x%02x\r\n", err, DscpLoad() * 4);
  // Takes the value from DscpLoad and not from the argument, so DscpStore must run before this
  // function. It is sent even when setipoptions failed.
  ptPktTxSetIPToSValueAll(static_cast<uint8_t>(DscpLoad() * 4));
}

}  // namespace

const char* DiffServClassName(uint8_t dscp) {
  if (dscp == 0) return cfg::PHB_DE;
  if (dscp == kDscpEF) return cfg::PHB_EF;
  if (is_af(dscp)) return cfg::PHB_AF;
  return cfg::PHB_UD;
}

int _InitializeDiffServParam() {
  DscpStore(0);
  int tos = stored_tos();
  // Disabled, missing and malformed settings all end here. The default code point is still
  // applied; the cleared flag tells that it did not come from the keys.
  if (tos < 0) {
    g_blRtpDiffServEnabled = 0;
    DscpStore(cfg::DSCP_DEFAULT);
    apply_tos(static_cast<uint8_t>(cfg::DSCP_DEFAULT << 2));
    return 0;
  }
  g_ucRtpDSCPParam = static_cast<uint8_t>(tos);
  DscpStore(static_cast<uint8_t>(tos >> 2));
  g_blRtpDiffServEnabled = 1;
  GWLOG(6, "_InitializeDiffServParam : g_ucRtpDSCPParam = %02x\r\n", g_ucRtpDSCPParam);
  apply_tos(g_ucRtpDSCPParam);
  return 0;
}

int SetDiffServCodePointAll(uint8_t dscp) {
  int first = CONFIG_OK;
  auto set = [&first](const char* key, const char* value) {
    // Later keys are still written after a failure, while first holds on to the earliest error.
    int rc = ConfigSetParam(key, value);
    if (first == CONFIG_OK) first = rc;
  };
  if (dscp == kDscpDisabled) {
    set(cfg::IF0DIFFSERV, cfg::DISABLED);
    set(cfg::DIFFSERV_RTP, cfg::DISABLED);
  } else {
    // 0x6E is cut to 0x2E, which is 46. The test for 255 has to come before this, or "disabled"
    // would turn into code point 63.
    dscp &= 0x3F;
    set(cfg::IF0DIFFSERV, cfg::ENABLED);
    set(cfg::DIFFSERV_RTP, cfg::ENABLED);
    const char* cls = DiffServClassName(dscp);
    set(cfg::IF0PHBCLASS, cls);
    set(cfg::PHBCLASS_RTP, cls);
    char text[cfg::kCodePointChars + 1];
    text_of_dscp(dscp, text);
    // Compares pointers, not texts. That works because DiffServClassName returns these very
    // constants; a copied string would not match.
    if (cls == cfg::PHB_AF) {
      set(cfg::IF0PHBAF, text);
      set(cfg::PHBAF_RTP, text);
    } else if (cls == cfg::PHB_UD) {
      set(cfg::IF0DSCPUD, text);
      set(cfg::DSCPUD_RTP, text);
    }
  }
  // Runs even when a store call failed, so the values that were accepted are committed.
  int rc = ConfigCommit();
  return first != CONFIG_OK ? first : rc;
}
