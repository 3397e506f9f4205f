/*
 * Checks that a pin is the Base64 text of a key's SHA-256 digest, against fixed values and a real
 * key, and that a key counts as pinned only if its pin is in the list.
 */
#include "tls/public_key_pin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/tls_test_peer.h"

namespace reportsdk {
namespace {

TEST(PublicKeyPinTest, IsTheBase64OfTheSha256Digest) {
  // A 32-byte digest always gives 44 characters, the last one a single "=".
  EXPECT_EQ(tls::PinOf(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(tls::PinOf("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

TEST(PublicKeyPinTest, MatchesWhatOpensslPrintsForARealKey) {
  const char* certificates = std::getenv("REPORTSDK_TEST_CERTIFICATES");
  if (certificates == nullptr) GTEST_SKIP() << "no test certificates";
  std::ifstream file(std::string(certificates) + "/pinned.spki", std::ios::binary);
  std::stringstream der;
  der << file.rdbuf();
  // A missing file also reads as empty, and PinOf gives a well-formed pin even for empty input, so
  // this is caught first.
  ASSERT_FALSE(der.str().empty());
  EXPECT_EQ(tls::PinOf(der.str()), test_support::TestPin("pinned"));
}

TEST(PublicKeyPinTest, IsPinnedOnlyWhenOneOfThePinsIsTheKeys) {
  const std::string abc = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
  const std::string empty = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
  struct Case {
    std::vector<std::string> pins;
    std::string key;
    bool pinned;
  };
  // The altered pin ends in 1 instead of 0, which changes only unused padding bits. A lenient
  // decoder would get the same digest from both, but the text differs, so it must not match.
  const Case cases[] = {
      {{}, "abc", false},
      {{abc}, "abc", true},
      {{empty, abc}, "abc", true},
      {{empty}, "abc", false},
      // Pins are compared as the exact text configure accepted.
      {{"ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa1="}, "abc", false},
      {{abc}, "abd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tls::IsPinned(c.pins, c.key), c.pinned) << c.key << " with " << c.pins.size();
  }
}

}  // namespace
}  // namespace reportsdk
