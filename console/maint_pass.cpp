// Console passwords as hashed settings, their constant-time check and the
// growing delay after failures. Stored form: "$p$<rounds>$<length>$<salt
// hex>$<hash hex>", PBKDF2-HMAC-SHA256 of the form's first <length> letters.
#include "console/maint_pass.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "board/bsp.h"
#include "core/base/gw_misc.h"
#include "platform/config.h"
#include "platform/config_keys.h"

namespace {

// Checks a typed word by loading each stored form of the password, deriving a hash with that
// form's own salt and rounds, and comparing the two. maint_pass_hash writes the same text format
// that parse reads. Failure counting is separate: the check records nothing, so the caller has to
// report each outcome to maint_pass_failed or maint_pass_succeeded. This round count applies to
// newly made hashes only.
constexpr int kRounds = 4096;
constexpr int kSalt = 8;
constexpr int kHash = 16;
// Limits the length in parse and in maint_pass_hash alike, because the check copies the word into
// a buffer of this size.
constexpr int kMaxForm = 64;

// Defaults: "kvostad"/"farsidvostad", "kpeel"/"farsidpeel", "wubzo".
struct Setting {
  const char* key;
  const char* dflt;
};
// The MaintPass value is the row index, so rows must keep the enum's order. A null key marks a
// form that does not exist.
constexpr Setting kForms[3][2] = {
    {{cfg::MAINT_TCP_PASS, "$p$4096$7$d1a0c5e27b3f4a96$e67555efa3eaffcdd1a7610dbf634f4f"},
     {cfg::MAINT_TCP_PASS_LONG, "$p$4096$12$5e8b21c0f7a4d3e9$d69bcde3f84d2fb9067641a3d32936fc"}},
    {{cfg::MAINT_SVC_PASS, "$p$4096$5$a73c0e5d912b4f68$c95da9b44f33d8d6d265c7b85ee65993"},
     {cfg::MAINT_SVC_PASS_LONG, "$p$4096$10$0f6e9d2a4c71b58e$6ebaadd84ea3e171a75365143a98f497"}},
    {{cfg::MAINT_CON_PASS, "$p$4096$5$c42e7a1b9d05f36a$e7d6ebb6e8ad319e40356d4d37e256c8"}, {nullptr, nullptr}},
};

struct Form {
  int rounds;
  int length;
  uint8_t salt[kSalt];
  uint8_t hash[kHash];
};

bool parse(const char* text, Form* f) {
  int rounds = 0, length = 0, used = 0;
  char salt[2 * kSalt + 1], hash[2 * kHash + 1];
  // The widths 16 and 32 fit the buffers with their terminators. %n is not counted in the result,
  // so four conversions are a full match.
  if (std::sscanf(text, "$p$%d$%d$%16[0-9a-f]$%32[0-9a-f]%n", &rounds, &length, salt, hash, &used) != 4) return false;
  // A scan also succeeds on short hex or with text left over, so both lengths and the end are
  // tested here.
  if (text[used] != '\0' || std::strlen(salt) != 2 * kSalt || std::strlen(hash) != 2 * kHash) return false;
  if (rounds < 1 || rounds > 1000000 || length < 1 || length > kMaxForm) return false;
  f->rounds = rounds;
  f->length = length;
  return mnt_ConvertAsciiToHex(salt, f->salt, 2 * kSalt) == kSalt &&
         mnt_ConvertAsciiToHex(hash, f->hash, 2 * kHash) == kHash;
}

// The stored form, or the default when the setting is missing or unreadable.
Form load(const Setting& s) {
  Form f{};
  char buf[kMaintPassText];
  if (ConfigGetParam(s.key, buf, sizeof buf) == 0 && parse(buf, &f)) return f;
  parse(s.dflt, &f);
  return f;
}

bool derive(const char* letters, int len, const Form& f, uint8_t out[kHash]) {
  return PKCS5_PBKDF2_HMAC(letters, len, f.salt, kSalt, f.rounds, EVP_sha256(), kHash, out) == 1;
}

// Failures per password and the time of the last one.
struct Failures {
  std::atomic<unsigned> count{0};
  // 0 means that no failure has been recorded yet.
  std::atomic<uint64_t> last_ns{0};
};
Failures g_failures[3];
constexpr uint64_t kQuietNs = 600ull * 1000000000ull;

}  // namespace

int maint_pass_check(MaintPass which, const char* word) {
  if (which < PASS_TCP || which > PASS_CONSOLE || !word) return 0;
  size_t wlen = std::strlen(word);
  int ok = 0;
  for (const Setting& s : kForms[which]) {
    if (!s.key) continue;
    Form f = load(s);
    // Always derive over the form's length, so a short word costs as much.
    char letters[kMaxForm] = {};
    // With a form length of 7, a word of 10 letters gives its first 7 and a word of 4 is filled up
    // with 3 zero bytes.
    size_t take = wlen < static_cast<size_t>(f.length) ? wlen : static_cast<size_t>(f.length);
    std::memcpy(letters, word, take);
    uint8_t got[kHash];
    bool derived = derive(letters, f.length, f, got);
    // got is filled only when the derivation succeeded, so derived has to be tested first.
    int same = derived && CRYPTO_memcmp(got, f.hash, kHash) == 0;
    // The length test keeps a zero-filled short word from passing. Results are gathered with |= so
    // that a match on one form does not skip the work for the next.
    ok |= same & (wlen >= static_cast<size_t>(f.length));
    // Unlike a plain memset, this wipe is not optimised away.
    OPENSSL_cleanse(letters, sizeof letters);
  }
  return ok;
}

int maint_pass_hash(const char* plain, char* out, size_t size) {
  if (!plain || !out) return -1;
  Form f{};
  f.rounds = kRounds;
  f.length = static_cast<int>(std::strlen(plain));
  if (f.length < 1 || f.length > kMaxForm || RAND_bytes(f.salt, kSalt) != 1 || !derive(plain, f.length, f, f.hash))
    return -1;
  char salt[2 * kSalt + 1], hash[2 * kHash + 1];
  // Each call writes two digits and a terminator, which the next pair overwrites; the last one
  // ends the string.
  for (int i = 0; i < kSalt; i++) std::snprintf(salt + 2 * i, 3, "%02x", f.salt[i]);
  for (int i = 0; i < kHash; i++) std::snprintf(hash + 2 * i, 3, "%02x", f.hash[i]);
  int n = std::snprintf(out, size, "$p$%d$%d$%s$%s", f.rounds, f.length, salt, hash);
  // snprintf returns the length the full text needs, so a result of size or more means it was cut.
  return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

unsigned maint_pass_failed(MaintPass which) {
  if (which < PASS_TCP || which > PASS_CONSOLE) return 0;
  Failures& fl = g_failures[which];
  uint64_t now = bsp::mono_ns();
  uint64_t last = fl.last_ns.exchange(now);
  // The quiet time runs from the last failure, not the first, because the exchange above restarts
  // it each time.
  if (last != 0 && now - last > kQuietNs) fl.count = 0;
  unsigned k = fl.count.fetch_add(1) + 1;
  // The first failure shifts by 0 for 100 ms, the third by 2 for 400 ms, and from the sixth on the
  // shift stays at 5 for 3200 ms.
  unsigned shift = k - 1 < 5 ? k - 1 : 5;
  return 100u << shift;
}

void maint_pass_succeeded(MaintPass which) {
  if (which < PASS_TCP || which > PASS_CONSOLE) return;
  // last_ns may stay as it is: with the count at 0 the next failure gets 100 ms either way.
  g_failures[which].count = 0;
}

void maint_pass_reset_failures() {
  for (auto& f : g_failures) {
    f.count = 0;
    f.last_ns = 0;
  }
}
