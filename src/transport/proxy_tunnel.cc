/*
 * Opens a CONNECT tunnel on a connection that is to run TLS through a proxy, and reads the proxy's
 * answer. OpenTunnel sends the request, collects pieces until the blank line arrives, and then
 * lets ProxyAnswerStatus decide the outcome; ProxyAuthSchemeOf is needed only after a 407. It
 * works directly on the connection's own fields, where it leaves the open tunnel or the scheme
 * asked for.
 */
#include "transport/proxy_tunnel.h"

#include <cctype>

#include "content/decimal_text.h"
#include "content/host_text.h"
#include "transport/transport_result.h"

namespace reportsdk {
namespace {

constexpr uint32_t kStatusOk = 200;
constexpr uint32_t kStatusProxyAuth = 407;
constexpr size_t kMaxSchemeLength = 32;

// Whether line (without its end) is the header named name, any case; the
// value's start goes into *value.
bool IsHeader(const std::string& line, const char* name, size_t* value) {
  size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    // Only the line's side is lowered, so name must be passed in lower case.
    if (i >= line.size() || std::tolower(static_cast<unsigned char>(line[i])) != name[i]) {
      return false;
    }
  }
  if (i >= line.size() || line[i] != ':') return false;
  *value = i + 1;
  return true;
}

}  // namespace

uint32_t ProxyAnswerStatus(const std::string& text) {
  // In "HTTP/1.1 200 OK" the minor version at index 7 may be anything, index 8 is the space and 9
  // to 11 are the digits. The size check comes before any indexing.
  if (text.compare(0, 7, "HTTP/1.") != 0 || text.size() < 12 || text[8] != ' ') return 0;
  uint32_t status = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    status = status * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  if (text.size() > 12 && text[12] != ' ' && text[12] != '\r') return 0;
  return status;
}

std::string ProxyAuthSchemeOf(const std::string& text) {
  size_t start = text.find("\r\n");
  // Starting at the first line end skips the status line. After the last line end is npos, so that
  // line is still read and the loop then stops.
  while (start != std::string::npos) {
    start += 2;
    const size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    size_t value = 0;
    if (IsHeader(line, "proxy-authenticate", &value)) {
      while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
      std::string scheme;
      while (value < line.size() && scheme.size() < kMaxSchemeLength &&
             (std::isalnum(static_cast<unsigned char>(line[value])) || line[value] == '-')) {
        scheme += line[value++];
      }
      return scheme;
    }
    start = end;
  }
  return std::string();
}

int OpenTunnel(CHttpConnection& connection, uint32_t exchangeStartTick, uint32_t* status) {
  // Plain HTTP needs no tunnel, and a connection whose tunnel stands must not send a second
  // CONNECT inside it.
  if (connection.proxy_.host.empty() || connection.tlsConnector_ == nullptr ||
      connection.tunnelOpen_) {
    return kTransportOk;
  }
  const std::string authority =
      HostForUri(connection.host_) + ":" + FormatUInt16(connection.port_);
  const int sent = connection.SendAll(
      "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n", exchangeStartTick);
  if (sent != kTransportOk) return sent;
  std::string answer;
  size_t end = std::string::npos;
  while (end == std::string::npos) {
    size_t count = 0;
    const int received = connection.ReceiveSome(exchangeStartTick, &count);
    if (received != kTransportOk) return received;
    answer.append(connection.receiveBuffer_, count);
    end = answer.find("\r\n\r\n");
    // Bounds the buffer while no blank line has come; one piece may overshoot it before this is
    // seen.
    if (end == std::string::npos && answer.size() > kMaxTunnelAnswerBytes) {
      return kTransportProxyRefused;
    }
    if (end == std::string::npos) {
      // Checked after each incomplete piece, so a proxy that trickles bytes is held to the
      // exchange's time as well as to each wait.
      const int timeLeft = connection.TimeAfterPiece(exchangeStartTick);
      if (timeLeft != kTransportOk) return timeLeft;
    }
  }
  // The blank line may arrive in the very piece that crosses the bound, which the check in the
  // loop does not catch, so the block's real length is tested here.
  if (end + 4 > kMaxTunnelAnswerBytes) return kTransportProxyRefused;
  const uint32_t answerStatus = ProxyAnswerStatus(answer);
  if (answerStatus == kStatusProxyAuth) {
    *status = answerStatus;
    // The cut at end + 2 keeps the last header's line end and drops the blank line and whatever
    // follows it.
    connection.proxyAuthScheme_ = ProxyAuthSchemeOf(answer.substr(0, end + 2));
    return kTransportProxyAuth;
  }
  // The collector speaks only after the handshake begins, so anything after
  // the answer is not the tunnel's.
  if (answerStatus != kStatusOk || end + 4 != answer.size()) {
    *status = answerStatus;
    return kTransportProxyRefused;
  }
  // Set only after a 200 with nothing behind it; a later call on this connection then returns at
  // the top.
  connection.tunnelOpen_ = true;
  return kTransportOk;
}

}  // namespace reportsdk
