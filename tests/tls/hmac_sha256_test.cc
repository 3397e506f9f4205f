#include "tls/hmac_sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "tls/digest_hex.h"

namespace reportsdk {
namespace {

using testing::DigestHex;

std::string Bytes(size_t count, unsigned char value) {
  return std::string(count, static_cast<char>(value));
}

// RFC 4231, test cases 1 to 4, 6 and 7 (case 5 truncates its output): keys
// shorter than, as long as and longer than the 64-byte block.
TEST(HmacSha256Test, MatchesRfc4231) {
  struct Case {
    const char* name;
    std::string key;
    std::string message;
    const char* mac;
  };
  const Case cases[] = {
      {"1", Bytes(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", Bytes(20, 0xaa), Bytes(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19", 25),
       Bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"6", Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", Bytes(131, 0xaa),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) EXPECT_EQ(DigestHex(tls::HmacSha256(c.key, c.message)), c.mac) << c.name;
}

// A key of exactly one block is used as it is; one byte longer, it is
// hashed first (values from Python's hmac module).
TEST(HmacSha256Test, KeysAtTheBlockSize) {
  EXPECT_EQ(DigestHex(tls::HmacSha256(Bytes(64, 0x42), "m")),
            "f1ae914dca1c21736c12bd901f5567e77ffeaa748cc053d7db96f4a75fc5c7d2");
  EXPECT_EQ(DigestHex(tls::HmacSha256(Bytes(65, 0x42), "m")),
            "af07e94574d0799d878e9501dedd1d266799b845b226045a5454d7254f3a6e15");
}

}  // namespace
}  // namespace reportsdk
