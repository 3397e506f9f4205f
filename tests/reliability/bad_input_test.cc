// Bad input through the four exports, as a host could pass it: null and
// empty strings, a zero length, embedded NUL bytes, line breaks, spaces and
// bytes above 0x7F in the act, the data and the three start strings, an act
// and data near the bound of one request and of 1 MiB, and the exports
// called in every order. Each case ends in its defined outcome: refused with
// false (and counted errorlost when too long for a request), or queued and
// sent with its bytes encoded so that the request line stays one line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "library_fixture.h"
#include "summary_lines.h"

namespace reportsdk {
namespace reliability {
namespace {

using test_support::CollectorAction;

constexpr size_t kMiB = 1024 * 1024;

// Bytes outside 0x21..0x7E, and '#', travel as %XX.
std::string Encoded(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E || byte == '#') {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0F];
    } else {
      text += c;
    }
  }
  return text;
}

std::string EveryByte(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 256);
  return bytes;
}

using Text = std::optional<std::string>;  // nullopt: a null pointer

const char* PointerOf(const Text& text) { return text ? text->c_str() : nullptr; }

struct BadInputCase {
  const char* name;
  Text appkey, ver, from;
  Text act;
  Text data;
  std::optional<uint32_t> length;  // unset: the size of data
  bool queued;
  // For a queued report: the parameter values the collector must see; an
  // unset start value means the parameter is left out.
  std::string act_sent;
  std::string data_sent;  // the tail of the request-URI
  Text appkey_sent, ver_sent, from_sent;
  bool tooLong = false;  // refused and counted errorlost
};

std::vector<BadInputCase> Cases() {
  const std::string big(kMiB, 'x');
  const std::string bigData = EveryByte(kMiB);
  // Within the default bound of 65536 bytes, encoded and with every
  // parameter of the request.
  const std::string longAct(60000, 'x');
  const std::string longData = EveryByte(20000);
  const Text k = std::string("key");
  const Text v = std::string("1.0");
  const Text f = std::string("web");
  return {
      {"null act", k, v, f, std::nullopt, std::string("a=1"), {}, false, "", "", k, v, f},
      {"empty act", k, v, f, std::string(""), std::string("a=1"), {}, false, "", "", k, v, f},
      {"null data", k, v, f, std::string("ev"), std::nullopt, 5u, false, "", "", k, v, f},
      {"zero length", k, v, f, std::string("ev"), std::string("a=1"), 0u, false, "", "", k, v, f},
      {"NUL inside the data", k, v, f, std::string("ev"), std::string("a=1\0b=2", 7), {}, true,
       "ev", "a=1%00b=2", k, v, f},
      {"NUL inside the act ends it", k, v, f, std::string("ab\0cd", 5), std::string("a=1"), {},
       true, "ab", "a=1", k, v, f},
      {"line break and header in the act", k, v, f, std::string("ev\r\nHost: evil"),
       std::string("a=1"), {}, true, "ev%0D%0AHost:%20evil", "a=1", k, v, f},
      {"space in the act", k, v, f, std::string("two words"), std::string("a=1"), {}, true,
       "two%20words", "a=1", k, v, f},
      {"bytes above 0x7F in the act", k, v, f, std::string("\xE4\xF6\x80\xFF"),
       std::string("a=1"), {}, true, "%E4%F6%80%FF", "a=1", k, v, f},
      {"a second request in the data", k, v, f, std::string("ev"),
       std::string("a=1\r\n\r\nGET / HTTP/1.1\r\n"), {}, true, "ev",
       "a=1%0D%0A%0D%0AGET%20/%20HTTP/1.1%0D%0A", k, v, f},
      {"spaces and bytes above 0x7F in the data", k, v, f, std::string("ev"),
       std::string("name=J\xC3\xBCrgen M#1"), {}, true, "ev", "name=J%C3%BCrgen%20M%231", k, v, f},
      {"data that begins with &", k, v, f, std::string("ev"), std::string("&a=1"), {}, true, "ev",
       "&a=1", k, v, f},
      {"act of 60,000 bytes", k, v, f, longAct, std::string("a=1"), {}, true, longAct, "a=1", k, v,
       f},
      {"data of 20,000 bytes with every byte value", k, v, f, std::string("ev"), longData, {},
       true, "ev", Encoded(longData), k, v, f},
      {"act of 1 MiB", k, v, f, big, std::string("a=1"), {}, false, "", "", k, v, f, true},
      {"data of 1 MiB with every byte value", k, v, f, std::string("ev"), bigData, {}, false, "",
       "", k, v, f, true},
      {"data of 30,000 bytes with every byte value, too long once encoded", k, v, f,
       std::string("ev"), EveryByte(30000), {}, false, "", "", k, v, f, true},
      {"null start strings", std::nullopt, std::nullopt, std::nullopt, std::string("ev"),
       std::string("a=1"), {}, true, "ev", "a=1", std::nullopt, std::nullopt, std::nullopt},
      {"empty start strings", std::string(""), std::string(""), std::string(""), std::string("ev"),
       std::string("a=1"), {}, true, "ev", "a=1", std::nullopt, std::nullopt, std::nullopt},
      {"line breaks, spaces and high bytes in the start strings",
       std::string("key\r\nX: y"), std::string("1 0\xFF"), std::string("\x01tab\t#"),
       std::string("ev"), std::string("a=1"), {}, true, "ev", "a=1",
       std::string("key%0D%0AX:%20y"), std::string("1%200%FF"), std::string("%01tab%09%23")},
      {"NUL inside the start strings ends them", std::string("ke\0y", 4), std::string("1\0.0", 4),
       std::string("\0web", 4), std::string("ev"), std::string("a=1"), {}, true, "ev", "a=1",
       std::string("ke"), std::string("1"), std::nullopt},
  };
}

bool IsRequestLineByte(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte >= 0x21 && byte <= 0x7E;
}

class BadInputTest : public LibraryFixture {};

TEST_F(BadInputTest, EveryArgumentIsRefusedOrQueuedAndEncoded) {
  collectors_->SetDefaultAction(CollectorAction::Ok(false));
  size_t seen = 0;
  for (const BadInputCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sdk_.StartReportSDK(PointerOf(c.appkey), PointerOf(c.ver), PointerOf(c.from)));
    const void* data = c.data ? static_cast<const void*>(c.data->data()) : nullptr;
    const uint32_t length =
        c.length ? *c.length : static_cast<uint32_t>(c.data ? c.data->size() : 0);
    EXPECT_EQ(sdk_.Report(PointerOf(c.act), data, length, false), c.queued);
    if (c.queued) {
      ASSERT_TRUE(collectors_->primary().WaitForFinishedActions(seen + 1, 30000));
    }
    ASSERT_TRUE(sdk_.QuitReportSDK());
    const auto requests = collectors_->primary().Requests();
    if (!c.queued) {
      ASSERT_EQ(requests.size(), seen);
    } else {
      // On a loaded machine a large request can outlast one wait and be sent
      // again: every request since the last case is then this report's.
      ASSERT_GE(requests.size(), seen + 1);
      const std::string guid = e2e::ParseUri(UriOf(requests[seen].text)).Get("guid");
      for (size_t i = seen; i < requests.size(); ++i) {
        EXPECT_EQ(e2e::ParseUri(UriOf(requests[i].text)).Get("guid"), guid);
      }
    }
    const SummaryLine after = ReadSummaries(e2e::ReportLogPath()).back();
    EXPECT_EQ(after.Get("firstreport"), c.queued ? 1u : 0u);
    // A large request on a loaded machine may still be on its way when the
    // quit's deadline comes; it is then counted as lost at the quit.
    EXPECT_EQ(after.Get("succeedreport") + after.Get("quitlost"), c.queued ? 1u : 0u);
    EXPECT_EQ(after.Get("errorlost"), c.tooLong ? 1u : 0u);
    EXPECT_EQ(after.Get("strategylost"), 0u);
    if (!c.queued) continue;
    seen = requests.size();

    // One request line of printable ASCII, then the fixed headers.
    const std::string& request = requests.back().text;
    const std::string target = UriOf(request);
    ASSERT_FALSE(target.empty());
    for (char ch : target) ASSERT_TRUE(IsRequestLineByte(ch)) << static_cast<int>(ch);
    EXPECT_EQ(request.substr(request.find("\r\n") + 2),
              "Accept: */*\r\nContent-Type: application/octet-stream\r\nConnection: Close\r\n"
              "Host: 127.0.0.1\r\nCache-Control: no-cache\r\nContent-Length: 0\r\n\r\n");

    EXPECT_EQ(target.compare(0, 11 + c.act_sent.size() + 11,
                             "/c.gif?act=" + c.act_sent + "&smkdata=0&"),
              0);
    const std::string tail = (c.data_sent[0] == '&' ? "" : "&") + c.data_sent;
    ASSERT_GE(target.size(), tail.size());
    EXPECT_EQ(target.compare(target.size() - tail.size(), tail.size(), tail), 0);
    const size_t queryStart = target.find("&key=");
    ASSERT_NE(queryStart, std::string::npos);
    const std::string query =
        target.substr(queryStart, target.size() - tail.size() - queryStart);
    const e2e::ParsedUri uri = e2e::ParseUri("/?" + query.substr(1));
    const std::vector<std::string> names = uri.Names();
    const struct {
      const char* name;
      const Text& expected;
    } starts[] = {{"appkey", c.appkey_sent}, {"ver", c.ver_sent}, {"from", c.from_sent}};
    for (const auto& start : starts) {
      const bool present = std::find(names.begin(), names.end(), start.name) != names.end();
      EXPECT_EQ(present, start.expected.has_value()) << start.name;
      if (start.expected) {
        EXPECT_EQ(uri.Get(start.name), *start.expected) << start.name;
      }
    }
  }
}

// The four exports, as the steps of a sequence of calls.
enum class Call { kStart, kQuit, kReport, kKeepAlive };

TEST_F(BadInputTest, ExportsAnswerEveryOrderOfCallsAsTheStateSays) {
  collectors_->SetDefaultAction(CollectorAction::Ok(false));
  const Call calls[] = {Call::kStart, Call::kQuit, Call::kReport, Call::kKeepAlive};
  const uint32_t timeouts[] = {0, 4294967u, 4294968u, 0xFFFFFFFFu};
  uint32_t starts = 0;
  uint32_t quits = 0;
  uint32_t reports = 0;
  for (int sequence = 0; sequence < 64; ++sequence) {
    bool started = false;
    std::string trace;
    for (int step = 0; step < 4; ++step) {
      // Three calls of the sequence, then a quit that leaves it stopped.
      const Call call = step < 3 ? calls[(sequence >> (2 * step)) & 3] : Call::kQuit;
      bool result = false;
      bool expected = false;
      switch (call) {
        case Call::kStart:
          result = sdk_.StartReportSDK("key", "1", "order");
          expected = !started;
          started = true;
          trace += "start ";
          break;
        case Call::kQuit:
          result = sdk_.QuitReportSDK();
          expected = started;
          started = false;
          trace += "quit ";
          break;
        case Call::kReport:
          result = Send("order", "n=" + std::to_string(sequence), sequence % 2 == 0);
          expected = started;
          trace += "report ";
          break;
        case Call::kKeepAlive:
          result = sdk_.SetKeepAliveTimeout(timeouts[sequence % 4]);
          expected = started;
          trace += "keep-alive ";
          break;
      }
      EXPECT_EQ(result, expected) << trace;
      if (result && call == Call::kStart) ++starts;
      if (result && call == Call::kQuit) ++quits;
      if (result && call == Call::kReport) ++reports;
    }
  }
  EXPECT_EQ(starts, quits);
  const std::vector<std::string> texts = LogTexts(e2e::ReportLogPath());
  EXPECT_EQ(static_cast<uint32_t>(std::count(texts.begin(), texts.end(), "startReportSDK")), starts);
  const std::vector<SummaryLine> summaries = ReadSummaries(e2e::ReportLogPath());
  ASSERT_EQ(summaries.size(), 2u * quits);
  uint32_t counted = 0;
  for (const SummaryLine& summary : summaries) {
    if (summary.label == "afterQuit") counted += summary.Get("firstreport");
  }
  EXPECT_EQ(counted, reports) << "a report outside a start was counted";
  EXPECT_TRUE(collectors_->WaitForTotal(reports, 10000));
  EXPECT_EQ(collectors_->TotalRequests(), reports);
}

}  // namespace
}  // namespace reliability
}  // namespace reportsdk
