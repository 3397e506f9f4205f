#pragma once
// The reports waiting for one endpoint, handed to its workers lowest priority
// value first and, among equal values, in posting order. A report posted with
// a wait is held back until the wait is over, and while the endpoint is
// paused no report is handed out at all.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/sync.h"
#include "threading/connect_data.h"
#include "threading/notification.h"
#include "threading/notification_queue.h"

namespace reportsdk {

// Posted to by host and worker threads, taken from by worker threads. lock_
// guards everything but wakeups_, whose own lock it is taken before; it is
// never held while a worker waits.
//
// Each post counts one CConnectNotification, and a quick quit one
// CQuickQuitNotification, which comes out before every connect; whoever
// receives a connect takes the first pending report at that moment. The
// notifications are counts, not objects, so a post allocates nothing but the
// record: the host's thread and the worker share the lock's cache lines and a
// slot of the pending heap, and nothing else. A worker that finds nothing
// sleeps in wakeups_ (counted in sleepers_), and only a post that finds a
// sleeper hands it one wake-up there. Before it sleeps, a worker watches
// announced_ for a short spin (as long as a critical section spins before it
// blocks): a host that reports again while the worker finishes its last
// report then posts without the system call that a wake-up costs.
//
// A report posted with a wait sits in waiting_, ordered by the tick its wait
// ends, and moves into the pending heap with its priority and sequence once
// that tick has come: it keeps its place, holds up nobody while it waits,
// and counts against the capacity all along. A worker that finds nothing it
// may take sleeps only until the earliest of those ticks and the end of a
// pause; a post wakes no sleeper during a pause, since none could take it.
//
// A record is made by the thread that posts it, and the worker gives it back
// when it asks for the next one (spent_); the next post lets go of it, so that
// its memory returns to the heap of the thread that took it, instead of every
// host allocation finding blocks that the worker freed last. With the journal
// on, the journal holds the same record until the report's end and lets go of
// it last, on its own thread.
class CReportQueue {
 public:
  static constexpr uint32_t kUnbounded = std::numeric_limits<uint32_t>::max();
  // Records given back and not yet let go of; a worker that finds this many
  // lets go of its last one itself, so that delivered reports do not pile up
  // while no host posts.
  static constexpr size_t kMaxSpent = 8;

  // At most capacity reports are pending at a time, waiting ones included.
  // env gives the clock of the waits and pauses.
  explicit CReportQueue(uint32_t capacity = kUnbounded,
                        platform::Env* env = platform::Env::Default());
  CReportQueue(const CReportQueue&) = delete;
  CReportQueue& operator=(const CReportQueue&) = delete;

  // The record of one report as Post stores it: a wait of waitMs counts from
  // now by the system clock (read only when there is a wait). The texts are
  // taken by value: a caller that is done with its own moves them in.
  std::shared_ptr<CConnectData> MakeRecord(std::string path, int32_t priority, int32_t method,
                                           std::string query, std::string guid,
                                           int32_t generation, int64_t time, bool keepAlive,
                                           uint32_t waitMs = 0);
  // Stores a record and wakes one worker; false, storing nothing, when the
  // queue already holds its capacity. Accepts any values. A record with a
  // waitMs is handed out no earlier than that many milliseconds from now.
  // The record may be shared (the journal keeps the same one); nobody
  // changes it.
  bool Post(std::shared_ptr<CConnectData> report);
  // Post of MakeRecord of these values.
  bool Post(std::string path, int32_t priority, int32_t method, std::string query,
            std::string guid, int32_t generation, int64_t time, bool keepAlive,
            uint32_t waitMs = 0);
  // Puts one quick-quit notification before every queued one.
  void PostQuickQuit();
  // Blocks until a notification arrives; never returns an empty pointer. For a
  // CConnectNotification *data receives the first pending report whose wait
  // is over, or empty when none is left; for any other kind *data is empty.
  // No connect comes while the endpoint is paused. data must not be
  // null; the report it held before, a worker's last one, is given back to
  // the queue, which lets the next post release it.
  std::shared_ptr<CNotification> WaitNext(std::shared_ptr<CConnectData>* data);
  // The first pending report whose wait is over, removed; empty when there is
  // none. Never waits, and looks at no pause.
  std::shared_ptr<CConnectData> TakeNext();
  // Removes every pending report, waiting ones too, in the order they would
  // have been taken had their waits been over.
  std::vector<std::shared_ptr<CConnectData>> TakeAll();
  // Hands out no report for the next milliseconds (0 ends a pause at once).
  void Pause(uint32_t milliseconds);
  // Whether a pause still runs.
  bool IsPaused();
  uint32_t GetCount();
  // The count only when the queue lock is free at once, for the teardown at
  // process end; false when it is held.
  bool TryGetCount(uint32_t* count);
  // Drops every pending report and every queued notification. Only for when no
  // worker of this queue runs any more.
  void Clear();

  size_t QueuedNotificationCount();
  size_t WaiterCount();

 private:
  // One pending report; the sequence number keeps posting order among equal
  // priorities.
  struct Pending {
    int32_t priority;
    uint64_t sequence;
    std::shared_ptr<CConnectData> data;
  };

  // One report posted with a wait, until the tick its wait ends.
  struct Waiting {
    uint32_t dueTick;
    Pending entry;
  };

  // Whether a leaves the queue after b.
  static bool LeavesLater(const Pending& a, const Pending& b);
  // Whether a's wait ends after b's.
  static bool EndsLater(const Waiting& a, const Waiting& b);
  std::shared_ptr<CConnectData> TakeFirstLocked();
  // Moves the reports whose wait is over at now into the pending heap, each
  // with a connect of its own.
  void PromoteDueLocked(uint32_t now);
  // Whether the pause runs at now; ends it once it is over.
  bool PausedLocked(uint32_t now);
  // How long a worker that finds nothing to take may sleep from now.
  uint32_t SleepMsLocked(uint32_t now) const;
  // Makes room for one more pending entry; may throw, and then changes nothing.
  void ReservePendingLocked();
  // Moves the records given back into released, for the caller to let go of
  // once it has released lock_.
  void TakeSpentLocked(std::shared_ptr<CConnectData> (&released)[kMaxSpent]);
  // Hands one wake-up to a sleeping worker, if there is one.
  void WakeOneLocked();
  // Publishes the counts for workers that spin on announced_.
  void AnnounceLocked();

  const uint32_t capacity_;
  platform::Env* const env_;
  platform::CriticalSection lock_;
  uint64_t nextSequence_ = 0;
  size_t connects_ = 0;      // connect notifications not yet received
  size_t quickQuits_ = 0;    // quick-quit notifications not yet received
  size_t sleepers_ = 0;      // workers that found nothing and wait in wakeups_
  std::vector<Pending> pending_;  // a binary heap, first to leave at the front
  std::vector<Waiting> waiting_;  // a binary heap, earliest end of wait at the front
  bool paused_ = false;
  uint32_t pauseEndTick_ = 0;
  std::vector<std::shared_ptr<CConnectData>> spent_;  // at most kMaxSpent
  CNotificationQueue wakeups_;
  // connects_ + quickQuits_, written under lock_ and read without it by
  // spinning workers; on a line of its own, so that the spin does not slow the
  // holder of lock_. Padded rather than aligned, so that no owner needs an
  // over-aligned allocation.
  struct Announcement {
    char paddingBefore[64];
    std::atomic<size_t> count{0};
    char paddingAfter[64];
  };
  Announcement announced_;
};

}  // namespace reportsdk
