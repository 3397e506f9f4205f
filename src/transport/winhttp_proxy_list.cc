#include "transport/winhttp_proxy_list.h"

#include <cctype>
#include <vector>

namespace reportsdk {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trimmed(const std::string& text) {
  size_t first = 0;
  while (first < text.size() && IsSpace(text[first])) ++first;
  size_t last = text.size();
  while (last > first && IsSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// The pieces of text between any of the separators, empty ones left out.
std::vector<std::string> Split(const std::string& text, const char* separators) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (std::string(separators).find(c) != std::string::npos) {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

// The PAC word that begins entry ("PROXY", "DIRECT", ...), upper-cased, and
// the text after it; empty when the entry begins with no such word followed
// by white space or its end (a proxy host may be called "proxy").
std::string PacWord(const std::string& entry, std::string* rest) {
  size_t end = 0;
  while (end < entry.size() && std::isalnum(static_cast<unsigned char>(entry[end]))) ++end;
  if (end == 0 || (end < entry.size() && !IsSpace(entry[end]))) return std::string();
  std::string word = entry.substr(0, end);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* known : {"DIRECT", "PROXY", "HTTP", "HTTPS", "SOCKS", "SOCKS4", "SOCKS5"}) {
    if (word == known) {
      *rest = Trimmed(entry.substr(end));
      return word;
    }
  }
  return std::string();
}

// '*' matches any run of characters, everything else itself.
bool GlobMatches(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

enum class EntryKind { kRoute, kSkipped, kUnusable };

// WinHTTP's port for a proxy given without one.
constexpr uint16_t kWinHttpDefaultProxyPort = 80;

// One proxy address of an entry ("host:port", perhaps with "http://").
EntryKind ReadAddress(const std::string& text, ProxyRoute* route) {
  *route = ParseProxyText(text, kWinHttpDefaultProxyPort);
  return route->unreadable || route->host.empty() ? EntryKind::kUnusable : EntryKind::kRoute;
}

EntryKind ReadEntry(const std::string& entry, bool tls, ProxyRoute* route) {
  std::string rest;
  const std::string word = PacWord(entry, &rest);
  if (word == "DIRECT" && rest.empty()) {
    *route = ProxyRoute();
    return EntryKind::kRoute;
  }
  if ((word == "PROXY" || word == "HTTP") && !rest.empty()) return ReadAddress(rest, route);
  if (!word.empty()) return EntryKind::kUnusable;  // SOCKS, HTTPS, a word without its address
  const size_t equals = entry.find('=');
  if (equals == std::string::npos) return ReadAddress(entry, route);
  if (Lower(Trimmed(entry.substr(0, equals))) != (tls ? "https" : "http")) {
    return EntryKind::kSkipped;
  }
  return ReadAddress(entry.substr(equals + 1), route);
}

}  // namespace

ProxyRoute ParseWinHttpProxyList(const std::string& list, bool tls) {
  bool unusableSeen = false;
  for (const std::string& part : Split(list, ";")) {
    const std::string trimmed = Trimmed(part);
    if (trimmed.empty()) continue;
    std::string rest;
    // A PAC word keeps its address; WinHTTP's entries may be separated by
    // white space too.
    const std::vector<std::string> entries =
        PacWord(trimmed, &rest).empty() ? Split(trimmed, " \t\r\n")
                                        : std::vector<std::string>{trimmed};
    for (const std::string& entry : entries) {
      ProxyRoute route;
      switch (ReadEntry(entry, tls, &route)) {
        case EntryKind::kRoute:
          return route;
        case EntryKind::kUnusable:
          unusableSeen = true;
          break;
        case EntryKind::kSkipped:
          break;
      }
    }
  }
  ProxyRoute direct;
  direct.unreadable = unusableSeen;
  return direct;
}

bool IsOnWinHttpBypassList(const std::string& list, const std::string& host) {
  const std::string name = Lower(host);
  for (std::string entry : Split(Lower(list), ";, \t\r\n")) {
    if (entry == "<local>") {
      if (!name.empty() && name.find('.') == std::string::npos &&
          name.find(':') == std::string::npos) {
        return true;
      }
      continue;
    }
    for (const char* scheme : {"http://", "https://"}) {
      if (entry.compare(0, std::string(scheme).size(), scheme) == 0) {
        entry.erase(0, std::string(scheme).size());
      }
    }
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') {
      entry = entry.substr(1, entry.size() - 2);
    }
    if (!entry.empty() && GlobMatches(entry, name)) return true;
  }
  return false;
}

}  // namespace reportsdk
