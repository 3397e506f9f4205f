/*
 * Checks the text that BuildRequestUri produces for a report and the length it reports for the
 * part that may be logged. A table drives the first test: each case becomes a report, and the
 * result is compared with the expected text in two pieces, so that the split between them is
 * checked as well. The second test ties AddedRequestUriLength to the same builder, so that a
 * change to the added parameters must reach both functions.
 */
#include "dispatch/request_uri.h"

#include <string>

#include <gtest/gtest.h>

#include "content/report_context.h"
#include "support/fake_env.h"
#include "threading/connect_data.h"

namespace reportsdk {
namespace {

struct UriCase {
  const char* name;
  const char* path;
  // 1 keeps the query out of the URI; 0 and 2 both put it in.
  int32_t method;
  // When not empty it brings in "&enc=custom", even where the method leaves the query itself out.
  const char* query;
  const char* guid;
  // False passes a null context, which drops "&sdkver=1.0.6" from the end of the logged part.
  bool withContext;
  int32_t attempt;
  // The URI is logged + unlogged; the log length is that of logged.
  const char* logged;
  // Includes the "&postdata=" put before a query that lacks a leading "&", so that prefix is
  // outside the log length too.
  const char* unlogged;
};

const UriCase kUriCases[] = {
    {"PathWithoutQuestionMark", "/c.gif", 0, "&key=K", "G", true, 1,
     "/c.gif?EC=1&enc=custom&guid=G&sdkver=1.0.6", "&key=K"},
    {"PathEndingInQuestionMark", "/c.gif?", 0, "&key=K", "G", true, 1,
     "/c.gif?EC=1&enc=custom&guid=G&sdkver=1.0.6", "&key=K"},
    {"PathWithParameters", "/c.gif?act=a&smkdata=0", 0, "&key=K", "G", true, 1,
     "/c.gif?act=a&smkdata=0&EC=1&enc=custom&guid=G&sdkver=1.0.6", "&key=K"},
    {"EmptyPath", "", 0, "&key=K", "G", true, 1, "/?EC=1&enc=custom&guid=G&sdkver=1.0.6",
     "&key=K"},
    {"PathWithoutLeadingSlash", "c.gif?act=a", 0, "&key=K", "G", true, 1,
     "/c.gif?act=a&EC=1&enc=custom&guid=G&sdkver=1.0.6", "&key=K"},
    {"QuestionMarkAlone", "?", 0, "&key=K", "G", true, 1, "/?EC=1&enc=custom&guid=G&sdkver=1.0.6",
     "&key=K"},
    {"LaterAttempt", "/c.gif?act=a", 0, "&key=K", "G", true, 4,
     "/c.gif?act=a&EC=4&enc=custom&guid=G&sdkver=1.0.6", "&key=K"},
    // Without a GUID nothing follows the attempt number, not even the query.
    {"EmptyGuid", "/c.gif?act=a", 0, "&key=K", "", true, 1, "/c.gif?act=a&EC=1", ""},
    {"EmptyGuidAndQuery", "/c.gif?act=a", 0, "", "", true, 2, "/c.gif?act=a&EC=2", ""},
    {"EmptyQuery", "/c.gif?act=a", 0, "", "G", true, 1,
     "/c.gif?act=a&EC=1&guid=G&sdkver=1.0.6", ""},
    {"PostLeavesTheQueryOut", "/c.gif?act=a", 1, "&key=K", "G", true, 1,
     "/c.gif?act=a&EC=1&enc=custom&guid=G&sdkver=1.0.6", ""},
    {"QueryWithoutAmpersand", "/c.gif?act=a", 0, "key=K", "G", true, 1,
     "/c.gif?act=a&EC=1&enc=custom&guid=G&sdkver=1.0.6", "&postdata=key=K"},
    {"OtherMethodIsAGet", "/c.gif?act=a", 2, "key=K", "G", true, 1,
     "/c.gif?act=a&EC=1&enc=custom&guid=G&sdkver=1.0.6", "&postdata=key=K"},
    {"NoContext", "/c.gif?act=a", 0, "&key=K", "G", false, 1, "/c.gif?act=a&EC=1&enc=custom&guid=G",
     "&key=K"},
};

class BuildRequestUriTest : public ::testing::TestWithParam<UriCase> {};

TEST_P(BuildRequestUriTest, BuildsTheUriAndItsLogLength) {
  const UriCase& c = GetParam();
  testing::FakeEnv env;
  CReportContext context(&env);
  const CConnectData report(c.path, 0, c.method, c.query, c.guid, 1, 0, false);
  // No case expects 0, so a call that leaves this unwritten fails.
  size_t logLength = 0;
  const std::string uri =
      BuildRequestUri(report, c.attempt, c.withContext ? &context : nullptr, &logLength);
  EXPECT_EQ(uri, std::string(c.logged) + c.unlogged);
  EXPECT_EQ(logLength, std::string(c.logged).size());
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildRequestUriTest, ::testing::ValuesIn(kUriCases),
                         [](const ::testing::TestParamInfo<UriCase>& info) {
                           // Becomes part of the test's name, so it must be unique and hold no
                           // spaces or punctuation.
                           return std::string(info.param.name);
                         });

// For a report as the query builder makes it, the request-URI is the path,
// the added parameters and the query.
TEST(AddedRequestUriLengthTest, IsWhatBuildRequestUriAddsToABuiltReport) {
  testing::FakeEnv env;
  CReportContext context(&env);
  // The path already has its "?" and the query its "&", so neither needs repair, which would add
  // characters to the sum below.
  const CConnectData report("/c.gif?act=login&smkdata=0", 0, 0, "&key=K&time=1&x=1",
                            "8a1f2b3c-0000-4000-8000-123456789abc", 1, 0, false);
  // The casts give both elements one type, which the braced list needs.
  for (const CReportContext* linked : {static_cast<const CReportContext*>(&context),
                                       static_cast<const CReportContext*>(nullptr)}) {
    // 10 has a second digit: with the context, 71 added characters become 72.
    for (const int32_t attempt : {1, 4, 10}) {
      size_t logLength = 0;
      const std::string uri = BuildRequestUri(report, attempt, linked, &logLength);
      EXPECT_EQ(uri.size(), report.path().size() + report.query().size() +
                                AddedRequestUriLength(attempt, report.guid().size(), linked))
          << attempt;
    }
  }
}

}  // namespace
}  // namespace reportsdk
