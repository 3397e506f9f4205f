#pragma once
// The library's sockets as a fork sees them. A forked child inherits every
// descriptor of its parent, and a socket stays open while any process holds
// it: a child that kept the worker's kept-alive connection would hold it
// half-open for the collector until the child exits, however the parent
// closed it. So the library opens and closes its sockets through these
// calls, which note each descriptor, and a forked child closes the noted
// ones at once, touching nothing else of what it inherited.

namespace reportsdk {
namespace platform {

// socket() with the descriptor noted, in one step that no fork() of another
// thread can split. -1 with errno as socket() leaves them.
int OpenChildClosedSocket(int family, int type, int protocol);
// close() of a descriptor from OpenChildClosedSocket, with its note dropped,
// again in one step.
void CloseChildClosedSocket(int fd);
// Installs the fork handlers of the notes, once per process. WatchForks
// calls it before it installs the caller's handlers, so that a fork takes
// the lock of the notes after the caller's prepare handler (the SDK lock) and
// never waits for that while a thread that holds it waits for a socket.
void CloseSocketsInForkedChildren();

}  // namespace platform
}  // namespace reportsdk
