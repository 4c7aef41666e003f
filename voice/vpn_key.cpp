// Key deciphering through the relay driver's cipher and the evaluation of a
// connect's security IEs (86 flags, 83 SPI, 84 mode, 85 key material).
//
// Key material is never traced. Protection that was asked for but cannot
// be keyed from the peer's material (no or short IE 85, a refused
// decipher, no key-transport key, no shared key) is refused and reported,
// never run with a constant or all-zero key.
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "board/bsp.h"
#include "core/base/gw_initval.h"
#include "platform/ie.h"
#include "platform/log.h"
#include "voice/relay.h"
#include "voice/security.h"

// Evaluating a connect ends in one of three ways: protection set up with keys, no protection
// wanted (0 with both protection flags clear), or a refusal (-1 with bRefused set).
// va_EvalConnectSecurity collects the IEs in one walk, tries SRTP first and otherwise IPsec, and
// has vm_VpnMakeKey decipher the peer's key material through the driver with the key-transport
// key. Buffers that held deciphered keys are wiped before they are released. This table keeps the
// deciphered material of each port's last SRTP connect outside a conference.
uint8_t g_dwIPSecEncKey[32][40];

namespace {

struct CipherType {
  uint32_t alg;
  int key_len;
};
// Indexed by type minus 1: type 2 is row 1, triple DES with a 24-byte key. The chaining mode is
// added when the request is built.
constexpr CipherType kTypes[5] = {{netc::kAlgDes, 8}, {netc::kAlgDes3, 24}, {netc::kAlgAes, 16},
                                  {netc::kAlgAes, 24}, {netc::kAlgAes, 32}};
constexpr int kTransportKeyLen = 24;
// The 14 salt bytes start at offset 8 and so share bytes 8-15 with the key; 8 + 14 = 22 is the
// shortest material that fills both.
constexpr int kKeyAndSalt = 22;  // master key bytes 0-15, salt bytes 8-21
constexpr int kMaxKeyIe = 40;

// The security IEs of a connect's area, walked once.
struct SecurityIes {
  // These pointers lead into the message itself, so they hold only while the message buffer does.
  const uint8_t* flags = nullptr;  // IE 86
  const uint8_t* spi = nullptr;    // IE 83, 4 bytes
  const uint8_t* mode = nullptr;   // IE 84
  const uint8_t* key = nullptr;    // IE 85
  int key_len = 0;
  bool key_cut = false;  // IE 85 whose length runs past the area
};

// The first usable element of each kind counts and later ones are ignored. A negative length is
// walked as an empty area, since its cast to size_t would give a huge size.
SecurityIes walk_security(const uint8_t* area, int len) {
  SecurityIes s;
  ie::Walk w(area, len > 0 ? static_cast<size_t>(len) : 0);
  for (const ie::Elem& e : w) {
    switch (e.id) {
      case IPS_IE_IPSEC_PARA:
        if (!s.flags) s.flags = e.value(1);
        break;
      case IPS_IE_SPI:
        if (!s.spi) s.spi = e.value(4);
        break;
      case IPS_IE_ENCRYPTION_MODE:
        if (!s.mode) s.mode = e.value(1);
        break;
      case IPS_IE_SHARED_KEY:
        if (!s.key) {
          s.key = e.v;
          s.key_len = e.len;
        }
        break;
    }
  }
  // A cut IE 85 is remembered apart from a missing one, because IPsec answers a missing one with
  // the shared key but must refuse a cut one.
  if (!s.key && w.truncated() && *w.cut() == IPS_IE_SHARED_KEY) s.key_cut = true;
  return s;
}

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool key_text_set(const char* k) { return std::strlen(k) == kTransportKeyLen; }

int refuse(ConnectSecurity* out, int port, const char* what, const char* why) {
  out->bSrtp = out->bIpsec = false;
  out->bRefused = true;
  GWLOG(6, "[SEC] port %d : %s refused, %s\r\n", port, what, why);
  return -1;
}

}  // namespace

// Returns 0 on success, -1 for bad arguments, otherwise an errno value. Input and output may be
// the same buffer, since the data passes through a separate request block; on failure the output
// is left untouched.
int vm_VpnMakeKey(const uint8_t* in, uint8_t* out, int len, const uint8_t* key, const uint8_t* iv, int type,
                  int flag) {
  if (type < 1 || type > 5 || !in || !out || !key || !iv || len < 0 || len > static_cast<int>(netc::kCryptData))
    return -1;
  const CipherType& t = kTypes[type - 1];
  auto* a = new netc::CryptOpArg{};
  a->op = flag ? netc::kCryptEncrypt : netc::kCryptDecrypt;
  a->alg = t.alg | netc::kAlgCbc;
  std::memcpy(a->in, in, static_cast<size_t>(len));
  a->len = static_cast<uint32_t>(len);
  std::memcpy(a->key, key, static_cast<size_t>(t.key_len));
  a->key_len = static_cast<uint32_t>(t.key_len);
  std::memcpy(a->iv, iv, 8);
  a->iv_len = 8;
  int ret = 0;
  // A failed call that left errno at 0 still returns EIO, so a failure can't be taken for success.
  if (bsp::dev_ioctl(g_fdIpFilter, netc::IOCTL_CRYPT, a) != 0) ret = errno ? errno : EIO;
  else std::memcpy(out, a->out, static_cast<size_t>(len));
  // The block holds the key and the plain data. explicit_bzero is used because a plain memset just
  // before the delete may be optimised away.
  explicit_bzero(a, sizeof *a);
  delete a;
  return ret;
}

int va_EvalConnectSecurity(int port, const uint8_t* ie, int len, uint32_t far_ip, bool conference,
                           ConnectSecurity* out) {
  *out = ConnectSecurity{};
  const SecurityIes ies = walk_security(ie, len);
  if (!ies.flags) return 0;
  const uint8_t flags = *ies.flags;
  out->oFlags = flags;
  if (conference) GWLOG(1, "IPSEC_PARA >>> %02x\r\n", flags);
  else GWLOG(1, "IPSEC_PARA >>> %d\r\n", flags);
  const bool own = far_ip == g_dwLocalIpAddr;
  // The same text serves as cipher key and, by its first 8 bytes, as IV.
  const auto* transport = reinterpret_cast<const uint8_t*>(g_adwIPSecDefaultKey);

  const bool bad85 = ies.key_cut;
  const uint8_t* k85 = ies.key;
  int n = ies.key_len > kMaxKeyIe ? kMaxKeyIe : ies.key_len;
  uint8_t buf[kMaxKeyIe] = {};

  if (flags & SEC_FLAG_SRTP) {
    // A call to the gateway's own address goes without SRTP unless it belongs to a conference. For
    // IPsec the own address is left out in both cases.
    if (!conference && own) return 0;
    if (!ies.spi) return 0;
    out->dwSpi = be32(ies.spi);
    if (bad85) return refuse(out, port, "SRTP", "key material runs past the message");
    if (!k85 || n == 0) return refuse(out, port, "SRTP", "no key material from the peer");
    if (n < kKeyAndSalt) return refuse(out, port, "SRTP", "key material shorter than key and salt");
    if (!key_text_set(g_adwIPSecDefaultKey)) return refuse(out, port, "SRTP", "no key-transport key set");
    std::memcpy(buf, k85, static_cast<size_t>(n));
    int r = vm_VpnMakeKey(buf, buf, n, transport, transport, 2, 0);
    if (r != 0) {
      explicit_bzero(buf, sizeof buf);
      GWLOG(6, "[SEC] port %d : key decipher failed (%d)\r\n", port, r);
      return refuse(out, port, "SRTP", "key material not deciphered");
    }
    std::memcpy(out->aoMasterKey, buf, 16);
    std::memcpy(out->aoMasterSalt, buf + 8, 14);
    // A conference leaves the port's stored key alone. The row is cleared first, so bytes 24-39
    // are zero.
    if (!conference && port >= 0 && port < 32) {
      std::memset(g_dwIPSecEncKey[port], 0, sizeof g_dwIPSecEncKey[port]);
      std::memcpy(g_dwIPSecEncKey[port], buf, 24);
    }
    explicit_bzero(buf, sizeof buf);
    GWLOG(1, "SRTP SET >>>> key=%d\r\n", 1);
    out->bSrtp = true;
    return 0;
  }

  if (own || (flags & SEC_FLAG_NO_IPSEC)) return 0;
  const uint8_t* mode = ies.mode;
  if (!ies.spi || !mode) return 0;
  out->dwSpi = be32(ies.spi);
  out->oAlgorithm = *mode;
  // The SPI and mode are reported even when the low two flag bits ask for no keying: 1 goes on,
  // while 0, 2 and 3 end here.
  if ((flags & 3) != 1) return 0;
  const int key_len = *mode == 2 ? 24 : 8;
  if (bad85) return refuse(out, port, "IPsec", "key material runs past the message");
  if (k85 && n > 0) {
    if (n < key_len) return refuse(out, port, "IPsec", "key material shorter than the key");
    if (!key_text_set(g_adwIPSecDefaultKey)) return refuse(out, port, "IPsec", "no key-transport key set");
    std::memcpy(buf, k85, static_cast<size_t>(n));
    int r = vm_VpnMakeKey(buf, buf, n, transport, transport, *mode == 2 ? 2 : 1, 0);
    if (r != 0) {
      explicit_bzero(buf, sizeof buf);
      GWLOG(6, "[SEC] port %d : key decipher failed (%d)\r\n", port, r);
      return refuse(out, port, "IPsec", "key material not deciphered");
    }
    std::memcpy(out->aoKey, buf, sizeof out->aoKey);
    explicit_bzero(buf, sizeof buf);
  } else {
    // Without key material from the peer the configured shared key is used as it stands, with no
    // deciphering.
    if (!key_text_set(g_adwIPSecSharedKey)) return refuse(out, port, "IPsec", "no shared key set");
    std::memcpy(out->aoKey, g_adwIPSecSharedKey, sizeof out->aoKey);
  }
  out->bIpsec = true;
  return 0;
}
