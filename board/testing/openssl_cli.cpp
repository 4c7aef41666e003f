// Test helper: runs Debian's openssl command line on given bytes.
#include "board/testing/openssl_cli.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "base/text.h"

namespace testing_board {

// Encrypts test data by writing it to a temporary file, running openssl on it with key and IV in
// hex, and collecting the raw output from a pipe. An empty result stands for failure.
std::string hex(const uint8_t* p, size_t n) {
  std::string s(2 * n + 1, '\0');
  text::hex(p, n, s.data(), s.size());
  s.resize(2 * n);
  return s;
}

// With -nopad, a block mode such as CBC needs whole blocks of input; otherwise openssl fails.
std::vector<uint8_t> openssl_enc(const std::string& cipher, const std::vector<uint8_t>& plain, const uint8_t* key,
                                 size_t key_len, const uint8_t* iv, size_t iv_len) {
  char path[] = "/tmp/daxl-plain-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return {};
  bool ok = ::write(fd, plain.data(), plain.size()) == static_cast<ssize_t>(plain.size());
  ::close(fd);
  // Single DES lives in OpenSSL's legacy provider.
  std::string cmd = "openssl enc -" + cipher + " -nopad -K " + hex(key, key_len) + " -iv " + hex(iv, iv_len) +
                    (cipher == "des-cbc" ? " -provider legacy -provider default" : "") + " -in " + path;
  std::vector<uint8_t> out;
  FILE* p = ok ? ::popen(cmd.c_str(), "r") : nullptr;
  int c;
  while (p && (c = std::fgetc(p)) != EOF) out.push_back(static_cast<uint8_t>(c));
  // A nonzero exit status discards whatever was already read, so partial output is not returned.
  if (!p || ::pclose(p) != 0) out.clear();
  ::unlink(path);
  return out;
}

}  // namespace testing_board
