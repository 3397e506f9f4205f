/*
 * Starts the running executable again with other arguments and collects its exit code once per
 * start.
 */
#include "child_process.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace reportsdk {
namespace testing {

ChildProcess::~ChildProcess() { Wait(); }

bool ChildProcess::Start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string self = "/proc/self/exe";
  argv.push_back(&self[0]);
  std::vector<std::string> copies = args;
  // These pointers refer into copies, which must stay unchanged until execv has run.
  for (std::string& arg : copies) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio flushing inherited
    // from the parent.
    _exit(127);
  }
  id_ = pid;
  running_ = true;
  return true;
}

int ChildProcess::Wait() {
  if (!running_) return -1;
  running_ = false;
  int status = 0;
  const pid_t ended = waitpid(static_cast<pid_t>(id_), &status, 0);
  if (ended < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace testing
}  // namespace reportsdk
