#pragma once
// Owns a C runtime stream: closing happens exactly once, in Reset or at the
// end of the holder's life.

#include <cstdio>

namespace reportsdk {

// Used by one thread at a time, under whatever lock guards its owner.
class FileStream {
 public:
  FileStream() = default;
  ~FileStream() { Reset(); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  std::FILE* get() const { return file_; }
  // Closes the held stream, if any, and takes file (which may be null).
  void Reset(std::FILE* file = nullptr) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = file;
  }

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace reportsdk
