#include "platform/process.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>

// LeakSanitizer's call, present only in a process that runs under it.
extern "C" void __lsan_ignore_object(const void* object) __attribute__((weak));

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

void KeepForTheProcess(const void* object) {
  if (&__lsan_ignore_object != nullptr) __lsan_ignore_object(object);
}

void WatchForks(ForkHook prepare, ForkHook parent, ForkHook child) {
  pthread_atfork(prepare, parent, child);
}

}  // namespace platform
}  // namespace reportsdk
