#include "transport/http_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/thread.h"
#include "support/scripted_collector.h"
#include "transport/faulty_env.h"
#include "transport/transport_test_helpers.h"

namespace reportsdk {
namespace {

using test_support::CollectorAction;
using test_support::FaultyEnv;
using test_support::kIoTimeoutMs;
using test_support::kKeepAliveTimeoutMs;
using test_support::kLoopback;
using test_support::RunExchange;
using test_support::ScriptedCollector;

class HttpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(collector_.listening()); }

  void Configure(CHttpConnection& connection, const std::string& host = kLoopback) {
    connection.Configure(host, collector_.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
  }

  ScriptedCollector collector_;
};

TEST_F(HttpConnectionTest, ConnectStageFaultsGiveTheirCodes) {
  struct Case {
    const char* name;
    bool callerOnly;
    const char* host;
    std::function<void(FaultyEnv&)> arrange;
    int first;
    int second;  // a threaded lookup that ended in time moves the next one inline
  };
  const Case cases[] = {
      {"SocketsDidNotStart", true, kLoopback, [](FaultyEnv& e) { e.startupResult = 10091; }, 1,
       1},
      {"NoHost", true, "", [](FaultyEnv&) {}, 2, 2},
      {"InlineLookupFails", true, kLoopback, [](FaultyEnv& e) { e.resolveResult = 11001; }, 3, 3},
      {"InlineLookupGivesNoList", true, kLoopback,
       [](FaultyEnv& e) { e.resolveKeepsList = false; }, 3, 3},
      {"ThreadedLookupFails", false, kLoopback, [](FaultyEnv& e) { e.resolveResult = 11001; }, 4,
       3},
      {"ThreadedLookupGivesNoList", false, kLoopback,
       [](FaultyEnv& e) { e.resolveKeepsList = false; }, 4, 3},
      {"SocketCreationFails", true, kLoopback, [](FaultyEnv& e) { e.openFails = true; }, 6, 6},
      {"NonBlockingFails", true, kLoopback, [](FaultyEnv& e) { e.nonBlockingFails = true; }, 7,
       7},
      {"ConnectRefusedAtOnce", true, kLoopback, [](FaultyEnv& e) { e.connectError = 10061; }, 8,
       8},
      {"AlreadyConnectedCountsAsReady", true, kLoopback,
       [](FaultyEnv& e) { e.connectError = platform::kWsaEIsConn; }, 0, 0},
  };
  for (const Case& c : cases) {
    FaultyEnv env;
    c.arrange(env);
    CHttpConnection connection(c.callerOnly, &env);
    Configure(connection, c.host);
    EXPECT_EQ(connection.Connect(false), c.first) << c.name;
    EXPECT_EQ(connection.Connect(false), c.second) << c.name;
    connection.Close();
    EXPECT_EQ(env.LiveLists(), 0u) << c.name << ": address list not freed";
  }
}

TEST_F(HttpConnectionTest, RefusedConnectionTimesOutRatherThanFailing) {
  test_support::RefusingPort refusing;
  ASSERT_TRUE(refusing.valid());
  CHttpConnection connection(true);
  connection.Configure(kLoopback, refusing.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
  EXPECT_EQ(connection.Connect(true), 9);
  connection.Close();
}

TEST_F(HttpConnectionTest, EveryNewConnectionLooksTheHostUpAgain) {
  FaultyEnv env;
  CHttpConnection connection(true, &env);
  Configure(connection);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(connection.Connect(false), 0);
    EXPECT_EQ(env.LiveLists(), 0u);
  }
  connection.Close();
  EXPECT_EQ(env.LookupThreads().size(), 3u);
}

// First lookup on the resolver thread; once it ended in time, lookups move to
// the calling thread until one of them takes longer than the I/O timeout.
TEST_F(HttpConnectionTest, LookupModeFollowsLookupTimes) {
  struct Case {
    uint32_t inlineLookupMs;
    bool nextOnResolverThread;
  };
  const Case cases[] = {{kIoTimeoutMs, false}, {kIoTimeoutMs + 1, true}};
  const std::thread::id self = std::this_thread::get_id();
  for (const Case& c : cases) {
    FaultyEnv env;
    CHttpConnection connection(false, &env);
    Configure(connection);
    ASSERT_EQ(connection.Connect(false), 0);
    env.resolveAdvanceMs = c.inlineLookupMs;
    EXPECT_EQ(connection.Connect(false), 0) << "a slow inline lookup is still used";
    env.resolveAdvanceMs = 0;
    ASSERT_EQ(connection.Connect(false), 0);
    connection.Close();
    const auto threads = env.LookupThreads();
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_NE(threads[0], self);
    EXPECT_EQ(threads[1], self);
    EXPECT_EQ(threads[2] != self, c.nextOnResolverThread) << c.inlineLookupMs;
  }
}

TEST_F(HttpConnectionTest, CallerOnlyConnectionNeverStartsAThread) {
  FaultyEnv env;
  env.resolveAdvanceMs = 5 * kIoTimeoutMs;
  CHttpConnection connection(true, &env);
  Configure(connection);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(connection.Connect(false), 0);
  connection.Close();
  for (const std::thread::id& thread : env.LookupThreads()) {
    EXPECT_EQ(thread, std::this_thread::get_id());
  }
}

// A lookup that outlasts the wait gives 5; the next Connect waits on the same
// thread rather than starting another, and uses its result. Having not
// started that thread itself, it leaves the connection in threaded mode.
TEST_F(HttpConnectionTest, SlowResolverThreadIsWaitedOnAgain) {
  FaultyEnv env;
  env.HoldLookups();
  CHttpConnection connection(false, &env);
  Configure(connection);
  EXPECT_EQ(connection.Connect(false), 5);

  std::thread releaser([&env] {
    platform::SleepMs(100);
    env.ReleaseLookups();
  });
  EXPECT_EQ(connection.Connect(false), 0);
  releaser.join();
  EXPECT_EQ(env.LookupThreads().size(), 1u) << "a second resolver thread was started";

  connection.Close();
  ASSERT_EQ(connection.Connect(false), 0);
  connection.Close();
  const auto threads = env.LookupThreads();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_NE(threads[1], std::this_thread::get_id());
}

// The resolver thread holds its own references: destroying the connection
// leaves it to finish, and its address list and data go with it.
TEST_F(HttpConnectionTest, DestroyedConnectionLeavesResolverThreadToFinish) {
  // Outlives the detached resolver thread, whichever ends first.
  static FaultyEnv env;
  env.HoldLookups();
  {
    CHttpConnection connection(false, &env);
    Configure(connection);
    EXPECT_EQ(connection.Connect(false), 5);
  }
  env.ReleaseLookups();
  EXPECT_TRUE(env.WaitForFreedLists(1, 10000));
  EXPECT_EQ(env.LiveLists(), 0u);
}

// A kept socket idle for less than the keep-alive timeout carries the next
// request; at the timeout a new connection is made. The idle time counts from
// the end of the last keep-alive send and survives the tick counter's wrap.
TEST_F(HttpConnectionTest, KeptSocketReusedOnlyWithinKeepAliveTimeout) {
  struct Case {
    uint32_t sendTick;
    uint32_t idleMs;  // as the counter moves; across the wrap one less counts
    uint32_t keepAliveTimeoutMs;
    bool reused;
  };
  const Case cases[] = {
      {100000, 59999, 60000, true},
      {100000, 60000, 60000, false},
      {0xFFFFF000u, 60000, 60000, true},
      {0xFFFFF000u, 60001, 60000, false},
      {100000, 4999, 5000, true},
      {100000, 5000, 5000, false},
  };
  for (const Case& c : cases) {
    FaultyEnv env;
    ScriptedCollector collector;
    ASSERT_TRUE(collector.listening());
    CHttpConnection connection(true, &env);
    connection.Configure(kLoopback, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
    connection.SetKeepAliveTimeoutMs(c.keepAliveTimeoutMs);
    env.tick = c.sendTick;
    ASSERT_EQ(RunExchange(connection, true).result, 0);
    env.tick = c.sendTick + c.idleMs;
    ASSERT_EQ(RunExchange(connection, true).result, 0);
    connection.Close();
    const auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].connection == requests[0].connection, c.reused)
        << c.sendTick << " + " << c.idleMs << " with timeout " << c.keepAliveTimeoutMs;
  }
}

// The host's thread changes the keep-alive timeout while the worker sends.
TEST_F(HttpConnectionTest, KeepAliveTimeoutMayChangeFromAnotherThread) {
  CHttpConnection connection(true);
  Configure(connection);
  std::atomic<bool> done{false};
  std::thread host([&] {
    for (uint32_t i = 0; !done; ++i) {
      connection.SetKeepAliveTimeoutMs(kKeepAliveTimeoutMs + i % 2);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(RunExchange(connection, true).result, 0);
  done = true;
  host.join();
  connection.Close();
  const auto requests = collector_.Requests();
  ASSERT_EQ(requests.size(), 20u);
  EXPECT_EQ(requests.back().connection, 1) << "the kept socket was not reused";
}

}  // namespace
}  // namespace reportsdk
