/*
 * Removes a directory through RemoveDirectoryA, which refuses one that is not empty.
 */
#include "platform/win32/windows_boot.h"

#include "test_helpers.h"

namespace reportsdk {
namespace platform {

bool RemoveEmptyDirectory(const std::string& path) {
  return RemoveDirectoryA(path.c_str()) != 0;
}

}  // namespace platform
}  // namespace reportsdk
