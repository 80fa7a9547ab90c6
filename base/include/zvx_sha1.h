// SHA-1 message digest (FIPS 180-1) of a byte string.
// Results: 0 success, 1 null argument, 2 digest already computed (state error);
// a context whose message length overflowed stays corrupted with 1.
#pragma once
#include <cstdint>

enum { ZVX_UUID_HASH_SIZE = 20 };

struct ZVX_UUID_CTX {
  uint32_t intermediateHash[5];
  uint32_t lengthLow;   // message length in bits, low word
  uint32_t lengthHigh;  // high word
  int_least16_t messageBlockIndex;
  uint8_t messageBlock[64];
  int computed;
  int corrupted;
};

int ZVX_UUID_Init(ZVX_UUID_CTX* context);
int ZVX_UUID_Update(ZVX_UUID_CTX* context, const unsigned char* bytes, unsigned length);
int ZVX_UUID_Final(ZVX_UUID_CTX* context, unsigned char digest[ZVX_UUID_HASH_SIZE]);
