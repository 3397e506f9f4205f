#pragma once
// Between the library's entry point and the detach hook of platform/process.h.

namespace reportsdk {
namespace platform {

// Called by DllMain on process detach: atProcessEnd when the process ends,
// not when the library is unloaded by FreeLibrary.
void RunDetachHook(bool atProcessEnd);

}  // namespace platform
}  // namespace reportsdk
