// A library unloaded with dlclose while one of its threads still runs (as a
// name lookup can outlive the quit) stays mapped until that thread has ended,
// so the thread never returns into unmapped code. Without the thread's
// reference the sleeper wakes up in unmapped memory and the test crashes.
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/raw_thread.h"

namespace {

using StartFn = void* (*)(uint32_t);
using WaitFn = int (*)(void*, uint32_t);
using LetGoFn = void (*)(void*);

constexpr uint32_t kSleepMs = 300;

bool IsLoaded(const char* path) {
  void* probe = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (probe == nullptr) return false;
  dlclose(probe);
  return true;
}

// Each case has a library file of its own: one whose thread is left to run
// stays loaded for the rest of the process.
TEST(ThreadModuleTest, AnUnloadedLibraryStaysMappedUntilItsJoinedThreadEnds) {
  const char* path = THREAD_MODULE_JOINED;
  void* library = dlopen(path, RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  auto start = reinterpret_cast<StartFn>(dlsym(library, "StartSleeper"));
  auto wait = reinterpret_cast<WaitFn>(dlsym(library, "WaitForSleeper"));
  ASSERT_NE(start, nullptr);
  ASSERT_NE(wait, nullptr);

  void* thread = start(kSleepMs);
  ASSERT_NE(thread, nullptr);
  dlclose(library);
  // The host has let go; the running thread's reference keeps the code.
  void* probe = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(probe, nullptr) << "unloaded while its thread runs";
  // The probe stands in for the host while it calls the library once more.
  EXPECT_EQ(wait(thread, 10000), 7);
  dlclose(probe);
  // The join released the thread's reference: nothing holds the library now.
  EXPECT_FALSE(IsLoaded(path));
}

TEST(ThreadModuleTest, ALibraryWhoseThreadWasLetGoStaysMapped) {
  const char* path = THREAD_MODULE_DETACHED;
  void* library = dlopen(path, RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  auto start = reinterpret_cast<StartFn>(dlsym(library, "StartSleeper"));
  auto letGo = reinterpret_cast<LetGoFn>(dlsym(library, "LetSleeperGo"));
  ASSERT_NE(start, nullptr);
  ASSERT_NE(letGo, nullptr);

  void* thread = start(kSleepMs);
  ASSERT_NE(thread, nullptr);
  letGo(thread);
  dlclose(library);
  EXPECT_TRUE(IsLoaded(path)) << "unloaded while its thread runs";
  // The thread wakes up and returns into the library's code meanwhile.
  reportsdk::platform::SleepMs(2 * kSleepMs);
  EXPECT_TRUE(IsLoaded(path));
}

}  // namespace
