#pragma once
// The proxy's side of an exchange: the CONNECT tunnel that TLS runs in, and
// what a proxy's answer says.

#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/http_connection.h"

namespace reportsdk {

// A proxy's answer to CONNECT may bring this many bytes of status line and
// headers; a longer one is refused.
constexpr size_t kMaxTunnelAnswerBytes = 8 * 1024;

// On a new socket to a proxy, for TLS: sends "CONNECT host:port" with the
// same Host and reads the answer's header block through the exchange's
// bounded waits. 0 when the tunnel stands (or nothing is to be done), 21
// (407, the scheme kept for ProxyAuthScheme), 22 (another status, a
// malformed or too long answer, or bytes after it), or a send or receive
// code 10 to 13, or 16. *status is the answer's status after 21 and 22 (0
// when the answer had none), else left alone.
int OpenTunnel(CHttpConnection& connection, uint32_t exchangeStartTick, uint32_t* status);

// The status of a proxy's answer whose header block is text ("HTTP/1.x NNN
// ..."), or 0 when its status line is not of that form.
uint32_t ProxyAnswerStatus(const std::string& text);
// The first word of the answer's Proxy-Authenticate header, if any: at most
// 32 letters, digits and '-', so that nothing else reaches the log.
std::string ProxyAuthSchemeOf(const std::string& text);

}  // namespace reportsdk
