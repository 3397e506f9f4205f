#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "platform/env.h"
#include "platform/raw_thread.h"

namespace reportsdk {
namespace platform {
namespace {

// What a thread and its handle share. The thread writes the outcome, any
// thread holding the handle reads it; mutex guards ended, exitCode, reaped
// and library. The record goes away when the last of the two references is
// released.
struct ThreadRecord {
  ThreadProc proc;
  void* argument;
  pthread_t thread;
  std::mutex mutex;
  std::condition_variable endedSignal;
  bool ended = false;
  bool reaped = false;  // joined or detached
  uint32_t exitCode = kStillActive;
  void* library = nullptr;  // the thread's reference on the code's library; null = none
  std::atomic<int> references{2};  // the thread and the handle
};

// A thread holds a reference on the shared library that contains this code
// for as long as it can run, so that a host which unloads the library (with
// dlclose) while such a thread still runs, such as a name lookup that outlived
// its connection and the quit, leaves the code mapped instead of having the
// thread return into unmapped memory. The reference is dropped once the
// thread has been joined; a thread that is detached while it runs keeps its
// reference, and with it the library, for the rest of the process, since
// nothing can tell when it is gone. In a program that links this code
// statically the reference names the program and changes nothing.
void* ReferenceOwnLibrary() {
  // The loader's own text, valid while the library is loaded, which it is
  // while this runs; a copy of it would be destroyed at exit while the
  // library's threads may still start others.
  static const char* const path = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&ReferenceOwnLibrary), &info) != 0 ? info.dli_fname
                                                                             : nullptr;
  }();
  // RTLD_NOLOAD: only a new reference on the copy already loaded.
  return path == nullptr ? nullptr : dlopen(path, RTLD_NOW | RTLD_NOLOAD);
}

// Dropped by a thread that still holds a reference of its own: the host
// inside an export, or another thread of the library. So this is never the
// last reference while library code still runs.
void DropLibraryReference(ThreadRecord* record) {
  if (record->library == nullptr) return;
  dlclose(record->library);
  record->library = nullptr;
}

void Release(ThreadRecord* record) {
  if (record->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
}

void RunThread(ThreadRecord* record) {
  const uint32_t exitCode = record->proc(record->argument);
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    record->exitCode = exitCode;
    record->ended = true;
  }
  record->endedSignal.notify_all();
  Release(record);
}

void* ThreadMain(void* record) {
  RunThread(static_cast<ThreadRecord*>(record));
  return nullptr;
}

// A thread that has reported its end still runs a few instructions of this
// library before it is gone. Windows signals a thread handle only once the
// thread has terminated, and hosts rely on that when they unload the library
// after its threads were waited for; the join gives the same guarantee here.
// Called with the record's mutex held, after the thread reported its end.
void ReapEndedThread(ThreadRecord* record) {
  if (record->reaped) return;
  pthread_join(record->thread, nullptr);
  record->reaped = true;
  DropLibraryReference(record);
}

ThreadRecord* RecordOf(ThreadHandle handle) { return static_cast<ThreadRecord*>(handle); }

// Thread ids only need to be unique within the process; they are never
// handed to the system.
std::atomic<uint32_t> nextThreadId{1};

}  // namespace

ThreadHandle BeginThread(ThreadProc proc, void* argument, uint32_t* threadId, uint32_t* error) {
  constexpr uint32_t kErrorNotEnoughMemory = 8;
  auto* record = new (std::nothrow) ThreadRecord();
  if (record == nullptr) {
    if (error != nullptr) *error = kErrorNotEnoughMemory;
    return nullptr;
  }
  record->proc = proc;
  record->argument = argument;
  record->library = ReferenceOwnLibrary();
  // Joinable, so that a wait can make sure the thread is gone; closing the
  // handle of a thread that was never waited for detaches it.
  if (pthread_create(&record->thread, nullptr, ThreadMain, record) != 0) {
    DropLibraryReference(record);
    delete record;
    if (error != nullptr) *error = kErrorNotEnoughMemory;
    return nullptr;
  }
  if (threadId != nullptr) *threadId = nextThreadId.fetch_add(1, std::memory_order_relaxed);
  return record;
}

bool GetThreadExitCode(ThreadHandle handle, uint32_t* exitCode) {
  ThreadRecord* record = RecordOf(handle);
  if (record == nullptr || exitCode == nullptr) return false;
  std::lock_guard<std::mutex> lock(record->mutex);
  *exitCode = record->exitCode;
  return true;
}

WaitResult WaitForThread(ThreadHandle handle, uint32_t timeoutMs) {
  ThreadRecord* record = RecordOf(handle);
  if (record == nullptr) return WaitResult::kFailed;
  std::unique_lock<std::mutex> lock(record->mutex);
  auto hasEnded = [record] { return record->ended; };
  if (timeoutMs == kInfinite) {
    record->endedSignal.wait(lock, hasEnded);
  } else if (!record->endedSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                           hasEnded)) {
    return WaitResult::kTimeout;
  }
  ReapEndedThread(record);
  return WaitResult::kSignaled;
}

void CloseThreadHandle(ThreadHandle handle) {
  ThreadRecord* record = RecordOf(handle);
  if (record == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    if (record->ended) {
      // Its last instructions take no time; joining lets the library go.
      ReapEndedThread(record);
    } else if (!record->reaped) {
      // The thread keeps its library reference: it still runs.
      pthread_detach(record->thread);
      record->reaped = true;
    }
  }
  Release(record);
}

void SleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace platform
}  // namespace reportsdk
