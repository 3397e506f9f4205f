#include "transport/http_exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/raw_thread.h"
#include "support/fake_env.h"
#include "support/scripted_collector.h"
#include "support/test_time.h"
#include "transport/transport_test_helpers.h"

namespace reportsdk {
namespace {

using test_support::CollectorAction;
using test_support::ExchangeOutcome;
using testing::FakeEnv;
using test_support::kIoTimeoutMs;
using test_support::kKeepAliveTimeoutMs;
using test_support::kLoopback;
using test_support::kUntouchedKeepAlive;
using test_support::kUntouchedStatus;
using test_support::RunExchange;
using test_support::ScriptedCollector;

// Longer than the I/O timeout, so the client gives up first.
constexpr uint32_t kSilenceMs = 3 * kIoTimeoutMs;

struct ResponseCase {
  const char* name;
  CollectorAction action;
  int expected;
  uint32_t statusCode;   // checked for 0 and 15
  bool serverKeepAlive;  // checked for 0 and 15
};

class TransactResponseTest : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(TransactResponseTest, GivesTheExpectedResult) {
  const ResponseCase& c = GetParam();
  ScriptedCollector collector;
  ASSERT_TRUE(collector.listening());
  collector.Enqueue(c.action);
  CHttpConnection connection;
  connection.Configure(kLoopback, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
  const ExchangeOutcome outcome = RunExchange(connection, true);
  connection.Close();
  EXPECT_EQ(outcome.result, c.expected);
  if (c.expected == 0 || c.expected == 15) {
    EXPECT_EQ(outcome.statusCode, c.statusCode);
    EXPECT_EQ(outcome.serverKeepAlive, c.serverKeepAlive);
  } else {
    EXPECT_EQ(outcome.statusCode, kUntouchedStatus);
    EXPECT_EQ(outcome.serverKeepAlive, kUntouchedKeepAlive);
  }
}

const ResponseCase kResponseCases[] = {
    {"OkKeepAlive", CollectorAction::Ok(true, "GIF89a"), 0, 200, true},
    {"OkClose", CollectorAction::Ok(false), 0, 200, false},
    {"OkWithoutLength", CollectorAction::Ok(false, "dropped", false), 0, 200, false},
    {"HeadersOverSeveralReads",
     CollectorAction::InParts({"HTTP/1.1 200 OK\r\nCon", "nection: keep-alive\r\nContent-Le",
                               "ngth: 5\r\n\r\nab", "cde"},
                              30, false),
     0, 200, true},
    {"ContinueThenOk",
     CollectorAction::InParts({"HTTP/1.1 100 Continue\r\n\r\n",
                               "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"
                               "Content-Length: 0\r\n\r\n"},
                              30, false),
     0, 200, true},
    {"ChunkedKeepAliveIsNotKeptAlive",
     CollectorAction::Raw("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
                          false),
     0, 200, false},
    {"NoContentWithALengthEndsAtItsBlankLine",
     CollectorAction::Raw("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false), 15,
     204, false},
    {"NotFound", CollectorAction::Status(404, "Not Found"), 15, 404, false},
    {"NoContent", CollectorAction::Status(204, "No Content"), 15, 204, false},
    {"Found", CollectorAction::Status(302, "Found"), 15, 302, false},
    {"ProtocolOnlyStatusLine", CollectorAction::Raw("HTTP/1.1\r\n\r\n"), 15, 0, false},
    {"EmptyStatusLine", CollectorAction::Raw("\r\n\r\n"), 14, 0, false},
    {"StatusLineNotHttp", CollectorAction::Raw("ICY 200 OK\r\n\r\n"), 14, 0, false},
    {"LowerCaseHttp", CollectorAction::Raw("http/1.1 200 OK\r\n\r\n"), 14, 0, false},
    {"BodyCutShort", CollectorAction::CutShort(10, "abc"), 12, 0, false},
    {"BareLineFeedsThenClose", CollectorAction::Raw("HTTP/1.1 200 OK\nContent-Length: 0\n\n"), 12,
     0, false},
    {"ClosedWithoutAnswer", CollectorAction::Silence(0), 12, 0, false},
    {"ClosedRightAfterAccept", CollectorAction::CloseOnAccept(), 12, 0, false},
    {"Silent", CollectorAction::Silence(kSilenceMs), 13, 0, false},
    {"BareLineFeedsThenSilence",
     [] {
       CollectorAction action = CollectorAction::Raw("HTTP/1.1 200 OK\n\n");
       action.holdMs = kSilenceMs;
       return action;
     }(),
     13, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Table, TransactResponseTest, ::testing::ValuesIn(kResponseCases),
                         [](const ::testing::TestParamInfo<ResponseCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TransactTest, ConnectFailuresLeaveOutValuesUntouched) {
  test_support::RefusingPort refusing;
  ASSERT_TRUE(refusing.valid());
  struct Case {
    const char* host;
    uint16_t port;
    int expected;
  };
  const Case cases[] = {{kLoopback, refusing.port(), 9}, {"", refusing.port(), 2}};
  for (const Case& c : cases) {
    CHttpConnection connection;
    connection.Configure(c.host, c.port, kIoTimeoutMs, kKeepAliveTimeoutMs);
    const ExchangeOutcome outcome = RunExchange(connection, true);
    EXPECT_EQ(outcome.result, c.expected);
    EXPECT_EQ(outcome.statusCode, kUntouchedStatus);
    EXPECT_EQ(outcome.serverKeepAlive, kUntouchedKeepAlive);
  }
}

// A peer that reads nothing: once the socket buffers are full, no progress
// within the I/O timeout gives 11.
TEST(TransactTest, PeerThatStopsReadingGivesSendTimeout) {
  ScriptedCollector collector;
  ASSERT_TRUE(collector.listening());
  collector.Enqueue(CollectorAction::StallOnAccept(kSilenceMs));
  CHttpConnection connection;
  connection.Configure(kLoopback, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
  const std::string body(32 * 1024 * 1024, 'p');
  const ExchangeOutcome outcome = RunExchange(connection, true, true, "/c.gif", body);
  EXPECT_EQ(outcome.result, 11);
  EXPECT_EQ(outcome.statusCode, kUntouchedStatus);
}

TEST(TransactTest, SocketKeptOnlyWhenBothSidesAgreeOnKeepAlive) {
  struct Case {
    bool clientKeepAlive;
    bool serverKeepAlive;
    bool reused;
  };
  const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    ScriptedCollector collector;
    ASSERT_TRUE(collector.listening());
    collector.SetDefaultAction(CollectorAction::Ok(c.serverKeepAlive));
    CHttpConnection connection;
    connection.Configure(kLoopback, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
    const ExchangeOutcome first = RunExchange(connection, c.clientKeepAlive);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.serverKeepAlive, c.serverKeepAlive);
    EXPECT_EQ(RunExchange(connection, c.clientKeepAlive).result, 0);
    connection.Close();
    const auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].connection == requests[0].connection, c.reused)
        << "client " << c.clientKeepAlive << ", server " << c.serverKeepAlive;
  }
}

// The fake with a tick count the test moves, counting readiness waits and
// receives, and keeping the last socket it opened; ReceiveNow goes to the
// backend's own form, as in the product.
class WaitCountingEnv : public FakeEnv {
 public:
  WaitCountingEnv() { tickCount = kStartTick; }
  std::atomic<int> writableWaits{0};
  std::atomic<int> readableWaits{0};
  std::atomic<int> receivesNow{0};
  std::atomic<platform::SocketHandle> opened{platform::kInvalidSocket};

  platform::SocketHandle OpenSocket(const addrinfo* entry) override {
    const platform::SocketHandle socket = FakeEnv::OpenSocket(entry);
    opened = socket;
    return socket;
  }
  int WaitWritable(platform::SocketHandle socket, uint32_t timeoutMs) override {
    ++writableWaits;
    return FakeEnv::WaitWritable(socket, timeoutMs);
  }
  int WaitReadable(platform::SocketHandle socket, uint32_t timeoutMs) override {
    ++readableWaits;
    return FakeEnv::WaitReadable(socket, timeoutMs);
  }
  int ReceiveNow(platform::SocketHandle socket, char* buffer, int length) override {
    ++receivesNow;
    return target()->ReceiveNow(socket, buffer, length);
  }
};

// Collectors close idle keep-alive connections on their own schedule. A kept
// socket that the peer closed, or that holds bytes nobody asked for, is
// replaced before the next request instead of costing an attempt.
TEST(TransactTest, StaleKeptSocketIsReplacedWithoutLosingTheAttempt) {
  const std::string okKeepAlive =
      "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* name;
    CollectorAction firstAnswer;
  };
  const Case cases[] = {
      {"PeerClosedIt", CollectorAction::Raw(okKeepAlive, true)},
      {"UnaskedBytesArrived", CollectorAction::InParts({okKeepAlive, "HTTP/1.1 200 OK\r\n"}, 50,
                                                       false)},
  };
  for (const Case& c : cases) {
    ScriptedCollector collector;
    ASSERT_TRUE(collector.listening());
    collector.Enqueue(c.firstAnswer);
    WaitCountingEnv env;
    CHttpConnection connection(&env);
    connection.Configure(kLoopback, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
    const ExchangeOutcome first = RunExchange(connection, true);
    ASSERT_EQ(first.result, 0) << c.name;
    ASSERT_TRUE(first.serverKeepAlive) << c.name;
    ASSERT_TRUE(collector.WaitForFinishedActions(1)) << c.name;
    // The close or the bytes have reached the kept socket once it reads as
    // readable; then it has been idle long enough to be looked at.
    ASSERT_EQ(platform::Env::Default()->WaitReadable(env.opened.load(), testing::ScaledMs(10000)), 1)
        << c.name << ": the kept socket never read as closed or holding bytes";
    env.tickCount += 1000;
    EXPECT_EQ(RunExchange(connection, true).result, 0) << c.name;
    connection.Close();
    const auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), 2u) << c.name;
    EXPECT_NE(requests[1].connection, requests[0].connection) << c.name;
  }
}

// A keep-alive answer whose end its header does not give (chunked, or no
// length) leaves the rest of its body on the socket, here arriving a little
// later. The next report goes over a new connection instead of reading that
// rest as its response.
TEST(TransactTest, AnswerOfUnknownLengthIsNotReused) {
  const std::string head = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"Chunked", {head + "Transfer-Encoding: chunked\r\n\r\n", "5\r\nhello\r\n0\r\n\r\n"}},
      {"NoLength", {head + "\r\n", "HTTP/1.1 200 OK\r\n\r\n"}},
  };
  for (const Case& c : cases) {
    ScriptedCollector collector;
    ASSERT_TRUE(collector.listening());
    collector.Enqueue(CollectorAction::InParts(c.parts, 300, false));
    CHttpConnection connection;
    connection.Configure(kLoopback, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
    const ExchangeOutcome first = RunExchange(connection, true);
    EXPECT_EQ(first.result, 0) << c.name;
    EXPECT_FALSE(first.serverKeepAlive) << c.name;
    const ExchangeOutcome second = RunExchange(connection, true);
    EXPECT_EQ(second.result, 0) << c.name;
    connection.Close();
    const auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), 2u) << c.name;
    EXPECT_NE(requests[1].connection, requests[0].connection) << c.name;
  }
}

// A writable socket is sent to at once and an answer already there is read
// at once: each readiness wait would be another system call (under Wine two
// server round trips). Only an answer that has not arrived yet is waited for.
// A kept socket is looked at for staleness by one receive, and only once it
// has been idle for 10 ms.
TEST(TransactTest, KeptSocketExchangeWaitsOnlyForWhatHasNotArrived) {
  ScriptedCollector collector;
  ASSERT_TRUE(collector.listening());
  collector.SetDefaultAction(CollectorAction::Ok(true));
  WaitCountingEnv env;
  CHttpConnection connection(&env);
  connection.Configure(kLoopback, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
  ASSERT_EQ(RunExchange(connection, true).result, 0);
  for (const uint32_t idleMs : {0u, 9u, 10u, 5000u}) {
    SCOPED_TRACE(idleMs);
    env.tickCount += idleMs;
    env.writableWaits = 0;
    env.readableWaits = 0;
    env.receivesNow = 0;
    ASSERT_EQ(RunExchange(connection, true).result, 0);
    EXPECT_EQ(env.writableWaits.load(), 0);
    // The look for staleness, then the first look for the answer; a second
    // follows the one wait for an answer that had not come yet.
    EXPECT_EQ(env.receivesNow.load(), idleMs >= 10 ? 2 : 1);
    EXPECT_LE(env.readableWaits.load(), 1);
  }
  connection.Close();
  const auto requests = collector.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[4].connection, requests[0].connection);
}

struct RequestCase {
  const char* name;
  bool isPost;
  bool keepAlive;
  std::string target;
  std::string body;
  std::string expected;
};

std::string Headers(const char* connection, const char* length) {
  return std::string("Accept: */*\r\nContent-Type: application/octet-stream\r\nConnection: ") +
         connection + "\r\nHost: 127.0.0.1\r\nCache-Control: no-cache\r\nContent-Length: " +
         length + "\r\n\r\n";
}

TEST(TransactTest, RequestTextIsExact) {
  const RequestCase cases[] = {
      {"GetKeepAlive", false, true, "/c.gif?act=x", "",
       "GET /c.gif?act=x HTTP/1.1\r\n" + Headers("Keep-Alive", "0")},
      {"GetClose", false, false, "/c.gif", "", "GET /c.gif HTTP/1.1\r\n" + Headers("Close", "0")},
      {"SlashAdded", false, true, "c.gif?x=1", "",
       "GET /c.gif?x=1 HTTP/1.1\r\n" + Headers("Keep-Alive", "0")},
      {"EmptyTarget", false, true, "", "", "GET / HTTP/1.1\r\n" + Headers("Keep-Alive", "0")},
      {"BackslashTargetUnchanged", false, true, "\\c.gif", "",
       "GET \\c.gif HTTP/1.1\r\n" + Headers("Keep-Alive", "0")},
      {"GetNeverSendsBody", false, true, "/c.gif", "hello",
       "GET /c.gif HTTP/1.1\r\n" + Headers("Keep-Alive", "0")},
      {"PostEmptyBody", true, true, "/c.gif", "",
       "POST /c.gif HTTP/1.1\r\n" + Headers("Keep-Alive", "0")},
      {"PostFiveBytes", true, false, "/c.gif", "hello",
       "POST /c.gif HTTP/1.1\r\n" + Headers("Close", "5") + "hello"},
  };
  ScriptedCollector collector;
  ASSERT_TRUE(collector.listening());
  collector.SetDefaultAction(CollectorAction::Ok(false));
  CHttpConnection connection;
  connection.Configure(kLoopback, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
  for (const RequestCase& c : cases) {
    EXPECT_EQ(RunExchange(connection, c.keepAlive, c.isPost, c.target, c.body).result, 0) << c.name;
  }
  connection.Close();
  const auto requests = collector.Requests();
  ASSERT_EQ(requests.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].text, cases[i].expected) << cases[i].name;
  }
}

// Transfer faults that loopback cannot produce, injected through the Env.
TEST(TransactTest, TransferFaultsGiveTheirCodes) {
  struct Case {
    const char* name;
    std::function<void(FakeEnv&)> arrange;
    int expected;
  };
  const Case cases[] = {
      {"SendFails", [](FakeEnv& e) { e.sendError = 10054; }, 10},
      {"SendReportsNothing", [](FakeEnv& e) { e.sendResult = 0; }, 10},
      {"SendReportsTooMuch", [](FakeEnv& e) { e.sendResult = 2; }, 10},
      {"SendWouldBlockForTheTimeout",
       [](FakeEnv& e) {
         e.sendError = platform::kWsaEWouldBlock;
         e.sendAdvanceMs = kIoTimeoutMs / 2;
       },
       11},
      {"ReceiveFails", [](FakeEnv& e) { e.receiveError = 10054; }, 12},
      {"ReceiveReportsTooMuch", [](FakeEnv& e) { e.receiveOvercounts = true; }, 12},
      {"ReceiveWouldBlockForTheTimeout",
       [](FakeEnv& e) {
         e.receiveError = platform::kWsaEWouldBlock;
         e.receiveAdvanceMs = kIoTimeoutMs / 2;
       },
       13},
  };
  for (const Case& c : cases) {
    ScriptedCollector collector;
    ASSERT_TRUE(collector.listening());
    FakeEnv env;
    env.tickCount = FakeEnv::kStartTick;
    c.arrange(env);
    CHttpConnection connection(&env);
    connection.Configure(kLoopback, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
    const ExchangeOutcome outcome = RunExchange(connection, true);
    EXPECT_EQ(outcome.result, c.expected) << c.name;
    EXPECT_EQ(outcome.statusCode, kUntouchedStatus) << c.name;
  }
}

// Sending and receiving together may take kExchangeLimitMs; a peer that keeps
// the exchange going byte by byte past that is dropped. Each one-byte send or
// receive here appears to take a quarter of the limit, so the fifth crosses
// it, while the I/O timeout never runs out.
TEST(TransactTest, ExchangeOutlastingItsLimitIsDropped) {
  const uint32_t step = kExchangeLimitMs / 4;
  {
    ScriptedCollector collector;
    ASSERT_TRUE(collector.listening());
    FakeEnv env;
    env.tickCount = FakeEnv::kStartTick;
    env.sendLimit = 1;
    env.sendAdvanceMs = step;
    CHttpConnection connection(&env);
    connection.Configure(kLoopback, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
    EXPECT_EQ(RunExchange(connection, true).result, 11);
    EXPECT_EQ(env.sends(), 5);
  }
  {
    ScriptedCollector collector;
    ASSERT_TRUE(collector.listening());
    collector.Enqueue(CollectorAction::Trickle(
        "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", 10));
    FakeEnv env;
    env.tickCount = FakeEnv::kStartTick;
    env.receiveLimit = 1;
    env.receiveAdvanceMs = step;
    CHttpConnection connection(&env);
    connection.Configure(kLoopback, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
    const ExchangeOutcome outcome = RunExchange(connection, true);
    EXPECT_EQ(outcome.result, 13);
    EXPECT_EQ(outcome.statusCode, kUntouchedStatus);
    EXPECT_EQ(env.receives(), 5);
  }
}

}  // namespace
}  // namespace reportsdk
