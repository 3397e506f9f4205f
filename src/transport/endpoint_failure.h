#pragma once
// Which failed attempts say that the collector as a whole could not be
// reached or was failing, rather than that it refused this one request.

#include <cstdint>

namespace reportsdk {

// True for a lookup, socket, connect, send or receive failure (codes 1-13:
// no route, refused, timed out, reset or silent before a status), a status
// (code 15) of 408, 429 or 500-599, every TLS handshake failure (17-20:
// a certificate that is not trusted, carries another name or no pin fails
// every report alike) and every proxy failure (21-23: credentials wanted,
// the tunnel refused or 502/504, unreadable settings with a failed direct
// attempt). False for success (0), a malformed response (14),
// any other status, the quit's deadline (16) and codes this build does not
// know. The one place that sorts result codes this way: a new code is added
// here.
bool IsEndpointFailure(int code, uint32_t status);

}  // namespace reportsdk
