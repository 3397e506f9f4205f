#pragma once
// Text composed in storage that the caller provides, never allocating: for
// the lines written at process end, when a thread that the system ended may
// hold the heap's lock.

#include <cstddef>
#include <cstdint>

namespace reportsdk {

// Used by one thread. What does not fit is dropped and marks the text cut.
class FixedText {
 public:
  FixedText(char* storage, size_t capacity) : storage_(storage), capacity_(capacity) {}
  FixedText(const FixedText&) = delete;
  FixedText& operator=(const FixedText&) = delete;

  void Append(const char* text, size_t length);
  // A NUL-terminated text.
  void Append(const char* text);
  // The digits of value, with leading zeros up to minDigits.
  void AppendUnsigned(uint64_t value, int minDigits = 1);
  // As the C format "%0<width>d" (or "%lld" with width 1) writes value: a
  // minus sign counts towards the width.
  void AppendSigned(int64_t value, int width = 1);

  const char* data() const { return storage_; }
  size_t size() const { return size_; }
  bool cut() const { return cut_; }

 private:
  char* const storage_;
  const size_t capacity_;
  size_t size_ = 0;
  bool cut_ = false;
};

}  // namespace reportsdk
