#pragma once
// Resumable reader of one HTTP/1.1 response: status code, keep-alive answer
// and where the response ends. Only Content-Length framing is understood;
// interim (1xx) responses before the final one are skipped.

#include <cstddef>
#include <cstdint>
#include <string>

namespace reportsdk {

// A status line and headers longer than this end the response as malformed,
// so a peer cannot make the host buffer an endless header block.
constexpr size_t kMaxHeaderBlockBytes = 64 * 1024;
// A Retry-After value longer than this is kept as none: an HTTP-date takes 29.
constexpr size_t kMaxRetryAfterBytes = 64;

// Progress through one response; value-initialise it before each response.
struct HttpResponseState {
  uint32_t statusCode;      // from the status line; 0 until one is read
  bool keepAlive;           // a "Connection: Keep-Alive" header was seen
  uint32_t contentLength;   // from the last readable Content-Length; 0 when none
  uint32_t bodyOffset;      // where the body begins in the response text
  bool headersComplete;     // the blank line ending the header block was read
  uint32_t scanOffset;      // start of the next unread line; 0 = status line not read
  uint64_t bodyReceived;    // bytes seen after the header block; counted, not kept
  bool contentLengthSeen;   // a readable Content-Length header was seen
  bool transferEncodingSeen;  // a Transfer-Encoding header was seen
  uint32_t interimBytes;    // bytes of the interim responses skipped before this one
  std::string retryAfter;   // the last Retry-After value, trimmed; empty when none or too long
};

// A response with this status ends at its blank line, whatever length its
// headers give: the interim ones (1xx), 204 and 304.
bool StatusHasNoBody(uint32_t statusCode);

// For a finished response: whether its end was known from its header (no
// body by its status, or a Content-Length without a Transfer-Encoding) and no
// byte beyond that end arrived, so that the next response on the connection
// starts right after it. A response framed otherwise (chunked, or ended by
// the close of the connection) leaves the rest of its body on the socket.
bool ResponseLengthKnown(const HttpResponseState& state);

// Call after appending each received chunk to responseText. Returns false
// while more bytes are needed. Returns true when the response is finished,
// with *result 0 (complete; state holds status code and keep-alive answer)
// or 14 (status line empty or not "HTTP", or header block too long; the
// header blocks of skipped interim responses count towards that length).
// Body bytes are counted and then cut off responseText, and so is a skipped
// interim response, so the text never holds more than one header block and
// one chunk.
bool ParseResponse(std::string& responseText, HttpResponseState& state, int* result);

}  // namespace reportsdk
