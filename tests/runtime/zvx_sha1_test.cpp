/*
 * Checks the SHA-1 functions against known digests and pins down their return codes. A context
 * goes through Init, any number of Update calls and then Final. The calls return 0 on success, 1
 * for a null argument or a corrupted context, and 2 once Update has been called after Final. The
 * digest must not depend on how the text is split between updates.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zvx_sha1.h"

namespace {

// Writes the high four bits first: 0xa9 gives 10 and 9, so "a9".
std::string hex(const unsigned char* d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < ZVX_UUID_HASH_SIZE; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

struct Vector {
  // Also becomes the test's name through the generator below, so it must be unique and made of
  // letters, digits and underscores.
  const char* name;
  std::string text;
  // The text is fed this many times to one context: million_a is 1000 updates of 1000 bytes.
  int repeat;
  const char* digest;
};

void PrintTo(const Vector& v, std::ostream* os) { *os << v.name; }

class ZvxSha1Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(ZvxSha1Vectors, Digest) {
  const Vector& v = GetParam();
  ZVX_UUID_CTX ctx;
  ASSERT_EQ(ZVX_UUID_Init(&ctx), 0);
  for (int i = 0; i < v.repeat; ++i)
    ASSERT_EQ(ZVX_UUID_Update(&ctx, reinterpret_cast<const unsigned char*>(v.text.data()),
                              static_cast<unsigned>(v.text.size())),
              0);
  unsigned char d[ZVX_UUID_HASH_SIZE];
  ASSERT_EQ(ZVX_UUID_Final(&ctx, d), 0);
  EXPECT_EQ(hex(d), v.digest);
}

// The lengths 55, 56 and 64 sit at the padding limits. SHA-1 appends one marker byte and an 8-byte
// length to fill 64-byte blocks: 55 + 1 + 8 is exactly 64, 56 spills into a second block, and 64
// needs a further block of padding alone.
INSTANTIATE_TEST_SUITE_P(
    Fips180, ZvxSha1Vectors,
    ::testing::Values(
        Vector{"abc", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        Vector{"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
               "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        Vector{"million_a", std::string(1000, 'a'), 1000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        Vector{"repeated_block", "0123456701234567012345670123456701234567012345670123456701234567", 10,
               "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
        Vector{"empty", "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        Vector{"fifty_five", std::string(55, 'a'), 1, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        Vector{"fifty_six", std::string(56, 'a'), 1, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        Vector{"sixty_four", std::string(64, 'a'), 1, "0098ba824b5c16427bd7a1122a5a442a25ec644d"}),
    [](const ::testing::TestParamInfo<Vector>& info) { return std::string(info.param.name); });

TEST(ZvxSha1, ByteByByteEqualsOneUpdate) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  ZVX_UUID_CTX ctx;
  ZVX_UUID_Init(&ctx);
  for (char c : text) ZVX_UUID_Update(&ctx, reinterpret_cast<const unsigned char*>(&c), 1);
  unsigned char d[ZVX_UUID_HASH_SIZE];
  ASSERT_EQ(ZVX_UUID_Final(&ctx, d), 0);
  EXPECT_EQ(hex(d), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
}

TEST(ZvxSha1, FinalTwiceWritesTheSameDigest) {
  ZVX_UUID_CTX ctx;
  ZVX_UUID_Init(&ctx);
  ZVX_UUID_Update(&ctx, reinterpret_cast<const unsigned char*>("abc"), 3);
  unsigned char a[ZVX_UUID_HASH_SIZE], b[ZVX_UUID_HASH_SIZE];
  ASSERT_EQ(ZVX_UUID_Final(&ctx, a), 0);
  // A repeated Final must hand out the stored result; padding and hashing again would change it.
  ASSERT_EQ(ZVX_UUID_Final(&ctx, b), 0);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
}

TEST(ZvxSha1, UpdateAfterFinalIsAStateError) {
  ZVX_UUID_CTX ctx;
  ZVX_UUID_Init(&ctx);
  unsigned char d[ZVX_UUID_HASH_SIZE];
  ASSERT_EQ(ZVX_UUID_Final(&ctx, d), 0);
  EXPECT_EQ(ZVX_UUID_Update(&ctx, reinterpret_cast<const unsigned char*>("x"), 1), 2);
  unsigned char untouched[ZVX_UUID_HASH_SIZE];
  std::memset(untouched, 0x5A, sizeof untouched);
  // Final alone may be repeated, but the rejected Update has left the context in error. The 0x5A
  // fill shows that the failing call writes nothing to the buffer.
  EXPECT_EQ(ZVX_UUID_Final(&ctx, untouched), 2);
  for (unsigned char c : untouched) EXPECT_EQ(c, 0x5A);
  EXPECT_EQ(ZVX_UUID_Update(&ctx, reinterpret_cast<const unsigned char*>("x"), 1), 2);
}

TEST(ZvxSha1, NullArguments) {
  unsigned char d[ZVX_UUID_HASH_SIZE];
  ZVX_UUID_CTX ctx;
  EXPECT_EQ(ZVX_UUID_Init(nullptr), 1);
  ZVX_UUID_Init(&ctx);
  EXPECT_EQ(ZVX_UUID_Update(&ctx, nullptr, 0), 0);  // length 0 first
  EXPECT_EQ(ZVX_UUID_Update(nullptr, nullptr, 0), 0);
  // Rejected without harming the context, as the correct digest at the end of this test proves.
  EXPECT_EQ(ZVX_UUID_Update(&ctx, nullptr, 3), 1);
  EXPECT_EQ(ZVX_UUID_Update(nullptr, reinterpret_cast<const unsigned char*>("abc"), 3), 1);
  EXPECT_EQ(ZVX_UUID_Final(nullptr, d), 1);
  EXPECT_EQ(ZVX_UUID_Final(&ctx, nullptr), 1);
  // The context is still good.
  ZVX_UUID_Update(&ctx, reinterpret_cast<const unsigned char*>("abc"), 3);
  ASSERT_EQ(ZVX_UUID_Final(&ctx, d), 0);
  EXPECT_EQ(hex(d), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(ZvxSha1, LengthOverflowCorruptsTheContext) {
  ZVX_UUID_CTX ctx;
  ZVX_UUID_Init(&ctx);
  // The length counts bits in two 32-bit halves. The first byte adds 8, which wraps the low half
  // to 0 and carries into the full high half, so the count overflows.
  ctx.lengthLow = 0xFFFFFFF8u;
  ctx.lengthHigh = 0xFFFFFFFFu;
  // The call that overflows still returns 0; the error shows in the corrupted flag and in the
  // calls that follow.
  EXPECT_EQ(ZVX_UUID_Update(&ctx, reinterpret_cast<const unsigned char*>("ab"), 2), 0);
  EXPECT_EQ(ctx.corrupted, 1);
  EXPECT_EQ(ctx.messageBlockIndex, 1);  // the rest was ignored
  EXPECT_EQ(ZVX_UUID_Update(&ctx, reinterpret_cast<const unsigned char*>("c"), 1), 1);
  unsigned char d[ZVX_UUID_HASH_SIZE];
  EXPECT_EQ(ZVX_UUID_Final(&ctx, d), 1);
}

}  // namespace
