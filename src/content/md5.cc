/*
 * Computes the MD5 digest of a byte string as 32 lowercase hex digits. Md5Hex folds the whole
 * blocks straight from the input, then a padded copy of what is left, and TransformBlock updates
 * the four state words in place. Blocks must go in message order, because each one starts from the
 * state the previous one left.
 */
#include "content/md5.h"

#include <cstdint>
#include <cstring>

namespace reportsdk {
namespace {

constexpr size_t kBlockSize = 64;

// Per-step shift amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// floor(abs(sin(i + 1)) * 2^32), the additive constants of the 64 steps.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// bits must be 1 to 31, since a shift by 32 is undefined; the shift table stays within 4 to 23.
inline uint32_t RotateLeft(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

// Assembling the word byte by byte gives the same value on any host byte order and needs no
// aligned pointer.
inline uint32_t LoadLittleEndian(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Folds one 64-byte block into the four state words.
void TransformBlock(uint32_t state[4], const unsigned char* block) {
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) words[i] = LoadLittleEndian(block + 4 * i);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int step = 0; step < 64; ++step) {
    uint32_t mixed;
    int wordIndex;
    switch (step / 16) {
      case 0:
        mixed = (b & c) | (~b & d);
        wordIndex = step;
        break;
      case 1:
        mixed = (d & b) | (~d & c);
        // Each round visits all 16 words once in its own order: here steps 16, 17 and 18 read
        // words 1, 6 and 11.
        wordIndex = (5 * step + 1) % 16;
        break;
      case 2:
        mixed = b ^ c ^ d;
        wordIndex = (3 * step + 5) % 16;
        break;
      default:
        mixed = c ^ (b | ~d);
        wordIndex = (7 * step) % 16;
        break;
    }
    uint32_t rotated = RotateLeft(a + mixed + kSine[step] + words[wordIndex],
                                  kShift[step / 16][step % 4]);
    // The words move along by one place, and b is overwritten last because c needs its old value.
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  // The block's result is added to the state it started from, modulo 2^32, rather than replacing
  // it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

std::string Md5Hex(const std::string& bytes) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t length = bytes.size();

  size_t offset = 0;
  for (; offset + kBlockSize <= length; offset += kBlockSize) TransformBlock(state, data + offset);

  // The tail: the remaining bytes, a 0x80 byte, zeros, and the message length
  // in bits as a little-endian 64-bit number; one block or two.
  unsigned char tail[2 * kBlockSize] = {};
  const size_t remaining = length - offset;
  if (remaining > 0) std::memcpy(tail, data + offset, remaining);
  tail[remaining] = 0x80;
  // The 0x80 byte and the length need 9 bytes: 55 remaining bytes still fit one block (55 + 9 =
  // 64), but 56 take two. An empty input gets one block of padding alone.
  const size_t tailSize = remaining + 1 + 8 <= kBlockSize ? kBlockSize : 2 * kBlockSize;
  const uint64_t bitLength = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) {
    tail[tailSize - 8 + i] = static_cast<unsigned char>(bitLength >> (8 * i));
  }
  for (size_t block = 0; block < tailSize; block += kBlockSize) TransformBlock(state, tail + block);

  static const char kHexDigits[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (int i = 0; i < 16; ++i) {
    // Takes the low byte of each word first: for i = 5 this is bits 8 to 15 of state[1].
    const unsigned byte = (state[i / 4] >> (8 * (i % 4))) & 0xFF;
    hex[2 * i] = kHexDigits[byte >> 4];
    hex[2 * i + 1] = kHexDigits[byte & 0x0F];
  }
  return hex;
}

}  // namespace reportsdk
