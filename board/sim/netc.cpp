// Simulated RTP relay driver (/dev/devNetc): init ranges, bound relay
// sockets, per-socket entries, relay modes and SSRCs, multicast relays,
// IPsec security associations, SRTP contexts that really protect and
// unprotect the relayed RTP and RTCP (libsrtp2, AES-CM-128 with
// HMAC-SHA1-80, the master key and salt of each context as the gateway
// handed them), and a cipher that really deciphers (DES and 3DES in CBC
// mode with OpenSSL). Every request is logged with its record; errors come
// as errno, and tests can make any request fail. Its diagnostics files are
// kept under the board root (/proc/driver/relay_stat, _ports, _crypt, _srtp
// and the one-packet capture relay_dump, before or after the crypto
// engine); they are rendered when the program opens one (the seam's file
// hook) and otherwise by a writer thread a moment after a change, so a
// bring-up's requests write them once. Packets handed to it (netc_packet,
// "netc inject") are checked and forwarded as the entries say: the SSRC
// check drops other streams, an SRTP context's packets that fail their
// authentication are dropped. In the sandbox (a network namespace of its
// own) the network-side sockets are really bound and real datagrams are
// relayed: what reaches them from the network, and what the entries send
// towards it, so captures on the LAN show the relay's media (board.conf
// relay_forward = 0 turns that off). Key bytes appear in no file, log text
// or control answer.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "board/sim/netc.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <srtp2/srtp.h>

#include "base/text.h"
#include "board/bsp.h"
#include "board/seam_host.h"
#include "board/sim/board.h"
#include "board/sim/devices.h"
#include "board/sim/model_log.h"

namespace sim {
namespace {

using namespace netc;

struct ReqInfo {
  unsigned long req;
  const char* name;
  size_t size;
};
constexpr ReqInfo kReqs[] = {
    {IOCTL_INIT_RELAY, "IOCTL_INIT_RELAY", sizeof(RelayInitArg)},
    {IOCTL_BIND_RELAY, "IOCTL_BIND_RELAY", sizeof(RelayBindArg)},
    {IOCTL_ADD_RELAY_MC, "IOCTL_ADD_RELAY_MC", sizeof(RelayMcArg)},
    {IOCTL_FREE_RELAY_MC, "IOCTL_FREE_RELAY_MC", sizeof(RelayMcFreeArg)},
    {IOCTL_ADD_RELAY, "IOCTL_ADD_RELAY", sizeof(RelayEntry)},
    {IOCTL_DEL_RELAY, "IOCTL_DEL_RELAY", sizeof(RelayDelArg)},
    {IOCTL_GET_RELAY, "IOCTL_GET_RELAY", sizeof(RelayModeGetArg)},
    {IOCTL_SET_RELAY, "IOCTL_SET_RELAY", sizeof(RelayModeSetArg)},
    {IOCTL_FREE_RELAY_ALL, "IOCTL_FREE_RELAY_ALL", sizeof(RelayFreeAllArg)},
    {IOCTL_THREAD_TRACE, "IOCTL_THREAD_TRACE", sizeof(ThreadTraceArg)},
    {IOCTL_SET_SSRC, "IOCTL_SET_SSRC", sizeof(RelaySsrcArg)},
    {IOCTL_CRYPT, "IOCTL_CRYPT", sizeof(CryptOpArg)},
    {IOCTL_SET_IPSEC_SA, "IOCTL_SET_IPSEC_SA", sizeof(IpsecSaArg)},
    {IOCTL_FREE_CRYPT_ALL, "IOCTL_FREE_CRYPT_ALL", sizeof(CryptFreeArg)},
    {IOCTL_SET_SRTP, "IOCTL_SET_SRTP", sizeof(SrtpCtxArg)},
    {IOCTL_RELEASE_SRTP, "IOCTL_RELEASE_SRTP", sizeof(SrtpReleaseArg)},
};

const ReqInfo* req_info(unsigned long req) {
  for (const ReqInfo& r : kReqs)
    if (r.req == req) return &r;
  return nullptr;
}

std::string ip_text(uint32_t ip) { return text::ipv4_host(ip).s; }

std::string addr_text(const RelayAddr& a) {
  char b[64];
  std::snprintf(b, sizeof b, "%s:%u/", ip_text(a.ip).c_str(), a.port);
  std::string s = b;
  if (a.mac_len == 0) return s + "-";
  std::snprintf(b, sizeof b, "%u:%s", a.mac_len, text::mac(a.mac).s);
  return s + b;
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char b[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(b, sizeof b, f, ap);
  va_end(ap);
  return b;
}

// The record's fields as text; key material by its length only.
std::string record_text(unsigned long req, const uint8_t* p) {
  switch (req) {
    case IOCTL_INIT_RELAY: {
      RelayInitArg a;
      std::memcpy(&a, p, sizeof a);
      return fmt("count=%u dsp=%s:%u-%u net=%s:%u-%u", a.count, ip_text(a.range[0].ip).c_str(), a.range[0].first,
                 a.range[0].last, ip_text(a.range[1].ip).c_str(), a.range[1].first, a.range[1].last);
    }
    case IOCTL_BIND_RELAY: {
      RelayBindArg a;
      std::memcpy(&a, p, sizeof a);
      return fmt("sock=%d stream=0x%02x addr=%s", a.sock, a.stream, addr_text(a.addr).c_str());
    }
    case IOCTL_ADD_RELAY_MC: {
      RelayMcArg a;
      std::memcpy(&a, p, sizeof a);
      return fmt("sock=%d tx=%u group=%s src=%s", a.sock, a.tx, addr_text(a.group).c_str(), addr_text(a.src).c_str());
    }
    case IOCTL_FREE_RELAY_MC: {
      RelayMcFreeArg a;
      std::memcpy(&a, p, sizeof a);
      return fmt("sock=%d tx=%u src=%s", a.sock, a.tx, addr_text(a.src).c_str());
    }
    case IOCTL_ADD_RELAY: {
      RelayEntry a;
      std::memcpy(&a, p, sizeof a);
      return fmt("sock=%d rtcp=%u src=%s dst=%s tos=0x%02x fixed=0x%02x kind=%u", a.sock, a.rtcp,
                 addr_text(a.src).c_str(), addr_text(a.dst).c_str(), a.tos, a.fixed, a.kind);
    }
    case IOCTL_DEL_RELAY: {
      RelayDelArg a;
      std::memcpy(&a, p, sizeof a);
      return fmt("sock=%d dst=%s", a.sock, addr_text(a.dst).c_str());
    }
    case IOCTL_GET_RELAY: {
      RelayModeGetArg a;
      std::memcpy(&a, p, sizeof a);
      return fmt("sock=%d", a.sock);
    }
    case IOCTL_SET_RELAY: {
      RelayModeSetArg a;
      std::memcpy(&a, p, sizeof a);
      return fmt("sock=%d mode=0x%08x", a.sock, a.mode);
    }
    case IOCTL_SET_SSRC: {
      RelaySsrcArg a;
      std::memcpy(&a, p, sizeof a);
      return fmt("sock=%d ssrc=%08x", a.sock, a.ssrc);
    }
    case IOCTL_FREE_RELAY_ALL:
      return "";
    case IOCTL_THREAD_TRACE: {
      int32_t tid;
      uint32_t len;
      std::memcpy(&tid, p, 4);
      std::memcpy(&len, p + 4, 4);
      return fmt("tid=%d capacity=%u", tid, len);
    }
    case IOCTL_CRYPT: {
      CryptOpArg a;
      std::memcpy(&a, p, sizeof a);
      std::string s = fmt("op=0x%02x alg=0x%06x len=%u key=<%u bytes> iv_len=%u", a.op, a.alg, a.len, a.key_len, a.iv_len);
      OPENSSL_cleanse(&a, sizeof a);
      return s;
    }
    case IOCTL_SET_IPSEC_SA: {
      IpsecSaArg a;
      std::memcpy(&a, p, sizeof a);
      std::string s = fmt("mode=%u ip=%s port=%u spi=%08x alg=0x%05x key=<%u bytes> w88=%u", a.mode,
                          ip_text(a.ip).c_str(), a.port, a.spi, a.alg, a.key_len, a.eight);
      OPENSSL_cleanse(&a, sizeof a);
      return s;
    }
    case IOCTL_FREE_CRYPT_ALL: {
      CryptFreeArg a;
      std::memcpy(&a, p, sizeof a);
      return fmt("selector=%u", a.selector);
    }
    case IOCTL_SET_SRTP: {
      SrtpCtxArg a;
      std::memcpy(&a, p, sizeof a);
      bool add = a.policy0 != 0;
      std::string s = fmt("flags=%u ip=%s port=%u ssrc=%08x", a.flags, ip_text(a.ip).c_str(), a.port, a.ssrc);
      if (add) s += fmt(" policy=%08x/%08x key=<16 bytes> salt=<14 bytes> w120=0x%02x", a.policy0, a.policy1, a.fixed);
      OPENSSL_cleanse(&a, sizeof a);
      return s;
    }
    case IOCTL_RELEASE_SRTP: {
      uint32_t d;
      std::memcpy(&d, p, 4);
      return fmt("dir=%u", d);
    }
    default:
      return "";
  }
}

bool same_addr(const RelayAddr& a, uint32_t ip, uint16_t port) { return a.ip == ip && a.port == port; }

bool udp_socket(int fd) {
  int type = 0, domain = 0;
  socklen_t l = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &l) != 0) return false;
  l = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &l) != 0) return false;
  return type == SOCK_DGRAM && domain == AF_INET;
}

bool is_multicast(uint32_t ip) { return (ip >> 28) == 0xE; }

// ---- frames ----
struct Frame {
  uint32_t src_ip = 0, dst_ip = 0;
  uint16_t src_port = 0, dst_port = 0;
  uint8_t tos = 0;
  std::vector<uint8_t> payload;
};

uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void wr16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void wr32(uint8_t* p, uint32_t v) {
  wr16(p, static_cast<uint16_t>(v >> 16));
  wr16(p + 2, static_cast<uint16_t>(v));
}

// Ethernet II + IPv4 + UDP; false for anything else or a cut frame.
bool parse_frame(const std::vector<uint8_t>& f, Frame* out) {
  if (f.size() < 14 + 20 + 8 || rd16(&f[12]) != 0x0800) return false;
  const uint8_t* ip = &f[14];
  size_t ihl = (ip[0] & 0x0F) * 4u;
  if ((ip[0] >> 4) != 4 || ihl < 20 || f.size() < 14 + ihl + 8 || ip[9] != 17) return false;
  size_t total = rd16(ip + 2);
  if (total < ihl + 8 || 14 + total > f.size()) return false;
  const uint8_t* udp = ip + ihl;
  size_t ulen = rd16(udp + 4);
  if (ulen < 8 || ulen > total - ihl) return false;
  out->tos = ip[1];
  out->src_ip = rd32(ip + 12);
  out->dst_ip = rd32(ip + 16);
  out->src_port = rd16(udp);
  out->dst_port = rd16(udp + 2);
  out->payload.assign(udp + 8, udp + ulen);
  return true;
}

uint32_t sum16(const uint8_t* p, size_t n, uint32_t s = 0) {
  for (size_t i = 0; i + 1 < n; i += 2) s += rd16(p + i);
  if (n & 1) s += static_cast<uint32_t>(p[n - 1]) << 8;
  return s;
}
uint16_t fold(uint32_t s) {
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<uint16_t>(~s);
}

std::vector<uint8_t> build_frame(const RelayAddr& src, const RelayAddr& dst, uint8_t tos, const std::vector<uint8_t>& pl,
                                 uint16_t id) {
  std::vector<uint8_t> f(14 + 20 + 8 + pl.size());
  if (dst.mac_len == 6) std::memcpy(&f[0], dst.mac, 6);
  else if (is_multicast(dst.ip)) {
    const uint8_t g[6] = {0x01, 0x00, 0x5E, static_cast<uint8_t>((dst.ip >> 16) & 0x7F),
                          static_cast<uint8_t>(dst.ip >> 8), static_cast<uint8_t>(dst.ip)};
    std::memcpy(&f[0], g, 6);
  }
  if (src.mac_len == 6) std::memcpy(&f[6], src.mac, 6);
  wr16(&f[12], 0x0800);
  uint8_t* ip = &f[14];
  ip[0] = 0x45;
  ip[1] = tos;
  wr16(ip + 2, static_cast<uint16_t>(20 + 8 + pl.size()));
  wr16(ip + 4, id);
  ip[8] = 64;
  ip[9] = 17;
  wr32(ip + 12, src.ip);
  wr32(ip + 16, dst.ip);
  wr16(ip + 10, fold(sum16(ip, 20)));
  uint8_t* udp = ip + 20;
  wr16(udp, src.port);
  wr16(udp + 2, dst.port);
  wr16(udp + 4, static_cast<uint16_t>(8 + pl.size()));
  if (!pl.empty()) std::memcpy(udp + 8, pl.data(), pl.size());
  uint8_t pseudo[12];
  wr32(pseudo, src.ip);
  wr32(pseudo + 4, dst.ip);
  pseudo[8] = 0;
  pseudo[9] = 17;
  wr16(pseudo + 10, static_cast<uint16_t>(8 + pl.size()));
  uint16_t c = fold(sum16(udp, 8 + pl.size(), sum16(pseudo, 12)));
  wr16(udp + 6, c == 0 ? 0xFFFF : c);
  return f;
}

// The frame again with the payload of f (the crypto engine's output),
// its MACs and IP id kept.
std::vector<uint8_t> with_payload(const std::vector<uint8_t>& frame, const Frame& f) {
  RelayAddr src{f.src_ip, f.src_port, 0, 6, {}, 0}, dst{f.dst_ip, f.dst_port, 0, 6, {}, 0};
  std::memcpy(dst.mac, &frame[0], 6);
  std::memcpy(src.mac, &frame[6], 6);
  return build_frame(src, dst, f.tos, f.payload, rd16(&frame[18]));
}

// ---- the cipher ----
int run_cipher(CryptOpArg& a) {
  if (a.op != kCryptEncrypt && a.op != kCryptDecrypt) return EINVAL;
  if (!(a.alg & kAlgCbc) || a.len > kCryptData) return EINVAL;
  const bool enc = a.op == kCryptEncrypt;
  const uint32_t alg = a.alg & ~kAlgCbc;
  if (alg == kAlgDes || alg == kAlgDes3) {
    if (a.len % 8 != 0 || a.iv_len < 8) return EINVAL;
    if ((alg == kAlgDes && a.key_len != 8) || (alg == kAlgDes3 && a.key_len != 24)) return EINVAL;
    // Key texts carry no DES parity: the schedules are made unchecked.
    DES_key_schedule ks[3];
    for (int i = 0; i < (alg == kAlgDes ? 1 : 3); i++) {
      DES_cblock k;
      std::memcpy(k, a.key + 8 * i, 8);
      DES_set_key_unchecked(&k, &ks[i]);
    }
    DES_cblock iv;
    std::memcpy(iv, a.iv, 8);
    if (alg == kAlgDes) DES_ncbc_encrypt(a.in, a.out, a.len, &ks[0], &iv, enc ? DES_ENCRYPT : DES_DECRYPT);
    else DES_ede3_cbc_encrypt(a.in, a.out, a.len, &ks[0], &ks[1], &ks[2], &iv, enc ? DES_ENCRYPT : DES_DECRYPT);
    OPENSSL_cleanse(ks, sizeof ks);
    return 0;
  }
  if (alg == kAlgAes) {
    const EVP_CIPHER* c = a.key_len == 16 ? EVP_aes_128_cbc() : a.key_len == 24 ? EVP_aes_192_cbc()
                          : a.key_len == 32 ? EVP_aes_256_cbc() : nullptr;
    if (!c || a.len % 16 != 0 || a.iv_len < 16) return EINVAL;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, ok = ctx && EVP_CipherInit_ex(ctx, c, nullptr, a.key, a.iv, enc ? 1 : 0) &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) && EVP_CipherUpdate(ctx, a.out, &n, a.in, static_cast<int>(a.len));
    EVP_CIPHER_CTX_free(ctx);
    return ok ? 0 : EINVAL;
  }
  return EINVAL;
}

// ---- SRTP ----
// One libsrtp session per context, for its RTP and RTCP alike: the suite of
// the context's policy words is RFC 3711's default (AES-CM-128, HMAC-SHA1
// with an 80-bit tag); an SSRC given makes the session that stream's, else
// it takes any stream of its direction.
struct SrtpCtx {
  SrtpCtxArg arg;
  srtp_t session = nullptr;
  uint64_t packets[2] = {}, auth_fail[2] = {};  // RTP, RTCP
};

srtp_t srtp_session(const SrtpCtxArg& a) {
  static std::once_flag once;
  std::call_once(once, [] { srtp_init(); });
  srtp_policy_t p{};
  srtp_crypto_policy_set_rtp_default(&p.rtp);
  srtp_crypto_policy_set_rtcp_default(&p.rtcp);
  if (a.flags & kSrtpSsrcGiven) {
    p.ssrc.type = ssrc_specific;
    p.ssrc.value = a.ssrc;
  } else {
    p.ssrc.type = (a.flags & kSrtpTx) ? ssrc_any_outbound : ssrc_any_inbound;
  }
  uint8_t key[sizeof a.master_key + sizeof a.master_salt];
  std::memcpy(key, a.master_key, sizeof a.master_key);
  std::memcpy(key + sizeof a.master_key, a.master_salt, sizeof a.master_salt);
  p.key = key;
  p.window_size = 128;
  p.allow_repeat_tx = 1;  // a packet the DSP sends again keeps its index
  srtp_t session = nullptr;
  if (srtp_create(&session, &p) != srtp_err_status_ok) session = nullptr;
  OPENSSL_cleanse(key, sizeof key);
  return session;
}

void srtp_release(SrtpCtx& c) {
  if (c.session) srtp_dealloc(c.session);
  c.session = nullptr;
  OPENSSL_cleanse(&c.arg, sizeof c.arg);
}

// The sender's SSRC of an RTP or RTCP packet; false when it is too short
// to carry one.
bool packet_ssrc(const std::vector<uint8_t>& p, bool rtcp, uint32_t* ssrc) {
  size_t at = rtcp ? 4 : 8;
  if (p.size() < at + 4) return false;
  *ssrc = rd32(&p[at]);
  return true;
}

// Writer of the diagnostics files: rung after a change, it writes them a
// moment later, so a burst of requests (a bring-up binds 64 sockets) writes
// each file once.
struct FileBell {
  std::mutex mu;
  std::condition_variable cv;
  bool rung = false, stop = false;
};
constexpr auto kFileSettle = std::chrono::milliseconds(20);

class Netc : public Device, public std::enable_shared_from_this<Netc> {
 public:
  int ioctl(unsigned long req, void* arg) override {
    const ReqInfo* ri = req_info(req);
    if (!ri) {
      errno = ENOTTY;
      return -1;
    }
    if (!arg) {
      errno = EFAULT;
      return -1;
    }
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    const auto* p = static_cast<const uint8_t*>(arg);
    NetcRequest r{req, std::vector<uint8_t>(p, p + ri->size), 0};
    r.err = injected_locked(req);
    if (r.err == 0) r.err = handle_locked(req, arg);
    int err = r.err;
    log_.push(std::move(r));
    int sock = -1;  // the one socket a request names
    if (req != IOCTL_INIT_RELAY && req != IOCTL_FREE_RELAY_ALL && (files_of(req) & kPortsFile))
      std::memcpy(&sock, p, sizeof sock);
    mark_locked(files_of(req), sock < 0 ? -1 : sock);
    if (err) {
      errno = err;
      return -1;
    }
    return 0;
  }

  std::vector<NetcRequest> log() {
    std::lock_guard<std::mutex> g(mu_);
    return log_.all();
  }
  void clear_log() {
    std::lock_guard<std::mutex> g(mu_);
    log_.clear();
  }
  std::string log_text(size_t last = 0) {
    std::lock_guard<std::mutex> g(mu_);
    std::string out;
    size_t from = last && last < log_.size() ? log_.size() - last : 0;
    for (size_t i = from; i < log_.size(); i++) {
      const NetcRequest& r = log_[i];
      out += fmt("%llu %s(%lu) ", static_cast<unsigned long long>(log_.first() + i), req_info(r.req)->name, r.req) + record_text(r.req, r.rec.data()) +
             (r.err ? fmt(" -> %s", strerrorname_np(r.err) ? strerrorname_np(r.err) : "?") : " -> 0") + "\n";
    }
    return out;
  }
  void fail(unsigned long req, int err, int count) {
    std::lock_guard<std::mutex> g(mu_);
    fail_[req] = {err, count};
  }
  void fail_clear() {
    std::lock_guard<std::mutex> g(mu_);
    fail_.clear();
  }

  NetcState state() {
    std::lock_guard<std::mutex> g(mu_);
    NetcState s{};
    s.inited = inited_;
    s.init = init_;
    for (auto& [sock, b] : binds_) s.binds.push_back(b);
    for (auto& [sock, es] : entries_)
      for (const RelayEntry& e : es) s.entries.push_back(e);
    for (auto& [sock, ms] : mcs_)
      for (const RelayMcArg& m : ms) s.mcs.push_back({sock, m});
    s.sas = sas_;
    for (const SrtpCtx& c : srtp_) s.srtp.push_back(c.arg);
    s.srtp_ok = srtp_ok_;
    s.srtp_auth_fail = srtp_auth_fail_;
    s.srtp_fail = srtp_fail_;
    s.rx = rx_;
    s.tx = tx_;
    s.drop = drop_;
    s.drop_ssrc = drop_ssrc_;
    s.mc_gen = mc_gen_;
    return s;
  }

  std::vector<uint8_t> packet(bool from_network, const std::vector<uint8_t>& frame) {
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    std::vector<uint8_t> out = forward_locked(from_network, frame);
    mark_locked(kStatFile);
    return out;
  }

  // The diagnostics files up to date, before the program reads one.
  void refresh() {
    std::lock_guard<std::mutex> g(mu_);
    flush_locked();
  }

  std::string summary() {
    std::lock_guard<std::mutex> g(mu_);
    size_t n = 0;
    for (auto& [s, es] : entries_) n += es.size();
    return fmt("relay %s, %zu sockets, %zu entries, %zu multicast sockets, %zu SAs, %zu SRTP contexts, %zu requests\n",
               inited_ ? "initialised" : "not initialised", binds_.size(), n, mcs_.size(), sas_.size(), srtp_.size(),
               log_.size()) +
 fmt("real sockets %zu%s\n", real_.size(), forward_ ? "" : " (no forwarding)") +
           fmt("packets rx %llu tx %llu drop %llu drop_ssrc %llu mc_gen %llu\n", (unsigned long long)rx_,
               (unsigned long long)tx_, (unsigned long long)drop_, (unsigned long long)drop_ssrc_,
               (unsigned long long)mc_gen_) +
           srtp_counts_locked() + "\n";
  }

 private:
  // The board root is read on the first request, outside the registry's lock.
  void start_locked() {
    if (!dir_.empty()) return;
    dir_ = root() + "/proc/driver";
    forward_ = bsp::net_changes_allowed() && conf_int("relay_forward", 1) != 0;
    files_ = conf_int("relay_files", 1) != 0;
    log_.set_bound(model_log_bound());
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    put_locked("relay_dump", "dump: idle\n");
    if (!files_) return;
    start_writer_locked();
    std::weak_ptr<Netc> self = weak_from_this();
    set_file_hook("/proc/driver/", [self] {
      if (auto d = self.lock()) d->refresh();
    });
    mark_locked(kAllFiles);
  }

  int injected_locked(unsigned long req) {
    auto it = fail_.find(req);
    if (it == fail_.end()) return 0;
    int err = it->second.first;
    if (it->second.second > 0 && --it->second.second == 0) fail_.erase(it);
    return err;
  }

  bool known_socket_locked(int s) const { return binds_.count(s) || mcs_.count(s); }

  int handle_locked(unsigned long req, void* arg) {
    switch (req) {
      case IOCTL_INIT_RELAY: {
        auto& a = *static_cast<RelayInitArg*>(arg);
        if (a.count != 2) return EINVAL;
        for (const RelayRange& r : a.range)
          if (r.first > r.last || r.ip == 0) return EINVAL;
        // A new init starts the relay afresh.
        close_real_locked();
        binds_.clear();
        entries_.clear();
        mcs_.clear();
        init_ = a;
        inited_ = true;
        return 0;
      }
      case IOCTL_BIND_RELAY: {
        auto& a = *static_cast<RelayBindArg*>(arg);
        if (!inited_) return ENXIO;
        if (!udp_socket(a.sock)) return ENOTSOCK;
        if (a.stream != kStreamRtp && a.stream != kStreamRtcp) return EINVAL;
        if (binds_.count(a.sock)) return EINVAL;
        bool in_range = false;
        for (const RelayRange& r : init_.range)
          if (a.addr.ip == r.ip && a.addr.port >= r.first && a.addr.port <= r.last) in_range = true;
        if (!in_range) return EADDRNOTAVAIL;
        for (auto& [s, b] : binds_)
          if (same_addr(b.addr, a.addr.ip, a.addr.port)) return EADDRINUSE;
        binds_[a.sock] = NetcBind{a.sock, a.stream, a.addr, 0, 0};
        if (forward_ && a.addr.ip != kRelayIp) bind_real_locked(a.sock, a.addr);
        return 0;
      }
      case IOCTL_ADD_RELAY: {
        auto& a = *static_cast<RelayEntry*>(arg);
        if (!known_socket_locked(a.sock)) return EBADF;
        if ((a.kind != kToDsp && a.kind != kToNetwork) || a.rtcp > 1 || a.fixed != kEntryFixed) return EINVAL;
        if (a.dst.ip == 0 || a.dst.port == 0) return EINVAL;
        auto& es = entries_[a.sock];
        for (const RelayEntry& e : es)
          if (same_addr(e.dst, a.dst.ip, a.dst.port)) return EEXIST;
        es.push_back(a);
        return 0;
      }
      case IOCTL_DEL_RELAY: {
        auto& a = *static_cast<RelayDelArg*>(arg);
        auto it = entries_.find(a.sock);
        if (it == entries_.end()) return ENOENT;
        auto& es = it->second;
        for (size_t i = 0; i < es.size(); i++)
          if (same_addr(es[i].dst, a.dst.ip, a.dst.port)) {
            es.erase(es.begin() + static_cast<long>(i));
            if (es.empty()) entries_.erase(it);
            return 0;
          }
        return ENOENT;
      }
      case IOCTL_GET_RELAY: {
        auto& a = *static_cast<RelayModeGetArg*>(arg);
        uint32_t* mode = mode_locked(a.sock);
        if (!mode) return EBADF;
        std::memset(a.info, 0, sizeof a.info);
        auto b = binds_.find(a.sock);
        if (b != binds_.end()) std::memcpy(a.info, &b->second.addr, sizeof a.info);
        a.mode = *mode;
        return 0;
      }
      case IOCTL_SET_RELAY: {
        auto& a = *static_cast<RelayModeSetArg*>(arg);
        uint32_t* mode = mode_locked(a.sock);
        if (!mode) return EBADF;
        *mode = a.mode;
        return 0;
      }
      case IOCTL_SET_SSRC: {
        auto& a = *static_cast<RelaySsrcArg*>(arg);
        if (!known_socket_locked(a.sock)) return EBADF;
        mc_ssrc_[a.sock] = a.ssrc;
        auto b = binds_.find(a.sock);
        if (b != binds_.end()) b->second.ssrc = a.ssrc;
        return 0;
      }
      case IOCTL_ADD_RELAY_MC: {
        auto& a = *static_cast<RelayMcArg*>(arg);
        if (!inited_) return ENXIO;
        if (!udp_socket(a.sock)) return ENOTSOCK;
        if ((a.tx != kMcTx && a.tx != kMcRx) || !is_multicast(a.group.ip) || a.group.port == 0) return EINVAL;
        if (a.tx == kMcTx && (a.src.ip == 0 || a.src.port == 0)) return EINVAL;
        mcs_[a.sock].push_back(a);
        return 0;
      }
      case IOCTL_FREE_RELAY_MC: {
        auto& a = *static_cast<RelayMcFreeArg*>(arg);
        auto it = mcs_.find(a.sock);
        if (it == mcs_.end()) return ENOENT;
        mcs_.erase(it);
        entries_.erase(a.sock);
        mc_mode_.erase(a.sock);
        mc_ssrc_.erase(a.sock);
        return 0;
      }
      case IOCTL_FREE_RELAY_ALL:
        entries_.clear();
        mcs_.clear();
        mc_mode_.clear();
        mc_ssrc_.clear();
        for (auto& [s, b] : binds_) b.mode = b.ssrc = 0;
        return 0;
      case IOCTL_THREAD_TRACE: {
        auto& a = *static_cast<ThreadTraceArg*>(arg);
        std::ifstream in("/proc/self/task/" + std::to_string(a.tid) + "/status");
        if (a.tid <= 0 || !in) return ESRCH;
        std::stringstream ss;
        ss << in.rdbuf();
        std::string t = ss.str();
        size_t cap = a.len < kTraceCapacity ? a.len : kTraceCapacity;
        size_t n = t.size() < cap ? t.size() : cap;
        std::memcpy(a.text, t.data(), n);
        a.len = static_cast<uint32_t>(n);
        return 0;
      }
      case IOCTL_CRYPT: {
        auto& a = *static_cast<CryptOpArg*>(arg);
        crypt_ops_++;
        int e = run_cipher(a);
        if (e) crypt_refused_++;
        return e;
      }
      case IOCTL_SET_IPSEC_SA: {
        auto& a = *static_cast<IpsecSaArg*>(arg);
        auto match = [&](const IpsecSaArg& s) {
          return (s.mode & kSaTx) == (a.mode & kSaTx) && s.ip == a.ip && s.port == a.port && s.spi == a.spi;
        };
        if (a.alg == 0) {
          for (size_t i = 0; i < sas_.size(); i++)
            if (match(sas_[i])) {
              OPENSSL_cleanse(&sas_[i], sizeof sas_[i]);
              sas_.erase(sas_.begin() + static_cast<long>(i));
              return 0;
            }
          return ENOENT;
        }
        if (a.spi == 0) return EINVAL;
        if (!((a.alg == (kAlgDes | kAlgCbc) && a.key_len == 8) || (a.alg == (kAlgDes3 | kAlgCbc) && a.key_len == 24)))
          return EINVAL;
        for (IpsecSaArg& s : sas_)
          if (match(s)) {
            s = a;  // the same SA again: new key material
            return 0;
          }
        sas_.push_back(a);
        return 0;
      }
      case IOCTL_FREE_CRYPT_ALL: {
        auto& a = *static_cast<CryptFreeArg*>(arg);
        if (a.selector == 0) {
          OPENSSL_cleanse(sas_.data(), sas_.size() * sizeof(IpsecSaArg));
          sas_.clear();
        } else if (a.selector == 1) {
          for (SrtpCtx& c : srtp_) srtp_release(c);
          srtp_.clear();
        } else {
          return EINVAL;
        }
        return 0;
      }
      case IOCTL_SET_SRTP:
        return srtp_locked(*static_cast<SrtpCtxArg*>(arg));
      case IOCTL_RELEASE_SRTP: {
        auto& a = *static_cast<SrtpReleaseArg*>(arg);
        if (a.dir != 0 && a.dir != kSrtpTx) return EINVAL;
        for (size_t i = srtp_.size(); i-- > 0;)
          if ((srtp_[i].arg.flags & kSrtpTx) == a.dir) {
            srtp_release(srtp_[i]);
            srtp_.erase(srtp_.begin() + static_cast<long>(i));
          }
        return 0;
      }
    }
    return ENOTTY;
  }

  // An add carries the policy words; a removal names direction, address,
  // port and, when given, the SSRC (without one it removes every context
  // of that address and port).
  int srtp_locked(const SrtpCtxArg& a) {
    const uint32_t dir = a.flags & kSrtpTx;
    const bool ssrc_given = a.flags & kSrtpSsrcGiven;
    auto same = [&](const SrtpCtxArg& c) { return (c.flags & kSrtpTx) == dir && c.ip == a.ip && c.port == a.port; };
    if (a.policy0 == 0) {
      bool found = false;
      for (size_t i = srtp_.size(); i-- > 0;) {
        const SrtpCtxArg& c = srtp_[i].arg;
        if (!same(c) || (ssrc_given && (!(c.flags & kSrtpSsrcGiven) || c.ssrc != a.ssrc))) continue;
        srtp_release(srtp_[i]);
        srtp_.erase(srtp_.begin() + static_cast<long>(i));
        found = true;
      }
      return found ? 0 : ENOENT;
    }
    if (((a.policy0 >> 9) & 0x1FF) != 16 || ((a.policy0 >> 18) & 0x1FF) != 14 || a.port == 0) return EINVAL;
    for (const SrtpCtx& c : srtp_)
      if (same(c.arg) && (c.arg.flags & kSrtpSsrcGiven) == (a.flags & kSrtpSsrcGiven) &&
          (!ssrc_given || c.arg.ssrc == a.ssrc))
        return EEXIST;
    SrtpCtx c{a, srtp_session(a), {}, {}};
    if (!c.session) {
      srtp_release(c);
      return EINVAL;
    }
    srtp_.push_back(c);
    return 0;
  }

  // The context of a packet's direction and address (its RTP port for
  // either stream): the one of its SSRC, else one without an SSRC; *any
  // tells whether the address has contexts at all.
  SrtpCtx* srtp_for_locked(uint32_t dir, uint32_t ip, uint16_t rtp_port, const std::vector<uint8_t>& payload,
                           bool rtcp, bool* any) {
    *any = false;
    uint32_t ssrc = 0;
    const bool has_ssrc = packet_ssrc(payload, rtcp, &ssrc);
    SrtpCtx* wild = nullptr;
    for (SrtpCtx& c : srtp_) {
      if ((c.arg.flags & kSrtpTx) != dir || c.arg.ip != ip || c.arg.port != rtp_port) continue;
      *any = true;
      if (!(c.arg.flags & kSrtpSsrcGiven)) wild = &c;
      else if (has_ssrc && c.arg.ssrc == ssrc) return &c;
    }
    return wild;
  }

  bool srtp_address_locked(uint32_t dir, uint32_t ip, uint16_t rtp_port) const {
    for (const SrtpCtx& c : srtp_)
      if ((c.arg.flags & kSrtpTx) == dir && c.arg.ip == ip && c.arg.port == rtp_port) return true;
    return false;
  }

  // Protects (towards the network) or unprotects a packet in place; false
  // when it fails (an SRTP packet that fails authentication, a replay, a
  // packet no context of the address takes), and the packet is dropped.
  bool srtp_apply_locked(bool protect, uint32_t ip, uint16_t rtp_port, bool rtcp, std::vector<uint8_t>& payload) {
    bool any = false;
    SrtpCtx* c = srtp_for_locked(protect ? uint32_t{kSrtpTx} : 0u, ip, rtp_port, payload, rtcp, &any);
    mark_locked(kSrtpFile | kCryptFile);
    if (!c) {
      srtp_fail_++;
      return false;
    }
    int n = static_cast<int>(payload.size());
    if (protect) payload.resize(payload.size() + SRTP_MAX_TRAILER_LEN + 4);
    srtp_err_status_t st = protect ? (rtcp ? srtp_protect_rtcp(c->session, payload.data(), &n)
                                           : srtp_protect(c->session, payload.data(), &n))
                                   : (rtcp ? srtp_unprotect_rtcp(c->session, payload.data(), &n)
                                           : srtp_unprotect(c->session, payload.data(), &n));
    if (st != srtp_err_status_ok) {
      if (st == srtp_err_status_auth_fail) {
        c->auth_fail[rtcp]++;
        srtp_auth_fail_++;
      } else {
        srtp_fail_++;
      }
      return false;
    }
    payload.resize(static_cast<size_t>(n));
    c->packets[rtcp]++;
    srtp_ok_++;
    return true;
  }

  std::string srtp_counts_locked() const {
    return fmt("srtp: %llu packets, %llu authentication failures, %llu other failures",
               (unsigned long long)srtp_ok_, (unsigned long long)srtp_auth_fail_, (unsigned long long)srtp_fail_);
  }

  uint32_t* mode_locked(int s) {
    auto b = binds_.find(s);
    if (b != binds_.end()) return &b->second.mode;
    if (mcs_.count(s)) return &mc_mode_[s];
    return nullptr;
  }

  // ---- packets ----
  // Socket whose address (bound or multicast group) a datagram reaches.
  int socket_for_locked(uint32_t ip, uint16_t port, bool dsp_side) {
    for (auto& [s, b] : binds_)
      if (same_addr(b.addr, ip, port) && (b.addr.ip == kRelayIp) == dsp_side) return s;
    for (auto& [s, ms] : mcs_)
      for (const RelayMcArg& m : ms)
        if (same_addr(m.group, ip, port)) return s;
    return -1;
  }

  // What leaves towards the network, protected by the TX context of its
  // destination when there is one (the capture sees it before and after the
  // crypto engine): the frame, and the datagram's payload in *sent; empty
  // when the crypto engine drops it.
  std::vector<uint8_t> to_network_locked(const RelayAddr& src, const RelayAddr& dst, bool rtcp, uint8_t tos,
                                         std::vector<uint8_t> payload, std::vector<uint8_t>* sent) {
    const uint16_t rtp_port = static_cast<uint16_t>(dst.port - rtcp);
    std::vector<uint8_t> out = build_frame(src, dst, tos, payload, ++ip_id_);
    if (!srtp_address_locked(kSrtpTx, dst.ip, rtp_port)) {
      capture_locked(false, out, kBothStages);
      *sent = std::move(payload);
      return out;
    }
    capture_locked(false, out, kBeforeCrypto);
    if (!srtp_apply_locked(true, dst.ip, rtp_port, rtcp, payload)) {
      drop_++;
      return {};
    }
    out = build_frame(src, dst, tos, payload, ip_id_);
    capture_locked(false, out, kAfterCrypto);
    *sent = std::move(payload);
    return out;
  }

  std::vector<uint8_t> send_locked(const RelayEntry& e, const Frame& f) {
    if (e.kind != kToNetwork) {
      rx_++;
      return build_frame(e.src, e.dst, e.tos, f.payload, ++ip_id_);
    }
    std::vector<uint8_t> payload;
    std::vector<uint8_t> out = to_network_locked(e.src, e.dst, e.rtcp != 0, e.tos, f.payload, &payload);
    if (out.empty()) return out;
    tx_++;
    send_real_locked(e, payload);
    return out;
  }

  std::vector<uint8_t> forward_locked(bool from_network, const std::vector<uint8_t>& frame) {
    Frame f;
    if (!parse_frame(frame, &f)) {
      drop_++;
      return {};
    }
    int s = socket_for_locked(f.dst_ip, f.dst_port, !from_network);
    // RTCP comes to the RTCP sockets (a group's socket carries RTP alone);
    // an SRTP context covers its RTP port and the RTCP port above it.
    auto b = s < 0 ? binds_.end() : binds_.find(s);
    const bool rtcp = b != binds_.end() && b->second.stream == kStreamRtcp;
    const uint16_t rtp_port = static_cast<uint16_t>(f.dst_port - rtcp);
    const bool crypto = from_network && s >= 0 && srtp_address_locked(0, f.dst_ip, rtp_port);
    if (from_network) capture_locked(true, frame, crypto ? kBeforeCrypto : kBothStages);
    if (s < 0) {
      drop_++;
      return {};
    }
    if (!from_network) {
      // The DSP's packets for a group leave through the multicast relay.
      auto m = mcs_.find(s);
      if (m != mcs_.end()) {
        for (const RelayMcArg& a : m->second)
          if (a.tx == kMcTx && same_addr(a.group, f.dst_ip, f.dst_port)) {
            std::vector<uint8_t> payload;
            std::vector<uint8_t> out = to_network_locked(a.src, a.group, false, f.tos, f.payload, &payload);
            if (!out.empty()) mc_gen_++;
            return out;
          }
      }
    } else {
      // The SSRC check: the stream's SSRC, an RTCP packet's its sender's.
      uint32_t* mode = mode_locked(s);
      if (mode && (*mode & kModeSsrcCheck)) {
        uint32_t want = b != binds_.end() ? b->second.ssrc : mc_ssrc_[s], got = 0;
        if (!packet_ssrc(f.payload, rtcp, &got) || got != want) {
          drop_ssrc_++;
          return {};
        }
      }
      if (crypto) {
        if (!srtp_apply_locked(false, f.dst_ip, rtp_port, rtcp, f.payload)) {
          drop_++;
          return {};
        }
        capture_locked(true, with_payload(frame, f), kAfterCrypto);
      }
    }
    auto it = entries_.find(s);
    if (it != entries_.end() && !it->second.empty()) return send_locked(it->second.front(), f);
    drop_++;
    return {};
  }

  // A capture request written to relay_dump is taken when a packet passes
  // the stage it asks for ("crypto": before the crypto engine, else after;
  // a packet without SRTP passes both at once); one frame is captured per
  // request.
  enum : unsigned { kBeforeCrypto = 1, kAfterCrypto = 2, kBothStages = 3 };
  void capture_locked(bool rx, const std::vector<uint8_t>& frame, unsigned stage) {
    std::ifstream in(dir_ + "/relay_dump");
    std::string req;
    std::getline(in, req);
    unsigned ip = 0;
    int port = 0;
    char side[16] = {}, dir[8] = {}, crypto[16] = {};
    if (std::sscanf(req.c_str(), "ip=%x port=%d %15s dir=%7s %15s", &ip, &port, side, dir, crypto) != 5) return;
    if (std::strcmp(dir, rx ? "rx" : "tx") != 0) return;
    if (!(stage & (std::strcmp(crypto, "crypto") == 0 ? kBeforeCrypto : kAfterCrypto))) return;
    Frame f;
    if (!parse_frame(frame, &f)) return;
    bool src = std::strcmp(side, "src") == 0;
    if ((src ? f.src_ip : f.dst_ip) != ip || (src ? f.src_port : f.dst_port) != port) return;
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::string hex;
    for (uint8_t b : frame) hex += fmt("%02x", b);
    put_locked("relay_dump", fmt("dump: ip=%08x port=%d %s dir=%s %s 14 time %lu %lu ", ip, port, side, dir, crypto,
                                 static_cast<unsigned long>(tv.tv_sec), static_cast<unsigned long>(tv.tv_usec)) +
                                 "packet:" + hex);
  }

  // ---- diagnostics files ----
  // A status file is rewritten only when its text changes.
  void show_locked(const char* name, const std::string& text) {
    std::string& was = shown_[name];
    if (was == text) return;
    was = text;
    put_locked(name, text);
  }

  void put_locked(const char* name, const std::string& text) {
    std::string path = dir_ + "/" + name, tmp = path + ".new";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << text;
    }
    std::rename(tmp.c_str(), path.c_str());
  }

  enum : unsigned { kStatFile = 1, kPortsFile = 2, kCryptFile = 4, kSrtpFile = 8, kAllFiles = 15 };

  // The status files a request can change.
  static unsigned files_of(unsigned long req) {
    switch (req) {
      case IOCTL_GET_RELAY:
      case IOCTL_THREAD_TRACE:
        return 0;
      case IOCTL_CRYPT:
      case IOCTL_SET_IPSEC_SA:
      case IOCTL_FREE_CRYPT_ALL:
        return kCryptFile;
      case IOCTL_SET_SRTP:
      case IOCTL_RELEASE_SRTP:
        return kSrtpFile;
      default:
        return kStatFile | kPortsFile;
    }
  }

  // A change of the files' content: they are written at the next read
  // through the seam, or by the writer a moment later. A request that names
  // one socket renews that socket's lines of relay_ports only.
  void mark_locked(unsigned what, int sock = -1) {
    if (dir_.empty() || !files_ || !what) return;
    if (what & kPortsFile) {
      if (sock < 0) ports_all_ = true;
      else ports_socks_.insert(sock);
    }
    if ((dirty_ | what) == dirty_) return;
    dirty_ |= what;
    std::lock_guard<std::mutex> g(bell_.mu);
    bell_.rung = true;
    bell_.cv.notify_one();
  }

  void flush_locked() {
    if (dir_.empty() || !files_) return;
    const unsigned what = dirty_;
    dirty_ = 0;
    if (what & kStatFile) write_stat_locked();
    if (what & kPortsFile) write_ports_locked();
    if (what & kCryptFile) write_crypt_locked();
    if (what & kSrtpFile) write_srtp_locked();
  }

  // The writer thread: the files a moment after the first change of a
  // burst. It holds no reference of the model, whose end stops and joins it
  // (a reference of its own would keep a released model, and the addresses
  // its sockets hold, a moment longer).
  void start_writer_locked() {
    writer_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "sim-relay-files");
      std::unique_lock<std::mutex> l(bell_.mu);
      for (;;) {
        bell_.cv.wait(l, [&] { return bell_.rung || bell_.stop; });
        if (bell_.cv.wait_for(l, kFileSettle, [&] { return bell_.stop; })) return;
        bell_.rung = false;
        l.unlock();
        refresh();
        l.lock();
      }
    });
  }

  void write_stat_locked() {
    show_locked("relay_stat", fmt(" relay: %s\n\r", inited_ ? "up" : "down") +
                                 fmt("TOTAL PACKETS: %llu %llu %llu %llu %llu\n\r", (unsigned long long)rx_,
                                     (unsigned long long)tx_, (unsigned long long)drop_,
                                     (unsigned long long)drop_ssrc_, (unsigned long long)mc_gen_));
  }

  // Lines of relay_ports by port, then socket: the lines of the sockets
  // changed since, or all of them.
  void write_ports_locked() {
    auto entries_text = [&](int s) {
      std::string t;
      auto it = entries_.find(s);
      if (it == entries_.end()) return t;
      for (const RelayEntry& e : it->second)
        t += fmt(" [%s %s %s:%u>%s:%u]", e.kind == kToDsp ? "rx" : "tx", e.rtcp ? "rtcp" : "rtp",
                 ip_text(e.src.ip).c_str(), e.src.port, ip_text(e.dst.ip).c_str(), e.dst.port);
      return t;
    };
    auto put = [&](uint16_t port, int s, std::string t) {
      if (t.size() > 160) t.resize(160);
      lines_[static_cast<uint64_t>(port) << 32 | static_cast<uint32_t>(s)] = std::move(t);
    };
    auto renew = [&](int s) {
      auto b = binds_.find(s);
      if (b != binds_.end())
        put(b->second.addr.port, s,
            fmt("%5u: %-4s %-4s fd=%-5d %-15s mode=%08x ssrc=%08x", b->second.addr.port,
                b->second.addr.ip == kRelayIp ? "dsp" : "net", b->second.stream == kStreamRtcp ? "rtcp" : "rtp", s,
                ip_text(b->second.addr.ip).c_str(), b->second.mode, b->second.ssrc) +
                entries_text(s));
      auto m = mcs_.find(s);
      if (m != mcs_.end())
        for (const RelayMcArg& a : m->second)
          put(a.group.port, s,
              fmt("%5u: mc   %-4s fd=%-5d %-15s", a.group.port, a.tx == kMcTx ? "tx" : "rx", s,
                  ip_text(a.group.ip).c_str()) +
                  (a.tx == kMcTx ? fmt(" src=%s:%u", ip_text(a.src.ip).c_str(), a.src.port) : "") + entries_text(s));
    };
    if (!ports_all_) {
      for (auto it = lines_.begin(); it != lines_.end();)
        it = ports_socks_.count(static_cast<int>(it->first & 0xFFFFFFFFu)) ? lines_.erase(it) : std::next(it);
      for (int s : ports_socks_) renew(s);
    } else {
      lines_.clear();
      for (auto& [sock, b] : binds_) renew(sock);
      for (auto& [sock, m] : mcs_)
        if (!binds_.count(sock)) renew(sock);
    }
    ports_all_ = false;
    ports_socks_.clear();
    std::string ports = " port: side kind fd    address         mode     ssrc     entries\n\r";
    for (auto& [k, t] : lines_) ports += t + "\n\r";
    show_locked("relay_ports", ports);
  }

  void write_crypt_locked() {
    std::string crypt = fmt(" cipher: %llu requests, %llu refused\n\r", (unsigned long long)crypt_ops_,
                            (unsigned long long)crypt_refused_);
    crypt += srtp_counts_locked() + "\n\r";
    crypt += fmt(" security associations: %zu\n\r", sas_.size());
    for (const IpsecSaArg& a : sas_)
      crypt += fmt(" [SA] %s mode=%u ip=%s port=%u spi=%08x %s key=<%u bytes>\n\r", (a.mode & kSaTx) ? "tx" : "rx",
                   a.mode, ip_text(a.ip).c_str(), a.port, a.spi, a.alg == (kAlgDes3 | kAlgCbc) ? "3des-cbc" : "des-cbc",
                   a.key_len);
    show_locked("relay_crypt", crypt);
  }

  void write_srtp_locked() {
    std::string srtp;
    for (uint32_t dir : {uint32_t{0}, uint32_t{kSrtpTx}}) {
      const char* d = dir ? "TX" : "RX";
      int index = 0;
      for (const SrtpCtx& x : srtp_) {
        const SrtpCtxArg& c = x.arg;
        if ((c.flags & kSrtpTx) != dir) continue;
        for (int rtcp = 0; rtcp < 2; rtcp++)
          srtp += fmt(" [%s INFO(index=%d)] stream=%s ip=%s port=%u ssrc=%s policy=%08x/%08x key=<16 bytes> "
                      "salt=<14 bytes> packets=%llu auth_fail=%llu\n\r",
                      d, index++, rtcp ? "rtcp" : "rtp", ip_text(c.ip).c_str(), c.port + rtcp,
                      (c.flags & kSrtpSsrcGiven) ? fmt("%08x", c.ssrc).c_str() : "any", c.policy0, c.policy1,
                      (unsigned long long)x.packets[rtcp], (unsigned long long)x.auth_fail[rtcp]);
      }
      srtp += fmt(" [%s INFO(end)]\n\r", d);
    }
    show_locked("relay_srtp", srtp);
  }

  // ---- real sockets (sandbox only) ----
  // In a network namespace of its own the relay binds the network-side
  // sockets to the own address, as the board's driver owns it, and moves
  // real datagrams: a thread reads what arrives and the entries send out.
  // It reads through its own duplicates, so a descriptor the program closes
  // is never read in its place; a new init closes them. The thread sleeps in
  // epoll_wait() until a datagram comes or the set of sockets changes (the
  // wake descriptor, rung after every change), and reads under the lock. An
  // epoll set holds no reference of its sockets while the thread sleeps (a
  // sleeping poll() does), so a socket closed by an init is gone at once and
  // the next bind of its address succeeds.
  void bind_real_locked(int sock, const RelayAddr& a) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(a.ip);
    sin.sin_port = htons(a.port);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
      record(fmt("netc: %s:%u not bound (%s)", ip_text(a.ip).c_str(), a.port, std::strerror(errno)));
      return;
    }
    int own = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = own;
    ::epoll_ctl(wake_->ep, EPOLL_CTL_ADD, own, &ev);
    real_[sock] = own;
    ring_reader();
    if (reader_) return;
    reader_ = true;
    std::weak_ptr<Netc> self = shared_from_this();
    // The thread holds the wake descriptors too, so the ring of the model's
    // end reaches it and no other file takes the descriptors' numbers.
    std::thread([self, wake = wake_] {
      pthread_setname_np(pthread_self(), "sim-relay");
      for (;;) {
        if (auto d = self.lock())
          d->take();
        else
          return;
        epoll_event ev[8];
        while (::epoll_wait(wake->ep, ev, 8, -1) < 0 && errno == EINTR) {
        }
      }
    }).detach();
  }

  void ring_reader() {
    if (wake_->fd >= 0) eventfd_write(wake_->fd, 1);
  }

  // Closes the relay's duplicates of the real sockets, out of the wait set
  // first (the program may keep its descriptor of the same socket open).
  void close_real_locked() {
    for (auto& [prog, own] : real_) {
      ::epoll_ctl(wake_->ep, EPOLL_CTL_DEL, own, nullptr);
      ::close(own);
    }
    real_.clear();
    ring_reader();
  }

  // What waits on the real sockets, relayed as the entries say. The sockets
  // are looked at without waiting and under the lock, so an init or a board
  // reset that closes them never races a read of them.
  void take() {
    std::lock_guard<std::mutex> g(mu_);
    eventfd_t rung;
    if (wake_->fd >= 0) eventfd_read(wake_->fd, &rung);
    std::vector<pollfd> fds;
    std::vector<int> progs;
    for (auto& [prog, own] : real_) {
      fds.push_back({own, POLLIN, 0});
      progs.push_back(prog);
    }
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return;
    for (size_t i = 0; i < fds.size(); i++) {
      if (!(fds[i].revents & POLLIN)) continue;
      uint8_t buf[2048];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n < 0) continue;
      auto b = binds_.find(progs[i]);
      if (b == binds_.end()) continue;
      RelayAddr src{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), 0, 0, {}, 0};
      std::vector<uint8_t> frame = build_frame(src, b->second.addr, 0, std::vector<uint8_t>(buf, buf + n), ++ip_id_);
      forward_locked(true, frame);
    }
    mark_locked(kStatFile);
  }

  // A datagram towards the network leaves from the bound socket of its source.
  void send_real_locked(const RelayEntry& e, const std::vector<uint8_t>& payload) {
    for (auto& [prog, own] : real_) {
      const RelayAddr& a = binds_[prog].addr;
      if (!same_addr(a, e.src.ip, e.src.port)) continue;
      int tos = e.tos;
      ::setsockopt(own, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(e.dst.ip);
      to.sin_port = htons(e.dst.port);
      if (::sendto(own, payload.data(), payload.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        record(fmt("netc: send to %s:%u failed (%s)", ip_text(e.dst.ip).c_str(), e.dst.port, std::strerror(errno)));
      return;
    }
  }

 public:
  ~Netc() override {
    {
      std::lock_guard<std::mutex> g(bell_.mu);
      bell_.stop = true;
      bell_.cv.notify_one();
    }
    if (writer_.joinable()) writer_.join();
    close_real_locked();
    for (SrtpCtx& c : srtp_) srtp_release(c);
  }

 private:
  bool forward_ = false;
  bool files_ = true;  // board.conf relay_files = 0: no status files (benchmarks)
  bool reader_ = false;
  // The reader's wait set: the real sockets and the wake descriptor.
  struct WakeFd {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    WakeFd() {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      if (fd >= 0 && ep >= 0) ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }
    ~WakeFd() {
      if (ep >= 0) ::close(ep);
      if (fd >= 0) ::close(fd);
    }
  };
  std::shared_ptr<WakeFd> wake_ = std::make_shared<WakeFd>();  // rung when real_ changes
  std::map<int, int> real_;  // program's socket -> the relay's duplicate
  std::mutex mu_;
  std::string dir_;
  std::map<std::string, std::string> shown_;
  std::map<uint64_t, std::string> lines_;
  unsigned dirty_ = 0;              // files to write
  bool ports_all_ = false;          // every line of relay_ports to renew
  std::set<int> ports_socks_;       // else the lines of these sockets
  FileBell bell_;
  std::thread writer_;
  bool inited_ = false;
  RelayInitArg init_{};
  std::map<int, NetcBind> binds_;
  std::map<int, std::vector<RelayEntry>> entries_;
  std::map<int, std::vector<RelayMcArg>> mcs_;
  std::map<int, uint32_t> mc_mode_, mc_ssrc_;
  std::vector<IpsecSaArg> sas_;
  std::vector<SrtpCtx> srtp_;
  std::map<unsigned long, std::pair<int, int>> fail_;
  ModelLog<NetcRequest> log_;  // numbered from the model's start
  uint64_t rx_ = 0, tx_ = 0, drop_ = 0, drop_ssrc_ = 0, mc_gen_ = 0, crypt_ops_ = 0, crypt_refused_ = 0;
  uint64_t srtp_ok_ = 0, srtp_auth_fail_ = 0, srtp_fail_ = 0;
  uint16_t ip_id_ = 0;
};

std::shared_ptr<Netc> netc() { return std::static_pointer_cast<Netc>(device(kDevice)); }

// The hex frame up to its first character that is no hex digit.
std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out(s.size() / 2);
  out.resize(text::unhex(s.data(), s.size(), out.data(), out.size()));
  return out;
}

Registrar reg([] {
  register_device(kDevice, []() -> std::shared_ptr<Device> {
    if (model_absent(kDevice)) return nullptr;
    return std::make_shared<Netc>();
  });
  register_ctl("netc",
               "netc [log [N] | fail REQ ERRNO [COUNT] | fail clear | inject net|dsp HEXFRAME]: the RTP relay's "
               "state, request log, errno injection, a frame handed to the relay",
               [](const std::vector<std::string>& a) -> std::string {
                 auto d = netc();
                 if (!d) return "error: no /dev/devNetc on this board\n";
                 if (a.size() >= 2 && a[1] == "log")
                   return d->log_text(a.size() >= 3 ? std::strtoul(a[2].c_str(), nullptr, 0) : 0);
                 if (a.size() >= 3 && a[1] == "fail" && a[2] == "clear") {
                   d->fail_clear();
                   return "ok\n";
                 }
                 if (a.size() >= 4 && a[1] == "fail") {
                   d->fail(std::strtoul(a[2].c_str(), nullptr, 0), std::atoi(a[3].c_str()),
                           a.size() >= 5 ? std::atoi(a[4].c_str()) : 1);
                   return "ok\n";
                 }
                 if (a.size() >= 4 && a[1] == "inject") {
                   std::vector<uint8_t> f;
                   try {
                     f = unhex(a[3]);
                   } catch (...) {
                     return "error: bad hex\n";
                   }
                   auto out = d->packet(a[2] == "net", f);
                   if (out.empty()) return "dropped\n";
                   std::string hex;
                   for (uint8_t b : out) hex += fmt("%02x", b);
                   return "forwarded " + hex + "\n";
                 }
                 return d->summary();
               });
});

}  // namespace

std::vector<NetcRequest> netc_log() {
  auto d = netc();
  return d ? d->log() : std::vector<NetcRequest>{};
}
void netc_log_clear() {
  if (auto d = netc()) d->clear_log();
}
std::string netc_log_text() {
  auto d = netc();
  return d ? d->log_text() : std::string();
}
void netc_fail(unsigned long req, int err, int count) {
  if (auto d = netc()) d->fail(req, err, count);
}
void netc_fail_clear() {
  if (auto d = netc()) d->fail_clear();
}
NetcState netc_state() {
  auto d = netc();
  return d ? d->state() : NetcState{};
}
std::vector<uint8_t> netc_packet(bool from_network, const std::vector<uint8_t>& frame) {
  auto d = netc();
  return d ? d->packet(from_network, frame) : std::vector<uint8_t>{};
}

}  // namespace sim
