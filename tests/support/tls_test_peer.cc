/*
 * Talks to the TLS peer through files in its state directory: tests write the mode there and read
 * back the logs of requests and connections. Environment variables give that directory, the port
 * and the place of the certificate pins. Each query opens its file afresh, so a result is a
 * snapshot, and a test that wants only its own requests notes the count beforehand.
 */
#include "support/tls_test_peer.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace reportsdk {
namespace test_support {
namespace {

// Unset and empty variables look the same to callers, and no null pointer reaches std::string.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string PeerState() { return Variable("REPORTSDK_TLS_PEER_STATE"); }

}  // namespace

bool TlsPeerConfigured() {
  return !PeerState().empty() && !Variable("REPORTSDK_TEST_CERTIFICATES").empty() &&
         TlsPeerPort() != 0;
}

// Text that is no number gives 0, which TlsPeerConfigured takes as not configured.
uint16_t TlsPeerPort() {
  return static_cast<uint16_t>(std::atoi(Variable("REPORTSDK_TLS_PEER_PORT").c_str()));
}

void SetTlsPeerMode(const std::string& mode) {
  // The temporary stream is closed at the end of this statement, so the mode is written out before
  // the call returns.
  std::ofstream(PeerState() + "/mode", std::ios::binary | std::ios::trunc) << mode << "\n";
}

std::vector<PeerRequest> TlsPeerRequests() {
  std::vector<PeerRequest> requests;
  std::ifstream log(PeerState() + "/access.log", std::ios::binary);
  std::string line;
  // A last line without its LF is still being written: it counts once whole.
  while (std::getline(log, line) && !log.eof()) {
    std::istringstream fields(line);
    PeerRequest request{};
    std::string connection, number;
    // The first two fields end at a tab and the uri takes the rest of the line, further tabs
    // included. A line with fewer than three fields is skipped.
    if (std::getline(fields, connection, '\t') && std::getline(fields, number, '\t') &&
        std::getline(fields, request.uri)) {
      request.connection = std::atoi(connection.c_str());
      request.number = std::atoi(number.c_str());
      requests.push_back(request);
    }
  }
  return requests;
}

size_t TlsPeerConnections() {
  std::ifstream log(PeerState() + "/connections.log", std::ios::binary);
  size_t count = 0;
  std::string line;
  while (std::getline(log, line) && !log.eof()) ++count;
  return count;
}

// A pin file that cannot be opened gives an empty string.
std::string TestPin(const std::string& name) {
  std::ifstream file(Variable("REPORTSDK_TEST_CERTIFICATES") + "/" + name + ".pin");
  std::string pin;
  std::getline(file, pin);
  return pin;
}

std::vector<PeerRequest> TlsPeerRequestsSince(size_t before) {
  const std::vector<PeerRequest> all = TlsPeerRequests();
  // Keeps begin() + before inside the vector. With 5 requests logged, before = 3 gives the last
  // two and before = 5 gives none.
  if (before >= all.size()) return {};
  return std::vector<PeerRequest>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
}

tls::TlsOptions TestTlsOptions(const std::vector<std::string>& pinNames,
                               const std::string& serverName) {
  tls::TlsOptions options;
  options.serverName = serverName;
  for (const std::string& name : pinNames) options.pins.push_back(TestPin(name));
  return options;
}

}  // namespace test_support
}  // namespace reportsdk
