#pragma once
// A fresh directory under the system's temporary folder for one test, removed
// with everything in it when the holder goes. Paths use '/' separators so that
// tests can append to them the way the library does.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace reportsdk {
namespace testing {

class TempDir {
 public:
  TempDir() {
    std::random_device device;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path candidate =
          std::filesystem::temp_directory_path() /
          ("reportsdk-test-" + std::to_string(device()) + "-" + std::to_string(stamp) + "-" +
           std::to_string(attempt));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        path_ = candidate;
        break;
      }
    }
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool valid() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  // The directory with '/' separators and no trailing one.
  std::string text() const { return path_.generic_string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace testing
}  // namespace reportsdk
