#pragma once
// Raw threads with the semantics of _beginthreadex, GetExitCodeThread,
// WaitForSingleObject and CloseHandle. A thread runs on after its handle is
// closed; the POSIX backend frees a thread's resources once it has ended and
// its handle is closed. On both backends a thread keeps the shared library
// that holds this code loaded while it can still run.

#include <cstdint>

#if defined(_WIN32)
#define REPORTSDK_THREAD_CALL __stdcall
#else
#define REPORTSDK_THREAD_CALL
#endif

namespace reportsdk {
namespace platform {

using ThreadProc = unsigned(REPORTSDK_THREAD_CALL*)(void*);
using ThreadHandle = void*;

// The exit code that GetExitCodeThread reports while a thread still runs.
constexpr uint32_t kStillActive = 259;

enum class WaitResult { kSignaled, kTimeout, kFailed };

// Starts proc(argument) at once on a new thread with the default stack size.
// Returns null when the thread cannot be created; *error (when given) then
// receives the system's code (the POSIX backend gives every failure as
// ERROR_NOT_ENOUGH_MEMORY, 8, as Windows does for a thread limit).
ThreadHandle BeginThread(ThreadProc proc, void* argument, uint32_t* threadId,
                         uint32_t* error = nullptr);
// False when the code cannot be read; kStillActive while the thread runs.
bool GetThreadExitCode(ThreadHandle handle, uint32_t* exitCode);
// Waits up to timeoutMs (kInfinite allowed) for the thread to end.
WaitResult WaitForThread(ThreadHandle handle, uint32_t timeoutMs);
void CloseThreadHandle(ThreadHandle handle);
void SleepMs(uint32_t milliseconds);
// Tells the processor that this thread spins on a value another thread will
// change (the pause instruction on x86, YieldProcessor on Windows); no
// system call.
void CpuRelax();

}  // namespace platform
}  // namespace reportsdk
