#pragma once
// Where the logs live and how their folders come to exist.

#include <string>

#include "platform/env.h"

namespace reportsdk {

// The per-user folder of both logs, ending in "/"; empty when the system has
// no application-data folder.
std::string LogDirectoryFor(platform::Env* env);

// Creates path and every missing parent ('/' and '\\' both separate). True
// when the directory exists afterwards; false for an empty path or when a
// file stands where a directory should be.
bool MakeDirectories(platform::Env* env, const std::string& path);

}  // namespace reportsdk
