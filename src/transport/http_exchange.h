#pragma once
// One HTTP/1.1 exchange with the collector over a CHttpConnection: connect or
// reuse, write the request, read the response, keep or close the socket.

#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/http_connection.h"

namespace reportsdk {

// The TLS handshake, sending and receiving of one exchange together may last
// this long. Each wait is bounded by the I/O timeout and restarts after every
// byte, so without this a peer trickling one byte a second would hold the
// worker, and the host's quit, for as long as it likes.
constexpr uint32_t kExchangeLimitMs = 10000;

// A TLS handshake may bring this many bytes from the peer, so that an endless
// or oversized handshake fails instead of growing a buffer.
constexpr size_t kMaxHandshakeBytes = 64 * 1024;

// Returns 0 (status 200), a connect code 1-9, a send code 10-11, a receive
// code 12-15, 16 when the connection's quit deadline ended the attempt,
// over TLS a handshake code 17-20, and through a proxy 21 (407) or 22 (the
// tunnel refused, or 502/504 for plain HTTP); 23 for any failure when the
// proxy settings were unreadable. *statusCode and *serverKeepAlive are
// written only for 0 and 15, and for 21 and 22 when the proxy answered, and
// so is *retryAfter (when given): the value of the response's Retry-After
// header, empty when it had none. The socket stays open only after 0 with
// keep-alive wanted and answered; every other outcome closes it. Runs on the
// thread that owns the connection. The server's answer counts as keep-alive
// only for a response whose end its header gave (see ResponseLengthKnown).
int Transact(CHttpConnection& connection, bool keepAlive, bool isPost, const std::string& target,
             const std::string& body, uint32_t* statusCode, bool* serverKeepAlive,
             std::string* retryAfter = nullptr);

// On a TLS connection's new socket, runs the handshake through the same
// bounded waits as the request and the response: 0 (also when there is
// nothing to do), 10 or 11 while sending, 12 or 13 while receiving (the
// peer closed; no progress within the I/O timeout, or the exchange ran out
// of time), 16, 17 (handshake failed, or more than kMaxHandshakeBytes), 18
// (not trusted), 19 (name mismatch) or 20 (pin mismatch).
int StartTls(CHttpConnection& connection, uint32_t exchangeStartTick);

// Writes the whole request: 0, 10 (send failed or miscounted), 11 (no
// progress within the I/O timeout, or the exchange ran out of time) or 16. Notes
// the end of a keep-alive request as the connection's last keep-alive send.
int SendRequest(CHttpConnection& connection, bool isPost, const std::string& target,
                bool keepAlive, const std::string& body, uint32_t exchangeStartTick);

// Reads one response: 0 (status 200), 12 (recv failed or peer closed early;
// over TLS also a record that does not decrypt or a close_notify), 13 (no
// data within the I/O timeout, or the exchange ran out of time), 14
// (malformed), 15 (another status) or 16. Over TLS only decrypted bytes
// reach the parser. The out-values are written only for 0 and 15; retryAfter
// may be null.
int ReceiveResponse(CHttpConnection& connection, uint32_t* statusCode, bool* serverKeepAlive,
                    uint32_t exchangeStartTick, std::string* retryAfter = nullptr);

}  // namespace reportsdk
