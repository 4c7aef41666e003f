// The cipher wrappers against the openssl command-line tool.
#include "sigproto/ptdes.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks the in-place DES and triple-DES CBC functions against a separate program, the openssl
// tool. Each non-empty case encrypts a generated pattern, compares the result with the tool's
// output, has the tool decrypt it, and then decrypts it in place to get the pattern back. Key and
// vector reach the tool as hex text, two digits per byte, while the data goes in through a
// temporary file and comes back over a pipe. Running it needs a writable /tmp and an openssl that
// accepts the provider options.
std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Runs `openssl enc` on the data (written to a file) and returns its output.
std::vector<uint8_t> openssl(const std::string& cipher, bool decrypt, const std::vector<uint8_t>& in,
                             const std::string& key, const std::string& iv) {
  char path[] = "/tmp/daxl-des-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "wb");
  if (!in.empty()) fwrite(in.data(), 1, in.size(), f);
  fclose(f);
  // -nopad keeps the output as long as the input; by default the tool appends padding when
  // encrypting. The legacy provider is loaded because OpenSSL 3 keeps single DES there.
  std::string cmd = "openssl enc -" + cipher + (decrypt ? " -d" : " -e") +
                    " -provider legacy -provider default -nopad -K " + key + " -iv " + iv + " -in " + path;
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<uint8_t> out;
  int c;
  while ((c = fgetc(p)) != EOF) out.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(pclose(p), 0) << cmd;
  std::remove(path);
  return out;
}

const uint8_t kIv[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const uint8_t kKey3[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98,
                           0x76, 0x54, 0x32, 0x10, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67};

std::vector<uint8_t> plain(size_t blocks) {
  std::vector<uint8_t> v(blocks * 8);
  // Values wrap modulo 256: index 0 gives 11, index 7 gives 270 - 256 = 14.
  for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<uint8_t>(i * 37 + 11);
  return v;
}

TEST(BlockCipher, AgreesWithOpensslAndRoundTrips) {
  struct Case {
    bool triple;
    uint16_t blocks;
  } cases[] = {{false, 0}, {false, 1}, {false, 5}, {true, 0}, {true, 1}, {true, 7}};
  for (const auto& c : cases) {
    std::vector<uint8_t> data = plain(c.blocks), orig = data;
    uint8_t iv[8];
    std::copy(kIv, kIv + 8, iv);
    // Single DES uses just the first 8 bytes of the 24-byte key, so the tool gets 16 hex digits
    // instead of 48.
    std::string key = hex(kKey3, c.triple ? 24 : 8), ivh = hex(kIv, 8);
    const char* cipher = c.triple ? "des-ede3-cbc" : "des-cbc";
    if (c.triple)
      ptPktCmnDes3CbcEncAligned(data.data(), c.blocks, iv, kKey3);
    else
      ptPktCmnDesCbcEncAligned(data.data(), c.blocks, iv, kKey3);
    EXPECT_EQ(std::vector<uint8_t>(iv, iv + 8), std::vector<uint8_t>(kIv, kIv + 8)) << "vector written";
    if (c.blocks == 0) {
      EXPECT_EQ(data, orig);
    } else {
      EXPECT_EQ(data, openssl(cipher, false, orig, key, ivh)) << cipher << " " << c.blocks;
      EXPECT_EQ(openssl(cipher, true, data, key, ivh), orig);
    }
    // Decrypting with the same (unchanged) vector gives the data back.
    if (c.triple)
      ptPktCmnDes3CbcDecAligned(data.data(), c.blocks, iv, kKey3);
    else
      ptPktCmnDesCbcDecAligned(data.data(), c.blocks, iv, kKey3);
    EXPECT_EQ(data, orig) << cipher << " " << c.blocks;
  }
}

}  // namespace
