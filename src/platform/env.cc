/*
 * Bodies for the Env calls that a backend may leave as they are. Several are composed of other
 * virtual calls, so an override of WaitConnected or Receive also takes effect here; the proxy
 * calls answer for a system without WinHTTP.
 */
#include "platform/env.h"

#include <algorithm>

namespace reportsdk {
namespace platform {
namespace {

// How long the composed WaitAnyConnected waits on one socket before it looks
// at the next.
constexpr uint32_t kConnectPollSliceMs = 10;

}  // namespace

Env::~Env() = default;

size_t Env::ReadFromStream(std::FILE* stream, char* buffer, size_t size, uint32_t* error) {
  const size_t got = std::fread(buffer, 1, size, stream);
  *error = kErrorSuccess;
  // A short count alone may be the end of the file; ferror tells a failure apart.
  if (got < size && std::ferror(stream) != 0) {
    *error = LastFileError();
    // A failure the system left no code for is still a failure.
    if (*error == kErrorSuccess) *error = kErrorReadFault;
  }
  return got;
}

ThreadHandle Env::StartThread(ThreadProc proc, void* argument, uint32_t* threadId,
                             uint32_t* error) {
  return BeginThread(proc, argument, threadId, error);
}

uint32_t Env::RandomUInt32() {
  // Zeroed first because CreateGuid reports no failure: if it fills nothing, the result is 0
  // rather than an indeterminate value.
  Guid guid{};
  CreateGuid(&guid);
  return guid.data1;
}

ProxySource Env::SystemProxySource() { return ProxySource::kEnvironment; }

uint32_t Env::ReadWinHttpProxySettings(WinHttpProxySettings* settings) {
  *settings = WinHttpProxySettings();
  return kErrorNotSupported;
}

uint32_t Env::FindProxyForUrl(const std::string& /*url*/,
                              const WinHttpProxySettings& /*settings*/, std::string* proxy,
                              std::string* bypass) {
  proxy->clear();
  bypass->clear();
  return kErrorNotSupported;
}

int Env::ReceiveNow(SocketHandle socket, char* buffer, int length) {
  const int ready = WaitReadable(socket, 0);
  if (ready == 0) return kNothingArrived;
  if (ready < 0) return -1;
  // A socket reported readable can still have nothing to give, so a would-block here also counts
  // as nothing arrived.
  return ReceiveOrNothing(socket, buffer, length);
}

int Env::WaitAnyConnected(const SocketHandle* sockets, size_t count, uint32_t timeoutMs,
                          size_t* which) {
  // No sockets count as a time-out, and *which stays untouched.
  if (count == 0) return 0;
  // A single socket needs no turns and gets the whole time in one wait.
  if (count == 1) {
    *which = 0;
    const int ready = WaitConnected(sockets[0], timeoutMs);
    return ready > 0 ? 1 : ready < 0 ? -1 : 0;
  }
  uint32_t left = timeoutMs;
  for (;;) {
    for (size_t i = 0; i < count; ++i) {
      // With three sockets and 25 ms the waits are 10, 10 and 5 ms, then the time is out. The last
      // slice shrinks so that left cannot wrap below 0.
      const uint32_t slice = std::min(left, kConnectPollSliceMs);
      const int ready = WaitConnected(sockets[i], slice);
      if (ready != 0) {
        *which = i;
        return ready > 0 ? 1 : -1;
      }
      left -= slice;
      if (left == 0) return 0;
    }
  }
}

int Env::ReceiveOrNothing(SocketHandle socket, char* buffer, int length) {
  const int received = Receive(socket, buffer, length);
  // The error is read straight after Receive, before another socket call can replace it.
  if (received < 0 && LastSocketError() == kWsaEWouldBlock) return kNothingArrived;
  return received;
}

}  // namespace platform
}  // namespace reportsdk
