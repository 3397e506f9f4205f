#pragma once
// Which way a connection takes to a host: direct, or through an HTTP proxy,
// from the REPORTSDK_PROXY setting and, with "system", the system's proxy
// settings (read once, when the plan is made).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "threading/quit_deadline.h"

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

class CSystemProxyFinder;

// Made once per worker and used by that worker's thread alone (or made on a
// host thread at start and handed to the first worker before its thread
// runs). With
// "system" where the system's settings are WinHTTP's (Windows), each host's
// route is looked up in the background by a CSystemProxyFinder and kept for
// a while; elsewhere the settings are read once, when the plan is made.
class CProxyPlan {
 public:
  // setting: "system", "none" or "host:port"; port: the collector's, for
  // the URL a lookup asks about. quitDeadline, when given, outlives the plan.
  CProxyPlan(const std::string& setting, platform::Env* env, uint16_t port = 0,
             const CQuitDeadline* quitDeadline = nullptr);
  ~CProxyPlan();
  CProxyPlan(const CProxyPlan&) = delete;
  CProxyPlan& operator=(const CProxyPlan&) = delete;

  // Starts looking up the route to host, where that is done in the
  // background; never waits.
  void Begin(const std::string& host, bool tls);
  // The quit deadline that ends a lookup's waits from now on; see
  // CSystemProxyFinder::WatchQuitDeadline.
  void WatchQuitDeadline(const CQuitDeadline* quitDeadline);
  // The route to host for plain HTTP or TLS. A host on the bypass list goes
  // direct. A lookup may be waited for, within its bound.
  ProxyRoute RouteFor(const std::string& host, bool tls);
  // After a failed attempt to host: a looked-up route is looked up again.
  void Forget(const std::string& host);
  // The error-log lines of the lookups that failed since the last call.
  std::vector<std::string> TakeNotes();

 private:
  bool Bypassed(const std::string& host) const;
  std::string UrlFor(const std::string& host, bool tls) const;

  ProxyRoute https_;
  ProxyRoute http_;
  std::vector<std::string> bypass_;  // lower-case names, domains and addresses; "*": all
  uint16_t port_;
  std::unique_ptr<CSystemProxyFinder> finder_;  // null: no lookups
};

// A proxy as the environment writes it: [http://][user@]host[:port][/],
// host a name, a dotted IPv4 address or an IPv6 address in brackets. Empty
// text: direct. Any other scheme, or text that is not of that form, gives an
// unreadable route. A proxy given without a port gets defaultPort.
ProxyRoute ParseProxyText(const std::string& text, uint16_t defaultPort = kDefaultProxyPort);

}  // namespace reportsdk
