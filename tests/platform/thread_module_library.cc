// A small library whose exports start a thread through the platform layer
// and wait for it or let it go; the thread sleeps, then returns into this
// library's code.
#include <cstdint>

#include "platform/raw_thread.h"

#if defined(_WIN32)
#define THREAD_MODULE_EXPORT __declspec(dllexport)
#else
#define THREAD_MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

unsigned REPORTSDK_THREAD_CALL Sleeper(void* milliseconds) {
  reportsdk::platform::SleepMs(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(milliseconds)));
  return 7;
}

}  // namespace

extern "C" THREAD_MODULE_EXPORT void* StartSleeper(uint32_t milliseconds) {
  uint32_t id = 0;
  return reportsdk::platform::BeginThread(
      &Sleeper, reinterpret_cast<void*>(static_cast<uintptr_t>(milliseconds)), &id);
}

// Waits for the thread and closes its handle: its exit code, or -1 when it
// did not end within timeoutMs.
extern "C" THREAD_MODULE_EXPORT int WaitForSleeper(void* thread, uint32_t timeoutMs) {
  using namespace reportsdk::platform;
  if (WaitForThread(thread, timeoutMs) != WaitResult::kSignaled) return -1;
  uint32_t code = 0;
  const bool read = GetThreadExitCode(thread, &code);
  CloseThreadHandle(thread);
  return read ? static_cast<int>(code) : -1;
}

// Closes the thread's handle without waiting, as a connection destroyed
// while its lookup runs does.
extern "C" THREAD_MODULE_EXPORT void LetSleeperGo(void* thread) {
  reportsdk::platform::CloseThreadHandle(thread);
}
