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

bool MakeDirectories(platform::Env* env, const std::string& path) {
  if (path.empty()) return false;
  switch (env->GetFileKind(path)) {
    case platform::FileKind::kDirectory:
      return true;
    case platform::FileKind::kFile:
      return false;
    case platform::FileKind::kMissing:
      break;
  }
  const size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos) {
    if (separator != 0 && !MakeDirectories(env, path.substr(0, separator))) return false;
    // A trailing separator: the text before it was the directory itself.
    if (separator == path.size() - 1) return true;
  }
  const uint32_t result = env->MakeDirectory(path);
  return result == platform::kErrorSuccess || result == platform::kErrorAlreadyExists;
}

}  // namespace reportsdk
