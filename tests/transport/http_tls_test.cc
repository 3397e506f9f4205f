// Exchanges over TLS: the handshake's outcomes as result codes, keep-alive
// reuse, stale kept connections, and the bounds a peer cannot push past.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/raw_thread.h"
#include "support/scripted_collector.h"
#include "support/test_time.h"
#include "support/tls_test_peer.h"
#include "threading/quit_deadline.h"
#include "tls/tls_channel.h"
#include "transport/http_exchange.h"
#include "transport/transport_test_helpers.h"

namespace reportsdk {
namespace {

using test_support::CollectorAction;
using test_support::ExchangeOutcome;
using test_support::kIoTimeoutMs;
using test_support::kKeepAliveTimeoutMs;
using test_support::kLoopback;
using test_support::kUntouchedKeepAlive;
using test_support::kUntouchedStatus;
using test_support::RunExchange;
using test_support::ScriptedCollector;
using test_support::TestTlsOptions;

// A connection to the TLS peer's address, not its name: the name that TLS
// checks comes from the options alone.
void ConfigureForPeer(CHttpConnection& connection, const std::vector<std::string>& pins = {}) {
  connection.Configure(kLoopback, test_support::TlsPeerPort(), kIoTimeoutMs, kKeepAliveTimeoutMs);
  connection.UseTls(tls::NewTlsConnector(TestTlsOptions(pins)));
}

class HttpTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::TlsPeerConfigured()) GTEST_SKIP() << "no TLS peer configured";
    before_ = test_support::TlsPeerRequests().size();
  }

  std::vector<test_support::PeerRequest> NewRequests() const {
    return test_support::TlsPeerRequestsSince(before_);
  }

  size_t before_ = 0;
};

struct PeerCase {
  const char* name;
  const char* mode;
  std::vector<std::string> pins;
  int expected;
};

class HttpTlsPeerTest : public HttpTlsTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(HttpTlsPeerTest, GivesTheExpectedResult) {
  const PeerCase& c = GetParam();
  test_support::SetTlsPeerMode(c.mode);
  CHttpConnection connection;
  ConfigureForPeer(connection, c.pins);
  const ExchangeOutcome outcome = RunExchange(connection, true);
  connection.Close();
  EXPECT_EQ(outcome.result, c.expected);
  if (c.expected == 0) {
    EXPECT_EQ(outcome.statusCode, 200u);
    EXPECT_TRUE(outcome.serverKeepAlive);
    const std::vector<test_support::PeerRequest> requests = NewRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].uri, "/c.gif?x=1");
  } else {
    EXPECT_EQ(outcome.statusCode, kUntouchedStatus);
    EXPECT_EQ(outcome.serverKeepAlive, kUntouchedKeepAlive);
    // A refused peer never sees the request.
    EXPECT_TRUE(NewRequests().empty());
  }
}

const PeerCase kPeerCases[] = {
    {"Trusted", "trusted", {}, 0},
    {"Pinned", "pinned", {"pinned"}, 0},
    {"WrongName", "wrong_name", {}, 19},
    {"Expired", "expired", {}, 18},
    {"NotYetValid", "not_yet_valid", {}, 18},
    {"UnknownCa", "untrusted", {}, 18},
    {"SelfSignedUnpinned", "pinned", {}, 18},
    {"PinMismatch", "trusted", {"pinned"}, 20},
    {"OnlyTls10", "tls10", {}, 17},
    {"PlainHttpOnTheTlsPort", "plain", {}, 17},
    {"EndlessHandshake", "endless", {}, 17},
    {"HandshakeStalls", "stall", {}, 13},
    {"EndEntityAsCa", "ee_as_ca", {}, 18},
    {"NameConstraintViolated", "name_constrained", {"ca"}, 18},
    {"PinnedCertificateAppendedUnlinked", "appended_pinned", {"pinned"}, 20},
    {"IssuerForgedByAnotherKey", "forged_issuer", {}, 18},
    {"NameOnlyInTheCn", "cn_only", {}, 19},
    {"OnlyAes128Sha", "aes128_sha", {}, 17},
};

INSTANTIATE_TEST_SUITE_P(Peers, HttpTlsPeerTest, ::testing::ValuesIn(kPeerCases),
                         [](const ::testing::TestParamInfo<PeerCase>& info) {
                           return std::string(info.param.name);
                         });

// One byte every 100 ms keeps every wait short of the I/O timeout; the
// exchange's limit ends it.
TEST_F(HttpTlsTest, TrickledHandshakeEndsAtTheExchangeLimit) {
  test_support::SetTlsPeerMode("trickle");
  CHttpConnection connection;
  ConfigureForPeer(connection);
  const uint32_t start = platform::Env::Default()->TickCount();
  EXPECT_EQ(RunExchange(connection, true).result, 13);
  const uint32_t elapsed = platform::Env::Default()->TickCount() - start;
  EXPECT_GE(elapsed, kExchangeLimitMs);
  EXPECT_LT(elapsed, kExchangeLimitMs + testing::ScaledMs(5 * kIoTimeoutMs));
}

// A quit ends a handshake under way as it ends every other wait: within a
// wait's slice when the peer is silent, after the next byte when it trickles.
TEST_F(HttpTlsTest, TheQuitDeadlineEndsAHandshakeUnderWay) {
  for (const char* mode : {"stall", "trickle"}) {
    SCOPED_TRACE(mode);
    test_support::SetTlsPeerMode(mode);
    CQuitDeadline deadline;
    CHttpConnection connection(platform::Env::Default(), &deadline);
    ConfigureForPeer(connection);
    const uint32_t start = platform::Env::Default()->TickCount();
    deadline.Arm(start, 300);
    EXPECT_EQ(RunExchange(connection, true).result, 16);
    EXPECT_LT(platform::Env::Default()->TickCount() - start, testing::ScaledMs(3 * kIoTimeoutMs));
  }
}

TEST_F(HttpTlsTest, KeepAliveReportsShareOneTlsConnection) {
  test_support::SetTlsPeerMode("trusted");
  CHttpConnection connection;
  ConfigureForPeer(connection);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RunExchange(connection, true).result, 0);
  // Without keep-alive every exchange has a connection and a handshake of its own.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(RunExchange(connection, false).result, 0);
  connection.Close();
  const std::vector<test_support::PeerRequest> requests = NewRequests();
  ASSERT_EQ(requests.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].connection, requests[0].connection);
    EXPECT_EQ(requests[i].number, i + 1);
  }
  EXPECT_NE(requests[3].connection, requests[0].connection);
  EXPECT_NE(requests[4].connection, requests[3].connection);
  EXPECT_EQ(requests[4].number, 1);
}

// The peer answers keep-alive and sends a close_notify in the same write: the
// channel has read it by the time the response is complete, so the socket
// looks idle and clean, and only the channel knows it is over.
TEST_F(HttpTlsTest, AKeptConnectionThatSentCloseNotifyIsReplaced) {
  test_support::SetTlsPeerMode("close_notify");
  CHttpConnection connection;
  ConfigureForPeer(connection);
  const ExchangeOutcome first = RunExchange(connection, true);
  EXPECT_EQ(first.result, 0);
  EXPECT_TRUE(first.serverKeepAlive);
  EXPECT_EQ(RunExchange(connection, true).result, 0);
  connection.Close();
  const std::vector<test_support::PeerRequest> requests = NewRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].connection, requests[0].connection);
}

// A channel that takes every byte and never finishes its handshake: only the
// transport's own bound can end it.
class BottomlessChannel : public tls::CTlsChannel {
 public:
  explicit BottomlessChannel(size_t* fed) : fed_(fed) {}
  bool Feed(const char*, size_t length) override {
    *fed_ += length;
    return true;
  }
  tls::HandshakeState Handshake() override { return tls::HandshakeState::kNeedInput; }
  tls::TlsFailure Failure() const override { return tls::TlsFailure::kNone; }
  bool Encrypt(const std::string&) override { return false; }
  tls::ReadState Decrypt(std::string*) override { return tls::ReadState::kFailed; }
  bool HasUnreadInput() const override { return false; }
  // A first flight the scripted collector reads as a request.
  std::string TakeOutput() override {
    std::string output;
    output.swap(hello_);
    return output;
  }

 private:
  size_t* fed_;
  std::string hello_ = "HELLO / HTTP/1.1\r\n\r\n";
};

class FakeConnector : public tls::CTlsConnector {
 public:
  FakeConnector(size_t* fed, int* failuresLeft) : fed_(fed), failuresLeft_(failuresLeft) {}
  std::unique_ptr<tls::CTlsChannel> NewChannel() override {
    if (*failuresLeft_ > 0) {
      --*failuresLeft_;
      return nullptr;
    }
    return std::make_unique<BottomlessChannel>(fed_);
  }

 private:
  size_t* fed_;
  int* failuresLeft_;
};

TEST(HttpTlsBoundsTest, AnEndlessHandshakeStopsAtItsByteLimit) {
  ScriptedCollector collector;
  ASSERT_TRUE(collector.listening());
  collector.Enqueue(CollectorAction::Raw(std::string(4 * kMaxHandshakeBytes, '\x16')));
  size_t fed = 0;
  int failuresLeft = 0;
  CHttpConnection connection;
  connection.Configure(kLoopback, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
  connection.UseTls(std::make_unique<FakeConnector>(&fed, &failuresLeft));
  const ExchangeOutcome outcome = RunExchange(connection, true);
  EXPECT_EQ(outcome.result, 17);
  EXPECT_LE(fed, kMaxHandshakeBytes);
  EXPECT_GT(fed, kMaxHandshakeBytes - CHttpConnection::kReceiveBufferSize);
}

TEST(HttpTlsBoundsTest, AChannelThatCannotStartFailsTheAttemptAndIsTriedAgain) {
  ScriptedCollector collector;
  ASSERT_TRUE(collector.listening());
  collector.SetDefaultAction(CollectorAction::Silence(0));
  size_t fed = 0;
  int failuresLeft = 1;
  CHttpConnection connection;
  connection.Configure(kLoopback, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
  connection.UseTls(std::make_unique<FakeConnector>(&fed, &failuresLeft));
  EXPECT_EQ(RunExchange(connection, true).result, 17);
  // The next attempt gets its channel; the collector closes without an answer.
  EXPECT_EQ(RunExchange(connection, true).result, 12);
  EXPECT_EQ(failuresLeft, 0);
  // Never plain HTTP instead: the collector saw only the channel's bytes.
  ASSERT_TRUE(collector.WaitForRequests(1));
  for (const auto& request : collector.Requests()) EXPECT_EQ(request.text.rfind("HELLO ", 0), 0u);
}

}  // namespace
}  // namespace reportsdk
