/*
 * Names the log folder under the roaming or the local application-data folder, and creates a
 * folder together with its missing parents. A path function that gets no base folder returns an
 * empty string, which MakeDirectories refuses.
 */
#include "logging/log_paths.h"

namespace reportsdk {
namespace {

// Appended to the application-data folder, which comes without a trailing
// separator.
constexpr const char* kLogSubfolder = "/larkvale/zeb/log/reportsdk/";

}  // namespace

std::string LogDirectoryFor(platform::Env* env) {
  std::string appData;
  if (!env->AppDataFolder(&appData) || appData.empty()) return std::string();
  return appData + kLogSubfolder;
}

std::string LocalDirectoryFor(platform::Env* env) {
  std::string localAppData;
  if (!env->LocalAppDataFolder(&localAppData) || localAppData.empty()) return std::string();
  return localAppData + kLogSubfolder;
}

bool MakeDirectories(platform::Env* env, const std::string& path, uint32_t* error) {
  uint32_t ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = platform::kErrorSuccess;
  if (path.empty()) return false;
  switch (env->GetFileKind(path)) {
    case platform::FileKind::kDirectory:
      return true;
    case platform::FileKind::kFile:
      *error = platform::kErrorAlreadyExists;
      return false;
    case platform::FileKind::kMissing:
      break;
  }
  // Parents come first. For "/a/b/" with "/a" present, the call for "/a/b" creates it and the
  // outer call ends at its trailing separator.
  const size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos) {
    // A separator at 0 is the root; its parent text would be empty and fail.
    if (separator != 0 && !MakeDirectories(env, path.substr(0, separator), error)) return false;
    // A trailing separator: the text before it was the directory itself.
    if (separator == path.size() - 1) return true;
  }
  const uint32_t result = env->MakeDirectory(path);
  // Another process may have created the directory since the check above.
  if (result == platform::kErrorSuccess || result == platform::kErrorAlreadyExists) return true;
  *error = result;
  return false;
}

}  // namespace reportsdk
