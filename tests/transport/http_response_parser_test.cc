/*
 * Checks how ParseResponse turns the bytes of an HTTP response, arriving in pieces, into a result
 * and a filled HttpResponseState. The caller appends each piece to one text and calls the parser
 * again with the same text and state until it returns true; the parser may shorten that text as it
 * goes. Two tables drive this through Feed, one for header values and one for where a response
 * ends and whether ResponseLengthKnown trusts that end. The last tests call the parser directly,
 * to watch the size of the text against kMaxHeaderBlockBytes and during a large body.
 */
#include "transport/http_response_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace reportsdk {
namespace {

// Start value for both the result and the finishing index. The finished rows expect 0 or 14, so a
// -1 left in the result shows that the parser did not write it while it wanted more bytes.
constexpr int kStillReading = -1;

struct Outcome {
  int finishedAfterChunk;  // index of the chunk that finished the response; -1 = never
  int result;
  HttpResponseState state;
};

// Text and state live across the calls, as they must for a response split over reads. Feeding
// stops at the chunk that finishes the response, so later chunks of a row are not seen by the
// parser; a row expecting index 0 from two chunks proves that the second was not needed.
Outcome Feed(const std::vector<std::string>& chunks) {
  Outcome outcome{kStillReading, kStillReading, HttpResponseState{}};
  std::string text;
  for (size_t i = 0; i < chunks.size(); ++i) {
    text += chunks[i];
    if (ParseResponse(text, outcome.state, &outcome.result)) {
      outcome.finishedAfterChunk = static_cast<int>(i);
      break;
    }
  }
  return outcome;
}

struct ParseCase {
  const char* name;
  std::vector<std::string> chunks;
  int finishedAfterChunk;
  int result;
  uint32_t statusCode;
  bool keepAlive;
  uint32_t contentLength;
};

class ParseResponseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseResponseTest, FinishesWhereExpected) {
  const ParseCase& c = GetParam();
  const Outcome outcome = Feed(c.chunks);
  EXPECT_EQ(outcome.finishedAfterChunk, c.finishedAfterChunk);
  EXPECT_EQ(outcome.result, c.result);
  // The state is compared for complete responses alone. In rows that expect 14 or -1 the remaining
  // columns are filler.
  if (c.result == 0) {
    EXPECT_EQ(outcome.state.statusCode, c.statusCode);
    EXPECT_EQ(outcome.state.keepAlive, c.keepAlive);
    EXPECT_EQ(outcome.state.contentLength, c.contentLength);
  }
}

// Some rows turn on their numbers. EveryByteAlone has 14 one-byte chunks, so it finishes at index
// 13. The overlong status 4294967496 is 2^32 + 200, which would pass for 200 if it wrapped at 32
// bits; it must give 0. A length of 12abc reads as 12: ten body bytes come with the header and two
// in the next chunk, hence index 1. An empty or unreadable length keeps the earlier 3, while a
// later readable one replaces it, 2 over 9.
const ParseCase kParseCases[] = {
    {"LengthFiveSplitOverTwoReads",
     {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", "cde"}, 1, 0, 200, false, 5},
    {"NoContentLengthEndsAtBlankLine",
     {"HTTP/1.1 200 OK\r\n\r\nbody bytes that are dropped"}, 0, 0, 200, false, 0},
    {"StatusLineSplitInsideCrLf", {"HTTP/1.1 200 OK\r", "\n\r\n"}, 1, 0, 200, false, 0},
    {"EveryByteAlone",
     {"H", "T", "T", "P", "/", "1", " ", "2", "0", "0", "\r", "\n", "\r", "\n"}, 13, 0, 200,
     false, 0},
    {"NoContent204", {"HTTP/1.1 204 No Content\r\n\r\n"}, 0, 0, 204, false, 0},
    {"Redirect302", {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n"}, 0, 0, 302, false, 0},
    {"LowerCaseProtocolIsMalformed", {"http/1.1 200 OK\r\n\r\n"}, 0, 14, 0, false, 0},
    {"LeadingCrLfIsMalformed", {"\r\nHTTP/1.1 200 OK\r\n\r\n"}, 0, 14, 0, false, 0},
    {"ShortStatusLineIsMalformed", {"HTT\r\n\r\n"}, 0, 14, 0, false, 0},
    {"ProtocolOnlyGivesStatusZero", {"HTTP/1.1\r\n\r\n"}, 0, 0, 0, false, 0},
    {"StatusNotANumberGivesZero", {"HTTP/1.1 OK 200\r\n\r\n"}, 0, 0, 0, false, 0},
    {"SignedStatusGivesZero", {"HTTP/1.1 -200 OK\r\n\r\n"}, 0, 0, 0, false, 0},
    {"OverlongStatusGivesZero", {"HTTP/1.1 4294967496 OK\r\n\r\n"}, 0, 0, 0, false, 0},
    {"LowerCaseConnectionKeepAliveCounts",
     {"HTTP/1.1 200 OK\r\nconnection: keep-alive\r\n\r\n"}, 0, 0, 200, true, 0},
    {"PaddedConnectionValueCounts",
     {"HTTP/1.1 200 OK\r\nConnection :\t Keep-Alive \r\n\r\n"}, 0, 0, 200, true, 0},
    {"MultiTokenConnectionDoesNotCount",
     {"HTTP/1.1 200 OK\r\nConnection: keep-alive, Upgrade\r\n\r\n"}, 0, 0, 200, false, 0},
    {"KeepAliveHeaderHasNoEffect",
     {"HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5\r\n\r\n"}, 0, 0, 200, false, 0},
    {"KeepAliveThenCloseKeepsTheFlag",
     {"HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nConnection: close\r\n\r\n"}, 0, 0, 200, true,
     0},
    {"LaterContentLengthWins",
     {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Length: 2\r\n\r\nab"}, 0, 0, 200, false, 2},
    {"ContentLengthWithTrailingLetters",
     {"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n0123456789", "ab"}, 1, 0, 200, false, 12},
    {"EmptyContentLengthIgnored",
     {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length:\r\n\r\nabc"}, 0, 0, 200, false, 3},
    {"UnreadableContentLengthLeavesItUnchanged",
     {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: x7\r\n\r\nabc"}, 0, 0, 200, false,
     3},
    {"SignedContentLengthIgnored",
     {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"}, 0, 0, 200, false, 0},
    {"LinesWithoutColonOrNameSkipped",
     {"HTTP/1.1 200 OK\r\nno colon here\r\n: value\r\nContent-Length: 1\r\n\r\nx"}, 0, 0, 200,
     false, 1},
    {"BareLineFeedsNeverFinish", {"HTTP/1.1 200 OK\n", "Content-Length: 0\n", "\n"}, -1, -1, 0,
     false, 0},
    {"BodyStillShort", {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabc"}, -1, -1, 0, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseResponseTest, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                           // Row names become test names, so they must be unique within the table
                           // and made of letters, digits or underscores.
                           return std::string(info.param.name);
                         });

// Where a response ends, and whether that end is known well enough to read
// the next response on the same connection.
struct FramingCase {
  const char* name;
  std::vector<std::string> chunks;
  int finishedAfterChunk;  // -1 = never
  int result;
  uint32_t statusCode;
  bool keepAlive;
  // Expected from ResponseLengthKnown, separately from keepAlive. A row with keepAlive true and
  // this false is a response whose peer offers to keep the connection although its end is not
  // certain.
  bool lengthKnown;
};

class ResponseFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ResponseFramingTest, EndsWhereItsHeaderSays) {
  const FramingCase& c = GetParam();
  const Outcome outcome = Feed(c.chunks);
  EXPECT_EQ(outcome.finishedAfterChunk, c.finishedAfterChunk);
  EXPECT_EQ(outcome.result, c.result);
  if (c.result == 0) {
    EXPECT_EQ(outcome.state.statusCode, c.statusCode);
    EXPECT_EQ(outcome.state.keepAlive, c.keepAlive);
    EXPECT_EQ(ResponseLengthKnown(outcome.state), c.lengthKnown);
  }
}

// A plain char array, so rows that join it to literals start from a std::string; two arrays cannot
// be added.
const char kKeepAlive[] = "Connection: keep-alive\r\n";

// A known end needs a readable length, no Transfer-Encoding and no surplus bytes: okHTTP against a
// length of 2 finishes but leaves four bytes over. 204 and 304 end at the blank line, so their
// lengths of 5 and 100 are not waited for. Interim 1xx responses are skipped with their headers,
// so a keep-alive and a length of 9 sent with 100 do not reach the 200. The malformed row shows
// that a status line is judged at its own line end, without waiting for a blank line.
const FramingCase kFramingCases[] = {
    {"ContentLengthIsKnown",
     {std::string("HTTP/1.1 200 OK\r\n") + kKeepAlive + "Content-Length: 2\r\n\r\nok"}, 0, 0, 200,
     true, true},
    {"ZeroContentLengthIsKnown",
     {std::string("HTTP/1.1 200 OK\r\n") + kKeepAlive + "Content-Length: 0\r\n\r\n"}, 0, 0, 200,
     true, true},
    {"ChunkedIsNotKnown",
     {std::string("HTTP/1.1 200 OK\r\n") + kKeepAlive + "Transfer-Encoding: chunked\r\n\r\n",
      "5\r\nhello\r\n0\r\n\r\n"},
     0, 0, 200, true, false},
    {"ChunkedWithALengthIsNotKnown",
     {std::string("HTTP/1.1 200 OK\r\n") + kKeepAlive +
      "Content-Length: 5\r\ntransfer-encoding: chunked\r\n\r\nhello"},
     0, 0, 200, true, false},
    {"NoLengthIsNotKnown", {std::string("HTTP/1.1 200 OK\r\n") + kKeepAlive + "\r\nrest"}, 0, 0,
     200, true, false},
    {"UnreadableLengthIsNotKnown",
     {std::string("HTTP/1.1 200 OK\r\n") + kKeepAlive + "Content-Length: x\r\n\r\n"}, 0, 0, 200,
     true, false},
    {"BytesBeyondTheLengthAreNotKnown",
     {std::string("HTTP/1.1 200 OK\r\n") + kKeepAlive + "Content-Length: 2\r\n\r\nokHTTP"}, 0, 0,
     200, true, false},
    {"NoContentEndsAtItsBlankLineWhateverItsLength",
     {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n"}, 0, 0, 204, false, true},
    {"NotModifiedEndsAtItsBlankLineWhateverItsLength",
     {"HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n"}, 0, 0, 304, false, true},
    {"ContinueIsSkipped",
     {std::string("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n") + kKeepAlive +
      "Content-Length: 2\r\n\r\nok"},
     0, 0, 200, true, true},
    {"ContinueIsSkippedAcrossReads",
     {"HTTP/1.1 100 Continue\r\n\r", "\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n", "\r\no", "k"},
     3, 0, 200, false, true},
    {"ContinueAloneIsNotTheResponse", {"HTTP/1.1 100 Continue\r\n\r\n"}, -1, -1, 0, false, false},
    {"SeveralInterimResponsesAreSkipped",
     {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-Step: 1\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
     0, 0, 200, false, true},
    {"InterimHeadersDoNotCarryOver",
     {std::string("HTTP/1.1 100 Continue\r\n") + kKeepAlive +
      "Content-Length: 9\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"},
     0, 0, 200, false, false},
    {"MalformedResponseAfterContinue", {"HTTP/1.1 100 Continue\r\n\r\nxyz\r\n"}, 0, 14, 0, false,
     false},
};

INSTANTIATE_TEST_SUITE_P(Table, ResponseFramingTest, ::testing::ValuesIn(kFramingCases),
                         [](const ::testing::TestParamInfo<FramingCase>& info) {
                           return std::string(info.param.name);
                         });

// Builds a complete header block of exactly headerBlockLength bytes. The fixed part takes 31: 17
// for the status line, 10 for the filler's name and 4 for the line ends. The length must be at
// least that, since the subtraction is unsigned.
std::string StatusLineAndFiller(size_t headerBlockLength) {
  std::string text = "HTTP/1.1 200 OK\r\nX-Filler: ";
  const size_t fixed = text.size() + 4;  // the filler line's CRLF and the blank line
  text.append(headerBlockLength - fixed, 'f');
  text += "\r\n\r\n";
  return text;
}

TEST(ParseResponseBoundsTest, HeaderBlockOfExactlyTheLimitIsAccepted) {
  std::string text = StatusLineAndFiller(kMaxHeaderBlockBytes);
  // Confirms the helper's arithmetic first; a block one byte short would pass without testing the
  // limit.
  ASSERT_EQ(text.size(), kMaxHeaderBlockBytes);
  HttpResponseState state{};
  int result = kStillReading;
  EXPECT_TRUE(ParseResponse(text, state, &result));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(state.statusCode, 200u);
}

// Each input is fed 1024 bytes at a time, as reads would deliver it. The two endless inputs must
// be longer than kMaxHeaderBlockBytes, or the bytes would run out before the parser gives up.
TEST(ParseResponseBoundsTest, LongerHeaderBlockEndsWithBadResponse) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      // A header block that does end, one byte past the limit.
      {"EndsPastLimit", StatusLineAndFiller(kMaxHeaderBlockBytes + 1)},
      // A header block that never ends: one line without a line end.
      {"OneEndlessLine", "HTTP/1.1 200 OK\r\nX-Endless: " + std::string(80 * 1024, 'e')},
      // Many short lines that never reach a blank one.
      {"EndlessLines", [] {
         std::string text = "HTTP/1.1 200 OK\r\n";
         while (text.size() < 80 * 1024) text += "X-Line: 1\r\n";
         return text;
       }()},
  };
  for (const Case& c : cases) {
    HttpResponseState state{};
    std::string text;
    int result = kStillReading;
    bool finished = false;
    size_t largestText = 0;
    for (size_t at = 0; at < c.bytes.size() && !finished; at += 1024) {
      text += c.bytes.substr(at, 1024);
      // Measured before the parser can shorten the text, so the bound below allows one piece
      // beyond the limit.
      largestText = std::max(largestText, text.size());
      finished = ParseResponse(text, state, &result);
    }
    EXPECT_TRUE(finished) << c.name;
    EXPECT_EQ(result, 14) << c.name;
    EXPECT_LE(largestText, kMaxHeaderBlockBytes + 1024) << c.name;
  }
}

// Interim responses are dropped as they are skipped, but their header
// blocks count towards the limit, so an endless run of them ends too.
TEST(ParseResponseBoundsTest, EndlessInterimResponsesEndWithBadResponse) {
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  // Twice the limit, so that stopping early is the parser's doing and not the end of the input.
  std::string bytes;
  while (bytes.size() < 2 * kMaxHeaderBlockBytes) bytes += interim;
  HttpResponseState state{};
  std::string text;
  int result = kStillReading;
  size_t fed = 0;
  bool finished = false;
  while (fed < bytes.size() && !finished) {
    text += bytes.substr(fed, 1024);
    fed = std::min(fed + 1024, bytes.size());
    finished = ParseResponse(text, state, &result);
    // Checked after each call, so skipped responses must really leave the text. An interim
    // response is 25 bytes: the first 1024 hold 40 whole ones and 24 bytes of the next, which wait
    // for the following piece.
    ASSERT_LE(text.size(), 1024u + interim.size());
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(result, 14);
  EXPECT_LE(fed, kMaxHeaderBlockBytes + 1024);
}

TEST(ParseResponseBoundsTest, LargeBodyIsCountedNotStored) {
  const uint32_t bodyLength = 8u * 1024 * 1024;
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyLength) + "\r\n\r\n";
  std::string text = head + std::string(1000, 'b');
  HttpResponseState state{};
  int result = kStillReading;
  ASSERT_FALSE(ParseResponse(text, state, &result));
  // The header block stays in the text and the 1000 body bytes are gone, counted in the state
  // instead. This size must then hold through the whole body.
  EXPECT_EQ(text.size(), head.size());
  uint64_t fed = 1000;
  const std::string chunk(1024, 'b');
  // The strict comparison keeps the last byte out of the loop, so each call inside must return
  // false. With 1000 bytes fed at first, 8191 chunks bring the total to 8388584 of 8388608, and
  // the final append supplies the other 24.
  while (fed + chunk.size() < bodyLength) {
    text += chunk;
    fed += chunk.size();
    ASSERT_FALSE(ParseResponse(text, state, &result));
    ASSERT_EQ(text.size(), head.size());
  }
  text += std::string(bodyLength - fed, 'b');
  EXPECT_TRUE(ParseResponse(text, state, &result));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(state.bodyReceived, bodyLength);
  EXPECT_EQ(text.size(), head.size());
}

}  // namespace
}  // namespace reportsdk
