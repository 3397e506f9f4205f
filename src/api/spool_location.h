#pragma once
// Where this build keeps its spool: the folder of its collector endpoint and
// key constant under the user's local application-data folder.

#include <string>

#include "platform/env.h"

namespace reportsdk {

// Empty when the system has no local application-data folder. Any thread.
std::string SpoolFolderOfThisBuild(platform::Env* env);

}  // namespace reportsdk
