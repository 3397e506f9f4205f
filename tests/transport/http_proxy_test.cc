// Exchanges through an HTTP proxy, with the scripted collector as the proxy:
// the requests it gets, and what its answers become.

#include <gtest/gtest.h>

#include <string>

#include "support/scripted_collector.h"
#include "tls/tls_channel.h"
#include "transport/http_connection.h"
#include "transport/proxy_route.h"
#include "transport/proxy_tunnel.h"
#include "transport/transport_result.h"
#include "transport/transport_test_helpers.h"

namespace reportsdk {
namespace {

using test_support::CollectorAction;
using test_support::kIoTimeoutMs;
using test_support::kKeepAliveTimeoutMs;
using test_support::kLoopback;
using test_support::RunExchange;
using test_support::ScriptedCollector;

// The collector's name resolves nowhere: only the proxy can reach it.
constexpr char kCollector[] = "collector.invalid";

// Host and port are all this sets; the route's other fields, such as unreadable, keep the defaults
// of ProxyRoute.
ProxyRoute ProxyAt(uint16_t port) {
  ProxyRoute route;
  route.host = kLoopback;
  route.port = port;
  return route;
}

// A request to a proxy names its target as a whole URI, so the configured host and port 8080 must
// stand in the request line before the path. The first call uses RunExchange's own target,
// /c.gif?x=1; the second passes x=2, which tells the two requests apart.
TEST(HttpProxyTest, PlainHttpNamesTheWholeUriAndKeepsTheConnectionWithTheProxy) {
  ScriptedCollector proxy;
  ASSERT_TRUE(proxy.listening());
  proxy.SetDefaultAction(CollectorAction::Ok(true, "GIF89a"));
  CHttpConnection connection;
  connection.Configure(kCollector, 8080, kIoTimeoutMs, kKeepAliveTimeoutMs);
  connection.UseProxy(ProxyAt(proxy.port()));
  EXPECT_EQ(RunExchange(connection, true).result, 0);
  EXPECT_EQ(RunExchange(connection, true, false, "/c.gif?x=2").result, 0);
  connection.Close();
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].text.substr(0, requests[0].text.find("\r\n")),
            "GET http://collector.invalid:8080/c.gif?x=1 HTTP/1.1");
  // Host carries the name without the port, though the URI has it. The line breaks on both sides
  // pin the match to the whole header line, so an added port would fail here.
  EXPECT_NE(requests[0].text.find("\r\nHost: collector.invalid\r\n"), std::string::npos);
  EXPECT_EQ(requests[1].text.substr(0, requests[1].text.find("\r\n")),
            "GET http://collector.invalid:8080/c.gif?x=2 HTTP/1.1");
  EXPECT_EQ(requests[1].connection, requests[0].connection) << "not kept with the proxy";
}

// Each row gives the proxy one answer and checks the code it becomes. Over plain HTTP the proxy
// also relays the collector's answers, so 407, 502 and 504 count as the proxy's own but 403 as the
// collector's. With TLS the answer is to CONNECT and comes from the proxy itself, so there 403
// becomes kTransportProxyRefused.
TEST(HttpProxyTest, TheProxysOwnAnswersGetTheirCodes) {
  struct Case {
    const char* name;
    bool tls;
    CollectorAction answer;
    int code;
    // Zero skips the status check, as in the rows whose answer is not HTTP, too long or cut off.
    uint32_t status;
    const char* scheme;
  };
  const std::string auth =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n"
      "Content-Length: 0\r\n\r\n";
  // The scheme is the first word of Proxy-Authenticate: Basic without its realm, or Bas where a
  // tab ends the word. A tunnel answer of 200 is still refused when bytes follow its blank line.
  // The endless header's filler alone is kMaxTunnelAnswerBytes long, so the whole answer goes past
  // that limit.
  const Case cases[] = {
      {"PlainWantsCredentials", false, CollectorAction::Raw(auth), kTransportProxyAuth, 407,
       "Basic"},
      {"PlainBadGateway", false, CollectorAction::Status(502, "Bad Gateway"),
       kTransportProxyRefused, 502, ""},
      {"PlainGatewayTimeout", false, CollectorAction::Status(504, "Gateway Timeout"),
       kTransportProxyRefused, 504, ""},
      {"PlainOtherStatusIsTheCollectors", false, CollectorAction::Status(403, "Forbidden"),
       kTransportHttpStatus, 403, ""},
      {"TunnelWantsCredentials", true,
       CollectorAction::Raw("HTTP/1.1 407 Auth\r\nproxy-authenticate:Negotiate\r\n\r\n"),
       kTransportProxyAuth, 407, "Negotiate"},
      {"TunnelSchemeIsCutToItsWord", true,
       CollectorAction::Raw("HTTP/1.1 407 Auth\r\nProxy-Authenticate: Bas\tic\x01\r\n\r\n"),
       kTransportProxyAuth, 407, "Bas"},
      {"TunnelForbidden", true, CollectorAction::Raw("HTTP/1.1 403 Forbidden\r\n\r\n"),
       kTransportProxyRefused, 403, ""},
      {"TunnelBadGateway", true, CollectorAction::Raw("HTTP/1.0 502 Bad Gateway\r\n\r\n"),
       kTransportProxyRefused, 502, ""},
      {"TunnelBytesAfterTheAnswer", true,
       CollectorAction::Raw("HTTP/1.1 200 Connection established\r\n\r\nunasked"),
       kTransportProxyRefused, 200, ""},
      {"TunnelNotHttp", true, CollectorAction::Raw("SSH-2.0-x\r\n\r\n"), kTransportProxyRefused,
       0, ""},
      {"TunnelEndlessHeader", true,
       CollectorAction::Raw("HTTP/1.1 200 OK\r\nX: " + std::string(kMaxTunnelAnswerBytes, 'a') +
                            "\r\n\r\n"),
       kTransportProxyRefused, 0, ""},
      {"TunnelClosedEarly", true, CollectorAction::Raw("HTTP/1.1 200"), kTransportReceiveFailed,
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCollector proxy;
    ASSERT_TRUE(proxy.listening());
    proxy.Enqueue(c.answer);
    CHttpConnection connection;
    connection.Configure(kCollector, c.tls ? 443 : 80, kIoTimeoutMs, kKeepAliveTimeoutMs);
    if (c.tls) {
      tls::TlsOptions options;
      options.serverName = kCollector;
      connection.UseTls(tls::NewTlsConnector(options));
    }
    connection.UseProxy(ProxyAt(proxy.port()));
    const test_support::ExchangeOutcome outcome = RunExchange(connection, true);
    EXPECT_EQ(outcome.result, c.code);
    if (c.status != 0) {
      EXPECT_EQ(outcome.statusCode, c.status);
    }
    EXPECT_EQ(connection.ProxyAuthScheme(), c.scheme);
    connection.Close();
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    if (c.tls) {
      // The whole text is compared: the port stands in both the CONNECT target and Host, unlike in
      // the plain request's Host.
      EXPECT_EQ(requests[0].text,
                "CONNECT collector.invalid:443 HTTP/1.1\r\nHost: collector.invalid:443\r\n\r\n");
    }
  }
}

// Settings that could not be read send the attempt direct: a success is a
// success, a failure is told as theirs.
TEST(HttpProxyTest, UnreadableSettingsGoDirectAndTellAFailureAsTheirs) {
  ScriptedCollector collector;
  ASSERT_TRUE(collector.listening());
  collector.SetDefaultAction(CollectorAction::Ok(false));
  ProxyRoute unreadable;
  unreadable.unreadable = true;
  CHttpConnection connection;
  connection.Configure(kLoopback, collector.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
  connection.UseProxy(unreadable);
  EXPECT_EQ(RunExchange(connection, false).result, 0);
  test_support::RefusingPort refusing;
  ASSERT_TRUE(refusing.valid());
  // Configure runs again without a second UseProxy, so this half depends on the unreadable route
  // staying in force. A refused connection gives 9 in http_exchange_test.cc, where no proxy is
  // set.
  connection.Configure(kLoopback, refusing.port(), kIoTimeoutMs, kKeepAliveTimeoutMs);
  EXPECT_EQ(RunExchange(connection, false).result, kTransportProxyUnreadable);
  connection.Close();
  EXPECT_EQ(collector.Requests().size(), 1u);
}

}  // namespace
}  // namespace reportsdk
