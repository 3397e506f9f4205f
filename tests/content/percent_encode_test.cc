#include "content/percent_encode.h"

#include <string>

#include <gtest/gtest.h>

namespace reportsdk {
namespace {

struct EncodeCase {
  std::string input;
  std::string encoded;
};

TEST(PercentEncodeUnsafeTest, EncodesExactlyTheBytesThatBreakARequestLine) {
  const EncodeCase cases[] = {
      {"", ""},
      {"login", "login"},
      {"a b", "a%20b"},
      {"a=1\r\nHost: x", "a=1%0D%0AHost:%20x"},
      {std::string("a\0b", 3), "a%00b"},
      {"#frag", "%23frag"},
      {"\x80\xff", "%80%FF"},
      {"\x7f\x1f\t", "%7F%1F%09"},
      // Already-encoded text and parameter lists pass unchanged.
      {"%41", "%41"},
      {"a=1&b=2+c%2F", "a=1&b=2+c%2F"},
      // The edges of the printable range stay.
      {"!~", "!~"},
  };
  for (const EncodeCase& c : cases) EXPECT_EQ(PercentEncodeUnsafe(c.input), c.encoded);
}

TEST(PercentEncodeUnsafeTest, ResultOfAnyBytesIsOnePrintableToken) {
  std::string every;
  for (int value = 0; value < 256; ++value) every += static_cast<char>(value);
  const std::string encoded = PercentEncodeUnsafe(every);

  for (char c : encoded) {
    const unsigned char byte = static_cast<unsigned char>(c);
    ASSERT_TRUE(byte >= 0x21 && byte <= 0x7E && byte != '#') << static_cast<int>(byte);
  }
  // 94 printable bytes stay, less '#'; the other 163 take three bytes each.
  EXPECT_EQ(encoded.size(), 93u + 163u * 3u);
}

TEST(PercentEncodeUnsafeTest, LengthAndInPlaceFormAgreeWithTheEncoding) {
  std::string every;
  for (int value = 0; value < 256; ++value) every += static_cast<char>(value);
  for (const std::string& text : {std::string(), std::string("login"), std::string("a b#c"),
                                  every, every + every.substr(0, 40)}) {
    EXPECT_EQ(PercentEncodedLength(text), PercentEncodeUnsafe(text).size());
    // Written after bytes that must stay, and ending where it says.
    std::string buffer = "kept" + std::string(PercentEncodedLength(text), '.');
    char* const end = PercentEncodeTo(text, &buffer[4]);
    EXPECT_EQ(end, buffer.data() + buffer.size());
    EXPECT_EQ(buffer, "kept" + PercentEncodeUnsafe(text));
  }
}

}  // namespace
}  // namespace reportsdk
