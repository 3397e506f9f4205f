#pragma once
// Which way a connection takes to a host: direct, or through an HTTP proxy,
// from the REPORTSDK_PROXY setting and, with "system", the system's proxy
// settings (read once, when the plan is made).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/env.h"

namespace reportsdk {

// curl's port for a proxy given without one.
constexpr uint16_t kDefaultProxyPort = 1080;

struct ProxyRoute {
  std::string host;  // the proxy's host name or address; empty: direct
  uint16_t port = 0;
  // The settings could not be read (a proxy text that is no HTTP proxy):
  // the connection goes direct, and a failed attempt says why (code 23).
  bool unreadable = false;
};

// Made once per worker, then only read, by that worker's thread.
class CProxyPlan {
 public:
  // setting: "system", "none" or "host:port".
  CProxyPlan(const std::string& setting, platform::Env* env);

  // The route to host for plain HTTP or TLS. A host on the bypass list goes
  // direct.
  ProxyRoute RouteFor(const std::string& host, bool tls) const;

 private:
  bool Bypassed(const std::string& host) const;

  ProxyRoute https_;
  ProxyRoute http_;
  std::vector<std::string> bypass_;  // lower-case names, domains and addresses; "*": all
};

// A proxy as the environment writes it: [http://][user@]host[:port][/],
// host a name, a dotted IPv4 address or an IPv6 address in brackets. Empty
// text: direct. Any other scheme, or text that is not of that form, gives an
// unreadable route.
ProxyRoute ParseProxyText(const std::string& text);

}  // namespace reportsdk
