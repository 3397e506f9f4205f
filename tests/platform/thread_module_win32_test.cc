// A library unloaded while one of its threads still runs (as a name lookup
// can outlive the quit) stays mapped until that thread has ended.
#include "platform/win32/windows_boot.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr const char* kLibrary = "thread_module_library.dll";

TEST(ThreadModuleTest, AnUnloadedLibraryStaysMappedUntilItsThreadEnds) {
  HMODULE module = LoadLibraryA(kLibrary);
  ASSERT_NE(module, nullptr) << GetLastError();
  using StartFn = void* (*)(uint32_t);
  auto start = reinterpret_cast<StartFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "StartSleeper")));
  ASSERT_NE(start, nullptr);

  HANDLE thread = start(300);
  ASSERT_NE(thread, nullptr);
  FreeLibrary(module);
  // The host has let go; the running thread's reference keeps the code.
  EXPECT_NE(GetModuleHandleA(kLibrary), nullptr);

  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(thread);
  // The thread's end released the last reference.
  EXPECT_EQ(GetModuleHandleA(kLibrary), nullptr);
}

}  // namespace
