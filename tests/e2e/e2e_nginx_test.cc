// The library as a host uses it, against nginx on loopback as the collector.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "api/spool_location.h"
#include "build_settings.h"
#include "e2e_support.h"
#include "platform/env.h"
#include "sdk_library.h"
#include "tls/hmac_sha256.h"
#include "support/report_key.h"
#include "support/summary_line.h"

namespace reportsdk {
namespace e2e {
namespace {

struct LoggedRequest {
  std::string connection;
  std::string number;  // the request's place on its connection, from 1
  std::string uri;
};

class NginxCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string library = EnvironmentValue("REPORTSDK_E2E_LIBRARY");
    accessLog_ = EnvironmentValue("REPORTSDK_E2E_COLLECTOR") + "/access.log";
    ASSERT_FALSE(library.empty()) << "REPORTSDK_E2E_LIBRARY is not set";
    RemoveLogs();
    RemoveSpoolFiles();
    firstLine_ = AccessLog().size();
    std::string error;
    ASSERT_TRUE(sdk_.Load(library, &error)) << error;
  }

  // The requests nginx logged since this test began.
  std::vector<LoggedRequest> AccessLog() const {
    std::vector<std::string> lines;
    ReadLines(accessLog_, &lines);
    // nginx ends its lines with LF alone: split again.
    std::vector<LoggedRequest> requests;
    for (const std::string& block : lines) {
      size_t start = 0;
      while (start < block.size()) {
        const size_t end = block.find('\n', start);
        // A line without its LF is still being written: it counts once whole.
        if (end == std::string::npos) break;
        const std::string line = block.substr(start, end - start);
        const size_t tab1 = line.find('\t');
        const size_t tab2 = line.find('\t', tab1 + 1);
        if (tab1 != std::string::npos && tab2 != std::string::npos) {
          requests.push_back({line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1),
                              line.substr(tab2 + 1)});
        }
        start = end + 1;
      }
    }
    return requests;
  }

  std::vector<LoggedRequest> NewRequests(size_t count) const {
    std::vector<LoggedRequest> requests;
    WaitFor([&] {
      requests = AccessLog();
      return requests.size() >= firstLine_ + count;
    });
    return std::vector<LoggedRequest>(requests.begin() + std::min(firstLine_, requests.size()),
                                      requests.end());
  }

  bool Send(const std::string& act, const std::string& data, bool keepAlive) {
    return sdk_.Report(act.c_str(), data.data(), static_cast<uint32_t>(data.size()), keepAlive);
  }

  reportsdk_tools::SdkLibrary sdk_;
  std::string accessLog_;
  size_t firstLine_ = 0;
};

// Checks one request-URI byte for byte against what the library must send
// for (act, data) started with the given strings, and that its key checks
// out. Returns the session id it carried.
std::string ExpectReportUri(const std::string& uri, const std::string& act,
                            const std::string& data, const std::string& startStrings,
                            bool withUid = true) {
  const ParsedUri parsed = ParseUri(uri);
  const std::string guid = parsed.Get("guid");
  const std::string time = parsed.Get("time");
  const std::string seid = parsed.Get("seid");
  const std::string mcode = parsed.Get("mcode");
  EXPECT_TRUE(IsGuidText(guid)) << uri;
  EXPECT_TRUE(IsGuidText(seid)) << uri;
  EXPECT_TRUE(std::regex_match(time, std::regex("[0-9]{10}"))) << uri;
  EXPECT_EQ(parsed.Get("key"), testing::ReportKey(act, time)) << uri;

  std::string expected = "/c.gif?act=" + act + "&smkdata=0&EC=1&enc=custom&guid=" + guid +
                         "&sdkver=1.0.6&key=" + parsed.Get("key") + "&time=" + time +
                         (withUid ? "&uid=0" : "") + "&seid=" + seid + startStrings;
  if (!mcode.empty()) expected += "&mcode=" + mcode;
  expected += "&pcos=" + parsed.Get("pcos") + "&" + data;
  EXPECT_EQ(uri, expected);
  return seid;
}

// The address of the adapter the library is to describe, read here from the
// system's adapter list: the first adapter with an address that is up, else
// the first with an address; at most 8 bytes.
std::string ChosenAdapterAddress() {
  std::vector<platform::AdapterInfo> adapters;
  uint32_t required = 0;
  uint32_t result = platform::Env::Default()->ListAdapters(16384, &adapters, &required);
  if (result == platform::kErrorBufferOverflow) {
    result = platform::Env::Default()->ListAdapters(required, &adapters, &required);
  }
  if (result != platform::kErrorSuccess) return "";
  const platform::AdapterInfo* chosen = nullptr;
  for (const platform::AdapterInfo& adapter : adapters) {
    if (adapter.hardwareAddress.empty()) continue;
    if (chosen == nullptr || (adapter.operStatus == platform::kOperStatusUp &&
                              chosen->operStatus != platform::kOperStatusUp)) {
      chosen = &adapter;
    }
  }
  if (chosen == nullptr) return "";
  const std::vector<uint8_t>& bytes = chosen->hardwareAddress;
  return std::string(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 8));
}

std::string UpperHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// Each device id kind as the collector sees it, from builds that differ in
// that setting only; every other parameter is what the default build sends.
TEST_F(NginxCollectorTest, EachDeviceIdKindSendsItsMcode) {
  const std::string pseudonymousLibrary = EnvironmentValue("REPORTSDK_E2E_PSEUDONYMOUS_LIBRARY");
  const std::string noIdLibrary = EnvironmentValue("REPORTSDK_E2E_NO_DEVICE_ID_LIBRARY");
  if (pseudonymousLibrary.empty() || noIdLibrary.empty()) {
    GTEST_SKIP() << "the device id builds are tested over plain HTTP only";
  }
  const std::string address = ChosenAdapterAddress();
  std::string pseudonym;
  if (!address.empty()) {
    const tls::Sha256Digest digest = tls::HmacSha256(settings::kKeyConstant, address);
    pseudonym = UpperHex(std::string(digest.begin(), digest.begin() + 6));
  }
  struct Build {
    const char* name;
    std::string library;
    std::string mcode;
  };
  const Build builds[] = {
      {"hardware", EnvironmentValue("REPORTSDK_E2E_LIBRARY"), UpperHex(address)},
      {"pseudonymous", pseudonymousLibrary, pseudonym},
      {"none", noIdLibrary, ""},
  };
  size_t arrived = 0;
  for (const Build& build : builds) {
    SCOPED_TRACE(build.name);
    sdk_.Unload();
    std::string error;
    ASSERT_TRUE(sdk_.Load(build.library, &error)) << error;
    ASSERT_TRUE(sdk_.StartReportSDK("app-id", "2.0", "ids"));
    ASSERT_TRUE(Send("identify", "kind=" + std::string(build.name), true));
    const std::vector<LoggedRequest> requests = NewRequests(++arrived);
    ASSERT_TRUE(sdk_.QuitReportSDK());
    ASSERT_EQ(requests.size(), arrived);
    const std::string& uri = requests.back().uri;
    ExpectReportUri(uri, "identify", "kind=" + std::string(build.name),
                    "&appkey=app-id&ver=2.0&from=ids");
    const std::vector<std::string> names = ParseUri(uri).Names();
    const bool hasMcode = std::find(names.begin(), names.end(), "mcode") != names.end();
    EXPECT_EQ(hasMcode, !build.mcode.empty()) << uri;
    EXPECT_EQ(ParseUri(uri).Get("mcode"), build.mcode) << uri;
  }
  if (!address.empty()) {
    EXPECT_NE(pseudonym, UpperHex(address));
  }
}

// The last summary line's counters, by name.
std::map<std::string, size_t> LastSummaryCounters() {
  std::map<std::string, size_t> counters;
  const std::vector<std::string> log = LogTexts(ReportLogPath());
  if (log.empty()) return counters;
  const std::regex field("\t([a-z]+):([0-9]+)");
  for (std::sregex_iterator it(log.back().begin(), log.back().end(), field), end; it != end;
       ++it) {
    counters[(*it)[1].str()] = std::stoul((*it)[2].str());
  }
  return counters;
}

// Withdrawn before a start, nothing is sent, also after the library is
// loaded afresh; given again, reports arrive.
TEST_F(NginxCollectorTest, WithdrawnConsentHoldsAcrossARestartAndGivenAgainReportsArrive) {
  ASSERT_TRUE(sdk_.SetReportConsent(false));
  ASSERT_TRUE(sdk_.StartReportSDK("app-consent", "1.0", "e2e"));
  EXPECT_FALSE(Send("withdrawn", "n=1", true));
  ASSERT_TRUE(sdk_.QuitReportSDK());
  EXPECT_EQ(LastSummaryCounters()["consentlost"], 1u);
  sdk_.Unload();

  std::string error;
  ASSERT_TRUE(sdk_.Load(EnvironmentValue("REPORTSDK_E2E_LIBRARY"), &error)) << error;
  ASSERT_TRUE(sdk_.StartReportSDK("app-consent", "1.0", "e2e"));
  EXPECT_FALSE(Send("withdrawn", "n=2", true));
  ASSERT_TRUE(sdk_.SetReportConsent(true));
  ASSERT_TRUE(Send("given", "n=3", true));
  const std::vector<LoggedRequest> requests = NewRequests(1);
  ASSERT_TRUE(sdk_.QuitReportSDK());
  ASSERT_EQ(requests.size(), 1u);
  ExpectReportUri(requests[0].uri, "given", "n=3", "&appkey=app-consent&ver=1.0&from=e2e");
  const std::map<std::string, size_t> after = LastSummaryCounters();
  EXPECT_EQ(after.at("consentlost"), 1u);
  EXPECT_EQ(after.at("succeedreport"), 1u);
}

// A build that requires consent sends nothing until it is given, and then
// keeps the choice for the next load.
TEST_F(NginxCollectorTest, BuildThatRequiresConsentSendsNothingBeforeIt) {
  const std::string library = EnvironmentValue("REPORTSDK_E2E_CONSENT_REQUIRED_LIBRARY");
  if (library.empty()) GTEST_SKIP() << "the consent-required build is tested over plain HTTP only";
  sdk_.Unload();
  std::string error;
  ASSERT_TRUE(sdk_.Load(library, &error)) << error;
  ASSERT_TRUE(sdk_.StartReportSDK("app-required", "1.0", "e2e"));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Send("early", "n=" + std::to_string(i), true));
  ASSERT_TRUE(sdk_.SetReportConsent(true));
  ASSERT_TRUE(Send("consented", "n=3", true));
  std::vector<LoggedRequest> requests = NewRequests(1);
  ASSERT_TRUE(sdk_.QuitReportSDK());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(ParseUri(requests[0].uri).Get("act"), "consented");
  EXPECT_EQ(LastSummaryCounters().at("consentlost"), 3u);
  sdk_.Unload();

  ASSERT_TRUE(sdk_.Load(library, &error)) << error;
  ASSERT_TRUE(sdk_.StartReportSDK("app-required", "1.0", "e2e"));
  ASSERT_TRUE(Send("kept", "n=4", true));
  requests = NewRequests(2);
  ASSERT_TRUE(sdk_.QuitReportSDK());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(ParseUri(requests[1].uri).Get("act"), "kept");
}

TEST_F(NginxCollectorTest, KeepAliveReportsTravelOnOneConnectionInOrder) {
  ASSERT_TRUE(sdk_.StartReportSDK("app-e2e", "3.1.4", "suite"));
  const std::vector<std::pair<std::string, std::string>> events = {
      {"login", "user=7"}, {"view", "screen=main&ms=12"}, {"click", "&button=save"},
      {"search", "q=a+b"}, {"logout", "uid=9&x=1"}};
  for (const auto& event : events) ASSERT_TRUE(Send(event.first, event.second, true));

  const std::vector<LoggedRequest> requests = NewRequests(events.size());
  ASSERT_TRUE(sdk_.QuitReportSDK());
  ASSERT_EQ(requests.size(), events.size());

  std::set<std::string> sessions;
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(requests[i].uri);
    EXPECT_EQ(requests[i].connection, requests[0].connection);
    EXPECT_EQ(requests[i].number, std::to_string(i + 1));
    // A leading '&' in the data is not doubled; data that names its own uid
    // gets none of ours.
    const std::string& data = events[i].second;
    sessions.insert(ExpectReportUri(requests[i].uri, events[i].first,
                                    data[0] == '&' ? data.substr(1) : data,
                                    "&appkey=app-e2e&ver=3.1.4&from=suite",
                                    data.compare(0, 4, "uid=") != 0));
  }
  EXPECT_EQ(sessions.size(), 1u);

  const std::vector<std::string> log = LogTexts(ReportLogPath());
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "startReportSDK");
  EXPECT_TRUE(std::regex_match(log[1], std::regex("beforeQuit\tduration:-?[0-9]+\tfirstreport:5.*")))
      << log[1];
  EXPECT_TRUE(std::regex_match(
      log[2], std::regex("afterQuit\tduration:-?[0-9]+\tfirstreport:5\tsucceedreport:5\t"
                         "firstconnect:5\tsucceedconnect:5")))
      << log[2];
}

TEST_F(NginxCollectorTest, EachReportWithoutKeepAliveOpensItsOwnConnection) {
  ASSERT_TRUE(sdk_.StartReportSDK(nullptr, nullptr, nullptr));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Send("tick", "n=" + std::to_string(i), false));
  const std::vector<LoggedRequest> requests = NewRequests(3);
  ASSERT_TRUE(sdk_.QuitReportSDK());
  ASSERT_EQ(requests.size(), 3u);
  std::set<std::string> connections;
  for (size_t i = 0; i < requests.size(); ++i) {
    connections.insert(requests[i].connection);
    EXPECT_EQ(requests[i].number, "1");
    // Empty start strings leave their parameters out.
    ExpectReportUri(requests[i].uri, "tick", "n=" + std::to_string(i), "");
  }
  EXPECT_EQ(connections.size(), 3u);
}

TEST_F(NginxCollectorTest, UnsafeBytesArriveEncodedAndTheKeyCoversTheRawAct) {
  ASSERT_TRUE(sdk_.StartReportSDK("my app", "1.0", "a#b"));
  const std::string act = "open file\r\n";
  const std::string data = std::string("path=C:/x y&n=%41\r\n") + std::string(1, '\0') + "#";
  ASSERT_TRUE(Send(act, data, true));
  const std::vector<LoggedRequest> requests = NewRequests(1);
  ASSERT_TRUE(sdk_.QuitReportSDK());
  ASSERT_EQ(requests.size(), 1u);
  const std::string& uri = requests[0].uri;
  EXPECT_EQ(uri.find("/c.gif?act=open%20file%0D%0A&smkdata=0&EC=1"), 0u) << uri;
  EXPECT_NE(uri.find("&appkey=my%20app&ver=1.0&from=a%23b&"), std::string::npos) << uri;
  const std::string tail = "&pcos=" + ParseUri(uri).Get("pcos") + "&path=C:/x%20y&n=%41%0D%0A%00%23";
  ASSERT_GE(uri.size(), tail.size());
  EXPECT_EQ(uri.substr(uri.size() - tail.size()), tail) << uri;
  EXPECT_EQ(ParseUri(uri).Get("key"), testing::ReportKey(act, ParseUri(uri).Get("time"))) << uri;
}

// The longest report the library accepts reaches the reference collector
// whole; one byte more is refused at Report and counted.
TEST_F(NginxCollectorTest, ReportAsLongAsTheBoundArrivesAndALongerOneIsRefused) {
  ASSERT_TRUE(sdk_.StartReportSDK("k", "v", "f"));
  ASSERT_TRUE(Send("probe", "d=", true));
  const std::vector<LoggedRequest> probe = NewRequests(1);
  ASSERT_EQ(probe.size(), 1u);
  const size_t around = probe.back().uri.size() - 2;
  const std::string fits = "d=" + std::string(settings::kMaxRequestBytes - around - 2, 'x');
  ASSERT_TRUE(Send("probe", fits, true));
  EXPECT_FALSE(Send("probe", fits + "x", true));
  const std::vector<LoggedRequest> requests = NewRequests(2);
  ASSERT_TRUE(sdk_.QuitReportSDK());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].uri.size(), settings::kMaxRequestBytes);
  const std::vector<std::string> log = LogTexts(ReportLogPath());
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(std::regex_match(
      log[2], std::regex("afterQuit\tduration:-?[0-9]+\tfirstreport:2\tsucceedreport:2\t"
                         "firstconnect:2\tsucceedconnect:2\terrorlost:1")))
      << log[2];
}

TEST_F(NginxCollectorTest, UnloadAfterQuitAndLoadAgainStartsAFreshLibrary) {
  ASSERT_TRUE(sdk_.StartReportSDK("k", "v", "f"));
  ASSERT_TRUE(Send("first", "a=1", true));
  ASSERT_TRUE(sdk_.QuitReportSDK());
  sdk_.Unload();

  std::string error;
  ASSERT_TRUE(sdk_.Load(EnvironmentValue("REPORTSDK_E2E_LIBRARY"), &error)) << error;
  EXPECT_FALSE(sdk_.QuitReportSDK());
  ASSERT_TRUE(sdk_.StartReportSDK("k", "v", "f"));
  ASSERT_TRUE(Send("second", "a=2", true));
  const std::vector<LoggedRequest> requests = NewRequests(2);
  ASSERT_TRUE(sdk_.QuitReportSDK());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(ParseUri(requests[0].uri).Get("seid"), ParseUri(requests[1].uri).Get("seid"));
}

// A build that cannot reach its collector (nothing listens on its port)
// quits with 200 reports; the next start of the product's build sends them
// all to nginx, each once, as they were made. Where a refused connection
// fails at once (Linux), the report the worker takes first may run through
// all its rounds before the quit and be given up; every other one is kept.
TEST_F(NginxCollectorTest, ReportsKeptByAnOfflineQuitArriveOnceAtTheNextStart) {
  constexpr size_t kReports = 200;
  sdk_.Unload();
  std::string error;
  ASSERT_TRUE(sdk_.Load(EnvironmentValue("REPORTSDK_E2E_OFFLINE_LIBRARY"), &error)) << error;
  ASSERT_TRUE(sdk_.StartReportSDK("app-offline", "9.9", "train"));
  for (size_t i = 0; i < kReports; ++i) ASSERT_TRUE(Send("offline", "n=" + std::to_string(i), true));
  ASSERT_TRUE(sdk_.QuitReportSDK());
  const std::vector<std::string> offline = LogTexts(ReportLogPath());
  ASSERT_FALSE(offline.empty());
  test_support::SummaryLine summary;
  ASSERT_TRUE(test_support::ParseSummary(offline.back(), &summary)) << offline.back();
  const auto counter = [&summary](const std::string& name) -> size_t { return summary.Get(name); };
  const size_t kept = counter("spooled");
  EXPECT_EQ(kept + counter("normallost"), kReports) << offline.back();
  EXPECT_GE(kept, kReports - 1) << offline.back();
  std::map<std::string, std::string> queryOfGuid;
  for (const auto& report : SpooledReports()) queryOfGuid[report->guid()] = report->query();
  ASSERT_EQ(queryOfGuid.size(), kept);
  sdk_.Unload();
  // The offline variant has a port of its own, and so a spool folder of its
  // own, which the product's build never reads: its files move to the
  // product's folder, as if the product itself had been offline.
  const std::string online = SpoolFolderOfThisBuild(platform::Env::Default());
  std::filesystem::create_directories(online);
  for (const std::string& name : SpoolFileNames()) {
    ASSERT_NE(SpoolRoot() + name.substr(0, name.find('/') + 1), online) << name;
    std::filesystem::rename(SpoolRoot() + name, online + name.substr(name.find('/') + 1));
  }

  ASSERT_TRUE(sdk_.Load(EnvironmentValue("REPORTSDK_E2E_LIBRARY"), &error)) << error;
  ASSERT_TRUE(sdk_.StartReportSDK("app-online", "1.0", "home"));
  const std::vector<LoggedRequest> requests = NewRequests(kept);
  ASSERT_TRUE(sdk_.QuitReportSDK());
  ASSERT_EQ(requests.size(), kept);
  std::set<std::string> arrived;
  for (const LoggedRequest& request : requests) {
    SCOPED_TRACE(request.uri);
    const ParsedUri parsed = ParseUri(request.uri);
    const auto spooled = queryOfGuid.find(parsed.Get("guid"));
    ASSERT_NE(spooled, queryOfGuid.end());
    arrived.insert(spooled->first);
    EXPECT_EQ(request.uri.substr(request.uri.size() - spooled->second.size()), spooled->second);
    EXPECT_EQ(parsed.Get("appkey"), "app-offline");
    ExpectReportUri(request.uri, "offline", "n=" + parsed.Get("n"),
                    "&appkey=app-offline&ver=9.9&from=train");
  }
  EXPECT_EQ(arrived.size(), kept);
  EXPECT_TRUE(SpoolFileNames().empty());

  // Nothing is left for a third start.
  const size_t logged = AccessLog().size();
  ASSERT_TRUE(sdk_.StartReportSDK("app-online", "1.0", "home"));
  ASSERT_TRUE(sdk_.QuitReportSDK());
  EXPECT_EQ(AccessLog().size(), logged);
  const std::vector<std::string> log = LogTexts(ReportLogPath());
  ASSERT_FALSE(log.empty());
  const std::string& last = log.back();
  EXPECT_TRUE(std::regex_match(last, std::regex("afterQuit\tduration:-?[0-9]+"))) << last;
}

}  // namespace
}  // namespace e2e
}  // namespace reportsdk
