// The web password in the store: "pbkdf2$ITER$SALT$KEY" (hex) under $PWVAL,
// checked in constant time; the 16-bit CRC that older firmware stored is
// taken once and replaced.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/text.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "web/web_callbacks.h"

namespace {

constexpr char kScheme[] = "pbkdf2$";
constexpr int kIterations = 100000;
constexpr int kSaltBytes = 12;
constexpr int kKeyBytes = 24;  // the stored text stays below the store's 99 characters

bool derive(const char* password, const uint8_t* salt, int iterations, uint8_t* key) {
  return PKCS5_PBKDF2_HMAC(password, static_cast<int>(std::strlen(password)), salt, kSaltBytes, iterations,
                           EVP_sha256(), kKeyBytes, key) == 1;
}

// Parses the stored text; false for anything else.
bool parse(const char* v, int* iterations, uint8_t* salt, uint8_t* key) {
  if (std::strncmp(v, kScheme, sizeof kScheme - 1) != 0) return false;
  const char* p = v + sizeof kScheme - 1;
  char* end = nullptr;
  long it = std::strtol(p, &end, 10);
  if (end == p || *end != '$' || it < 1 || it > 10000000) return false;
  const char* s = end + 1;
  const char* d = std::strchr(s, '$');
  if (!d || !text::unhex_exact(s, static_cast<size_t>(d - s), salt, kSaltBytes)) return false;
  if (!text::unhex_exact(d + 1, std::strlen(d + 1), key, kKeyBytes)) return false;
  *iterations = static_cast<int>(it);
  return true;
}

}  // namespace

int WebPasswordSet(const char* password) {
  if (!password || !password[0]) return ConfigSetParam(cfg::PWVAL, "");
  uint8_t salt[kSaltBytes], key[kKeyBytes];
  if (RAND_bytes(salt, sizeof salt) != 1 || !derive(password, salt, kIterations, key)) return -1;
  char text[100], sh[2 * kSaltBytes + 1], kh[2 * kKeyBytes + 1];
  text::hex(salt, kSaltBytes, sh, sizeof sh);
  text::hex(key, kKeyBytes, kh, sizeof kh);
  std::snprintf(text, sizeof text, "%s%d$%s$%s", kScheme, kIterations, sh, kh);
  OPENSSL_cleanse(key, sizeof key);
  return ConfigSetParam(cfg::PWVAL, text);
}

bool WebPasswordCheck(const char* password) {
  char stored[100];
  if (ConfigGetParam(cfg::PWVAL, stored, sizeof stored) != 0 || !stored[0]) return false;
  int iterations = 0;
  uint8_t salt[kSaltBytes], want[kKeyBytes], got[kKeyBytes];
  if (parse(stored, &iterations, salt, want)) {
    bool ok = derive(password, salt, iterations, got) && CRYPTO_memcmp(got, want, kKeyBytes) == 0;
    OPENSSL_cleanse(got, sizeof got);
    return ok;
  }
  // Older firmware: the decimal (or 0x hex, 0 octal) CRC-16 of the password.
  char* end = nullptr;
  unsigned long crc = std::strtoul(stored, &end, 0);
  if (end == stored || *end) return false;
  if (crc != EccCrc16(0, password, std::strlen(password))) return false;
  WebPasswordSet(password);
  ConfigCommit();
  return true;
}
