#pragma once
// Where the logs live and how their folders come to exist.

#include <string>

#include "platform/env.h"

namespace reportsdk {

// The per-user folder of both logs, ending in "/"; empty when the system has
// no application-data folder.
std::string LogDirectoryFor(platform::Env* env);

// The same folder under the local application-data folder, for what must
// stay on this machine (a roaming profile copies the other one between
// machines); empty when there is none.
std::string LocalDirectoryFor(platform::Env* env);

// Creates path and every missing parent ('/' and '\\' both separate). True
// when the directory exists afterwards; false for an empty path or when a
// file stands where a directory should be, with the system's error code in
// *error when error is not null (kErrorAlreadyExists for such a file).
bool MakeDirectories(platform::Env* env, const std::string& path, uint32_t* error = nullptr);

}  // namespace reportsdk
