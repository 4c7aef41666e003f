// DES and triple-DES CBC over whole 8-byte blocks, in place. The vector is
// read, never written back. All return 0.
#pragma once

#include <cstdint>

int ptPktCmnDesCbcEncAligned(uint8_t* data, uint16_t blocks, const uint8_t iv[8], const uint8_t key[8]);
int ptPktCmnDesCbcDecAligned(uint8_t* data, uint16_t blocks, const uint8_t iv[8], const uint8_t key[8]);
int ptPktCmnDes3CbcEncAligned(uint8_t* data, uint16_t blocks, const uint8_t iv[8], const uint8_t key[24]);
int ptPktCmnDes3CbcDecAligned(uint8_t* data, uint16_t blocks, const uint8_t iv[8], const uint8_t key[24]);
