/*
 * Composes text into a caller's buffer: the number writers break a value into sign, zeros and
 * digits and hand each piece to the bounded Append, which keeps the size and the cut mark.
 */
#include "logging/fixed_text.h"

#include <charconv>
#include <cstring>

namespace reportsdk {

void FixedText::Append(const char* text, size_t length) {
  if (cut_) return;
  // Subtracting cannot wrap, since size_ stays within capacity_; size_ + length could.
  if (length > capacity_ - size_) {
    cut_ = true;
    return;
  }
  std::memcpy(storage_ + size_, text, length);
  size_ += length;
}

void FixedText::Append(const char* text) { Append(text, std::strlen(text)); }

void FixedText::AppendUnsigned(uint64_t value, int minDigits) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (int pad = minDigits - static_cast<int>(end - digits); pad > 0; --pad) Append("0", 1);
  Append(digits, static_cast<size_t>(end - digits));
}

void FixedText::AppendSigned(int64_t value, int width) {
  if (value >= 0) {
    AppendUnsigned(static_cast<uint64_t>(value), width);
    return;
  }
  // With -5 and width 3 this gives "-05".
  Append("-", 1);
  // The magnitude in unsigned arithmetic, so that the most negative value
  // has one too.
  AppendUnsigned(0 - static_cast<uint64_t>(value), width - 1);
}

}  // namespace reportsdk
