#include "content/report_context.h"

#include <string>

#include <gtest/gtest.h>

#include "support/fake_env.h"

namespace reportsdk {
namespace {

using testing::CountingGuidText;
using testing::FakeEnv;

// An identity whose device queries fail at once, so tests never wait for the
// real adapter list.
class QuietDeviceEnv : public platform::EnvWrapper {
 public:
  QuietDeviceEnv() : EnvWrapper(platform::Env::Default()) {}
  int queries = 0;
  uint32_t ListAdapters(uint32_t, std::vector<platform::AdapterInfo>*, uint32_t*) override {
    ++queries;
    return 87;
  }
  uint32_t VerifyVersionAtLeast(uint32_t, uint32_t) override {
    ++queries;
    return platform::kErrorOldWinVersion;
  }
};

TEST(CReportContextTest, FixesSessionAndStartTimeAtConstruction) {
  FakeEnv env;
  env.countingGuids = true;
  env.calendarTime = 1700000000;
  CReportContext context(&env);

  EXPECT_EQ(context.seid(), CountingGuidText(1));
  EXPECT_EQ(context.sdkver(), "1.0.6");
  EXPECT_EQ(context.startTime(), 1700000000);
  // Later clock readings and GUIDs do not touch them.
  env.calendarTime = 1800000000;
  context.SetAppInfo("k", "v", "f");
  EXPECT_EQ(context.seid(), CountingGuidText(1));
  EXPECT_EQ(context.startTime(), 1700000000);
}

TEST(CReportContextTest, AppInfoStartsEmptyAndIsReplacedByEachSet) {
  CReportContext context;
  EXPECT_EQ(context.GetAppKey(), "");
  EXPECT_EQ(context.GetVer(), "");
  EXPECT_EQ(context.GetFrom(), "");
  EXPECT_EQ(context.GetUid(), 0);

  context.SetAppInfo("appkey1", "1.2.3", "store");
  EXPECT_EQ(context.GetAppKey(), "appkey1");
  EXPECT_EQ(context.GetVer(), "1.2.3");
  EXPECT_EQ(context.GetFrom(), "store");

  context.SetAppInfo("", "2.0", "");
  EXPECT_EQ(context.GetAppKey(), "");
  EXPECT_EQ(context.GetVer(), "2.0");
  EXPECT_EQ(context.GetFrom(), "");
  EXPECT_EQ(context.GetUid(), 0);
}

TEST(CReportContextTest, DeviceValuesComeFromTheGivenIdentityOnce) {
  QuietDeviceEnv deviceEnv;
  CDeviceIdentity identity(&deviceEnv);
  CReportContext context(platform::Env::Default(), &identity);

  EXPECT_EQ(context.GetMcode(), "");
  EXPECT_EQ(context.GetPcos(), 1);
  const int queries = deviceEnv.queries;
  EXPECT_EQ(context.GetMcode(), "");
  EXPECT_EQ(context.GetPcos(), 1);
  EXPECT_EQ(deviceEnv.queries, queries);
}

// The device values belong to the machine, not to a context: a context made
// without an identity asks the process-wide one (on the system's Env), never
// the Env it was given.
TEST(CReportContextTest, WithoutAnIdentityUsesTheProcessWideOne) {
  QuietDeviceEnv env;
  CReportContext context(&env);
  EXPECT_EQ(context.GetMcode(), CDeviceIdentity::ProcessWide()->GetMcode());
  EXPECT_EQ(context.GetPcos(), CDeviceIdentity::ProcessWide()->GetPcos());
  EXPECT_EQ(env.queries, 0);
}

TEST(CReportContextTest, SeparateContextsGetSeparateSessions) {
  CReportContext first;
  CReportContext second;
  EXPECT_EQ(first.seid().size(), 36u);
  EXPECT_NE(first.seid(), second.seid());
}

}  // namespace
}  // namespace reportsdk
