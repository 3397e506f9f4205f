#pragma once
// Connecting to the addresses of one lookup, IPv6 and IPv4 alike, the way
// browsers do it (Happy Eyeballs): the first IPv6 address first, the next
// address (of the other family) when that one has not connected within a
// short delay or has failed, and so on through the list; the first connection
// made wins and every other is closed.

#include <cstdint>
#include <vector>

#include "platform/env.h"
#include "threading/quit_deadline.h"

namespace reportsdk {

// A new connect starts when the last one started this long ago and none has
// connected yet.
constexpr uint32_t kConnectAttemptDelayMs = 250;

// The entries of an address list in the order they are tried: families
// alternate, beginning with IPv6 when the list has any, each family in the
// order the resolver gave it. Other families are left out.
std::vector<const addrinfo*> ConnectOrder(const addrinfo* list);

// Runs the race over the calling thread's own sockets, all of it within
// ioTimeoutMs (counted as the waits go, not by the clock) and, when given,
// the quit deadline. Returns 0 with *connected set to the socket that won,
// or the code of the address that got furthest: 6 (socket failed), 7
// (non-blocking mode failed), 8 (connect failed at once), 9 (a connect that
// was waited for did not succeed), or 16 when the deadline passed. Every
// socket but the winner is closed.
int RaceConnect(platform::Env* env, const addrinfo* list, uint32_t ioTimeoutMs,
                const CQuitDeadline* quitDeadline, platform::SocketHandle* connected);

}  // namespace reportsdk
