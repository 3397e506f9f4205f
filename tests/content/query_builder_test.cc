#include "content/query_builder.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "center/report_center.h"
#include "content/report_draft.h"
#include "support/fake_env.h"
#include "support/report_key.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace {

using testing::CountingGuidText;
using testing::FakeEnv;
using testing::TempDir;

constexpr int64_t kNow = 1700000000;

// A machine with one adapter that is up, running Windows 7.
class Windows7Env : public platform::EnvWrapper {
 public:
  Windows7Env() : EnvWrapper(platform::Env::Default()) {}
  uint32_t ListAdapters(uint32_t, std::vector<platform::AdapterInfo>* adapters,
                        uint32_t*) override {
    *adapters = {{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, platform::kOperStatusUp}};
    return platform::kErrorSuccess;
  }
  uint32_t VerifyVersionAtLeast(uint32_t major, uint32_t minor) override {
    return major < 6 || (major == 6 && minor <= 1) ? platform::kErrorSuccess
                                                   : platform::kErrorOldWinVersion;
  }
  uint32_t VerifyWorkstation() override { return platform::kErrorSuccess; }
};

class QueryBuilderTest : public ::testing::Test {
 protected:
  QueryBuilderTest() : identity_(&device_) {
    env_.countingGuids = true;
    env_.calendarTime = kNow;
    env_.appDataFolder = temp_.text();
    context_.reset(new CReportContext(&env_, &identity_));
    center_.reset(new CReportCenter(&env_));
    center_->SetContextLink(context_.get());
    context_->SetAppInfo("key1", "2.0", "web");
  }

  bool Build(const std::string& act, const std::string& data) {
    return getReportDataHttpGet(act, *context_, data, &path_, &query_, &guid_, &time_, &env_,
                                center_.get());
  }

  static std::string Key(const std::string& act, const std::string& timeText) {
    return testing::ReportKey(act, timeText);
  }

  // The parameters between the uid and the caller's data with the usual values.
  std::string SenderParameters() const {
    return "&seid=" + context_->seid() + "&appkey=key1&ver=2.0&from=web&mcode=001122334455&pcos=9";
  }

  std::string ErrorLogText() const {
    std::ifstream file(center_->GetLogDirectory() + "err/report_err.log", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  TempDir temp_;
  FakeEnv env_;
  Windows7Env device_;
  CDeviceIdentity identity_;
  std::unique_ptr<CReportContext> context_;
  std::unique_ptr<CReportCenter> center_;
  std::string path_ = "stale";
  std::string query_ = "stale";
  std::string guid_ = "stale";
  int64_t time_ = 0;
};

TEST_F(QueryBuilderTest, QueryForTheDataForms) {
  struct DataCase {
    std::string data;
    bool addsUid;
    std::string tail;
  };
  const DataCase cases[] = {
      {"uid=7&x=1", false, "&uid=7&x=1"},
      {"&a=1&uid=5", false, "&a=1&uid=5"},
      {"a=1&UID=5", true, "&a=1&UID=5"},
      {"xuid=1", true, "&xuid=1"},
      {"&x=1", true, "&x=1"},
      // The uid and leading '&' tests look at the raw data, before encoding.
      {"uid=1 x", false, "&uid=1%20x"},
      {" &a=1", true, "&%20&a=1"},
      {"&uid=5\r\n", false, "&uid=5%0D%0A"},
      {"\r\n&uid=5", false, "&%0D%0A&uid=5"},
  };
  for (const DataCase& c : cases) {
    ASSERT_TRUE(Build("login", c.data)) << c.data;
    const std::string expected = "&key=" + Key("login", "1700000000") + "&time=1700000000" +
                                 (c.addsUid ? "&uid=0" : "") + SenderParameters() + c.tail;
    EXPECT_EQ(query_, expected) << c.data;
    EXPECT_EQ(path_, "/c.gif?act=login&smkdata=0");
    EXPECT_EQ(time_, kNow);
  }
}

// One report whose key was worked out outside the product: the act "login"
// at 1700000000 with the default constant "reportsdk.dev" has the key
//   printf %s login1700000000reportsdk.dev | md5sum
// A change to the order of the key's parts or to the default constant fails
// here, and only here: the other tests check their keys with ReportKey.
TEST_F(QueryBuilderTest, KeyOfAKnownReportIsTheDigestWorkedOutBeforehand) {
  constexpr char kGoldenKey[] = "63ce61917290fd549477b2ac8b1e5d66";
  ASSERT_STREQ(settings::kKeyConstant, "reportsdk.dev")
      << "the key constant is not the default one (REPORTSDK_KEY_CONSTANT)";
  ASSERT_TRUE(Build("login", "x=1"));
  EXPECT_EQ(query_.substr(0, 5 + 32 + 16), std::string("&key=") + kGoldenKey + "&time=1700000000");
  EXPECT_EQ(Key("login", "1700000000"), kGoldenKey);
}

TEST_F(QueryBuilderTest, EmptyStartStringsAndMcodeLeaveTheirParametersOut) {
  class NoAdapterEnv : public Windows7Env {
    uint32_t ListAdapters(uint32_t, std::vector<platform::AdapterInfo>*, uint32_t*) override {
      return 87;
    }
  } noAdapters;
  CDeviceIdentity bareIdentity(&noAdapters);
  CReportContext bare(&env_, &bareIdentity);

  ASSERT_TRUE(getReportDataHttpGet("open", bare, "x=1", &path_, &query_, &guid_, &time_,
                                   &env_, center_.get()));
  EXPECT_EQ(query_, "&key=" + Key("open", "1700000000") +
                        "&time=1700000000&uid=0&seid=" + bare.seid() + "&pcos=9&x=1");
}

TEST_F(QueryBuilderTest, TimeTextIsTheLowThirtyTwoBitsSigned) {
  struct TimeCase {
    int64_t time;
    std::string text;
  };
  const TimeCase cases[] = {
      {kNow, "1700000000"},
      {0x100000005LL, "5"},
      {0x80000000LL, "-2147483648"},
      {0, "0"},
  };
  for (const TimeCase& c : cases) {
    env_.calendarTime = c.time;
    ASSERT_TRUE(Build("login", "x=1"));
    EXPECT_EQ(time_, c.time);
    const std::string start = "&key=" + Key("login", c.text) + "&time=" + c.text + "&uid=0&";
    EXPECT_EQ(query_.compare(0, start.size(), start), 0) << query_;
  }
}

// The key's input of a short act is put together on the stack, that of a long
// one on the heap; both give the digest of the same bytes.
TEST_F(QueryBuilderTest, KeyCoversActsOfAnyLength) {
  for (const size_t length : {size_t{1}, size_t{104}, size_t{105}, size_t{106}, size_t{5000}}) {
    const std::string act(length, 'a');
    ASSERT_TRUE(Build(act, "x=1"));
    const std::string start = "&key=" + Key(act, "1700000000") + "&time=1700000000&";
    EXPECT_EQ(query_.compare(0, start.size(), start), 0) << length;
    EXPECT_EQ(path_, "/c.gif?act=" + act + "&smkdata=0") << length;
  }
}

TEST_F(QueryBuilderTest, SameSecondGivesTheSameKeyButANewGuid) {
  ASSERT_TRUE(Build("login", "x=1"));
  const std::string firstQuery = query_;
  const std::string firstGuid = guid_;
  ASSERT_TRUE(Build("login", "x=1"));

  EXPECT_EQ(query_, firstQuery);
  EXPECT_NE(guid_, firstGuid);
  EXPECT_EQ(firstGuid.size(), 36u);
  // The session id took GUID 1; each build takes the next.
  EXPECT_EQ(firstGuid, CountingGuidText(2));
  EXPECT_EQ(guid_, CountingGuidText(3));
}

TEST_F(QueryBuilderTest, EmptyInputsFailWithAnErrorLine) {
  struct FailureCase {
    std::string act;
    std::string data;
    std::string message;
  };
  const FailureCase cases[] = {
      {"login", "", "getReportDataHttpGet\torigData empty"},
      {"", "x=1", "getReportDataHttpGet\ttype empty"},
      // The data is tested first.
      {"", "", "getReportDataHttpGet\torigData empty"},
  };
  std::string expectedLog;
  for (const FailureCase& c : cases) {
    path_ = query_ = guid_ = "stale";
    time_ = 0;
    EXPECT_FALSE(Build(c.act, c.data));
    EXPECT_EQ(path_, "");
    EXPECT_EQ(query_, "");
    EXPECT_EQ(guid_, "");
    EXPECT_EQ(time_, -1);
    // The GUID of each error line is the next one made.
    expectedLog += CountingGuidText(env_.guidsMade()) + "\t" + c.message + "\r\n";
  }
  std::string log = ErrorLogText();
  // Drop the 24-character stamp at the start of each line.
  std::string withoutStamps;
  for (size_t start = 0; start < log.size();) {
    const size_t end = log.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    withoutStamps += log.substr(start + 24, end + 2 - start - 24);
    start = end + 2;
  }
  EXPECT_EQ(withoutStamps, expectedLog);
}

// The path and query together may take maxTextBytes; a report longer than
// that is refused without a line in the error log and without a GUID: it is
// measured before anything is drawn or built.
TEST_F(QueryBuilderTest, ReportLongerThanTheLimitIsRefusedQuietly) {
  ASSERT_TRUE(Build("login", "x=1"));
  const size_t usual = path_.size() + query_.size();
  struct LimitCase {
    const char* name;
    std::string data;
    size_t maxTextBytes;
    bool built;
  };
  const LimitCase cases[] = {
      {"exactly at the limit", "x=1", usual, true},
      {"one byte over", "x=1", usual - 1, false},
      {"encoded data one byte over", "x= ", usual + 1, false},
      {"data alone over", std::string(100, 'x'), 90, false},
  };
  const uint32_t guidsBefore = env_.guidsMade();
  uint32_t guidsTaken = 0;
  for (const LimitCase& c : cases) {
    path_ = query_ = guid_ = "stale";
    EXPECT_EQ(getReportDataHttpGet("login", *context_, c.data, &path_, &query_, &guid_, &time_,
                                   &env_, center_.get(), c.maxTextBytes),
              c.built)
        << c.name;
    if (c.built) ++guidsTaken;
    EXPECT_EQ(env_.guidsMade() - guidsBefore, guidsTaken) << c.name;
    if (c.built) {
      EXPECT_EQ(path_.size() + query_.size(), c.maxTextBytes) << c.name;
      continue;
    }
    EXPECT_EQ(path_ + query_ + guid_, "") << c.name;
    EXPECT_EQ(time_, -1) << c.name;
  }
  EXPECT_EQ(ErrorLogText(), "");
}

TEST_F(QueryBuilderTest, UnsafeBytesAreEncodedButKeyAndTestsSeeTheRawText) {
  context_->SetAppInfo("my key#1", "1.0\r\n", "\x80");
  const std::string act = "log\r\nin x";
  const std::string data = std::string("uid=1 #") + '\0' + "\x80%41\r\n";
  ASSERT_TRUE(Build(act, data));

  EXPECT_EQ(path_, "/c.gif?act=log%0D%0Ain%20x&smkdata=0");
  EXPECT_EQ(query_, "&key=" + Key(act, "1700000000") + "&time=1700000000&seid=" +
                        context_->seid() +
                        "&appkey=my%20key%231&ver=1.0%0D%0A&from=%80&mcode=001122334455"
                        "&pcos=9&uid=1%20%23%00%80%41%0D%0A");
  for (char c : path_ + query_) {
    const unsigned char byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte > 0x20 && byte < 0x7F && byte != '#');
  }
}

}  // namespace
}  // namespace reportsdk

namespace reportsdk {
namespace {

// The measure that Report makes on the host's thread lets through exactly
// what fits once the library's thread has built it: the sender's lengths it
// takes from the values worked out at the first report match the built
// texts, with and without the start texts, with encoded ones, with the
// data's own uid and with a time of another length.
TEST_F(QueryBuilderTest, TheMeasureOfAReportMatchesTheTextsBuiltFromIt) {
  struct MeasureCase {
    const char* name;
    const char* appkey;
    const char* from;
    std::string data;
    int64_t time;
  };
  const MeasureCase cases[] = {
      {"usual", "key1", "web", "x=1", kNow},
      {"no from", "key1", "", "x=1", kNow},
      {"encoded appkey", "k y\r\n%", "web", "x=1", kNow},
      {"own uid", "key1", "web", "uid=7&x=1", kNow},
      {"negative time text", "key1", "web", "&a= b", 3000000000},
  };
  for (const MeasureCase& c : cases) {
    SCOPED_TRACE(c.name);
    context_->SetAppInfo(c.appkey, "2.0", c.from);
    env_.calendarTime = c.time;
    const auto sender = context_->GetSenderValues();
    int64_t time = -1;
    ASSERT_TRUE(MeasureReport("login", c.data, *sender, &env_, 1000000, &time));
    EXPECT_EQ(time, c.time);
    BuildReportTexts("login", c.data, time, *sender, &path_, &query_);
    const size_t built = path_.size() + query_.size();
    EXPECT_TRUE(MeasureReport("login", c.data, *sender, &env_, built, &time));
    EXPECT_FALSE(MeasureReport("login", c.data, *sender, &env_, built - 1, &time));
    EXPECT_EQ(time, -1);
  }
}

// A report that Report accepted draws no GUID until it is built, is built
// once whoever asks, and keeps the sender values it was accepted with when
// a later start sets others.
TEST_F(QueryBuilderTest, AnAcceptedReportIsBuiltOnceWithTheValuesItWasAcceptedWith) {
  ASSERT_TRUE(Build("login", "x=1"));
  const std::string expectedPath = path_;
  const std::string expectedQuery = query_;
  const uint32_t guidsBefore = env_.guidsMade();
  CReportDraft draft("login", "x=1", kNow, 3, true, context_->GetSenderValues(), &env_);
  context_->SetAppInfo("key2", "3.0", "app");
  EXPECT_EQ(env_.guidsMade(), guidsBefore);
  EXPECT_EQ(draft.priority, 3);
  EXPECT_EQ(draft.generation, 1);
  EXPECT_EQ(draft.time, kNow);
  EXPECT_TRUE(draft.keepAlive);

  ASSERT_TRUE(draft.Build());
  EXPECT_EQ(draft.path(), expectedPath);
  EXPECT_EQ(draft.query(), expectedQuery);
  EXPECT_EQ(draft.guid(), CountingGuidText(guidsBefore + 1));
  EXPECT_TRUE(draft.Build());
  EXPECT_EQ(env_.guidsMade(), guidsBefore + 1);

  ASSERT_TRUE(Build("login", "x=1"));
  EXPECT_NE(query_.find("&appkey=key2&ver=3.0&from=app"), std::string::npos) << query_;
}

}  // namespace
}  // namespace reportsdk
