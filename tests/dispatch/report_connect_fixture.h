#pragma once
// The fixture of the worker tests.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "center/report_center.h"
#include "content/report_context.h"
#include "dispatch/dispatch_test_util.h"
#include "dispatch/report_connect.h"
#include "policy/fallback_list.h"
#include "support/fake_env.h"
#include "support/scripted_collector.h"
#include "support/temp_dir.h"
#include "threading/report_queue.h"

namespace reportsdk {
namespace test_support {

using testing::FakeEnv;

constexpr char kWorkerHost[] = "collector.test";
constexpr char kFallbackAddress[] = "127.0.0.9";
constexpr char kPath[] = "/c.gif?act=a&smkdata=0";
constexpr char kQuery[] = "&key=K&time=T";
constexpr int64_t kWeekSeconds = 604800;
// Small, so that a test can fill the queue.
constexpr uint32_t kQueueCapacity = 4;

inline CollectorAction ServerError() { return CollectorAction::Status(500, "Internal Server Error"); }

// One worker on a thread of the test's own, its queue, centre and fallback
// list, and a collector that every lookup leads to: the worker's host and
// the fallback address are told apart by the Host header and the log lines.
// Unscripted requests get status 500.
class CReportConnectTest : public ::testing::Test {
 protected:
  CReportConnectTest() {
    env_.redirectPort = collector_.port();
    center_.SetContextLink(&context_);
    fallback_.Replace({kFallbackAddress});
    collector_.SetDefaultAction(ServerError());
  }
  ~CReportConnectTest() override {
    env_.sendGate.Open();
    if (thread_.joinable()) StopWorker();
  }

  void StartWorker() { thread_ = std::thread([this] { worker_.Run(); }); }
  void StopWorker() {
    queue_.PostQuickQuit();
    thread_.join();
  }
  void Post(const std::string& guid, int32_t generation = 1,
            int64_t time = FakeEnv::kStartTime, bool keepAlive = false) {
    queue_.Post(kPath, 0, 0, kQuery, guid, generation, time, keepAlive);
  }
  uint32_t Count(StatCounter counter) { return center_.GetStats().Get(counter); }
  bool WaitForCount(StatCounter counter, uint32_t value) {
    return WaitUntil([&] { return Count(counter) >= value; });
  }
  std::string Counters() { return CounterText(center_.GetStats()); }
  std::vector<std::string> Errors() { return ErrorTexts(ErrorLogIn(temp_.text())); }
  std::vector<std::string> Attempts() { return DescribeAttempts(collector_.Requests()); }

  // What an error-log line shows of attempt `attempt` of generation
  // `generation` sent to host.
  std::string RequestLine(int generation, const std::string& host, int attempt,
                          const std::string& guid) {
    return "[GET][" + std::to_string(generation) + "]" + host + ":" +
           std::to_string(collector_.port()) + kPath + "&EC=" + std::to_string(attempt) +
           "&enc=custom&guid=" + guid + "&sdkver=1.0.6";
  }
  // The error texts of one generation failing with status 500 four times.
  void AddFailedGeneration(int generation, const std::string& guid,
                           std::vector<std::string>* errors) {
    for (int attempt = 1; attempt <= 4; ++attempt) {
      const std::string host = attempt <= 2 ? kWorkerHost : kFallbackAddress;
      errors->push_back("http:15\t500\t" + RequestLine(generation, host, attempt, guid));
    }
  }

  testing::TempDir temp_;
  FakeEnv env_{temp_.text()};
  CReportContext context_{&env_};
  CReportCenter center_{&env_};
  CFallbackList fallback_{&env_};
  CReportQueue queue_{kQueueCapacity};
  ScriptedCollector collector_;
  CReportConnect worker_{kWorkerHost, collector_.port(), &queue_, &fallback_, &center_};
  std::thread thread_;
};

}  // namespace test_support
}  // namespace reportsdk
