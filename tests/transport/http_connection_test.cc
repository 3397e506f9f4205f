#include "transport/http_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>
#include <thread>

#include "platform/address_list.h"
#include "platform/raw_thread.h"
#include "support/fake_env.h"
#include "support/mixed_address_env.h"
#include "support/scripted_collector.h"
#include "transport/connect_race.h"
#include "transport/transport_result.h"
#include "transport/transport_test_helpers.h"

namespace reportsdk {
namespace {

using test_support::CollectorAction;
using testing::FakeEnv;
using test_support::kIoTimeoutMs;
using test_support::kKeepAliveTimeoutMs;
using test_support::kLoopback;
using test_support::kLocalName;
using test_support::RunExchange;
using test_support::RefusingPort;
using test_support::ScriptedCollector;
using test_support::UnansweringPort;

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
    const char* host;
    std::function<void(FakeEnv&)> arrange;
    int code;  // the same on a second try
  };
  const Case cases[] = {
      {"SocketsDidNotStart", kLoopback, [](FakeEnv& e) { e.startupResult = 10091; }, 1},
      {"NoHost", "", [](FakeEnv&) {}, 2},
      {"AddressLookupFails", kLoopback, [](FakeEnv& e) { e.resolveResult = 11001; }, 3},
      {"AddressLookupGivesNoList", kLoopback, [](FakeEnv& e) { e.resolveKeepsList = false; },
       3},
      {"NameLookupFails", kLocalName, [](FakeEnv& e) { e.resolveResult = 11001; }, 4},
      {"NameLookupGivesNoList", kLocalName, [](FakeEnv& e) { e.resolveKeepsList = false; }, 4},
      {"SocketCreationFails", kLoopback, [](FakeEnv& e) { e.failSockets = true; }, 6},
      {"NonBlockingFails", kLoopback, [](FakeEnv& e) { e.nonBlockingFails = true; }, 7},
      {"ConnectRefusedAtOnce", kLoopback, [](FakeEnv& e) { e.connectError = 10061; }, 8},
      {"AlreadyConnectedCountsAsReady", kLoopback,
       [](FakeEnv& e) { e.connectError = platform::kWsaEIsConn; }, 0},
  };
  for (const Case& c : cases) {
    FakeEnv env;
    env.tickCount = FakeEnv::kStartTick;
    c.arrange(env);
    CHttpConnection connection(&env);
    Configure(connection, c.host);
    EXPECT_EQ(connection.Connect(false), c.code) << c.name;
    EXPECT_EQ(connection.Connect(false), c.code) << c.name;
    connection.Close();
    EXPECT_EQ(env.LiveLists(), 0u) << c.name << ": address list not freed";
  }
}

TEST_F(HttpConnectionTest, RefusedConnectionTimesOutRatherThanFailing) {
  test_support::RefusingPort refusing;
  ASSERT_TRUE(refusing.valid());
  CHttpConnection connection;
  connection.Configure(kLoopback, refusing.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
  EXPECT_EQ(connection.Connect(true), 9);
  connection.Close();
}

// A host name is looked up on a resolver thread every time, however fast the
// last lookup was, since the next one may hang; a dotted address is read on
// the calling thread. Either way every new connection looks it up again.
TEST_F(HttpConnectionTest, NamesAreLookedUpOnTheResolverThreadAndAddressesInline) {
  for (const char* host : {kLocalName, kLoopback}) {
    SCOPED_TRACE(host);
    FakeEnv env;
    env.tickCount = FakeEnv::kStartTick;
    CHttpConnection connection(&env);
    Configure(connection, host);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(connection.Connect(false), 0);
      EXPECT_EQ(env.LiveLists(), 0u);
      env.resolveAdvanceMs = 5 * kIoTimeoutMs;  // a slow lookup changes nothing
    }
    connection.Close();
    const auto threads = env.LookupThreads();
    ASSERT_EQ(threads.size(), 3u);
    const bool named = std::string(host) == kLocalName;
    for (const std::thread::id& thread : threads) {
      EXPECT_EQ(thread != std::this_thread::get_id(), named);
    }
  }
}

// A part with a leading zero makes dotted text a name to some resolvers
// (glibc asks a name server for it), so it goes to the resolver thread, where
// the lookup is bounded, whatever it then finds.
TEST_F(HttpConnectionTest, DottedTextWithALeadingZeroIsLookedUpOnTheResolverThread) {
  // Outlives the resolver thread, should the lookup outlast the wait.
  static FakeEnv env;
  env.tickCount = FakeEnv::kStartTick;
  CHttpConnection connection(&env);
  Configure(connection, "127.0.0.01");
  connection.Connect(false);
  connection.Close();
  const auto threads = env.LookupThreads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(threads[0], std::this_thread::get_id());
}

// A lookup that outlasts the wait gives 5; the next Connect waits on the same
// thread rather than starting another, and uses its result.
TEST_F(HttpConnectionTest, SlowResolverThreadIsWaitedOnAgain) {
  FakeEnv env;
  env.tickCount = FakeEnv::kStartTick;
  env.HoldLookups();
  CHttpConnection connection(&env);
  Configure(connection, kLocalName);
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

// The resolver thread holds its own references, the socket layer's among
// them: destroying the connection leaves it to finish with the socket layer
// still started for it, and its address list, data and start-up go with it.
TEST_F(HttpConnectionTest, DestroyedConnectionLeavesResolverThreadToFinish) {
  // Outlives the detached resolver thread, whichever ends first.
  static FakeEnv env;
  env.tickCount = FakeEnv::kStartTick;
  env.HoldLookups();
  {
    CHttpConnection connection(&env);
    Configure(connection, kLocalName);
    EXPECT_EQ(connection.Connect(false), 5);
    EXPECT_EQ(env.socketLayerUsers(), 2);
  }
  EXPECT_EQ(env.socketLayerUsers(), 1) << "the lookup runs without a socket layer";
  env.ReleaseLookups();
  EXPECT_TRUE(env.WaitForFreedLists(1, 10000));
  EXPECT_EQ(env.LiveLists(), 0u);
  EXPECT_EQ(env.socketLayerUsers(), 0);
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
    FakeEnv env;
    env.tickCount = FakeEnv::kStartTick;
    ScriptedCollector collector;
    ASSERT_TRUE(collector.listening());
    CHttpConnection connection(&env);
    connection.Configure(kLoopback, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
    connection.SetKeepAliveTimeoutMs(c.keepAliveTimeoutMs);
    env.tickCount = c.sendTick;
    ASSERT_EQ(RunExchange(connection, true).result, 0);
    env.tickCount = c.sendTick + c.idleMs;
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
  CHttpConnection connection;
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

struct DeadlineCase {
  const char* name;
  const char* host;
  std::function<void(FakeEnv&)> arrange;
  int codeWithoutDeadline;
};

// One of these per call: a resolver thread left waiting in a held lookup may
// still use its Env after the test has moved on, so the Envs outlive every
// test.
FakeEnv& LongLivedEnv() {
  static FakeEnv envs[6];
  static size_t used = 0;
  FakeEnv& env = envs[used++ % 6];
  env.tickCount = FakeEnv::kStartTick;
  return env;
}

// A lookup that never ends and a connect that never completes: without a
// deadline each ends with its timeout code after the I/O timeout; with one,
// armed before the call or while it waits, with 16 once it has passed.
TEST_F(HttpConnectionTest, QuitDeadlineEndsTheLookupAndConnectWaits) {
  const DeadlineCase cases[] = {
      {"HangingLookup", kLocalName, [](FakeEnv& e) { e.HoldLookups(); }, 5},
      {"StalledConnect", kLoopback, [](FakeEnv& e) { e.connectStalls = true; }, 9},
  };
  for (const DeadlineCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      FakeEnv& env = LongLivedEnv();
      c.arrange(env);
      CHttpConnection connection(&env);
      Configure(connection, c.host);
      EXPECT_EQ(connection.Connect(false), c.codeWithoutDeadline);
      connection.Close();
      env.ReleaseLookups();
    }
    for (const bool armedDuringTheWait : {false, true}) {
      SCOPED_TRACE(armedDuringTheWait ? "armed during the wait" : "armed before");
      FakeEnv& env = LongLivedEnv();
      c.arrange(env);
      CQuitDeadline deadline;  // real time: the waits are real
      CHttpConnection connection(&env, &deadline);
      Configure(connection, c.host);
      std::thread quitter;
      if (armedDuringTheWait) {
        quitter = std::thread([&] {
          platform::SleepMs(150);
          deadline.Arm(platform::Env::Default()->TickCount(), 0);
        });
      } else {
        deadline.Arm(platform::Env::Default()->TickCount(), 200);
      }
      EXPECT_EQ(connection.Connect(false), kTransportQuitDeadline);
      if (quitter.joinable()) quitter.join();
      connection.Close();
      env.ReleaseLookups();
    }
  }
}

// A collector on the IPv6 loopback only, reached by its literal (with the
// literal in brackets as the Host header) and through a name that resolves
// to both families.
TEST(HttpConnectionIPv6Test, ACollectorOnTheIPv6LoopbackIsReachedByLiteralAndByName) {
  ScriptedCollector collector("::1");
  ASSERT_TRUE(collector.listening());
  test_support::MixedAddressEnv env;
  env.resolveAsList["collector.test"] = {"127.0.0.1", "::1"};
  for (const char* host : {"::1", "collector.test"}) {
    SCOPED_TRACE(host);
    CHttpConnection connection(&env);
    connection.Configure(host, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
    EXPECT_EQ(RunExchange(connection, false).result, 0);
    connection.Close();
  }
  const auto requests = collector.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].text.find("\r\nHost: [::1]\r\n"), std::string::npos) << requests[0].text;
  EXPECT_NE(requests[1].text.find("\r\nHost: collector.test\r\n"), std::string::npos);
}

// A collector on one family of a name's addresses: the other family's
// address refuses at once or never answers, and the report gets through on
// the first attempt all the same, well within the I/O timeout; with both
// addresses dead the attempt fails with 9.
TEST(HttpConnectionIPv6Test, TheConnectRacePassesAnAddressThatRefusesOrNeverAnswers) {
  struct Case {
    const char* name;
    const char* deadAddress;
    const char* collectorAddress;
    bool deadAnswersNever;
  };
  const Case cases[] = {
      {"IPv6RefusesIPv4Serves", "::1", "127.0.0.1", false},
      {"IPv6NeverAnswersIPv4Serves", "::1", "127.0.0.1", true},
      {"IPv4NeverAnswersIPv6Serves", "127.0.0.1", "::1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The dead port first, then the collector on the same port number of
    // the other family (picked afresh if that one is taken).
    std::unique_ptr<UnansweringPort> unanswering;
    std::unique_ptr<RefusingPort> refusing;
    std::unique_ptr<ScriptedCollector> collector;
    for (int tries = 0; tries < 20 && (collector == nullptr || !collector->listening()); ++tries) {
      uint16_t port = 0;
      if (c.deadAnswersNever) {
        unanswering = std::make_unique<UnansweringPort>(c.deadAddress);
        ASSERT_TRUE(unanswering->valid());
        port = unanswering->port();
      } else {
        refusing = std::make_unique<RefusingPort>(c.deadAddress);
        ASSERT_TRUE(refusing->valid());
        port = refusing->port();
      }
      collector = std::make_unique<ScriptedCollector>(c.collectorAddress, port);
    }
    ASSERT_TRUE(collector->listening());
    test_support::MixedAddressEnv env;
    env.resolveAsList["collector.test"] = {c.deadAddress, c.collectorAddress};
    CHttpConnection connection(&env);
    connection.Configure("collector.test", collector->port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
    EXPECT_EQ(RunExchange(connection, false).result, 0);
    connection.Close();
    EXPECT_EQ(collector->Requests().size(), 1u);
    collector->Stop();
    // Nothing serves the collector's port now: both addresses are dead.
    collector.reset();
    CHttpConnection dead(&env);
    dead.Configure("collector.test", c.deadAnswersNever ? unanswering->port() : refusing->port(),
                   kIoTimeoutMs, kKeepAliveTimeoutMs);
    EXPECT_EQ(RunExchange(dead, false).result, kTransportConnectTimeout);
    dead.Close();
  }
}

// The order of the race: IPv6 first, then the families alternate, each in
// the resolver's order.
TEST(HttpConnectionIPv6Test, AddressesAreTriedIPv6FirstWithTheFamiliesAlternating) {
  test_support::MixedAddressEnv env;
  env.resolveAsList["mixed.test"] = {"127.0.0.1", "127.0.0.2", "::1", "127.0.0.3"};
  addrinfo* list = nullptr;
  ASSERT_EQ(env.ResolveAddress("mixed.test", "80", &list), 0);
  std::vector<const addrinfo*> entries;
  for (const addrinfo* entry = list; entry != nullptr; entry = platform::NextAddress(entry)) {
    entries.push_back(entry);
  }
  ASSERT_EQ(entries.size(), 4u);
  const std::vector<const addrinfo*> expected = {entries[2], entries[0], entries[1], entries[3]};
  EXPECT_EQ(ConnectOrder(list), expected);
  env.FreeAddressList(list);
}

}  // namespace
}  // namespace reportsdk
