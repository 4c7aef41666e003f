// DES and triple-DES CBC over whole blocks (OpenSSL libcrypto).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "sigproto/ptdes.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/des.h>

namespace {

// Key schedules live only for the call and are wiped after it.
struct Schedules {
  DES_key_schedule ks[3];
  explicit Schedules(const uint8_t* key, int n) {
    // Fills only the first n schedules: single DES passes 1, triple DES passes 3, which reads the
    // 24-byte key as three keys at offsets 0, 8 and 16.
    for (int i = 0; i < n; i++) {
      DES_cblock k;
      std::memcpy(k, key + 8 * i, 8);
      DES_key_sched(&k, &ks[i]);
    }
  }
  ~Schedules() { OPENSSL_cleanse(ks, sizeof ks); }
};

int des_cbc(uint8_t* data, uint16_t blocks, const uint8_t iv[8], const uint8_t key[8], int enc) {
  if (blocks == 0) return 0;
  Schedules s(key, 1);
  DES_cblock v;
  // The library takes a non-const vector, so it gets a copy and the caller's stays as it was.
  std::memcpy(v, iv, 8);
  // The length is in bytes, so 5 blocks become 40.
  DES_cbc_encrypt(data, data, static_cast<long>(blocks) * 8, &s.ks[0], &v, enc);
  return 0;
}

}  // namespace

int ptPktCmnDesCbcEncAligned(uint8_t* data, uint16_t blocks, const uint8_t iv[8], const uint8_t key[8]) {
  return des_cbc(data, blocks, iv, key, DES_ENCRYPT);
}

int ptPktCmnDesCbcDecAligned(uint8_t* data, uint16_t blocks, const uint8_t iv[8], const uint8_t key[8]) {
  return des_cbc(data, blocks, iv, key, DES_DECRYPT);
}

int ptPktCmnDes3CbcEncAligned(uint8_t* data, uint16_t blocks, const uint8_t iv[8], const uint8_t key[24]) {
  if (blocks == 0) return 0;
  Schedules s(key, 3);
  uint8_t chain[8];
  std::memcpy(chain, iv, 8);
  for (uint16_t b = 0; b < blocks; b++) {
    uint8_t* blk = data + 8 * b;
    // CBC mixes in the previous ciphertext block before encrypting; for the first block the vector
    // stands in for it.
    for (int i = 0; i < 8; i++) blk[i] ^= chain[i];
    DES_cblock io;
    std::memcpy(io, blk, 8);
    // Encrypts with the first key, decrypts with the second and encrypts with the third.
    DES_ecb3_encrypt(&io, &io, &s.ks[0], &s.ks[1], &s.ks[2], DES_ENCRYPT);
    std::memcpy(blk, io, 8);
    std::memcpy(chain, blk, 8);
  }
  return 0;
}

int ptPktCmnDes3CbcDecAligned(uint8_t* data, uint16_t blocks, const uint8_t iv[8], const uint8_t key[24]) {
  if (blocks == 0) return 0;
  Schedules s(key, 3);
  uint8_t chain[8];
  std::memcpy(chain, iv, 8);
  for (uint16_t b = 0; b < blocks; b++) {
    uint8_t* blk = data + 8 * b;
    uint8_t kept[8];
    // The block is decrypted in place, yet the next one needs this ciphertext as its chain value,
    // so it is saved before being overwritten.
    std::memcpy(kept, blk, 8);
    DES_cblock io;
    std::memcpy(io, blk, 8);
    DES_ecb3_encrypt(&io, &io, &s.ks[0], &s.ks[1], &s.ks[2], DES_DECRYPT);
    for (int i = 0; i < 8; i++) blk[i] = io[i] ^ chain[i];
    std::memcpy(chain, kept, 8);
  }
  return 0;
}
