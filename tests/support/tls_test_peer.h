#pragma once
// The tests' side of the scripted TLS peer (tls_peer.py), which a ctest
// fixture runs as a native process, and of the test certificates: where
// ctest says they are, the peer's mode, its access log, the pins.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tls/tls_channel.h"

namespace reportsdk {
namespace test_support {

// Whether ctest handed the test the peer's and the certificates' places.
bool TlsPeerConfigured();
uint16_t TlsPeerPort();
// What the peer does with the next connections (see tls_peer.py).
void SetTlsPeerMode(const std::string& mode);

struct PeerRequest {
  int connection;  // 1 for the peer's first connection since it started, ...
  int number;      // the request's place on its connection, from 1
  std::string uri;
};
std::vector<PeerRequest> TlsPeerRequests();
// The requests after the first before of them.
std::vector<PeerRequest> TlsPeerRequestsSince(size_t before);
// How many connections the peer has accepted since it started.
size_t TlsPeerConnections();

// The pin of one of the test keys: "pinned", "ca" or "other_ca".
std::string TestPin(const std::string& name);
// Options for serverName with the pins of the named test keys.
tls::TlsOptions TestTlsOptions(const std::vector<std::string>& pinNames,
                               const std::string& serverName = "localhost");

}  // namespace test_support
}  // namespace reportsdk
