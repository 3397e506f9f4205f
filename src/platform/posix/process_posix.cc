#include "platform/process.h"

#include <pthread.h>

#include <atomic>

#include "platform/posix/child_sockets.h"

// LeakSanitizer's call, present only in a process that runs under it.
extern "C" void __lsan_ignore_object(const void* object) __attribute__((weak));

namespace reportsdk {
namespace platform {
namespace {

std::atomic<DetachHook> detachHook{nullptr};

// The destructor of a static object is registered for the module that holds
// it, so it runs at exit() or when the library is unloaded, whichever comes
// first (a plain atexit does not keep to the module under every runtime).
class DetachAtExit {
 public:
  DetachAtExit() = default;
  ~DetachAtExit() {
    const DetachHook hook = detachHook.load();
    if (hook != nullptr) hook(true);
  }
  DetachAtExit(const DetachAtExit&) = delete;
  DetachAtExit& operator=(const DetachAtExit&) = delete;
};

}  // namespace

void SetDetachHook(DetachHook hook) {
  detachHook.store(hook);
  static DetachAtExit runAtExit;
}

void KeepForTheProcess(const void* object) {
  if (&__lsan_ignore_object != nullptr) __lsan_ignore_object(object);
}

// Prepare handlers run in the reverse order of their installation: the
// caller's first, then the one that holds the sockets' notes.
void WatchForks(ForkHook prepare, ForkHook parent, ForkHook child) {
  CloseSocketsInForkedChildren();
  pthread_atfork(prepare, parent, child);
}

}  // namespace platform
}  // namespace reportsdk
