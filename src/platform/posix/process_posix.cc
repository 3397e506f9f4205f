#include "platform/process.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>

namespace reportsdk {
namespace platform {
namespace {

std::atomic<DetachHook> detachHook{nullptr};

void RunDetachHookAtExit() {
  const DetachHook hook = detachHook.load();
  if (hook != nullptr) hook(true);
}

}  // namespace

// atexit called from a shared library runs at exit() and when the library is
// unloaded, whichever comes first.
void SetDetachHook(DetachHook hook) {
  if (detachHook.exchange(hook) == nullptr) std::atexit(&RunDetachHookAtExit);
}

void WatchForks(ForkHook prepare, ForkHook parent, ForkHook child) {
  pthread_atfork(prepare, parent, child);
}

}  // namespace platform
}  // namespace reportsdk
