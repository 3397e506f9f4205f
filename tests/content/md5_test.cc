/*
 * Compares Md5Hex with fixed lowercase digests, first for the published suite and then for inputs
 * chosen by length and byte content.
 */
#include "content/md5.h"

#include <string>

#include <gtest/gtest.h>

namespace reportsdk {
namespace {

struct DigestCase {
  // A std::string carries its length, so an input may contain NUL bytes.
  std::string input;
  const char* digest;
};

std::string Repeat(char c, size_t count) { return std::string(count, c); }

// Each round adds 256 bytes, so three rounds give 768, exactly twelve 64-byte blocks.
std::string AllByteValues(int rounds) {
  std::string bytes;
  for (int round = 0; round < rounds; ++round) {
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  }
  return bytes;
}

TEST(Md5HexTest, MatchesTheRfc1321TestSuite) {
  const DigestCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const DigestCase& c : cases) EXPECT_EQ(Md5Hex(c.input), c.digest) << '"' << c.input << '"';
}

// Lengths around the block size and the one- or two-block padding split, and
// bytes of every value (NUL and high bytes included).
TEST(Md5HexTest, HandlesBlockBoundariesAndAllByteValues) {
  // Padding adds at least nine bytes: one marker and an eight-byte length. So 55 bytes fill one
  // block (55 + 9 = 64), while 56 spill into a second. The same split returns one block later, at
  // 119 and 120.
  const DigestCase cases[] = {
      {Repeat('a', 55), "ef1772b6dff9a122358552954ad0df65"},
      {Repeat('a', 56), "3b0c8ac703f828b04c6c197006d17218"},
      {Repeat('a', 63), "b06521f39153d618550606be297466d5"},
      {Repeat('a', 64), "014842d480b571495a4a0363793f7367"},
      {Repeat('a', 65), "c743a45e0d2e6a95cb859adae0248435"},
      {Repeat('a', 119), "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {Repeat('a', 120), "5f61c0ccad4cac44c75ff505e1f1e537"},
      {Repeat('a', 128), "e510683b3f5ffe4093d021808bc6ff70"},
      {AllByteValues(3), "e6899eaaf06fd702f3ed3f988eb19362"},
  };
  for (const DigestCase& c : cases) {
    // Prints the length, since the input itself may be long or unprintable.
    EXPECT_EQ(Md5Hex(c.input), c.digest) << "length " << c.input.size();
  }
}

}  // namespace
}  // namespace reportsdk
