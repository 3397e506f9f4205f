/*
 * Removes a directory through rmdir, which refuses one that is not empty.
 */
#include <unistd.h>

#include "test_helpers.h"

namespace reportsdk {
namespace platform {

bool RemoveEmptyDirectory(const std::string& path) { return rmdir(path.c_str()) == 0; }

}  // namespace platform
}  // namespace reportsdk
