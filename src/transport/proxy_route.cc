/*
 * Decides whether a request goes direct or through an HTTP proxy. The plan's constructor settles
 * the source once: no proxy, one proxy given as text for both schemes, values read from the
 * environment together with a bypass list, or a background finder. RouteFor then asks the finder
 * if there is one, and otherwise picks the stored route for the scheme and checks the host against
 * the bypass list. Without a finder, Begin, Forget and WatchQuitDeadline do nothing and TakeNotes
 * returns an empty list.
 */
#include "transport/proxy_route.h"

#include <cctype>

#include "content/decimal_text.h"
#include "content/host_text.h"
#include "transport/system_proxy_finder.h"

namespace reportsdk {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Checks the characters and the dots only, so a dotted IPv4 address passes as well. One trailing
// dot is allowed, as in "proxy.example.", but "a..b" is not.
bool IsHostName(const std::string& host) {
  if (host.empty() || host.front() == '-' || host.front() == '.' || host.back() == '-') {
    return false;
  }
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  }
  return host.find("..") == std::string::npos;
}

// Decimal 1 to 65535 without a leading zero.
bool ParsePort(const std::string& text, uint16_t* port) {
  // Five characters at most keep value at 99999 or below, so the sum cannot overflow before the
  // range check. "080" fails on its leading zero.
  if (text.empty() || text.size() > 5 || text[0] == '0') return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

ProxyRoute Unreadable() {
  ProxyRoute route;
  route.unreadable = true;
  return route;
}

}  // namespace

ProxyRoute ParseProxyText(const std::string& text, uint16_t defaultPort) {
  std::string rest = Trimmed(text);
  if (rest.empty()) return ProxyRoute();
  const size_t schemeEnd = rest.find("://");
  if (schemeEnd != std::string::npos) {
    if (Lower(rest.substr(0, schemeEnd)) != "http") return Unreadable();
    rest.erase(0, schemeEnd + 3);
  }
  const size_t pathStart = rest.find('/');
  if (pathStart != std::string::npos) {
    // Slashes alone may follow the host: "proxy:3128/" is cut to "proxy:3128", while
    // "proxy:3128/x" is unreadable.
    if (rest.find_first_not_of('/', pathStart) != std::string::npos) return Unreadable();
    rest.erase(pathStart);
  }
  // Credentials are not used: a proxy that wants them answers 407.
  const size_t at = rest.rfind('@');
  // The last '@' counts, so a password that itself contains '@' is dropped whole.
  if (at != std::string::npos) rest.erase(0, at + 1);
  ProxyRoute route;
  route.port = defaultPort;
  std::string portText;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) return Unreadable();
    route.host = rest.substr(1, close - 1);
    if (!IsIPv6Text(route.host)) return Unreadable();
    // For "[::1]:3128" close is 4, so the host is "::1" and the port text starts at index 6.
    // Without anything after the bracket the default port stays.
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return Unreadable();
      portText = rest.substr(close + 2);
      if (!ParsePort(portText, &route.port)) return Unreadable();
    }
    return route;
  }
  const size_t colon = rest.find(':');
  route.host = rest.substr(0, colon);
  if (!IsHostName(route.host)) return Unreadable();
  // ParsePort writes only on success, so the default port holds when there is no colon. An IPv6
  // address without brackets fails here or above: "fe80::1" splits into host "fe80" and port text
  // ":1".
  if (colon != std::string::npos && !ParsePort(rest.substr(colon + 1), &route.port)) {
    return Unreadable();
  }
  return route;
}

CProxyPlan::CProxyPlan(const std::string& setting, platform::Env* env, uint16_t port,
                       const CQuitDeadline* quitDeadline)
    : port_(port) {
  if (setting == "none") return;
  if (setting != "system") {
    https_ = ParseProxyText(setting);
    // bypass_ stays empty on this path, so a proxy named in the setting is used for every host.
    http_ = https_;
    return;
  }
  if (env->SystemProxySource() == platform::ProxySource::kWinHttp) {
    finder_.reset(new CSystemProxyFinder(env, quitDeadline));
    return;
  }
  platform::ProxyEnvironment system;
  env->ReadProxyEnvironment(&system);
  https_ = ParseProxyText(system.httpsProxy);
  http_ = ParseProxyText(system.httpProxy);
  size_t begin = 0;
  // The last entry sets end to the size and begin one past it, which ends the loop. An empty list
  // makes one pass whose empty entry is dropped.
  while (begin <= system.noProxy.size()) {
    size_t end = system.noProxy.find(',', begin);
    if (end == std::string::npos) end = system.noProxy.size();
    std::string entry = Lower(Trimmed(system.noProxy.substr(begin, end - begin)));
    // The brackets of an IPv6 entry go, since Bypassed compares whole names without them.
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') {
      entry = entry.substr(1, entry.size() - 2);
    }
    while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (!entry.empty()) bypass_.push_back(entry);
    begin = end + 1;
  }
}

CProxyPlan::~CProxyPlan() = default;

void CProxyPlan::Begin(const std::string& host, bool tls) {
  if (finder_) finder_->Begin(host, UrlFor(host, tls), tls);
}

void CProxyPlan::WatchQuitDeadline(const CQuitDeadline* quitDeadline) {
  if (finder_) finder_->WatchQuitDeadline(quitDeadline);
}

ProxyRoute CProxyPlan::RouteFor(const std::string& host, bool tls) {
  if (finder_) return finder_->Find(host, UrlFor(host, tls), tls);
  const ProxyRoute& route = tls ? https_ : http_;
  // A direct answer still carries the unreadable flag, so the caller can tell a failed setting
  // from none at all.
  if (route.host.empty() || Bypassed(host)) {
    ProxyRoute direct;
    direct.unreadable = route.unreadable;
    return direct;
  }
  return route;
}

void CProxyPlan::Forget(const std::string& host) {
  if (finder_) finder_->Forget(host);
}

std::vector<std::string> CProxyPlan::TakeNotes() {
  return finder_ ? finder_->TakeNotes() : std::vector<std::string>();
}

// The URL a request to host would go to, which a PAC script may look at.
std::string CProxyPlan::UrlFor(const std::string& host, bool tls) const {
  std::string url = (tls ? "https://" : "http://") + HostForUri(host);
  if (port_ != 0 && port_ != (tls ? 443 : 80)) url += ":" + FormatUInt16(port_);
  return url + "/";
}

// curl's rule: "*" matches every host; an entry matches the host itself and
// every name under it.
bool CProxyPlan::Bypassed(const std::string& host) const {
  const std::string name = Lower(host);
  for (const std::string& entry : bypass_) {
    if (entry == "*" || entry == name) return true;
    // The character before the suffix must be a dot. With the entry "example.com",
    // "api.example.com" matches at offset 4 behind a '.', but "badexample.com" has a 'd' there and
    // does not.
    if (name.size() > entry.size() && name.compare(name.size() - entry.size(), entry.size(),
                                                   entry) == 0 &&
        name[name.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace reportsdk
