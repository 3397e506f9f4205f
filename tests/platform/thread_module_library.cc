// A small library whose only export starts a thread through the platform
// layer; the thread sleeps, then returns into this library's code.
#include <cstdint>

#include "platform/thread.h"

namespace {

unsigned REPORTSDK_THREAD_CALL Sleeper(void* milliseconds) {
  reportsdk::platform::SleepMs(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(milliseconds)));
  return 7;
}

}  // namespace

extern "C" __declspec(dllexport) void* StartSleeper(uint32_t milliseconds) {
  uint32_t id = 0;
  return reportsdk::platform::BeginThread(
      &Sleeper, reinterpret_cast<void*>(static_cast<uintptr_t>(milliseconds)), &id);
}
