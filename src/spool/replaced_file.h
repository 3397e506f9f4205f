#pragma once
// A file of the profile folder written whole or not at all: filled under a
// temporary name, flushed to the device, then moved into place in one step,
// so that a reader finds the old file or the new one and never a part.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/env.h"

namespace reportsdk {

// Has write fill temp, opened through Env::OpenProfileFile (binary, deny-write,
// no link followed), flushes it to the device, closes it and moves it to
// target: a rename, or with replace one step that also replaces an existing
// target. False when any step fails, with the system's error code in *error
// (0 when write alone failed); temp is removed then. Runs on the caller's
// thread; the caller's lock guards temp's name.
bool WriteFileAndMove(platform::Env* env, const std::string& temp, const std::string& target,
                      bool replace, const std::function<bool(std::FILE*)>& write, uint32_t* error);

}  // namespace reportsdk
