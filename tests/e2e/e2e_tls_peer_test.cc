// The library over TLS as a host uses it, against the scripted TLS peer on
// the collector's port of 127.0.0.1 and of the seven fallback addresses: what
// TLS refuses fails every attempt with its own code, also on the fallback
// addresses, where the certificate must still name the collector host; the
// report goes on through its attempts and rounds and is counted to the end.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "sdk_library.h"
#include "support/tls_test_peer.h"

namespace reportsdk {
namespace e2e {
namespace {

class TlsPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::TlsPeerConfigured()) GTEST_SKIP() << "no TLS peer configured";
    RemoveLogs();
    RemoveSpoolFiles();
    requestsBefore_ = test_support::TlsPeerRequests().size();
  }

  void Load(const char* variable) {
    std::string error;
    ASSERT_TRUE(sdk_.Load(EnvironmentValue(variable), &error)) << error;
  }

  bool Send(const std::string& act) {
    const std::string data = "n=1";
    return sdk_.Report(act.c_str(), data.data(), static_cast<uint32_t>(data.size()), true);
  }

  std::vector<test_support::PeerRequest> NewRequests() const {
    return test_support::TlsPeerRequestsSince(requestsBefore_);
  }

  // The error-log line of a failed attempt: code, round, host and attempt.
  static std::string AttemptPattern(int code, int round, const std::string& host, int attempt,
                                    const std::string& act) {
    return "http:" + std::to_string(code) + "\t0\t\\[GET\\]\\[" + std::to_string(round) + "\\]" +
           host + ":" + std::to_string(test_support::TlsPeerPort()) + "/c\\.gif\\?act=" + act +
           "&smkdata=0&EC=" + std::to_string(attempt) +
           "&enc=custom&guid=[-0-9a-f]{36}&sdkver=1\\.0\\.6";
  }

  size_t requestsBefore_ = 0;
  reportsdk_tools::SdkLibrary sdk_;
};

struct RefusalCase {
  const char* name;
  const char* mode;
  const char* library;  // the environment variable naming it
  int code;
};

class TlsRefusalTest : public TlsPeerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TlsRefusalTest, EveryAttemptOfEveryRoundIsRefusedAndCounted) {
  const RefusalCase& c = GetParam();
  test_support::SetTlsPeerMode(c.mode);
  Load(c.library);
  ASSERT_TRUE(sdk_.StartReportSDK("app", "1.0", "tls"));
  ASSERT_TRUE(Send("refused"));
  ASSERT_TRUE(WaitFor([] { return ErrorMessages().size() >= 20; }, 60000));
  ASSERT_TRUE(sdk_.QuitReportSDK());

  const std::vector<std::string> errors = ErrorMessages();
  ASSERT_EQ(errors.size(), 20u);
  for (size_t i = 0; i < errors.size(); ++i) {
    const int round = static_cast<int>(i / 4) + 1;
    const int attempt = static_cast<int>(i % 4) + 1;
    const std::string host = attempt <= 2 ? "localhost" : "127\\.0\\.0\\.[2-8]";
    EXPECT_TRUE(std::regex_match(
        errors[i], std::regex(AttemptPattern(c.code, round, host, attempt, "refused"))))
        << errors[i];
  }
  EXPECT_EQ(SummaryLines().back(),
            "afterQuit\tduration:N\tfirstreport:1\tresumereport:4\tfailreport:5\tfirstconnect:1\t"
            "resumeconnect:19\tfailconnect:20\tnormallost:1");
  // No request ever went out, in clear text or otherwise.
  EXPECT_TRUE(NewRequests().empty());
}

const RefusalCase kRefusalCases[] = {
    {"WrongName", "wrong_name", "REPORTSDK_E2E_LIBRARY", 19},
    {"Expired", "expired", "REPORTSDK_E2E_LIBRARY", 18},
    {"NotYetValid", "not_yet_valid", "REPORTSDK_E2E_LIBRARY", 18},
    {"UnknownCa", "untrusted", "REPORTSDK_E2E_LIBRARY", 18},
    {"PinMismatch", "trusted", "REPORTSDK_E2E_PINNED_LIBRARY", 20},
    {"OnlyTls10", "tls10", "REPORTSDK_E2E_LIBRARY", 17},
    {"PlainHttpOnTheTlsPort", "plain", "REPORTSDK_E2E_LIBRARY", 17},
    {"EndlessHandshake", "endless", "REPORTSDK_E2E_LIBRARY", 17},
    {"EndEntityAsCa", "ee_as_ca", "REPORTSDK_E2E_LIBRARY", 18},
    {"EndEntityAsCaPinned", "ee_as_ca", "REPORTSDK_E2E_CA_PINNED_LIBRARY", 18},
    {"NameConstraintViolated", "name_constrained", "REPORTSDK_E2E_LIBRARY", 18},
    {"NameConstraintViolatedPinned", "name_constrained", "REPORTSDK_E2E_CA_PINNED_LIBRARY", 18},
    {"PinnedCertificateAppendedUnlinked", "appended_pinned", "REPORTSDK_E2E_PINNED_LIBRARY", 20},
    {"IssuerForgedByAnotherKey", "forged_issuer", "REPORTSDK_E2E_LIBRARY", 18},
    {"IssuerForgedByAnotherKeyPinned", "forged_issuer", "REPORTSDK_E2E_CA_PINNED_LIBRARY", 18},
    {"NameOnlyInTheCn", "cn_only", "REPORTSDK_E2E_LIBRARY", 19},
    {"OnlyAes128Sha", "aes128_sha", "REPORTSDK_E2E_LIBRARY", 17},
};

INSTANTIATE_TEST_SUITE_P(Peer, TlsRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

struct SlowCase {
  const char* name;
  const char* mode;
};

class TlsSlowHandshakeTest : public TlsPeerTest, public ::testing::WithParamInterface<SlowCase> {};

// A handshake that stalls (no byte within the I/O timeout) or trickles (a
// byte every 100 ms until the exchange's ten seconds are over) costs its
// attempt the receive timeout, 13; the peer turns good meanwhile and the
// second attempt delivers the report.
TEST_P(TlsSlowHandshakeTest, CostsOneAttemptAndTheNextDelivers) {
  const SlowCase& c = GetParam();
  test_support::SetTlsPeerMode(c.mode);
  const size_t connections = test_support::TlsPeerConnections();
  Load("REPORTSDK_E2E_LIBRARY");
  ASSERT_TRUE(sdk_.StartReportSDK("app", "1.0", "tls"));
  ASSERT_TRUE(Send("slow"));
  ASSERT_TRUE(WaitFor([&] { return test_support::TlsPeerConnections() > connections; }));
  test_support::SetTlsPeerMode("trusted");
  ASSERT_TRUE(WaitFor([&] { return !NewRequests().empty(); }, 30000));
  ASSERT_TRUE(sdk_.QuitReportSDK());

  const std::vector<std::string> errors = ErrorMessages();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(std::regex_match(errors[0], std::regex(AttemptPattern(13, 1, "localhost", 1, "slow"))))
      << errors[0];
  const std::vector<test_support::PeerRequest> requests = NewRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(ParseUri(requests[0].uri).Get("EC"), "2");
  EXPECT_EQ(SummaryLines().back(),
            "afterQuit\tduration:N\tfirstreport:1\tsucceedreport:1\tfirstconnect:1\t"
            "resumeconnect:1\tsucceedconnect:1\tfailconnect:1");
}

const SlowCase kSlowCases[] = {
    {"Stalled", "stall"},
    {"Trickled", "trickle"},
};

INSTANTIATE_TEST_SUITE_P(Peer, TlsSlowHandshakeTest, ::testing::ValuesIn(kSlowCases),
                         [](const ::testing::TestParamInfo<SlowCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
}  // namespace reportsdk
