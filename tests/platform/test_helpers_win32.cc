#include "platform/win32/windows_boot.h"

#include "test_helpers.h"

namespace reportsdk {
namespace platform {

bool RemoveEmptyDirectory(const std::string& path) {
  return RemoveDirectoryA(path.c_str()) != 0;
}

ChildProcess::~ChildProcess() { Wait(); }

bool ChildProcess::Start(const std::string& testFilter) {
  if (process_ != 0) return false;
  char program[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  std::string commandLine = std::string("\"") + program + "\" --gtest_filter=" + testFilter +
                            " --gtest_also_run_disabled_tests";
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(program, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    return false;
  }
  CloseHandle(started.hThread);
  process_ = reinterpret_cast<std::uintptr_t>(started.hProcess);
  return true;
}

int ChildProcess::Wait() {
  if (process_ == 0) return -1;
  HANDLE process = reinterpret_cast<HANDLE>(process_);
  process_ = 0;
  DWORD exitCode = 0;
  const bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(process, &exitCode);
  CloseHandle(process);
  return ended ? static_cast<int>(exitCode) : -1;
}

bool LoopbackListener::Listen() {
  if (listening()) return true;
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closesocket(listener);
    return false;
  }
  socket_ = static_cast<SocketHandle>(listener);
  port_ = ntohs(address.sin_port);
  return true;
}

LoopbackListener::~LoopbackListener() { Close(); }

SocketHandle LoopbackListener::Accept() {
  if (!listening()) return kInvalidSocket;
  const SOCKET accepted = accept(static_cast<SOCKET>(socket_), nullptr, nullptr);
  return accepted == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(accepted);
}

void LoopbackListener::Close() {
  if (!listening()) return;
  closesocket(static_cast<SOCKET>(socket_));
  socket_ = kInvalidSocket;
}

}  // namespace platform
}  // namespace reportsdk
