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

// The request is complete in itself, with a zero Content-Length and no body, and asks for
// keep-alive, so that the same text can be sent again on one connection.
constexpr char kRequest[] =
    "GET /c.gif?act=tls HTTP/1.1\r\nHost: localhost\r\nConnection: Keep-Alive\r\n"
    "Content-Length: 0\r\n\r\n";

// GTEST_SKIP in SetUp keeps the test body from running, so without a configured peer these tests
// report as skipped rather than failed. TlsHandshakeTest inherits this, and a new test that needs
// the peer must use one of the two fixtures.
class TlsChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::TlsPeerConfigured()) GTEST_SKIP() << "no TLS peer configured";
  }
};

// One peer behaviour and the outcome it must give. The mode selects the peer's script, and the
// pins are passed to TestTlsOptions, where an empty list means no pinning. The failure must be
// kNone exactly when the state is kDone.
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
  // The mode is set before the driver is built, since the driver has already tried to connect by
  // the time its constructor returns.
  test_support::SetTlsPeerMode(c.mode);
  ChannelDriver driver(TestTlsOptions(c.pins), test_support::TlsPeerPort());
  ASSERT_TRUE(driver.connected());
  EXPECT_EQ(driver.Handshake(), c.state);
  EXPECT_EQ(driver.channel().Failure(), c.failure);
  // The branch follows the expected state, not the one reached, so a handshake that ends wrongly
  // also shows up in the checks below.
  if (c.state == HandshakeState::kDone) {
    std::string response;
    ASSERT_TRUE(driver.Exchange(kRequest, &response));
    // The status line's first 15 characters are compared. A shorter response compares unequal
    // instead of throwing, so it fails with its text printed.
    EXPECT_EQ(response.compare(0, 15, "HTTP/1.1 200 OK"), 0) << response;
  } else {
    // A failed channel takes no more bytes and sends no data.
    EXPECT_FALSE(driver.channel().Feed("x", 1));
    EXPECT_FALSE(driver.channel().Encrypt("GET / HTTP/1.1\r\n\r\n"));
  }
}

// Pins are alternatives, and one match is enough: the mode "pinned" fails as untrusted with no
// pins, and passes with "pinned" alone or with "ca" beside it. A matching pin lets a self-signed
// certificate through but excuses neither expiry nor a wrong name. In the other direction, a chain
// that passes without pins is still refused when the configured pin is not in it.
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
    // Chains whose every link looks plausible: the chain's own status
    // decides, with pins too.
    {"EndEntityAsCa", "ee_as_ca", {}, HandshakeState::kFailed, TlsFailure::kUntrusted},
    {"EndEntityAsCaPinned", "ee_as_ca", {"ca"}, HandshakeState::kFailed, TlsFailure::kUntrusted},
    {"NameConstraintViolated", "name_constrained", {}, HandshakeState::kFailed,
     TlsFailure::kUntrusted},
    {"NameConstraintViolatedPinned", "name_constrained", {"ca"}, HandshakeState::kFailed,
     TlsFailure::kUntrusted},
    {"PinnedCertificateAppendedUnlinked", "appended_pinned", {"pinned"}, HandshakeState::kFailed,
     TlsFailure::kPinMismatch},
    {"IssuerForgedByAnotherKey", "forged_issuer", {}, HandshakeState::kFailed,
     TlsFailure::kUntrusted},
    {"IssuerForgedByAnotherKeyPinned", "forged_issuer", {"ca"}, HandshakeState::kFailed,
     TlsFailure::kUntrusted},
    // Names come from the subject alternative names alone.
    {"NameOnlyInTheCn", "cn_only", {}, HandshakeState::kFailed, TlsFailure::kNameMismatch},
    {"NameInTheCnButNotTheSan", "cn_beside_san", {}, HandshakeState::kFailed,
     TlsFailure::kNameMismatch},
    // Only forward-secret suites.
    {"Tls12", "tls12", {}, HandshakeState::kDone, TlsFailure::kNone},
    {"OnlyAes128Sha", "aes128_sha", {}, HandshakeState::kFailed, TlsFailure::kHandshake},
};

// The case name ends the test's full name, as in Peers/TlsHandshakeTest.EndsAsExpected/TrustedCa.
// GoogleTest needs these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Peers, TlsHandshakeTest, ::testing::ValuesIn(kHandshakeCases),
                         [](const ::testing::TestParamInfo<HandshakeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(TlsChannelTest, TheNameCheckedIsTheConfiguredOneWhateverTheAddress) {
  test_support::SetTlsPeerMode("trusted");
  // Only the configured name differs from the TrustedCa case, which succeeds against the same
  // mode, so the refusal can come from nothing but the name.
  ChannelDriver driver(TestTlsOptions({}, "wrong-name.invalid"), test_support::TlsPeerPort());
  ASSERT_TRUE(driver.connected());
  EXPECT_EQ(driver.Handshake(), HandshakeState::kFailed);
  EXPECT_EQ(driver.channel().Failure(), TlsFailure::kNameMismatch);
}

// A leaf that names the pinned certificate as its issuer, signed by another
// key, with the pinned certificate sent behind it. Schannel's chain engine
// links the two by name and finds the signature wrong (untrusted); OpenSSL
// takes no certificate without keyCertSign for an issuer, so that its chain
// holds the leaf alone, which carries no pinned key. Refused either way.
TEST_F(TlsChannelTest, ALeafForgedUnderThePinnedCertificateIsRefused) {
  test_support::SetTlsPeerMode("forged_pinned_issuer");
  ChannelDriver driver(TestTlsOptions({"pinned"}), test_support::TlsPeerPort());
  ASSERT_TRUE(driver.connected());
  EXPECT_EQ(driver.Handshake(), HandshakeState::kFailed);
  EXPECT_TRUE(driver.channel().Failure() == TlsFailure::kUntrusted ||
              driver.channel().Failure() == TlsFailure::kPinMismatch);
}

// A collector given by its address matches an IP subject alternative name
// only: neither a DNS name nor the CN.
TEST_F(TlsChannelTest, AnAddressMatchesOnlyAnIpSubjectAlternativeName) {
  // All three modes are checked against the same configured address. The expected state is derived
  // from the failure: kNone means kDone, anything else kFailed. The last row uses the certificate
  // that passes in the TrustedCa case under the default name.
  const struct {
    const char* mode;
    TlsFailure failure;
  } cases[] = {
      {"ip_address", TlsFailure::kNone},
      {"ip_cn_only", TlsFailure::kNameMismatch},
      {"trusted", TlsFailure::kNameMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    test_support::SetTlsPeerMode(c.mode);
    ChannelDriver driver(TestTlsOptions({}, "127.0.0.1"), test_support::TlsPeerPort());
    // An ASSERT leaves the whole test, so a failed connection here also skips the modes after it.
    ASSERT_TRUE(driver.connected());
    EXPECT_EQ(driver.Handshake(),
              c.failure == TlsFailure::kNone ? HandshakeState::kDone : HandshakeState::kFailed);
    EXPECT_EQ(driver.channel().Failure(), c.failure);
  }
}

TEST_F(TlsChannelTest, CarriesSeveralRequestsOnOneConnection) {
  test_support::SetTlsPeerMode("trusted");
  // The peer's log may already hold requests from earlier tests, so the new ones are found by
  // offset: with 7 logged before, they are entries 7, 8 and 9.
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
  // This has to be an ASSERT, because the loop below indexes up to before + 2.
  ASSERT_EQ(requests.size(), before + 3);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[before + i].connection, requests[before].connection);
    // The number counts requests within a connection from 1, so the three must read 1, 2 and 3. A
    // reconnect in between would break this and the connection check above.
    EXPECT_EQ(requests[before + i].number, static_cast<int>(i + 1));
    EXPECT_EQ(requests[before + i].uri, "/c.gif?act=tls");
  }
  // Once the three responses are read nothing may be left over, neither stray bytes nor a close.
  EXPECT_FALSE(driver.channel().HasUnreadInput());
}

TEST_F(TlsChannelTest, ACloseNotifyClosesTheChannelAndCountsAsUnreadInput) {
  test_support::SetTlsPeerMode("close_notify");
  ChannelDriver driver(TestTlsOptions({}), test_support::TlsPeerPort());
  ASSERT_TRUE(driver.connected());
  ASSERT_EQ(driver.Handshake(), HandshakeState::kDone);
  std::string response;
  ASSERT_TRUE(driver.Exchange(kRequest, &response));
  // The response still promises keep-alive, so only the close that follows tells the client that
  // the connection is over.
  EXPECT_NE(response.find("Connection: keep-alive"), std::string::npos) << response;
  std::string more;
  tls::ReadState state = tls::ReadState::kOk;
  // The close may arrive later than the response, so kWaitMs is split into 20 short reads and the
  // loop stops at the first state other than kOk. If no close comes, state is still kOk and the
  // check below fails.
  for (int i = 0; i < 20 && state == tls::ReadState::kOk; ++i) {
    state = driver.ReadFor(ChannelDriver::kWaitMs / 20, &more);
  }
  EXPECT_EQ(state, tls::ReadState::kClosed);
  EXPECT_TRUE(more.empty());
  // No application data came, yet the channel must report unread input, so an empty read alone
  // does not show that the connection is still usable.
  EXPECT_TRUE(driver.channel().HasUnreadInput());
}

}  // namespace
}  // namespace reportsdk
