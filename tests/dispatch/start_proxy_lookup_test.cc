// Where the system's proxy is WinHTTP's, WPAD begins with the start, so that
// the collector's first report finds its answer rather than waiting for it;
// that endpoint's worker takes the lookup over instead of starting its own.

#include <gtest/gtest.h>

#include <string>

#include "build_settings.h"
#include "center/report_center.h"
#include "content/report_context.h"
#include "dispatch/dispatch_manager.h"
#include "platform/sync.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"
#include "support/test_time.h"
#include "support/winhttp_env.h"

namespace reportsdk {
namespace {

using testing::FakeEnv;
using testing::ScaledMs;
using testing::TempDir;
using testing::WinHttpEnv;

// Waits until the fake WinHTTP has been asked count times, within a bound.
int WaitForFinds(WinHttpEnv& winHttp, int count) {
  for (uint32_t waited = 0; winHttp.finds.load() < count && waited < ScaledMs(10000);
       waited += 5) {
    platform::SleepMs(5);
  }
  return winHttp.finds.load();
}

// A manager on a WinHTTP whose WPAD lookup hangs until released, whose
// workers never reach the network: every socket creation fails, after the
// socket gate.
class StartProxyLookupTest : public ::testing::Test {
 protected:
  StartProxyLookupTest() {
    env.redirectPort = 9;  // no lookup leaves the machine
    env.failSockets = true;
    winHttp.settings.autoDetect = true;
    winHttp.hang = true;
    center.SetContextLink(&context);
  }
  ~StartProxyLookupTest() override {
    env.socketGate.Open();
    manager.Stop(env.TickCount(), 600000);
  }

  TempDir temp;
  FakeEnv env{temp.text()};
  WinHttpEnv winHttp{&env};
  CReportContext context{&winHttp};
  CReportCenter center{&winHttp};
  CDispatchManager manager{&center};
};

TEST_F(StartProxyLookupTest, StartBeginsTheCollectorsLookupWhichItsWorkerTakesOver) {
  manager.Start();
  ASSERT_EQ(WaitForFinds(winHttp, 1), 1) << "no lookup began with the start";
  EXPECT_NE(winHttp.LastUrl().find(settings::kCollectorHost), std::string::npos)
      << winHttp.LastUrl();
  EXPECT_EQ(manager.GetDispatchCount(), 0u) << "a worker began it";

  winHttp.Release();
  env.socketGate.Close();
  ASSERT_TRUE(manager.EnqueueReport("/c.gif?act=a&smkdata=0", "&key=K", settings::kCollectorHost,
                                    0, "G", 1234, false));
  // The worker is at its first connection: it has its route by now.
  ASSERT_TRUE(env.socketGate.WaitForHeld(1));
  EXPECT_EQ(winHttp.finds.load(), 1) << "the worker looked the collector up again";
  // Another endpoint's worker looks its own host up.
  ASSERT_TRUE(manager.EnqueueReport("/c.gif?act=a&smkdata=0", "&key=K", "other.test", 0, "H",
                                    1234, false));
  EXPECT_EQ(WaitForFinds(winHttp, 2), 2);
  EXPECT_NE(winHttp.LastUrl().find("other.test"), std::string::npos) << winHttp.LastUrl();
}

// A start that no report follows lets go of its lookup at the stop, which
// neither waits for it nor leaves it to a worker.
TEST_F(StartProxyLookupTest, AStopWithoutReportsLetsGoOfAHangingLookup) {
  manager.Start();
  ASSERT_EQ(WaitForFinds(winHttp, 1), 1);
  const uint32_t start = env.TickCount();
  EXPECT_TRUE(manager.Stop(env.TickCount(), 600000).empty());
  EXPECT_LT(env.TickCount() - start, ScaledMs(5000)) << "the stop waited for the lookup";
  EXPECT_EQ(manager.GetDispatchCount(), 0u);
}

}  // namespace
}  // namespace reportsdk
