#pragma once
// Test-only operating system call that the library itself never needs:
// removing a directory. One implementation per backend.

#include <string>

namespace reportsdk {
namespace platform {

bool RemoveEmptyDirectory(const std::string& path);

}  // namespace platform
}  // namespace reportsdk
