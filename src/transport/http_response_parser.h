#pragma once
// Resumable reader of one HTTP/1.1 response: status code, keep-alive answer
// and where the response ends. Only Content-Length framing is understood.

#include <cstddef>
#include <cstdint>
#include <string>

namespace reportsdk {

// A status line and headers longer than this end the response as malformed,
// so a peer cannot make the host buffer an endless header block.
constexpr size_t kMaxHeaderBlockBytes = 64 * 1024;

// Progress through one response; value-initialise it before each response.
struct HttpResponseState {
  uint32_t statusCode;      // from the status line; 0 until one is read
  bool keepAlive;           // a "Connection: Keep-Alive" header was seen
  uint32_t contentLength;   // from the last readable Content-Length; 0 when none
  uint32_t bodyOffset;      // where the body begins in the response text
  bool headersComplete;     // the blank line ending the header block was read
  uint32_t scanOffset;      // start of the next unread line; 0 = status line not read
  uint64_t bodyReceived;    // body bytes seen so far; counted, not kept
};

// Call after appending each received chunk to responseText. Returns false
// while more bytes are needed. Returns true when the response is finished,
// with *result 0 (complete; state holds status code and keep-alive answer)
// or 14 (status line empty or not "HTTP", or header block too long).
// Body bytes are counted and then cut off responseText, so the text never
// holds more than the header block and one chunk.
bool ParseResponse(std::string& responseText, HttpResponseState& state, int* result);

}  // namespace reportsdk
