/*
 * The POSIX backend of ChildProcess: it spawns the running executable again and collects its exit
 * status with waitpid. process_ holds the pid from a successful Start until the child has been
 * reaped, and Start refuses a second child until then. Wait, WaitFor and Kill all reset it to 0
 * once the child is collected, because a reaped pid may be given to another process.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/child_process.h"

extern char** environ;

namespace reportsdk {
namespace testing {

ChildProcess::~ChildProcess() { Wait(); }

bool ChildProcess::Start(const std::vector<std::string>& args, bool /*inheritHandles*/) {
  if (process_ != 0) {
    startError_ = "the child started before has not been waited for";
    return false;
  }
  std::string self = "/proc/self/exe";
  // posix_spawn takes pointers to mutable char, so the arguments are copied. argv points into
  // these strings, which must stay unchanged until the call returns.
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  argv.push_back(&self[0]);
  for (std::string& arg : copies) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  // posix_spawn rather than fork: the parent runs threads, and a forked copy
  // of a threaded process may only make async-signal-safe calls.
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    startError_ = "posix_spawn failed with error " + std::to_string(spawned);
    return false;
  }
  process_ = static_cast<std::uintptr_t>(pid);
  return true;
}

namespace {

// waitpid for pid with options, restarted after a signal.
pid_t WaitForPid(pid_t pid, int* status, int options) {
  pid_t waited;
  do {
    waited = waitpid(pid, status, options);
  } while (waited < 0 && errno == EINTR);
  return waited;
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

int ChildProcess::Wait() {
  if (process_ == 0) return -1;
  const pid_t pid = static_cast<pid_t>(process_);
  // Cleared before the blocking wait, so a second Wait, such as the destructor's after an explicit
  // one, returns -1 at once.
  process_ = 0;
  int status = 0;
  if (WaitForPid(pid, &status, 0) != pid) return -1;
  return ExitCodeOf(status);
}

bool ChildProcess::WaitFor(uint32_t timeoutMs, int* exitCode) {
  if (process_ == 0) {
    *exitCode = -1;
    return true;
  }
  const pid_t pid = static_cast<pid_t>(process_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs. A negative result means there is no
    // child left to collect, which is reported as ended with code -1.
    const pid_t waited = WaitForPid(pid, &status, WNOHANG);
    if (waited == pid || waited < 0) {
      process_ = 0;
      *exitCode = waited == pid ? ExitCodeOf(status) : -1;
      return true;
    }
    // Tested after the poll, so a timeout of 0 still looks at the child once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ChildProcess::Kill() {
  if (process_ == 0) return;
  // The pid cannot have been reused here: even a child that has already ended keeps it until it is
  // waited for.
  kill(static_cast<pid_t>(process_), SIGKILL);
  Wait();
}

}  // namespace testing
}  // namespace reportsdk
