// A host that forks while the library is started: the child has none of the
// parent's threads, and the logs it inherited are the parent's. In the child
// the library must answer as not started at once (a quit that waited for
// the parent's worker would never end), write nothing into the parent's
// logs, and start afresh on request with a log slot and a worker of its own.
// The parent goes on as if nothing happened. The SDK object is the process's
// own, as a host reaches it through the exports, since the fork hooks belong
// to it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "api/report_sdk.h"
#include "build_settings.h"
#include "dispatch/dispatch_test_util.h"
#include "e2e_support.h"
#include "sdk_fixture.h"
#include "summary_lines.h"
#include "support/test_time.h"

namespace reportsdk {
namespace reliability {
namespace {

using Clock = std::chrono::steady_clock;
using test_support::CollectorAction;
using test_support::ReadWholeFile;

// ThreadSanitizer ends a child of a process with threads as soon as it
// starts a thread of its own, so under it the child checks only what needs
// no thread: the SDK it inherited answers as not started.
#if defined(__SANITIZE_THREAD__)
constexpr bool kChildMayStartThreads = false;
#else
constexpr bool kChildMayStartThreads = true;
#endif

// Bits of the child's exit code, one for each answer that was wrong.
enum ChildFault {
  kQuitAnsweredTrue = 1,
  kQuitWaited = 2,
  kReportAnsweredTrue = 4,
  kFreshStartRefused = 8,
  kFreshReportRefused = 16,
  kFreshQuitRefused = 32,
};

int RunChild(CReportSDK& sdk) {
  int faults = 0;
  const Clock::time_point start = Clock::now();
  if (sdk.Quit()) faults |= kQuitAnsweredTrue;
  if (Clock::now() - start > std::chrono::milliseconds(testing::ScaledMs(1000))) {
    faults |= kQuitWaited;
  }
  if (sdk.Submit("child", "n=1", false)) faults |= kReportAnsweredTrue;
  if (!kChildMayStartThreads) return faults;
  if (!sdk.Start("fork", "1", "child")) faults |= kFreshStartRefused;
  if (!sdk.Submit("child", "n=2", false)) faults |= kFreshReportRefused;
  if (!sdk.Quit()) faults |= kFreshQuitRefused;
  return faults;
}

// The descriptors of this process that are connected to the collector's
// port: the library's connections to the collector and its fallbacks (the
// collectors' own sockets have that port on their side, not as their peer).
std::vector<int> ConnectionsToTheCollectorPort() {
  std::vector<int> found;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return found;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == settings::kCollectorPort) {
      found.push_back(fd);
    }
  }
  closedir(folder);
  return found;
}

// The child's exit code, or -1 when it had to be killed after a minute.
int WaitForChild(pid_t child) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(testing::ScaledMs(60000));
  for (;;) {
    int status = 0;
    const pid_t waited = waitpid(child, &status, WNOHANG);
    if (waited == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (waited < 0 || Clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class ForkTest : public SdkFixture {
 protected:
  // The process's SDK object reads the real application-data folders.
  void SetUp() override {
    SdkFixture::SetUp();
    for (Saved& saved : saved_) {
      const char* old = std::getenv(saved.name);
      saved.had = old != nullptr;
      if (saved.had) saved.value = old;
      setenv(saved.name, temp_.text().c_str(), 1);
    }
  }
  void TearDown() override {
    for (const Saved& saved : saved_) {
      if (saved.had) {
        setenv(saved.name, saved.value.c_str(), 1);
      } else {
        unsetenv(saved.name);
      }
    }
  }

  // The child's slot of the report log shows its start and quit, and its
  // own worker sent its report.
  void ExpectTheChildsOwnStart();

 private:
  struct Saved {
    const char* name;
    bool had;
    std::string value;
  };
  Saved saved_[2] = {{"XDG_DATA_HOME", false, ""}, {"XDG_STATE_HOME", false, ""}};
};

TEST_F(ForkTest, ChildOfAStartedHostSeesTheSdkNotStartedAndMayStartItsOwn) {
  collectors_.SetDefaultAction(CollectorAction::Ok(false));
  CReportSDK& sdk = CReportSDK::Instance();
  ASSERT_TRUE(sdk.Start("fork", "1", "parent"));
  // The parent's worker exists and has sent its first report.
  ASSERT_TRUE(sdk.Submit("parent", "n=1", false));
  ASSERT_TRUE(collectors_.WaitForTotal(1, 10000));
  const std::string parentLog = ReadWholeFile(ReportLogPath());

  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(RunChild(sdk));
  ASSERT_GT(child, 0);
  EXPECT_EQ(WaitForChild(child), 0);

  // Nothing of the child in the parent's logs; the child's own slot has its
  // start and quit, and its own worker sent its report.
  EXPECT_EQ(ReadWholeFile(ReportLogPath()), parentLog);
  if (kChildMayStartThreads) {
    ExpectTheChildsOwnStart();
  }

  // The parent goes on.
  EXPECT_TRUE(sdk.Submit("parent", "n=2", false));
  EXPECT_TRUE(collectors_.WaitForTotal(kChildMayStartThreads ? 3 : 2, 10000));
  EXPECT_TRUE(sdk.Quit());
  const std::vector<SummaryLine> parentSummaries = ReadSummaries(ReportLogPath());
  ASSERT_EQ(parentSummaries.size(), 2u);
  EXPECT_EQ(parentSummaries[1].Get("firstreport"), 2u);
  EXPECT_EQ(parentSummaries[1].Get("succeedreport"), 2u);
}

// The worker's kept-alive connection is the parent's alone: the child
// closes its copy at once and the parent goes on sending over it. The sockets
// are closed by the platform layer in every fork, so an SDK of the test's own
// shows it, with its collector host resolved to the primary collector.
TEST_F(ForkTest, ChildClosesTheParentsKeptConnectionAndTheParentGoesOnUsingIt) {
  collectors_.SetDefaultAction(CollectorAction::Ok(true));
  CReportSDK sdk(&env_);
  ASSERT_TRUE(sdk.Start("fork", "1", "kept"));
  ASSERT_TRUE(sdk.Submit("parent", "n=1", true));
  ASSERT_TRUE(collectors_.primary().WaitForRequests(1));
  // The worker keeps its connection once it has read the keep-alive answer.
  std::vector<int> kept;
  ASSERT_TRUE(e2e::WaitFor([&] {
    kept = ConnectionsToTheCollectorPort();
    return kept.size() == 1;
  }));

  // The child answers through its exit code once the parent lets it go, so
  // that it holds whatever it inherited while the parent reports again.
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(release[1]);
    const int held = static_cast<int>(ConnectionsToTheCollectorPort().size());
    char ignored;
    while (read(release[0], &ignored, 1) > 0) {
    }
    _exit(held);
  }
  ASSERT_GT(child, 0);
  close(release[0]);

  EXPECT_EQ(ConnectionsToTheCollectorPort(), kept);
  EXPECT_TRUE(sdk.Submit("parent", "n=2", true));
  EXPECT_TRUE(collectors_.primary().WaitForRequests(2));
  close(release[1]);
  EXPECT_EQ(WaitForChild(child), 0) << "descriptors of the parent's connection in the child";
  const auto requests = collectors_.primary().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].connection, requests[0].connection);
  EXPECT_TRUE(sdk.Quit());
  EXPECT_TRUE(ConnectionsToTheCollectorPort().empty());
}

void ForkTest::ExpectTheChildsOwnStart() {
  const std::vector<std::string> childLog = LogTexts(LogFolder() + "report2.log");
  ASSERT_EQ(childLog.size(), 3u);
  EXPECT_EQ(childLog[0], "startReportSDK");
  const std::vector<SummaryLine> childSummaries = ReadSummaries(LogFolder() + "report2.log");
  ASSERT_EQ(childSummaries.size(), 2u);
  EXPECT_EQ(childSummaries[1].Get("firstreport"), 1u);
  EXPECT_EQ(childSummaries[1].Get("succeedreport"), 1u);
  EXPECT_TRUE(collectors_.WaitForTotal(2, 10000));
}

}  // namespace
}  // namespace reliability
}  // namespace reportsdk
