#pragma once
// A loopback HTTP peer that answers each request as the test scripts it, and
// records every request byte for byte.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_socket.h"

namespace reportsdk {
namespace test_support {

// What the collector does with one request (or, for the two accept kinds,
// with a connection before it reads anything).
struct CollectorAction {
  enum class Kind {
    kReply,          // read the request, then write parts
    kCloseOnAccept,  // close the connection as soon as it is accepted
    kStallOnAccept,  // accept, never read, hold for holdMs, close
  };
  Kind kind = Kind::kReply;
  std::vector<std::string> parts;  // response bytes, each written with its own send
  uint32_t gapMs = 0;              // pause before each part after the first
  uint32_t holdMs = 0;             // pause after the last part (silence when no parts)
  bool close = true;               // close after replying; else wait for the next request
  bool endless = false;            // send the last part again and again until the peer goes

  // 200 with a Content-Length header (when withLength) and the body; with
  // keepAlive the answer says "Connection: keep-alive" and the connection
  // stays open for the next request, else "Connection: close" and it closes.
  static CollectorAction Ok(bool keepAlive, const std::string& body = std::string(),
                            bool withLength = true);
  // Another status line with an empty body, then close.
  static CollectorAction Status(uint32_t code, const std::string& reason);
  // Exactly these bytes in one send; then close, or keep the connection.
  static CollectorAction Raw(const std::string& bytes, bool close = true);
  // Each part as its own send, gapMs apart, so the reader sees several reads.
  static CollectorAction InParts(std::vector<std::string> parts, uint32_t gapMs,
                                 bool close = true);
  // Headers announcing bodyLength bytes, fewer bytes of body, then close.
  static CollectorAction CutShort(uint32_t bodyLength, const std::string& partialBody);
  // Read the request, answer nothing for holdMs, then close.
  static CollectorAction Silence(uint32_t holdMs);
  // One byte every intervalMs, then close.
  static CollectorAction Trickle(const std::string& bytes, uint32_t intervalMs);
  // head, then chunk over and over, as fast as the reader takes them, until
  // the reader closes.
  static CollectorAction Endless(const std::string& head, const std::string& chunk);
  static CollectorAction CloseOnAccept();
  static CollectorAction StallOnAccept(uint32_t holdMs);
};

struct RecordedRequest {
  std::string text;  // request line, headers, blank line and body as received
  int connection;    // 1 for the first accepted connection, 2 for the next, ...
};

// The accept thread and one thread per connection run the script; mutex_
// guards the script, the records and the counters. Destruction stops every
// thread and closes every socket, also when a test fails half-way.
class ScriptedCollector {
 public:
  static constexpr uint32_t kDefaultWaitMs = 10000;

  // Listens on address:port at once; port 0 picks a free port.
  explicit ScriptedCollector(const std::string& address = "127.0.0.1", uint16_t port = 0);
  ~ScriptedCollector();
  ScriptedCollector(const ScriptedCollector&) = delete;
  ScriptedCollector& operator=(const ScriptedCollector&) = delete;

  bool listening() const { return listener_ != kNoSocket; }
  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }

  // Actions are used in arrival order; when none is queued, the default
  // applies (initially Ok(true)).
  void Enqueue(const CollectorAction& action);
  void SetDefaultAction(const CollectorAction& action);
  // Chooses the reply to each request from its text instead of the script,
  // so that the answer does not depend on the order in which requests
  // arrive. Called on the connection threads, several at once when requests
  // overlap, and never with the collector's lock held; it must not call back
  // into the collector. Accept actions still come from the script.
  using Responder = std::function<CollectorAction(const std::string& request)>;
  void SetResponder(Responder responder);

  std::vector<RecordedRequest> Requests();
  int ConnectionCount();
  // Connections accepted and not yet closed, of those accepted after the
  // first `after` (what ConnectionCount() said then).
  int OpenConnectionCount(int after = 0);
  // Waits until at least count requests have arrived / count actions have
  // been carried out to their end (a closing action: until the close), at
  // most testing::ScaledMs(timeoutMs).
  bool WaitForRequests(size_t count, uint32_t timeoutMs = kDefaultWaitMs);
  bool WaitForFinishedActions(size_t count, uint32_t timeoutMs = kDefaultWaitMs);

  // Closes the listener and every connection and joins all threads.
  void Stop();

 private:
  void AcceptLoop();
  // Joins the connection threads that have ended, so that a long run of
  // short connections does not pile up threads.
  void ReapEndedConnections();
  void Serve(RawSocket socket, int connection);
  bool ReadRequest(RawSocket socket, std::string& pending, std::string* request);
  // False when the connection is to be closed.
  bool Perform(RawSocket socket, const CollectorAction& action);
  CollectorAction TakeAction(bool atAccept, bool* taken);
  void MarkFinished();
  void ClosedConnection(int connection);
  // Sleeps up to ms; false when the collector is stopping.
  bool Pause(uint32_t ms);
  bool stopping();

  const std::string address_;
  uint16_t port_;
  RawSocket listener_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::deque<CollectorAction> script_;
  CollectorAction defaultAction_;
  Responder responder_;
  std::vector<RecordedRequest> requests_;
  int connections_ = 0;
  std::set<int> openConnections_;  // numbers of those accepted and not yet closed
  size_t finishedActions_ = 0;

  struct ConnectionThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;  // set by the thread as its last step
  };
  std::thread acceptThread_;
  std::vector<ConnectionThread> connectionThreads_;  // touched only by the accept thread until Stop joins it
};

// A loopback port where nothing listens: connections to it are refused for
// the life of this object. Used by the test thread.
class RefusingPort {
 public:
  explicit RefusingPort(const std::string& address = "127.0.0.1");
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  bool valid() const { return socket_ != kNoSocket; }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
  RawSocket socket_;
};

// A port on address that takes no new connection and refuses none: its
// listener's backlog is full and never accepted from, so the system drops
// further connection requests and a connect stays pending until its caller
// gives up, as with an address that routes nowhere.
class UnansweringPort {
 public:
  explicit UnansweringPort(const std::string& address);
  ~UnansweringPort();
  UnansweringPort(const UnansweringPort&) = delete;
  UnansweringPort& operator=(const UnansweringPort&) = delete;

  bool valid() const { return listener_ != kNoSocket && filler_ != kNoSocket; }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
  RawSocket listener_;
  RawSocket filler_;
};

}  // namespace test_support
}  // namespace reportsdk
