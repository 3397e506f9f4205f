#include "platform/process.h"

#include <atomic>

#include "platform/win32/library_detach.h"

namespace reportsdk {
namespace platform {
namespace {

// Trivially destructible, so it is still there when DllMain runs.
std::atomic<DetachHook> detachHook{nullptr};

}  // namespace

void SetDetachHook(DetachHook hook) { detachHook.store(hook); }

// Windows tells an unload from the end of the process, and an unload frees
// what the library keeps.
void KeepForTheProcess(const void*) {}

void WatchForks(ForkHook, ForkHook, ForkHook) {}

void RunDetachHook(bool atProcessEnd) {
  const DetachHook hook = detachHook.load();
  if (hook != nullptr) hook(atProcessEnd);
}

}  // namespace platform
}  // namespace reportsdk
