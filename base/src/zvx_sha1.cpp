/*
 * Computes a SHA-1 digest over input that may arrive in pieces. The caller's context carries the
 * state: it must be initialised first, then updates gather bytes into 64-byte blocks and fold each
 * full block into five hash words, and the final call pads the rest and writes the digest. An
 * error kept in the context is returned by later calls until it is initialised again.
 */
#include "zvx_sha1.h"
#include "zvx_trace.h"

#include <cstring>

#include <zvxfw/duv1.h>

namespace {

enum { kSuccess = 0, kNull = 1, kStateError = 2, kInputTooLong = 1 };

// bits must be 1 to 31, as a shift by 32 is undefined; the callers use 1, 5 and 30.
inline uint32_t rotl(uint32_t word, int bits) { return (word << bits) | (word >> (32 - bits)); }

void processBlock(ZVX_UUID_CTX* c) {
  static const uint32_t K[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
  uint32_t W[80];
  // Words are read high byte first on every platform: 61 62 63 80 (hex) gives 0x61626380. The
  // casts keep a byte of 0x80 or more from being shifted into an int's sign bit.
  for (int t = 0; t < 16; ++t) {
    W[t] = static_cast<uint32_t>(c->messageBlock[t * 4]) << 24 | static_cast<uint32_t>(c->messageBlock[t * 4 + 1]) << 16 |
           static_cast<uint32_t>(c->messageBlock[t * 4 + 2]) << 8 | static_cast<uint32_t>(c->messageBlock[t * 4 + 3]);
  }
  for (int t = 16; t < 80; ++t) W[t] = rotl(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);

  uint32_t A = c->intermediateHash[0], B = c->intermediateHash[1], C = c->intermediateHash[2],
           D = c->intermediateHash[3], E = c->intermediateHash[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f;
    uint32_t k;
    if (t < 20) {
      f = (B & C) | (~B & D);
      k = K[0];
    } else if (t < 40) {
      f = B ^ C ^ D;
      k = K[1];
    } else if (t < 60) {
      f = (B & C) | (B & D) | (C & D);
      k = K[2];
    } else {
      f = B ^ C ^ D;
      k = K[3];
    }
    uint32_t temp = rotl(A, 5) + f + E + W[t] + k;
    E = D;
    D = C;
    C = rotl(B, 30);
    B = A;
    A = temp;
  }
  // The block's result is added to the earlier hash, which chains each block to those before it.
  c->intermediateHash[0] += A;
  c->intermediateHash[1] += B;
  c->intermediateHash[2] += C;
  c->intermediateHash[3] += D;
  c->intermediateHash[4] += E;
  c->messageBlockIndex = 0;
}

// 0x80, zero bytes up to 56 (over two blocks when needed), then the 64-bit length.
void padMessage(ZVX_UUID_CTX* c) {
  // The 0x80 byte and the 8 length bytes must fit behind the data: 55 bytes fill the block exactly
  // (55 + 1 + 8 = 64), while 56 need a second one.
  if (c->messageBlockIndex > 55) {
    c->messageBlock[c->messageBlockIndex++] = 0x80;
    while (c->messageBlockIndex < 64) c->messageBlock[c->messageBlockIndex++] = 0;
    processBlock(c);
    while (c->messageBlockIndex < 56) c->messageBlock[c->messageBlockIndex++] = 0;
  } else {
    c->messageBlock[c->messageBlockIndex++] = 0x80;
    while (c->messageBlockIndex < 56) c->messageBlock[c->messageBlockIndex++] = 0;
  }
  c->messageBlock[56] = static_cast<uint8_t>(c->lengthHigh >> 24);
  c->messageBlock[57] = static_cast<uint8_t>(c->lengthHigh >> 16);
  c->messageBlock[58] = static_cast<uint8_t>(c->lengthHigh >> 8);
  c->messageBlock[59] = static_cast<uint8_t>(c->lengthHigh);
  c->messageBlock[60] = static_cast<uint8_t>(c->lengthLow >> 24);
  c->messageBlock[61] = static_cast<uint8_t>(c->lengthLow >> 16);
  c->messageBlock[62] = static_cast<uint8_t>(c->lengthLow >> 8);
  c->messageBlock[63] = static_cast<uint8_t>(c->lengthLow);
  processBlock(c);
}

}  // namespace

int ZVX_UUID_Init(ZVX_UUID_CTX* c) {
  ZVX_TRACE_UNIT(unit, "ZVX_UUID_Init");
  ZVX_TraceScope trace(&unit);
  if (!c) return kNull;
  c->lengthLow = 0;
  c->lengthHigh = 0;
  c->messageBlockIndex = 0;
  c->intermediateHash[0] = 0x67452301u;
  c->intermediateHash[1] = 0xEFCDAB89u;
  c->intermediateHash[2] = 0x98BADCFEu;
  c->intermediateHash[3] = 0x10325476u;
  c->intermediateHash[4] = 0xC3D2E1F0u;
  c->computed = 0;
  c->corrupted = 0;
  return kSuccess;
}

int ZVX_UUID_Update(ZVX_UUID_CTX* c, const unsigned char* bytes, unsigned length) {
  ZVX_TRACE_UNIT(unit, "ZVX_UUID_Update");
  ZVX_TraceScope trace(&unit);
  // Tested before the pointers, so an empty update succeeds even with null arguments.
  if (length == 0) return kSuccess;
  if (!c || !bytes) return kNull;
  // The padding is already in the hash, so more input can't be added; the mark makes a later final
  // call fail too.
  if (c->computed) {
    c->corrupted = kStateError;
    return kStateError;
  }
  if (c->corrupted) return c->corrupted;
  while (length-- && !c->corrupted) {
    c->messageBlock[c->messageBlockIndex++] = *bytes;
    // The length counts bits, and a low word that wraps to 0 carries into the high word.
    c->lengthLow += 8;
    if (c->lengthLow == 0) {
      c->lengthHigh++;
      if (c->lengthHigh == 0) c->corrupted = kInputTooLong;
    }
    // Processing at once keeps the index below 64 between calls, which leaves padMessage room for
    // its 0x80.
    if (c->messageBlockIndex == 64) processBlock(c);
    ++bytes;
  }
  return kSuccess;
}

int ZVX_UUID_Final(ZVX_UUID_CTX* c, unsigned char digest[ZVX_UUID_HASH_SIZE]) {
  ZVX_TRACE_UNIT(unit, "ZVX_UUID_Final");
  ZVX_TraceScope trace(&unit);
  if (!c || !digest) return kNull;
  if (c->corrupted) return c->corrupted;
  // Padding happens once; a repeated call only writes the same digest again from the kept hash
  // words.
  if (!c->computed) {
    padMessage(c);
    std::memset(c->messageBlock, 0, sizeof c->messageBlock);
    c->lengthLow = 0;
    c->lengthHigh = 0;
    c->computed = 1;
  }
  // Byte 5 comes from word 1, shifted right by 8 * (3 - 1) = 16: its second highest byte.
  for (int i = 0; i < ZVX_UUID_HASH_SIZE; ++i)
    digest[i] = static_cast<unsigned char>(c->intermediateHash[i >> 2] >> (8 * (3 - (i & 3))));
  return kSuccess;
}
