#include "platform/win32/windows_boot.h"

#include "support/child_process.h"

#include <cstdio>
#include <string>

namespace reportsdk {
namespace testing {
namespace {

// Quotes one argument for the C runtime's command-line parser; the tests
// pass paths and flags without quotes or trailing backslashes.
std::string Quoted(const std::string& arg) { return "\"" + arg + "\""; }

constexpr int kStartAttempts = 3;
constexpr DWORD kStartPauseMs = 200;

}  // namespace

ChildProcess::~ChildProcess() { Wait(); }

bool ChildProcess::Start(const std::vector<std::string>& args, bool inheritHandles) {
  if (process_ != 0) {
    startError_ = "the child started before has not been waited for";
    return false;
  }
  char self[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    startError_ = "GetModuleFileName failed with error " + std::to_string(GetLastError());
    return false;
  }
  std::string commandLine = Quoted(self);
  for (const std::string& arg : args) commandLine += " " + Quoted(arg);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  // Under Wine a start was seen to fail once in a long run, with five
  // children started at once. The child under test is not what failed, so a
  // start is tried a few times, and each failure is shown.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessA(self, &commandLine[0], nullptr, nullptr, inheritHandles ? TRUE : FALSE, 0,
                       nullptr, nullptr, &startup, &started)) {
      break;
    }
    startError_ = "CreateProcess failed with error " + std::to_string(GetLastError());
    std::fprintf(stderr, "%s (attempt %d)\n", startError_.c_str(), attempt);
    if (attempt == kStartAttempts) return false;
    Sleep(kStartPauseMs);
  }
  CloseHandle(started.hThread);
  process_ = reinterpret_cast<std::uintptr_t>(started.hProcess);
  return true;
}

int ChildProcess::Wait() {
  int code = -1;
  WaitFor(INFINITE, &code);
  return code;
}

bool ChildProcess::WaitFor(uint32_t timeoutMs, int* exitCode) {
  *exitCode = -1;
  if (process_ == 0) return true;
  HANDLE process = reinterpret_cast<HANDLE>(process_);
  const DWORD waited = WaitForSingleObject(process, timeoutMs);
  if (waited == WAIT_TIMEOUT) return false;
  DWORD code = 0;
  if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code)) {
    *exitCode = static_cast<int>(code);
  }
  CloseHandle(process);
  process_ = 0;
  return true;
}

void ChildProcess::Kill() {
  if (process_ == 0) return;
  TerminateProcess(reinterpret_cast<HANDLE>(process_), 1);
  Wait();
}

}  // namespace testing
}  // namespace reportsdk
