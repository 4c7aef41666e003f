// SRTP and IPsec control against the relay model: the key path checked
// against key material enciphered by the openssl command, the SA and SRTP
// requests with their records, refusals and the records kept.
#include "core/base/gw_initval.h"
#include "voice/relay.h"
#include "voice/security.h"
#include "voice/vp_ports.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "board/sim/netc.h"
#include "board/testing/openssl_cli.h"
#include "platform/log.h"
#include "voice/passthru_table.h"
#include "voice/testing/relay_board.h"

using namespace relay_test;

namespace {

using testing_board::hex;

// Every enciphered key in these tests comes from here, so the code under test never vouches for
// itself. The size check requires ciphertext as long as the plaintext, that is, no added padding
// block: 24 bytes are three 8-byte blocks and must stay 24. It does not stop the caller, which
// gets whatever came back.
std::vector<uint8_t> openssl_enc(const char* cipher, const std::vector<uint8_t>& plain, const uint8_t* key,
                                 size_t key_len, const uint8_t* iv) {
  auto out = testing_board::openssl_enc(cipher, plain, key, key_len, iv, 8);
  EXPECT_EQ(out.size(), plain.size()) << cipher;
  return out;
}

// The bytes step by 7 from 0xA0 and wrap past 0xFF, so all 24 differ. A key or salt cut at the
// wrong offset therefore fails its comparison: byte 0 is 0xA0, while byte 8, where the salt
// starts, is 0xD8.
std::vector<uint8_t> plain24() {
  std::vector<uint8_t> p(24);
  for (int i = 0; i < 24; i++) p[i] = static_cast<uint8_t>(0xA0 + i * 7);
  return p;
}

// IE area of a connect: 86 flags, 83 SPI, 84 mode, 85 key bytes (optional).
std::vector<uint8_t> sec_ies(uint8_t flags, bool spi, int mode, const std::vector<uint8_t>* key) {
  // Each element is its number, a length byte, then the value. The four SPI bytes go in high byte
  // first, so the evaluation must report 0x12345678. A negative mode leaves element 84 out.
  std::vector<uint8_t> ie = {86, 1, flags};
  if (spi) ie.insert(ie.end(), {83, 4, 0x12, 0x34, 0x56, 0x78});
  if (mode >= 0) ie.insert(ie.end(), {84, 1, static_cast<uint8_t>(mode)});
  // A null key leaves element 85 out, while an empty vector still writes it with length 0. The
  // refusal cases below use both, because they are different inputs to the parser.
  if (key) {
    ie.push_back(85);
    ie.push_back(static_cast<uint8_t>(key->size()));
    ie.insert(ie.end(), key->begin(), key->end());
  }
  return ie;
}

// Swaps the pass-through send hook for a recorder, so a test can see what would go to the DSP and
// where it falls among the driver requests. sent_ and sent_at_ grow together: entry i of one
// belongs to entry i of the other.
class Security : public RelayBoard {
 protected:
  void SetUp() override {
    RelayBoard::SetUp();
    // The recorder's vectors are static and outlive the fixture object, so each test has to empty
    // them or it would count the commands of the one before.
    sent_.clear();
    saved_send_ = g_pfnPassThruSend;
    // The hook is a plain function pointer, so the lambda can capture nothing, not even this; that
    // is why the vectors it fills are static. It copies six FIFO words, the 12 bytes of a sequence
    // set, and reports success.
    g_pfnPassThruSend = [](uint32_t id, uint8_t level, const PassThruCmd& c) {
      sent_.push_back({id, level, c.flags, c.size, c.channel, c.fifo_len,
                       std::vector<uint16_t>(c.ausFifo, c.ausFifo + 6)});
      sent_at_.push_back(sim::netc_log().size());
      return 0;
    };
    sent_at_.clear();
  }
  void TearDown() override {
    // Puts back the hook found in SetUp, also when a test has installed another one in the
    // meantime.
    g_pfnPassThruSend = saved_send_;
    RelayBoard::TearDown();
  }
  struct Sent {
    uint32_t id;
    uint8_t level;
    uint16_t flags, size, channel;
    uint32_t fifo_len;
    std::vector<uint16_t> words;
  };
  static inline std::vector<Sent> sent_;
  static inline std::vector<size_t> sent_at_;  // requests in the log when it was sent
  int (*saved_send_)(uint32_t, uint8_t, const PassThruCmd&) = nullptr;
};

// IE 85 enciphered independently with 3DES-CBC under the key-transport key
// (its first 8 bytes as the vector): the context gets bytes 0-15 as master
// key and 8-21 as salt; the DSP's sequence set goes before the TX context.
TEST_F(Security, SrtpKeyPathMatchesOpensslEnc) {
  const auto* tk = reinterpret_cast<const uint8_t*>(kTransportKey);
  const std::vector<uint8_t> plain = plain24();
  const std::vector<uint8_t> ie85 = openssl_enc("des-ede3-cbc", plain, tk, 24, tk);
  ASSERT_EQ(ie85.size(), 24u);
  auto ies = sec_ies(0x10, true, -1, &ie85);

  ConnectSecurity sec{};
  // The far end is passed in network order here, whereas SrtpInfo further down takes the same
  // address in host order.
  ASSERT_EQ(va_EvalConnectSecurity(2, ies.data(), static_cast<int>(ies.size()), htonl(kFar), false, &sec), 0);
  EXPECT_TRUE(sec.bSrtp);
  EXPECT_FALSE(sec.bIpsec);
  EXPECT_EQ(sec.dwSpi, 0x12345678u);
  EXPECT_EQ(0, std::memcmp(sec.aoMasterKey, plain.data(), 16));
  // Key and salt overlap: bytes 8-15 of the deciphered material serve both, and the salt runs on
  // to byte 21. The last two of the 24 bytes go into neither.
  EXPECT_EQ(0, std::memcmp(sec.aoMasterSalt, plain.data() + 8, 14));
  EXPECT_EQ(0, std::memcmp(g_dwIPSecEncKey[2], plain.data(), 24));

  auto crypt = of(netc::IOCTL_CRYPT);
  ASSERT_EQ(crypt.size(), 1u);
  auto c = rec<netc::CryptOpArg>(crypt[0]);
  // 0x12 is the request for deciphering; enciphering through vm_VpnMakeKey with flag 1 sends 0x11,
  // as a later test checks.
  EXPECT_EQ(c.op, 0x12u);
  EXPECT_EQ(c.alg, 0x10002u);
  EXPECT_EQ(c.len, 24u);
  EXPECT_EQ(c.key_len, 24u);
  EXPECT_EQ(0, std::memcmp(c.key, kTransportKey, 24));
  EXPECT_EQ(0, std::memcmp(c.iv, kTransportKey, 8));
  EXPECT_EQ(c.iv_len, 8u);
  EXPECT_EQ(0, std::memcmp(c.in, ie85.data(), 24));

  g_uiConId[2] = 2;
  // Drops the decipher request from the log. Without this, the position recorded with the sequence
  // set would be above 0 even when the order is right.
  sim::netc_log_clear();
  SrtpInfo info{2, kFar, 9000, 0xCAFE0001, {}, {}};
  std::memcpy(info.masterKey, sec.aoMasterKey, 16);
  std::memcpy(info.masterSalt, sec.aoMasterSalt, 14);
  ASSERT_EQ(vm_CallSrtpRefresh(2, 1, RELAY_DIR_TX, &info), 0);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_at_[0], 0u) << "sequence set before the context";
  EXPECT_EQ(sent_[0].id, 2u);
  EXPECT_EQ(sent_[0].level, PASSTHRU_CONN);
  EXPECT_EQ(sent_[0].flags, 0x000B);
  EXPECT_EQ(sent_[0].size, 12);
  EXPECT_EQ(sent_[0].channel, 2);
  EXPECT_EQ(sent_[0].fifo_len, 12u);
  // Six 16-bit words make up the 12 bytes that both size and fifo_len announce.
  EXPECT_EQ(sent_[0].words, (std::vector<uint16_t>{0x000C, 0x0200, 0x80E8, 0, 0, 0}));

  auto st = sim::netc_state();
  ASSERT_EQ(st.srtp.size(), 1u);
  const netc::SrtpCtxArg& ctx = st.srtp[0];
  EXPECT_EQ(ctx.flags, netc::kSrtpTx | netc::kSrtpSsrcGiven);
  EXPECT_EQ(ctx.ip, kFar);
  EXPECT_EQ(ctx.port, 9000);
  EXPECT_EQ(ctx.policy0, 0x5038200Bu);
  EXPECT_EQ(ctx.policy1, 0x00000DC0u);
  EXPECT_EQ(ctx.ssrc, 0xCAFE0001u);
  EXPECT_EQ(ctx.fixed, 0x80);
  EXPECT_EQ(0, std::memcmp(ctx.master_key, plain.data(), 16));
  EXPECT_EQ(0, std::memcmp(ctx.master_salt, plain.data() + 8, 14));
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&ctx);
  // Reads the request as raw bytes to reach places a named field may not cover; they must be zero,
  // not leftovers from the stack. The offsets depend on the layout of SrtpCtxArg and have to be
  // worked out again if it changes.
  for (size_t i : {20u, 24u, 28u, 42u, 59u, 89u, 107u, 112u, 122u}) EXPECT_EQ(raw[i], 0) << i;

  // Key material shows in no file and no log line of the driver.
  std::string all = sim::netc_log_text();
  for (const char* f : {"relay_stat", "relay_ports", "relay_crypt", "relay_srtp"})
    all += testing_board::read_board(std::string("/proc/driver/") + f);
  // The key is searched for both as hex text and as raw bytes. The raw string is built with an
  // explicit length, since key bytes are not a terminated string.
  EXPECT_EQ(all.find(hex(plain.data(), 8)), std::string::npos);
  EXPECT_EQ(all.find(std::string(reinterpret_cast<const char*>(plain.data()), 8)), std::string::npos);
  // These three finds show that the collected text really holds the context listing; on an empty
  // text the two searches above would pass without proving anything.
  EXPECT_NE(all.find(" [TX INFO(index=0)] stream=rtp"), std::string::npos);
  EXPECT_NE(all.find(" [TX INFO(index=1)] stream=rtcp"), std::string::npos);
  EXPECT_NE(all.find(" [RX INFO(end)]"), std::string::npos);
}

// IPsec keys from IE 85: DES takes the transport key's first 8 bytes.
TEST_F(Security, IpsecKeyPathMatchesOpensslEnc) {
  const auto* tk = reinterpret_cast<const uint8_t*>(kTransportKey);
  const struct {
    const char* cipher;
    int mode;
    size_t key_len;
  } cases[] = {{"des-ede3-cbc", 2, 24}, {"des-cbc", 1, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipher);
    const std::vector<uint8_t> plain = plain24();
    const std::vector<uint8_t> ie85 = openssl_enc(c.cipher, plain, tk, c.key_len, tk);
    // Flag 0x01 asks for an SA and sets neither the SRTP bit nor the no-IPsec bit. Both ciphers
    // work on 8-byte blocks, so the 24 bytes of element 85 come out whole in either case.
    auto ies = sec_ies(0x01, true, c.mode, &ie85);
    ConnectSecurity sec{};
    ASSERT_EQ(va_EvalConnectSecurity(1, ies.data(), static_cast<int>(ies.size()), htonl(kFar), false, &sec), 0);
    EXPECT_TRUE(sec.bIpsec);
    EXPECT_EQ(sec.oAlgorithm, c.mode);
    EXPECT_EQ(0, std::memcmp(sec.aoKey, plain.data(), 24));
  }
}

// One call installs RX and TX: four requests (RX RTP, RX RTCP, TX RTP, TX
// RTCP); the removal sends four with algorithm 0 and empties the records;
// removing what is not recorded sends nothing.
TEST_F(Security, IpsecInstallAndRemovalSendFourRequests) {
  uint8_t key[24];
  for (int i = 0; i < 24; i++) key[i] = static_cast<uint8_t>(0x40 + i);
  // Leg 1 is connect index 2, and dirs 3 is RX (1) and TX (2) together. The RTCP requests use the
  // given port plus one, here 9001.
  va_SetupIpsec(3, 1, 3, kFar, 9000, 2, 0xAABB0001, key, 1);
  auto sa = of(netc::IOCTL_SET_IPSEC_SA);
  ASSERT_EQ(sa.size(), 4u);
  const struct {
    uint32_t mode;
    uint16_t port;
  } want[4] = {{0, 9000}, {0, 9001}, {1, 9000}, {1, 9001}};
  for (int i = 0; i < 4; i++) {
    auto a = rec<netc::IpsecSaArg>(sa[i]);
    EXPECT_EQ(sa[i].err, 0);
    EXPECT_EQ(a.mode, want[i].mode);
    EXPECT_EQ(a.ip, kFar);
    EXPECT_EQ(a.port, want[i].port);
    EXPECT_EQ(a.spi, 0xAABB0001u);
    EXPECT_EQ(a.alg, 0x10002u);
    EXPECT_EQ(a.key_len, 24u);
    EXPECT_EQ(0, std::memcmp(a.key, key, 24));
    EXPECT_EQ(a.eight, 8u);
    EXPECT_EQ(a.zero, 0u);
  }
  EXPECT_EQ(g_dwIPSecSPI_Rx[3][1].dwSpi, 0xAABB0001u);
  EXPECT_EQ(g_dwIPSecSPI_Tx[3][1].wPort, 9000);
  EXPECT_EQ(sim::netc_state().sas.size(), 4u);

  sim::netc_log_clear();
  // Address, port and SPI are all 0 in this call, so the values checked below can come only from
  // the records of the install. Port 9001 follows from the recorded 9000.
  va_SetupIpsec(3, 1, 3, 0, 0, 0, 0, nullptr, 0);
  sa = of(netc::IOCTL_SET_IPSEC_SA);
  ASSERT_EQ(sa.size(), 4u);
  for (int i = 0; i < 4; i++) {
    auto a = rec<netc::IpsecSaArg>(sa[i]);
    EXPECT_EQ(sa[i].err, 0);
    EXPECT_EQ(a.mode, want[i].mode);
    EXPECT_EQ(a.port, want[i].port);
    EXPECT_EQ(a.alg, 0u);
    EXPECT_EQ(a.spi, 0xAABB0001u);
  }
  EXPECT_EQ(g_dwIPSecSPI_Rx[3][1].dwSpi, 0u);
  EXPECT_EQ(g_dwIPSecSPI_Tx[3][1].dwSpi, 0u);
  EXPECT_TRUE(sim::netc_state().sas.empty());
  sim::netc_log_clear();
  va_SetupIpsec(3, 1, 3, 0, 0, 0, 0, nullptr, 0);
  EXPECT_TRUE(log().empty());
}

// Mode words: second SA mode (IE 86 value 0x08) and no address (| 4); DES
// sends 8 key bytes.
TEST_F(Security, IpsecModeWords) {
  uint8_t key[24] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The mode word starts at 0 for RX or 1 for TX; the second-SA flag adds 2 and a zero address
  // adds 4. So TX with flag 0x08 gives 1 + 2 = 3, and TX without an address gives 1 + 4 = 5.
  const struct {
    int dirs, flags, algorithm;
    uint32_t ip, mode, alg, key_len;
  } cases[] = {{1, 0x08, 2, kOwn, 2, 0x10002, 24}, {2, 0x08, 2, kFar, 3, 0x10002, 24},
               {2, 0x01, 2, 0, 5, 0x10002, 24},    {1, 0x01, 1, kOwn, 0, 0x8002, 8}};
  for (const auto& c : cases) {
    sim::netc_log_clear();
    va_SetupIpsec(0, 0, c.dirs, c.ip, 8002, c.algorithm, 0x99, key, c.flags);
    auto sa = of(netc::IOCTL_SET_IPSEC_SA);
    // One direction makes two requests, RTP and RTCP.
    ASSERT_EQ(sa.size(), 2u);
    auto a = rec<netc::IpsecSaArg>(sa[0]);
    EXPECT_EQ(a.mode, c.mode);
    EXPECT_EQ(a.alg, c.alg);
    EXPECT_EQ(a.key_len, c.key_len);
    // Each round must clear its record. Otherwise the third case, TX like the second, would find
    // an SA recorded and send two removals first, making four requests where two are expected.
    va_SetupIpsec(0, 0, c.dirs, 0, 0, 0, 0, nullptr, 0);
  }
  EXPECT_TRUE(sim::netc_state().sas.empty());
}

// The record follows the RTCP request; a new SA of the same leg and
// direction removes the recorded one first.
TEST_F(Security, IpsecRecordsFollowTheDriver) {
  uint8_t key[24] = {};
  // Two failures cover both requests of one direction, RTP and RTCP. The same call afterwards
  // meets no injected failure and is recorded.
  sim::netc_fail(netc::IOCTL_SET_IPSEC_SA, EIO, 2);
  va_SetupIpsec(1, 0, 2, kFar, 9000, 2, 0x11, key, 1);
  EXPECT_EQ(g_dwIPSecSPI_Tx[1][0].dwSpi, 0u);
  va_SetupIpsec(1, 0, 2, kFar, 9000, 2, 0x11, key, 1);
  EXPECT_EQ(g_dwIPSecSPI_Tx[1][0].dwSpi, 0x11u);
  sim::netc_log_clear();
  // Four requests: two removals with algorithm 0 and the old SPI 0x11, then two installs with
  // 0x22. The model ends with two SAs, not four.
  va_SetupIpsec(1, 0, 2, kOther, 9100, 2, 0x22, key, 1);
  auto sa = of(netc::IOCTL_SET_IPSEC_SA);
  ASSERT_EQ(sa.size(), 4u);
  EXPECT_EQ(rec<netc::IpsecSaArg>(sa[0]).alg, 0u);
  EXPECT_EQ(rec<netc::IpsecSaArg>(sa[0]).spi, 0x11u);
  auto st = sim::netc_state();
  ASSERT_EQ(st.sas.size(), 2u);
  EXPECT_EQ(st.sas[0].spi, 0x22u);
  // A refused removal keeps the record, so it is tried again.
  sim::netc_fail(netc::IOCTL_SET_IPSEC_SA, EIO, 2);
  va_SetupIpsec(1, 0, 2, 0, 0, 0, 0, nullptr, 0);
  EXPECT_EQ(g_dwIPSecSPI_Tx[1][0].dwSpi, 0x22u);
  va_SetupIpsec(1, 0, 2, 0, 0, 0, 0, nullptr, 0);
  EXPECT_TRUE(sim::netc_state().sas.empty());
}

// Protection asked for but not keyable is refused and nothing is
// installed; absent IEs simply want nothing.
TEST_F(Security, EvaluationRefusesWhatCannotBeKeyed) {
  const auto* tk = reinterpret_cast<const uint8_t*>(kTransportKey);
  const std::vector<uint8_t> good = openssl_enc("des-ede3-cbc", plain24(), tk, 24, tk);
  // 16 bytes are two whole cipher blocks but too little key material. 22 bytes would just reach
  // the end of the salt (8 + 14), yet they are not a multiple of 8.
  const std::vector<uint8_t> empty, short16(good.begin(), good.begin() + 16), odd22(good.begin(), good.begin() + 22);
  enum Want { NOTHING, SRTP, IPSEC, REFUSED };
  const struct {
    const char* what;
    std::vector<uint8_t> ies;
    uint32_t far;
    bool no_transport, no_shared;
    Want want;
  } cases[] = {
      {"no IE 86", {83, 4, 0, 0, 0, 1}, kFar, false, false, NOTHING},
      {"SRTP", sec_ies(0x10, true, -1, &good), kFar, false, false, SRTP},
      {"SRTP without SPI", sec_ies(0x10, false, -1, &good), kFar, false, false, NOTHING},
      {"SRTP to the own address", sec_ies(0x10, true, -1, &good), kOwn, false, false, NOTHING},
      {"SRTP without key material", sec_ies(0x10, true, -1, nullptr), kFar, false, false, REFUSED},
      {"SRTP with empty key material", sec_ies(0x10, true, -1, &empty), kFar, false, false, REFUSED},
      {"SRTP with 16 key bytes", sec_ies(0x10, true, -1, &short16), kFar, false, false, REFUSED},
      {"SRTP with 22 key bytes", sec_ies(0x10, true, -1, &odd22), kFar, false, false, REFUSED},
      {"SRTP without transport key", sec_ies(0x10, true, -1, &good), kFar, true, false, REFUSED},
      {"IPsec", sec_ies(0x01, true, 2, &good), kFar, false, false, IPSEC},
      {"IPsec with the shared key", sec_ies(0x01, true, 2, nullptr), kFar, false, false, IPSEC},
      {"IPsec without shared key", sec_ies(0x01, true, 2, nullptr), kFar, false, true, REFUSED},
      {"IPsec with 16 bytes for 3DES", sec_ies(0x01, true, 2, &short16), kFar, false, false, REFUSED},
      {"IPsec without mode", sec_ies(0x01, true, -1, &good), kFar, false, false, NOTHING},
      {"IPsec off", sec_ies(0x05, true, 2, &good), kFar, false, false, NOTHING},
      {"no SA asked", sec_ies(0x02, true, 2, &good), kFar, false, false, NOTHING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both keys are cleared and refilled for every case, so one that withholds a key cannot
    // inherit it from the case before.
    std::memset(g_adwIPSecDefaultKey, 0, sizeof g_adwIPSecDefaultKey);
    std::memset(g_adwIPSecSharedKey, 0, sizeof g_adwIPSecSharedKey);
    if (!c.no_transport) std::memcpy(g_adwIPSecDefaultKey, kTransportKey, 24);
    if (!c.no_shared) std::memcpy(g_adwIPSecSharedKey, kSharedKey, 24);
    ConnectSecurity sec{};
    int r = va_EvalConnectSecurity(4, c.ies.data(), static_cast<int>(c.ies.size()), htonl(c.far), false, &sec);
    EXPECT_EQ(r, c.want == REFUSED ? -1 : 0);
    EXPECT_EQ(sec.bRefused, c.want == REFUSED);
    EXPECT_EQ(sec.bSrtp, c.want == SRTP);
    EXPECT_EQ(sec.bIpsec, c.want == IPSEC);
    // Picks out the case without element 85 by its length: 3 + 6 + 3 = 12 bytes, against 38 when a
    // 24-byte key follows. There the key must be the shared one.
    if (c.want == IPSEC && c.ies.size() < 20) {
      EXPECT_EQ(0, std::memcmp(sec.aoKey, kSharedKey, 24));
    }
  }
  // The conference connect takes SRTP also towards the own address.
  auto ies = sec_ies(0x10, true, -1, &good);
  ConnectSecurity sec{};
  va_EvalConnectSecurity(4, ies.data(), static_cast<int>(ies.size()), htonl(kOwn), true, &sec);
  EXPECT_TRUE(sec.bSrtp);
  // An IE 85 whose length runs past the area is refused, not read beyond it.
  std::vector<uint8_t> lying = {86, 1, 0x10, 83, 4, 0, 0, 0, 1, 85, 40, 1, 2, 3};
  // The area is 14 bytes long; element 85 claims 40 but has 3 left.
  va_EvalConnectSecurity(4, lying.data(), static_cast<int>(lying.size()), htonl(kFar), false, &sec);
  EXPECT_TRUE(sec.bRefused);
}

TEST_F(Security, VpnMakeKeyWritesOnlyOnSuccess) {
  const auto* tk = reinterpret_cast<const uint8_t*>(kTransportKey);
  uint8_t buf[24], copy[24];
  for (int i = 0; i < 24; i++) buf[i] = copy[i] = static_cast<uint8_t>(i);
  // 20 bytes are two blocks and a half. The request reaches the driver and its errno comes back,
  // unlike the -1 below for arguments turned down beforehand.
  EXPECT_EQ(vm_VpnMakeKey(buf, buf, 20, tk, tk, 2, 0), EINVAL);  // not whole blocks
  EXPECT_EQ(0, std::memcmp(buf, copy, 24));
  sim::netc_fail(netc::IOCTL_CRYPT, EPERM, 1);
  EXPECT_EQ(vm_VpnMakeKey(buf, buf, 24, tk, tk, 2, 0), EPERM);
  EXPECT_EQ(0, std::memcmp(buf, copy, 24));
  EXPECT_EQ(vm_VpnMakeKey(buf, buf, 24, tk, tk, 6, 0), -1);
  // The buffer holds just 24 bytes, so the length has to be rejected before anything is read from
  // it.
  EXPECT_EQ(vm_VpnMakeKey(buf, buf, 4096, tk, tk, 2, 0), -1);
  // Encipher then decipher in place gives the bytes back.
  EXPECT_EQ(vm_VpnMakeKey(buf, buf, 24, tk, tk, 2, 1), 0);
  // Shows that the bytes really changed; a cipher that did nothing would also pass the round trip.
  EXPECT_NE(0, std::memcmp(buf, copy, 24));
  EXPECT_EQ(rec<netc::CryptOpArg>(of(netc::IOCTL_CRYPT).back()).op, 0x11u);
  EXPECT_EQ(vm_VpnMakeKey(buf, buf, 24, tk, tk, 2, 0), 0);
  EXPECT_EQ(0, std::memcmp(buf, copy, 24));
}

// Add, unchanged refresh (nothing sent), new SSRC (old context removed by
// its SSRC, new one added), invalid requests, refused adds.
TEST_F(Security, SrtpContextsAndTheirRecords) {
  g_uiConId[6] = 6;
  SrtpInfo rx{6, kOwn, 8026, 0x1111, {}, {}};
  // Connect index 1 is kept in slot 0 of the records, and index 2 in slot 1.
  ASSERT_EQ(vm_CallSrtpRefresh(6, 1, RELAY_DIR_RX, &rx), 0);
  EXPECT_TRUE(sent_.empty()) << "no sequence set for RX";
  EXPECT_EQ(SavedSrtp[6][0].UseFlag, 1u);
  EXPECT_EQ(SavedSrtp[6][0].RxSsrc, 0x1111u);
  sim::netc_log_clear();
  ASSERT_EQ(vm_CallSrtpRefresh(6, 1, RELAY_DIR_RX, &rx), 0);
  EXPECT_TRUE(log().empty());

  rx.ssrc = 0x2222;
  ASSERT_EQ(vm_CallSrtpRefresh(6, 1, RELAY_DIR_RX, &rx), 0);
  auto srtp = of(netc::IOCTL_SET_SRTP);
  ASSERT_EQ(srtp.size(), 2u);
  auto del = rec<netc::SrtpCtxArg>(srtp[0]);
  // The removal of an RX context carries no TX flag. It is told apart by the old SSRC, which has
  // to come from the record because rx already holds the new one.
  EXPECT_EQ(del.flags, netc::kSrtpSsrcGiven);
  EXPECT_EQ(del.ssrc, 0x1111u);
  EXPECT_EQ(del.policy0, 0u);
  EXPECT_EQ(del.fixed, 0);
  EXPECT_EQ(rec<netc::SrtpCtxArg>(srtp[1]).ssrc, 0x2222u);
  ASSERT_EQ(sim::netc_state().srtp.size(), 1u);
  EXPECT_EQ(sim::netc_state().srtp[0].ssrc, 0x2222u);

  // Invalid: nothing recorded, nothing sent.
  sim::netc_log_clear();
  SavedSrtpLeg before = SavedSrtp[6][0];
  // Valid are directions 1 or 2 one at a time, indexes 1 and 2, and ports up to 31, the bounds of
  // the record tables.
  EXPECT_EQ(vm_CallSrtpSetup(&rx, 1, 3, SRTP_ADD), -99);
  EXPECT_EQ(vm_CallSrtpSetup(&rx, 0, 1, SRTP_ADD), -99);
  EXPECT_EQ(vm_ConfSrtpSetup(&rx, 3, 1, SRTP_ADD), -99);
  SrtpInfo bad = rx;
  bad.port = 32;
  EXPECT_EQ(vm_CallSrtpSetup(&bad, 1, 1, SRTP_ADD), -99);
  EXPECT_EQ(0, std::memcmp(&before, &SavedSrtp[6][0], sizeof before));
  EXPECT_TRUE(log().empty());

  // A refused add keeps its record: the removal later names it.
  sim::netc_fail(netc::IOCTL_SET_SRTP, ENOMEM, 1);
  // 0xFFFFFFFF stands for no SSRC when adding, so the request must go out without the SSRC-given
  // flag. For removals the same meaning is written as 0.
  SrtpInfo tx{6, kFar, 9000, kSrtpNoSsrcAdd, {}, {}};
  EXPECT_EQ(vm_CallSrtpSetup(&tx, 2, RELAY_DIR_TX, SRTP_ADD), -2);
  EXPECT_EQ(SavedSrtp[6][1].UseFlag, 2u);
  EXPECT_EQ(vm_CallSrtpSetup(&tx, 2, RELAY_DIR_TX, SRTP_ADD), 0);
  EXPECT_EQ(rec<netc::SrtpCtxArg>(of(netc::IOCTL_SET_SRTP).back()).flags, netc::kSrtpTx) << "no SSRC given";

  // Conference legs keep records of their own.
  SrtpInfo conf{6, kFar, 9100, 0x3333, {}, {}};
  EXPECT_EQ(vm_ConfSrtpSetup(&conf, 1, RELAY_DIR_TX, SRTP_ADD), 0);
  EXPECT_EQ(SavedConfSrtp[6][0].UseFlag, 2u);
  EXPECT_EQ(CheckConfSrtpParam(1, RELAY_DIR_TX, &conf), 0);
  conf.udpPort = 9102;
  EXPECT_EQ(CheckConfSrtpParam(1, RELAY_DIR_TX, &conf), 1);
  // Direction 3 is neither RX nor TX, so there is no context to compare with and the answer is 0,
  // not "differs".
  EXPECT_EQ(CheckSrtpParam(1, 3, &conf), 0);

  // The channel teardown removes every call context of the port (also the
  // one added without an SSRC) and clears both records.
  EXPECT_EQ(vm_ConfSrtpDeleteSaved(6, 1, RELAY_DIR_TX, nullptr), 0);
  sim::netc_log_clear();
  va_ReleasePortSrtp(6);
  // One removal for the RX context of index 1 and one for the TX context of index 2.
  EXPECT_EQ(of(netc::IOCTL_SET_SRTP).size(), 2u);
  EXPECT_TRUE(sim::netc_state().srtp.empty());
  EXPECT_EQ(SavedSrtp[6][0].UseFlag | SavedSrtp[6][1].UseFlag, 0u);
  for (const auto& r : of(netc::IOCTL_SET_SRTP)) EXPECT_EQ(r.err, 0);
}

TEST_F(Security, SequenceSetFailureIsOnlyTraced) {
  // The hook's result must come back unchanged from VMP_RTP_Seq_Set. TearDown restores the hook.
  g_pfnPassThruSend = [](uint32_t, uint8_t, const PassThruCmd&) { return -68012; };
  EXPECT_EQ(VMP_RTP_Seq_Set(1, 1), -68012);
  g_pfnPassThruSend = [](uint32_t, uint8_t, const PassThruCmd&) { return -66005; };
  aucSeverity_g[LOG_MOD_GW] = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(VMP_RTP_Seq_Set(1, 1), -66005);
  std::string out = testing::internal::GetCapturedStdout();
  // The severity is a global, so it is set back before the check and later tests do not run with
  // this one's trace level.
  aucSeverity_g[LOG_MOD_GW] = 6;
  // The trace prints the result as unsigned 32-bit hex: -66005 is 0xFFFEFE2B.
  EXPECT_NE(out.find("Set_PassThru_ROC_Seq_Set Failed (fffefe2b)"), std::string::npos) << out;
}

}  // namespace
