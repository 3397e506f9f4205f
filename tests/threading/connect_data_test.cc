#include "threading/connect_data.h"

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace reportsdk {
namespace {

// A first submission that counts its builds; one that fails throws as an
// allocation that runs out would.
class CountedReport : public CConnectData {
 public:
  explicit CountedReport(bool fails) : CConnectData(2, 1700000000, true), fails_(fails) {}
  int builds() const { return builds_.load(); }

 private:
  void BuildTexts(std::string* path, std::string* query, std::string* guid) const override {
    ++builds_;
    *path = "/c.gif?act=a&smkdata=0";
    // Part of the texts may be written before the build fails.
    if (fails_) throw std::bad_alloc();
    *query = "&key=K";
    *guid = "00000001-0000-0000-0000-000000000000";
  }

  const bool fails_;
  mutable std::atomic<int> builds_{0};
};

TEST(CConnectDataTest, ARecordMadeWithItsTextsIsBuiltAndACopyCarriesThem) {
  const CConnectData record("/p", 1, 1, "&q=1", "g", 3, 7, false, 100, 200);
  EXPECT_TRUE(record.Build());
  const CConnectData copy(record);
  EXPECT_EQ(copy.path(), "/p");
  EXPECT_EQ(copy.query(), "&q=1");
  EXPECT_EQ(copy.guid(), "g");
  EXPECT_EQ(copy.generation, 3);
  EXPECT_EQ(copy.waitEndMs, 200);
}

// Threads that ask for the texts at the same moment get them from one
// build, whichever thread makes it.
TEST(CConnectDataTest, ThreadsThatAskAtOnceShareOneBuild) {
  for (int round = 0; round < 50; ++round) {
    const CountedReport report(false);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::atomic<int> built{0};
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (report.Build() && report.query() == "&key=K") ++built;
      });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(report.builds(), 1);
    ASSERT_EQ(built.load(), 4);
  }
}

// A build that failed stays failed for every later user, with no texts
// left, and is not tried again; a copy of it is failed too.
TEST(CConnectDataTest, AFailedBuildStaysFailedWithEmptyTexts) {
  const CountedReport report(true);
  EXPECT_FALSE(report.Build());
  EXPECT_FALSE(report.Build());
  EXPECT_EQ(report.path(), "");
  EXPECT_EQ(report.query(), "");
  EXPECT_EQ(report.guid(), "");
  EXPECT_EQ(report.builds(), 1);
  const CConnectData copy(report);
  EXPECT_FALSE(copy.Build());
  EXPECT_EQ(copy.priority, 2);
  EXPECT_EQ(report.builds(), 1);
}

}  // namespace
}  // namespace reportsdk
