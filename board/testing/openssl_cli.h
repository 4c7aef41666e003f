// Test helpers: hex text of bytes and enciphering with the openssl command,
// an implementation independent of the program and the board models.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_board {

std::string hex(const uint8_t* p, size_t n);
// CBC without padding; cipher as the openssl command names it ("des-cbc",
// "des-ede3-cbc", "aes-128-cbc", ...). Empty when the command fails.
std::vector<uint8_t> openssl_enc(const std::string& cipher, const std::vector<uint8_t>& plain, const uint8_t* key,
                                 size_t key_len, const uint8_t* iv, size_t iv_len);

}  // namespace testing_board
