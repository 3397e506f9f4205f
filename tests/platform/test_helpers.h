#pragma once
// Test-only operating system calls that the library itself never needs:
// removing a directory, running this test program again as a second
// process, and listening on a loopback port. One implementation per backend.

#include <cstdint>
#include <string>

#include "platform/env.h"

namespace reportsdk {
namespace platform {

bool RemoveEmptyDirectory(const std::string& path);

// This test program started once more, running only the tests that
// testFilter names (disabled ones included). Used by the test thread only.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // waits for a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const std::string& testFilter);
  // Waits for the child to end: its exit code, or -1 when there is none.
  int Wait();

 private:
  std::uintptr_t process_ = 0;  // pid or process handle; 0 when none
};

// A blocking TCP listener on 127.0.0.1 at a port the system picks. Used by
// the test thread only.
class LoopbackListener {
 public:
  LoopbackListener() = default;
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Starts listening; on Windows SocketStartup must have run before.
  bool Listen();
  bool listening() const { return socket_ != kInvalidSocket; }
  uint16_t port() const { return port_; }
  // The next connection, blocking until one arrives; kInvalidSocket on error.
  // Close the result with Env::CloseSocket.
  SocketHandle Accept();
  // Stops listening, so that connects to port() are refused.
  void Close();

 private:
  SocketHandle socket_ = kInvalidSocket;
  uint16_t port_ = 0;
};

}  // namespace platform
}  // namespace reportsdk
