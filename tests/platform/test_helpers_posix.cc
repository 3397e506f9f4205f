#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "test_helpers.h"

extern char** environ;

namespace reportsdk {
namespace platform {

bool RemoveEmptyDirectory(const std::string& path) { return rmdir(path.c_str()) == 0; }

ChildProcess::~ChildProcess() { Wait(); }

bool ChildProcess::Start(const std::string& testFilter) {
  if (process_ != 0) return false;
  std::string filterFlag = "--gtest_filter=" + testFilter;
  std::string disabledFlag = "--gtest_also_run_disabled_tests";
  std::string program = "/proc/self/exe";
  char* argv[] = {&program[0], &filterFlag[0], &disabledFlag[0], nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  process_ = static_cast<std::uintptr_t>(pid);
  return true;
}

int ChildProcess::Wait() {
  if (process_ == 0) return -1;
  const pid_t pid = static_cast<pid_t>(process_);
  process_ = 0;
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool LoopbackListener::Listen() {
  if (listening()) return true;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return false;
  }
  socket_ = static_cast<SocketHandle>(fd);
  port_ = ntohs(address.sin_port);
  return true;
}

LoopbackListener::~LoopbackListener() { Close(); }

SocketHandle LoopbackListener::Accept() {
  if (!listening()) return kInvalidSocket;
  const int fd = accept4(static_cast<int>(socket_), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kInvalidSocket : static_cast<SocketHandle>(fd);
}

void LoopbackListener::Close() {
  if (!listening()) return;
  close(static_cast<int>(socket_));
  socket_ = kInvalidSocket;
}

}  // namespace platform
}  // namespace reportsdk
