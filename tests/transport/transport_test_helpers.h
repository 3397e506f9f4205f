#pragma once
// Shared settings and a one-call exchange for the transport tests.

#include <cstdint>
#include <string>

#include "transport/http_connection.h"
#include "transport/http_exchange.h"

namespace reportsdk {
namespace test_support {

constexpr char kLoopback[] = "127.0.0.1";
// A host name that the system resolves to loopback without a name server.
constexpr char kLocalName[] = "localhost";
constexpr uint32_t kIoTimeoutMs = 1000;
constexpr uint32_t kKeepAliveTimeoutMs = 60000;

// Out-values Transact must leave alone unless it read a status line.
constexpr uint32_t kUntouchedStatus = 777;
constexpr bool kUntouchedKeepAlive = true;

struct ExchangeOutcome {
  int result;
  uint32_t statusCode;
  bool serverKeepAlive;
};

inline ExchangeOutcome RunExchange(CHttpConnection& connection, bool keepAlive,
                                   bool isPost = false,
                                   const std::string& target = "/c.gif?x=1",
                                   const std::string& body = std::string()) {
  ExchangeOutcome outcome{-1, kUntouchedStatus, kUntouchedKeepAlive};
  outcome.result = Transact(connection, keepAlive, isPost, target, body, &outcome.statusCode,
                            &outcome.serverKeepAlive);
  return outcome;
}

}  // namespace test_support
}  // namespace reportsdk
