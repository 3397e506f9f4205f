// Each backend against the scripted TLS peer: what it accepts, what it
// refuses and why, and records both ways over an accepted connection.

#include "tls/tls_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel_driver.h"
#include "support/tls_test_peer.h"

namespace reportsdk {
namespace {

using test_support::ChannelDriver;
using test_support::TestTlsOptions;
using tls::HandshakeState;
using tls::TlsFailure;

constexpr char kRequest[] =
    "GET /c.gif?act=tls HTTP/1.1\r\nHost: localhost\r\nConnection: Keep-Alive\r\n"
    "Content-Length: 0\r\n\r\n";

class TlsChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::TlsPeerConfigured()) GTEST_SKIP() << "no TLS peer configured";
  }
};

struct HandshakeCase {
  const char* name;
  const char* mode;
  std::vector<std::string> pins;
  HandshakeState state;
  TlsFailure failure;
};

class TlsHandshakeTest : public TlsChannelTest,
                         public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(TlsHandshakeTest, EndsAsExpected) {
  const HandshakeCase& c = GetParam();
  test_support::SetTlsPeerMode(c.mode);
  ChannelDriver driver(TestTlsOptions(c.pins), test_support::TlsPeerPort());
  ASSERT_TRUE(driver.connected());
  EXPECT_EQ(driver.Handshake(), c.state);
  EXPECT_EQ(driver.channel().Failure(), c.failure);
  if (c.state == HandshakeState::kDone) {
    std::string response;
    ASSERT_TRUE(driver.Exchange(kRequest, &response));
    EXPECT_EQ(response.compare(0, 15, "HTTP/1.1 200 OK"), 0) << response;
  } else {
    // A failed channel takes no more bytes and sends no data.
    EXPECT_FALSE(driver.channel().Feed("x", 1));
    EXPECT_FALSE(driver.channel().Encrypt("GET / HTTP/1.1\r\n\r\n"));
  }
}

const HandshakeCase kHandshakeCases[] = {
    {"TrustedCa", "trusted", {}, HandshakeState::kDone, TlsFailure::kNone},
    {"TrustedCaPinned", "trusted", {"ca"}, HandshakeState::kDone, TlsFailure::kNone},
    {"SelfSignedPinned", "pinned", {"pinned"}, HandshakeState::kDone, TlsFailure::kNone},
    {"OwnCaPinnedAndSent", "untrusted", {"other_ca"}, HandshakeState::kDone, TlsFailure::kNone},
    {"OneOfSeveralPins", "pinned", {"ca", "pinned"}, HandshakeState::kDone, TlsFailure::kNone},
    {"SelfSignedUnpinned", "pinned", {}, HandshakeState::kFailed, TlsFailure::kUntrusted},
    {"UnknownCa", "untrusted", {}, HandshakeState::kFailed, TlsFailure::kUntrusted},
    {"Expired", "expired", {}, HandshakeState::kFailed, TlsFailure::kUntrusted},
    {"NotYetValid", "not_yet_valid", {}, HandshakeState::kFailed, TlsFailure::kUntrusted},
    {"WrongName", "wrong_name", {}, HandshakeState::kFailed, TlsFailure::kNameMismatch},
    {"PinMismatch", "trusted", {"pinned"}, HandshakeState::kFailed, TlsFailure::kPinMismatch},
    {"PinnedButExpired", "pinned_expired", {"pinned"}, HandshakeState::kFailed,
     TlsFailure::kUntrusted},
    {"PinnedButWrongName", "pinned_wrong_name", {"pinned"}, HandshakeState::kFailed,
     TlsFailure::kNameMismatch},
    {"OnlyTls10", "tls10", {}, HandshakeState::kFailed, TlsFailure::kHandshake},
    {"PlainHttp", "plain", {}, HandshakeState::kFailed, TlsFailure::kHandshake},
};

INSTANTIATE_TEST_SUITE_P(Peers, TlsHandshakeTest, ::testing::ValuesIn(kHandshakeCases),
                         [](const ::testing::TestParamInfo<HandshakeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(TlsChannelTest, TheNameCheckedIsTheConfiguredOneWhateverTheAddress) {
  test_support::SetTlsPeerMode("trusted");
  ChannelDriver driver(TestTlsOptions({}, "wrong-name.invalid"), test_support::TlsPeerPort());
  ASSERT_TRUE(driver.connected());
  EXPECT_EQ(driver.Handshake(), HandshakeState::kFailed);
  EXPECT_EQ(driver.channel().Failure(), TlsFailure::kNameMismatch);
}

TEST_F(TlsChannelTest, CarriesSeveralRequestsOnOneConnection) {
  test_support::SetTlsPeerMode("trusted");
  const size_t before = test_support::TlsPeerRequests().size();
  ChannelDriver driver(TestTlsOptions({}), test_support::TlsPeerPort());
  ASSERT_TRUE(driver.connected());
  ASSERT_EQ(driver.Handshake(), HandshakeState::kDone);
  for (int i = 0; i < 3; ++i) {
    std::string response;
    ASSERT_TRUE(driver.Exchange(kRequest, &response));
    EXPECT_NE(response.find("Connection: keep-alive"), std::string::npos) << response;
  }
  const std::vector<test_support::PeerRequest> requests = test_support::TlsPeerRequests();
  ASSERT_EQ(requests.size(), before + 3);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[before + i].connection, requests[before].connection);
    EXPECT_EQ(requests[before + i].number, static_cast<int>(i + 1));
    EXPECT_EQ(requests[before + i].uri, "/c.gif?act=tls");
  }
  EXPECT_FALSE(driver.channel().HasUnreadInput());
}

TEST_F(TlsChannelTest, ACloseNotifyClosesTheChannelAndCountsAsUnreadInput) {
  test_support::SetTlsPeerMode("close_notify");
  ChannelDriver driver(TestTlsOptions({}), test_support::TlsPeerPort());
  ASSERT_TRUE(driver.connected());
  ASSERT_EQ(driver.Handshake(), HandshakeState::kDone);
  std::string response;
  ASSERT_TRUE(driver.Exchange(kRequest, &response));
  EXPECT_NE(response.find("Connection: keep-alive"), std::string::npos) << response;
  std::string more;
  tls::ReadState state = tls::ReadState::kOk;
  for (int i = 0; i < 20 && state == tls::ReadState::kOk; ++i) {
    state = driver.ReadFor(ChannelDriver::kWaitMs / 20, &more);
  }
  EXPECT_EQ(state, tls::ReadState::kClosed);
  EXPECT_TRUE(more.empty());
  EXPECT_TRUE(driver.channel().HasUnreadInput());
}

}  // namespace
}  // namespace reportsdk
