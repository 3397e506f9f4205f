#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/child_process.h"

extern char** environ;

namespace reportsdk {
namespace testing {

ChildProcess::~ChildProcess() { Wait(); }

bool ChildProcess::Start(const std::vector<std::string>& args, bool /*inheritHandles*/) {
  if (process_ != 0) return false;
  std::string self = "/proc/self/exe";
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  argv.push_back(&self[0]);
  for (std::string& arg : copies) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  // posix_spawn rather than fork: the parent runs threads, and a forked copy
  // of a threaded process may only make async-signal-safe calls.
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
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

bool ChildProcess::Kill() {
  if (process_ == 0) return false;
  kill(static_cast<pid_t>(process_), SIGKILL);
  Wait();
  return true;
}

}  // namespace testing
}  // namespace reportsdk
