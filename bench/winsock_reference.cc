// winsock_reference: the least a Windows program does to deliver one request
// after another to the collector, as the reference for the DLL's delivery
// under Wine. One blocking socket, the library's own request text, send it,
// recv until the answer is complete, repeat; a new connection only when the
// collector closes (every 1000th answer of nginx) or, with --close, for every
// request. No select, no timeouts, no second thread. Prints one JSON object a
// line, as bench/make_table.py reads them.

#include "platform/win32/windows_boot.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transport/http_request.h"
#include "transport/http_response_parser.h"
#include "transport/transport_result.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUsage[] =
    "usage: winsock_reference --port PORT --target REQUEST-URI [--requests N] [--close]\n";
constexpr char kHost[] = "127.0.0.1";

struct Run {
  unsigned long requests = 0;
  unsigned long connections = 0;
  double seconds = 0;
  std::string failure;
};

SOCKET ConnectTo(uint16_t port) {
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return socket;
  const BOOL noDelay = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
             sizeof noDelay);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, kHost, &address.sin_addr);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    closesocket(socket);
    return INVALID_SOCKET;
  }
  return socket;
}

// Sends the request and reads its answer: true with *kept when the collector
// keeps the connection.
bool Exchange(SOCKET socket, const std::string& request, bool* kept) {
  for (size_t sent = 0; sent < request.size();) {
    const int count =
        send(socket, request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (count <= 0) return false;
    sent += static_cast<size_t>(count);
  }
  std::string answer;
  reportsdk::HttpResponseState state{};
  char buffer[1024];
  for (;;) {
    const int count = recv(socket, buffer, sizeof buffer, 0);
    if (count <= 0) return false;
    answer.append(buffer, static_cast<size_t>(count));
    int result = reportsdk::kTransportOk;
    if (reportsdk::ParseResponse(answer, state, &result)) {
      *kept = state.keepAlive;
      return result == reportsdk::kTransportOk && state.statusCode == 200;
    }
  }
}

// One request on the open socket, or on a new connection when there is
// none; the socket is closed again unless both sides keep it.
bool DeliverOne(uint16_t port, const std::string& request, bool keepAlive, SOCKET* socket,
                unsigned long* connections) {
  if (*socket == INVALID_SOCKET) {
    *socket = ConnectTo(port);
    if (*socket == INVALID_SOCKET) return false;
    ++*connections;
  }
  bool kept = false;
  const bool delivered = Exchange(*socket, request, &kept);
  if (!delivered || !keepAlive || !kept) {
    closesocket(*socket);
    *socket = INVALID_SOCKET;
  }
  return delivered;
}

// One untimed request first, so that the connection and Winsock are warm.
Run Deliver(uint16_t port, const std::string& target, unsigned long requests, bool keepAlive) {
  Run run;
  const std::string request =
      reportsdk::BuildRequestText(false, std::string(), target, keepAlive, kHost, std::string());
  SOCKET socket = INVALID_SOCKET;
  unsigned long warmUpConnections = 0;
  if (!DeliverOne(port, request, keepAlive, &socket, &warmUpConnections)) {
    run.failure = "the warm-up request failed";
    return run;
  }
  run.connections = socket == INVALID_SOCKET ? 0 : 1;
  const Clock::time_point start = Clock::now();
  for (unsigned long i = 0; i < requests; ++i) {
    if (!DeliverOne(port, request, keepAlive, &socket, &run.connections)) {
      run.failure = "a request failed";
      return run;
    }
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.requests = requests;
  if (socket != INVALID_SOCKET) closesocket(socket);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 0;
  std::string target;
  unsigned long requests = 20000;
  bool keepAlive = true;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--port") == 0 && hasValue) {
      port = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--target") == 0 && hasValue) {
      target = argv[++i];
    } else if (std::strcmp(argv[i], "--requests") == 0 && hasValue) {
      requests = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--close") == 0) {
      keepAlive = false;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (port == 0 || port > 65535 || target.empty() || requests == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    std::fputs("winsock_reference: WSAStartup failed\n", stderr);
    return 3;
  }
  const Run run = Deliver(static_cast<uint16_t>(port), target, requests, keepAlive);
  WSACleanup();
  const char* name = keepAlive ? "WinsockReference/keep_alive" : "WinsockReference/no_keep_alive";
  if (!run.failure.empty()) {
    std::printf("{\"name\": \"%s\", \"error\": \"%s\"}\n", name, run.failure.c_str());
    return 1;
  }
  std::printf(
      "{\"name\": \"%s\", \"requests\": %lu, \"seconds\": %.6f, \"requests_per_second\": %.1f, "
      "\"connections\": %lu}\n",
      name, run.requests, run.seconds, run.requests / run.seconds, run.connections);
  return 0;
}
