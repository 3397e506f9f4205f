#include "transport/retry_after.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "transport/endpoint_failure.h"
#include "transport/http_response_parser.h"
#include "transport/transport_result.h"

namespace reportsdk {
namespace {

// Fri, 25 Dec 2026 14:00:00 GMT.
constexpr int64_t kNow = 1798207200;

TEST(RetryAfterTest, SecondsAndDatesWithinADayAreHonoured) {
  const struct {
    const char* value;
    uint32_t seconds;
  } cases[] = {
      {"6", 6},
      {"120", 120},
      {"86400", 86400},
      {"Fri, 25 Dec 2026 14:00:06 GMT", 6},
      {"Sat, 26 Dec 2026 13:59:59 GMT", 86399},
      {"Thu, 31 Dec 2026 23:59:59 GMT", 0},  // beyond a day: refused below
  };
  for (const auto& c : cases) {
    uint32_t seconds = 12345;
    const bool parsed = ParseRetryAfter(c.value, kNow, &seconds);
    if (c.seconds == 0) {
      EXPECT_FALSE(parsed) << c.value;
    } else {
      EXPECT_TRUE(parsed) << c.value;
      EXPECT_EQ(seconds, c.seconds) << c.value;
    }
  }
}

TEST(RetryAfterTest, LongPastEmptyAndUnparsableValuesAreRefused) {
  for (const char* value :
       {"", "0", "86401", "99999999999", "-5", "5s", " 5", "1.5",
        "Fri, 25 Dec 2026 14:00:00 GMT",   // now, not later
        "Thu, 24 Dec 2026 14:00:00 GMT",   // the past
        "Fri, 25 Dec 2026 14:00:06 UTC",   // not GMT
        "Fri, 25 Foo 2026 14:00:06 GMT",   // no such month
        "Fri, 25 Dec 2026 24:00:06 GMT",   // no such hour
        "Friday, 25-Dec-26 14:00:06 GMT",  // the obsolete form
        "Fri, 25 Dec 2026 14:00:06 GMT and more"}) {
    uint32_t seconds = 7;
    EXPECT_FALSE(ParseRetryAfter(value, kNow, &seconds)) << value;
    EXPECT_EQ(seconds, 7u) << value;
  }
}

TEST(RetryAfterTest, TheParserKeepsTheHeaderWithinItsBound) {
  const std::string shortValue = "Fri, 25 Dec 2026 14:00:06 GMT";
  const std::string longValue(kMaxRetryAfterBytes + 1, '9');
  for (const std::string& value : {shortValue, longValue}) {
    std::string text = "HTTP/1.1 503 Service Unavailable\r\nRetry-After:  " + value +
                       " \r\nContent-Length: 0\r\n\r\n";
    HttpResponseState state{};
    int result = -1;
    ASSERT_TRUE(ParseResponse(text, state, &result));
    EXPECT_EQ(result, kTransportOk);
    EXPECT_EQ(state.statusCode, 503u);
    EXPECT_EQ(state.retryAfter, value.size() <= kMaxRetryAfterBytes ? value : std::string());
  }
}

TEST(EndpointFailureTest, OnlyTheCollectorFailingAsAWholePausesIt) {
  const struct {
    int code;
    uint32_t status;
    bool pauses;
  } cases[] = {
      {kTransportOk, 200, false},
      {kTransportNoSockets, 0, true},
      {kTransportLookupFailed, 0, true},
      {kTransportResolverTimeout, 0, true},
      {kTransportConnectFailed, 0, true},
      {kTransportConnectTimeout, 0, true},
      {kTransportSendFailed, 0, true},
      {kTransportReceiveFailed, 0, true},
      {kTransportReceiveTimeout, 0, true},
      {kTransportBadResponse, 0, false},
      {kTransportHttpStatus, 400, false},
      {kTransportHttpStatus, 404, false},
      {kTransportHttpStatus, 408, true},
      {kTransportHttpStatus, 413, false},
      {kTransportHttpStatus, 429, true},
      {kTransportHttpStatus, 500, true},
      {kTransportHttpStatus, 503, true},
      {kTransportHttpStatus, 599, true},
      {kTransportHttpStatus, 600, false},
      {kTransportQuitDeadline, 0, false},
      {kTransportTlsHandshakeFailed, 0, true},
      {kTransportTlsUntrusted, 0, true},
      {kTransportTlsNameMismatch, 0, true},
      {kTransportTlsPinMismatch, 0, true},
      {kTransportProxyAuth, 407, true},
      {kTransportProxyRefused, 502, true},
      {kTransportProxyRefused, 0, true},
      {kTransportProxyUnreadable, 0, true},
      {kTransportProxyUnreadable + 1, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsEndpointFailure(c.code, c.status), c.pauses) << c.code << " " << c.status;
  }
}

}  // namespace
}  // namespace reportsdk
