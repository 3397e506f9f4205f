/*
 * Plays the server side of HTTP exchanges on real sockets. The accept thread numbers each
 * connection and gives it a thread of its own, which first asks the script for an accept action
 * and otherwise loops: read one whole request, record it, choose an action, carry it out. One
 * mutex guards the script, the records and the counters, and is not held during socket calls; its
 * condition variable wakes both tests that wait for a count and threads that pause. Stopping sets
 * a flag which the loops poll, so that every thread can be joined before the listener closes.
 */
#include "support/scripted_collector.h"

#include <chrono>
#include <iterator>
#include <utility>

#include "platform/raw_thread.h"
#include "support/test_time.h"

namespace reportsdk {
namespace test_support {
namespace {

// How often the collector's threads look up from a wait to see whether the
// collector is stopping.
constexpr uint32_t kPollMs = 20;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

// The body length a request announces; requests without one have no body.
size_t ContentLengthOf(const std::string& headerBlock) {
  // Header names are case-insensitive in HTTP, so the search runs on a lowered copy.
  const std::string lowered = Lowered(headerBlock);
  const std::string name = "\r\ncontent-length:";
  const size_t at = lowered.find(name);
  if (at == std::string::npos) return 0;
  size_t i = at + name.size();
  while (i < lowered.size() && (lowered[i] == ' ' || lowered[i] == '\t')) ++i;
  size_t length = 0;
  for (; i < lowered.size() && lowered[i] >= '0' && lowered[i] <= '9'; ++i) {
    length = length * 10 + static_cast<size_t>(lowered[i] - '0');
  }
  return length;
}

bool IsAcceptKind(const CollectorAction& action) {
  return action.kind != CollectorAction::Kind::kReply;
}

// A fixed test port may lie in the range the system hands out to outgoing
// connections, so one of them (of any program, a kept-alive one of a test
// running beside this one too) may hold it for a while; the listener tries
// again for half a minute before it gives up.
RawSocket ListenOnPort(const std::string& address, uint16_t port, uint16_t* boundPort) {
  constexpr int kAttempts = 600;
  constexpr uint32_t kPauseMs = 50;
  RawSocket listener = OpenListener(address, port, boundPort);
  // Port 0 gets a single attempt. A fixed port gets up to 600, with 599 pauses of 50 ms between
  // them.
  for (int attempt = 1; listener == kNoSocket && port != 0 && attempt < kAttempts; ++attempt) {
    platform::SleepMs(kPauseMs);
    listener = OpenListener(address, port, boundPort);
  }
  return listener;
}

}  // namespace

CollectorAction CollectorAction::Ok(bool keepAlive, const std::string& body, bool withLength) {
  std::string text = "HTTP/1.1 200 OK\r\n";
  text += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  // Without this header, only the close of the connection marks the end of the body.
  if (withLength) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  return Raw(text, !keepAlive);
}

CollectorAction CollectorAction::Status(uint32_t code, const std::string& reason) {
  return Raw("HTTP/1.1 " + std::to_string(code) + " " + reason +
             "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

CollectorAction CollectorAction::Raw(const std::string& bytes, bool close) {
  return InParts({bytes}, 0, close);
}

CollectorAction CollectorAction::InParts(std::vector<std::string> parts, uint32_t gapMs,
                                         bool close) {
  CollectorAction action;
  action.parts = std::move(parts);
  action.gapMs = gapMs;
  action.close = close;
  return action;
}

CollectorAction CollectorAction::CutShort(uint32_t bodyLength, const std::string& partialBody) {
  // Raw closes by default, and that close is what cuts the body: a reader promised 10 bytes and
  // given 4 meets the end of the stream.
  return Raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyLength) + "\r\n\r\n" +
             partialBody);
}

CollectorAction CollectorAction::Silence(uint32_t holdMs) {
  // With no parts, Perform sends nothing and goes straight to the hold; close keeps its default of
  // true.
  CollectorAction action;
  action.holdMs = holdMs;
  return action;
}

CollectorAction CollectorAction::Trickle(const std::string& bytes, uint32_t intervalMs) {
  std::vector<std::string> parts;
  // The interval falls between bytes only, so 5 bytes at 100 ms take 4 pauses, 400 ms.
  for (char c : bytes) parts.emplace_back(1, c);
  return InParts(std::move(parts), intervalMs);
}

CollectorAction CollectorAction::Endless(const std::string& head, const std::string& chunk) {
  CollectorAction action = InParts({head, chunk}, 0);
  action.endless = true;
  return action;
}

CollectorAction CollectorAction::CloseOnAccept() {
  CollectorAction action;
  action.kind = Kind::kCloseOnAccept;
  return action;
}

CollectorAction CollectorAction::StallOnAccept(uint32_t holdMs) {
  CollectorAction action;
  action.kind = Kind::kStallOnAccept;
  action.holdMs = holdMs;
  return action;
}

// port_ is declared before listener_, so it is zeroed first and then receives the bound port from
// ListenOnPort; the other order would wipe that port. The thread starts in the body, when all
// members exist.
ScriptedCollector::ScriptedCollector(const std::string& address, uint16_t port)
    : address_(address), port_(0), listener_(ListenOnPort(address, port, &port_)),
      defaultAction_(CollectorAction::Ok(true)) {
  if (listener_ != kNoSocket) acceptThread_ = std::thread(&ScriptedCollector::AcceptLoop, this);
}

ScriptedCollector::~ScriptedCollector() { Stop(); }

void ScriptedCollector::Stop() {
  {
    // Setting the flag under the lock keeps a waiter from missing the notification between its
    // check and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The accept thread goes first because it alone adds connection threads; once it is joined, the
  // vector no longer changes under the loop below. It also polls the listener, which therefore
  // closes last.
  if (acceptThread_.joinable()) acceptThread_.join();
  for (ConnectionThread& connection : connectionThreads_) connection.thread.join();
  connectionThreads_.clear();
  CloseRawSocket(listener_);
  listener_ = kNoSocket;
}

void ScriptedCollector::Enqueue(const CollectorAction& action) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(action);
}

void ScriptedCollector::SetDefaultAction(const CollectorAction& action) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaultAction_ = action;
}

void ScriptedCollector::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<RecordedRequest> ScriptedCollector::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int ScriptedCollector::ConnectionCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

int ScriptedCollector::OpenConnectionCount(int after) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The numbers are sorted, so those above after form the tail: with 2, 5 and 7 open and after =
  // 4, the result is 2.
  return static_cast<int>(
      std::distance(openConnections_.upper_bound(after), openConnections_.end()));
}

bool ScriptedCollector::WaitForRequests(size_t count, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is checked before any sleep, so requests that arrived earlier count too.
  // Stopping does not end the wait early.
  return changed_.wait_for(lock, std::chrono::milliseconds(testing::ScaledMs(timeoutMs)),
                           [&] { return requests_.size() >= count; });
}

bool ScriptedCollector::WaitForFinishedActions(size_t count, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(testing::ScaledMs(timeoutMs)),
                           [&] { return finishedActions_ >= count; });
}

bool ScriptedCollector::stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

bool ScriptedCollector::Pause(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns the condition's value: true when stopping came first, false when the full
  // time passed, hence the negation.
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

void ScriptedCollector::MarkFinished() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++finishedActions_;
  }
  changed_.notify_all();
}

void ScriptedCollector::AcceptLoop() {
  while (!stopping()) {
    // The short limit brings the loop back to its stopping check; an unlimited wait would leave
    // Stop stuck in its join.
    const int ready = WaitSocketReadable(listener_, kPollMs);
    if (ready < 0) return;
    if (ready == 0) continue;
    const RawSocket socket = AcceptConnection(listener_);
    int connection = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (socket != kNoSocket) {
        // Counted before its thread starts, so no recorded request carries a number above
        // ConnectionCount().
        connection = ++connections_;
        openConnections_.insert(connection);
      }
    }
    if (socket == kNoSocket) continue;
    ReapEndedConnections();
    // The flag is held apart from the vector's entry, because entries move when the vector grows
    // or when reaping swaps them.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, socket, connection, ended] {
      Serve(socket, connection);
      ended->store(true);
    });
    connectionThreads_.push_back(ConnectionThread{std::move(thread), ended});
  }
}

void ScriptedCollector::ReapEndedConnections() {
  for (size_t i = 0; i < connectionThreads_.size();) {
    if (!connectionThreads_[i].ended->load()) {
      ++i;
      continue;
    }
    // The join must precede pop_back, since destroying a joinable std::thread terminates the
    // program. It hardly blocks, as the flag is the last thing the thread sets.
    connectionThreads_[i].thread.join();
    // The last entry takes the place of the joined one.
    std::swap(connectionThreads_[i], connectionThreads_.back());
    // i stays as it is, so that the entry moved into this place is checked next.
    connectionThreads_.pop_back();
  }
}

// A new connection takes an accept action only from the front of the script;
// a request takes the first reply action, passing accept actions that wait
// for later connections. *taken tells whether the action is of the kind
// asked for.
CollectorAction ScriptedCollector::TakeAction(bool atAccept, bool* taken) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = script_.begin(); it != script_.end(); ++it) {
    if (IsAcceptKind(*it) == atAccept) {
      CollectorAction action = *it;
      script_.erase(it);
      *taken = true;
      return action;
    }
    // With a reply queued ahead of a close-on-accept, a new connection stops here and falls back
    // to the default; once a request has used up the reply, the next connection takes the close.
    if (atAccept) break;
  }
  *taken = IsAcceptKind(defaultAction_) == atAccept;
  return defaultAction_;
}

void ScriptedCollector::Serve(RawSocket socket, int connection) {
  bool taken = false;
  const CollectorAction acceptAction = TakeAction(true, &taken);
  if (taken) {
    // Stopping cuts the hold short; the result is ignored because the close follows either way.
    if (acceptAction.kind == CollectorAction::Kind::kStallOnAccept) Pause(acceptAction.holdMs);
    CloseRawSocket(socket);
    MarkFinished();
    ClosedConnection(connection);
    return;
  }
  // Lives across the loop's rounds: bytes received beyond one request are the start of the next.
  std::string pending;
  std::string request;
  bool closingAfterAction = false;
  while (ReadRequest(socket, pending, &request)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(RecordedRequest{request, connection});
    }
    // Announced before the answer is chosen, so a test can see the request while its reply is
    // still held back.
    changed_.notify_all();
    Responder responder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copied so that the call below runs without the lock, and a slow responder does not hold up
      // the other connections.
      responder = responder_;
    }
    const CollectorAction action = responder ? responder(request) : TakeAction(false, &taken);
    if (!Perform(socket, action)) {
      closingAfterAction = true;
      break;
    }
    MarkFinished();
  }
  CloseRawSocket(socket);
  // A closing action counts only after the close, so a test woken by the count finds the socket
  // closed. When the loop ended because no further request came, nothing is added.
  if (closingAfterAction) MarkFinished();
  ClosedConnection(connection);
}

void ScriptedCollector::ClosedConnection(int connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  openConnections_.erase(connection);
}

bool ScriptedCollector::ReadRequest(RawSocket socket, std::string& pending,
                                    std::string* request) {
  char buffer[4096];
  size_t total = std::string::npos;
  for (;;) {
    if (total == std::string::npos) {
      const size_t headerEnd = pending.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        // The 4 is the blank line's "\r\n\r\n": headers ending at 60 with a Content-Length of 5
        // give a total of 69.
        total = headerEnd + 4 + ContentLengthOf(pending.substr(0, headerEnd));
      }
    }
    // Checked before any wait, since pending may already hold a whole request from the last read.
    if (total != std::string::npos && pending.size() >= total) {
      *request = pending.substr(0, total);
      pending.erase(0, total);
      return true;
    }
    if (stopping()) return false;
    const int ready = WaitSocketReadable(socket, kPollMs);
    if (ready < 0) return false;
    if (ready == 0) continue;
    const int count = ReceiveSome(socket, buffer, static_cast<int>(sizeof buffer));
    // A peer that leaves in the middle of a request ends the connection, and the partial text is
    // not recorded.
    if (count <= 0) return false;
    pending.append(buffer, static_cast<size_t>(count));
  }
}

bool ScriptedCollector::Perform(RawSocket socket, const CollectorAction& action) {
  for (size_t i = 0; i < action.parts.size(); ++i) {
    if (i > 0 && action.gapMs > 0 && !Pause(action.gapMs)) return false;
    if (!SendAll(socket, action.parts[i].data(), action.parts[i].size())) return false;
  }
  if (action.endless && !action.parts.empty()) {
    const std::string& chunk = action.parts.back();
    // The loop above has already sent the chunk once. This one ends when a send fails or the
    // collector stops, and the connection then closes whatever action.close says.
    while (!stopping() && SendAll(socket, chunk.data(), chunk.size())) {
    }
    return false;
  }
  if (action.holdMs > 0 && !Pause(action.holdMs)) return false;
  return !action.close;
}

// Both port holders declare port_ ahead of their sockets, so its initial 0 is in place before the
// open call writes the bound port through the pointer.
RefusingPort::RefusingPort(const std::string& address)
    : socket_(OpenBoundSocket(address, &port_)) {}

RefusingPort::~RefusingPort() { CloseRawSocket(socket_); }

// A backlog of 0 holds one connection that was never accepted: the filler.
UnansweringPort::UnansweringPort(const std::string& address)
    : listener_(OpenListener(address, 0, &port_, 0)),
      filler_(listener_ == kNoSocket ? kNoSocket : ConnectTo(address, port_)) {}

UnansweringPort::~UnansweringPort() {
  CloseRawSocket(filler_);
  CloseRawSocket(listener_);
}

}  // namespace test_support
}  // namespace reportsdk
