#include "threading/report_queue.h"

#include <algorithm>
#include <utility>

#include "platform/immortal.h"
#include "platform/raw_thread.h"

namespace reportsdk {
namespace {

constexpr size_t kFirstPendingCapacity = 16;
// As many as a critical section of the library spins before it blocks.
constexpr uint32_t kSpinsBeforeSleep = 4000;
// A heap grown this large by a burst is given back once it has emptied.
constexpr size_t kKeptPendingCapacity = 1024;

// The notifications are field-less and immutable, so one of each kind serves
// every queue. The pointers own nothing: copying them touches no reference
// count, which would be one more cache line that the host's thread and the
// worker write in turn. Never destroyed, so a worker still running while
// statics are torn down at exit holds valid ones.
template <typename Kind>
std::shared_ptr<CNotification> SharedNotification() {
  static platform::Immortal<Kind> instance;
  return std::shared_ptr<CNotification>(std::shared_ptr<CNotification>(), instance.get());
}

}  // namespace

CReportQueue::CReportQueue(uint32_t capacity, platform::Env* env)
    : capacity_(capacity), env_(env) {
  spent_.reserve(kMaxSpent);
}

bool CReportQueue::LeavesLater(const Pending& a, const Pending& b) {
  return a.priority != b.priority ? a.priority > b.priority : a.sequence > b.sequence;
}

// Modular, so that the tick counter may wrap: waits are far below 2^31 ms.
bool CReportQueue::EndsLater(const Waiting& a, const Waiting& b) {
  return static_cast<int32_t>(a.dueTick - b.dueTick) > 0;
}

void CReportQueue::ReservePendingLocked() {
  if (pending_.size() == pending_.capacity()) {
    pending_.reserve(std::max<size_t>(kFirstPendingCapacity, 2 * pending_.capacity()));
  }
}

std::shared_ptr<CConnectData> CReportQueue::MakeRecord(std::string path, int32_t priority,
                                                      int32_t method, std::string query,
                                                      std::string guid, int32_t generation,
                                                      int64_t time, bool keepAlive,
                                                      uint32_t waitMs) {
  const int64_t waitEndMs = waitMs == 0 ? 0 : env_->SystemTimeMs() + waitMs;
  return std::make_shared<CConnectData>(std::move(path), priority, method, std::move(query),
                                        std::move(guid), generation, time, keepAlive, waitMs,
                                        waitEndMs);
}

bool CReportQueue::Post(std::string path, int32_t priority, int32_t method, std::string query,
                        std::string guid, int32_t generation, int64_t time, bool keepAlive,
                        uint32_t waitMs) {
  // Built before the lock so that it is held only for the insertion and the
  // count.
  return Post(MakeRecord(std::move(path), priority, method, std::move(query), std::move(guid),
                         generation, time, keepAlive, waitMs));
}

bool CReportQueue::Post(std::shared_ptr<CConnectData> data) {
  const int32_t priority = data->priority;
  const uint32_t waitMs = data->waitMs;
  // Let go of after the lock is released, by this thread.
  std::shared_ptr<CConnectData> released[kMaxSpent];
  platform::ScopedLock hold(lock_);
  TakeSpentLocked(released);
  if (pending_.size() + waiting_.size() >= capacity_) return false;
  // What can throw comes first, so that a post either happens whole or not
  // at all: a report queued without its wake-up could wait for good.
  if (waitMs != 0) {
    if (waiting_.size() == waiting_.capacity()) {
      waiting_.reserve(std::max<size_t>(kFirstPendingCapacity, 2 * waiting_.capacity()));
    }
    // Its post may end the sleep of a worker sooner than it meant to wake.
    if (!paused_) WakeOneLocked();
    waiting_.push_back(
        Waiting{env_->TickCount() + waitMs, Pending{priority, nextSequence_++, std::move(data)}});
    std::push_heap(waiting_.begin(), waiting_.end(), &EndsLater);
    return true;
  }
  ReservePendingLocked();
  if (!paused_) WakeOneLocked();
  // One hold for all steps: a worker woken by the notification finds its
  // report, or an earlier one, pending.
  pending_.push_back(Pending{priority, nextSequence_++, std::move(data)});
  std::push_heap(pending_.begin(), pending_.end(), &LeavesLater);
  ++connects_;
  AnnounceLocked();
  return true;
}

void CReportQueue::PostQuickQuit() {
  platform::ScopedLock hold(lock_);
  WakeOneLocked();
  ++quickQuits_;
  AnnounceLocked();
}

void CReportQueue::TakeSpentLocked(std::shared_ptr<CConnectData> (&released)[kMaxSpent]) {
  for (size_t i = 0; i < spent_.size(); ++i) released[i] = std::move(spent_[i]);
  spent_.clear();
}

void CReportQueue::AnnounceLocked() {
  announced_.count.store(connects_ + quickQuits_, std::memory_order_release);
}

void CReportQueue::WakeOneLocked() {
  if (sleepers_ == 0) return;
  wakeups_.Enqueue(SharedNotification<CConnectNotification>());
  --sleepers_;
}

std::shared_ptr<CNotification> CReportQueue::WaitNext(std::shared_ptr<CConnectData>* data) {
  for (uint32_t spins = 0; spins < kSpinsBeforeSleep; ++spins) {
    if (announced_.count.load(std::memory_order_acquire) != 0) break;
    platform::CpuRelax();
  }
  // Let go of here, after the lock, when spent_ has no room for it.
  std::shared_ptr<CConnectData> last = std::move(*data);
  for (;;) {
    uint32_t sleepMs = platform::kInfinite;
    {
      platform::ScopedLock hold(lock_);
      // Never allocates: spent_ keeps the room it was made with.
      if (last != nullptr && spent_.size() < kMaxSpent) spent_.push_back(std::move(last));
      if (quickQuits_ > 0) {
        --quickQuits_;
        AnnounceLocked();
        return SharedNotification<CQuickQuitNotification>();
      }
      // The clock is read only when a wait or a pause runs, so that the
      // queue of a healthy endpoint costs what it did without them.
      const bool timed = paused_ || !waiting_.empty();
      const uint32_t now = timed ? env_->TickCount() : 0;
      bool paused = false;
      if (timed) {
        PromoteDueLocked(now);
        paused = PausedLocked(now);
      }
      if (connects_ > 0 && !paused) {
        --connects_;
        AnnounceLocked();
        *data = TakeFirstLocked();
        return SharedNotification<CConnectNotification>();
      }
      if (timed) sleepMs = SleepMsLocked(now);
      ++sleepers_;
    }
    last.reset();
    // A post that comes before this wait leaves its wake-up queued, so none
    // is lost; whoever is woken looks at the counts again. A sleep that ran
    // out withdraws from the sleepers unless a post has already counted its
    // wake-up, which then waits in wakeups_ and ends the next sleep at once.
    if (!wakeups_.WaitDequeue(sleepMs)) {
      platform::ScopedLock hold(lock_);
      if (sleepers_ > 0) --sleepers_;
    }
  }
}

void CReportQueue::PromoteDueLocked(uint32_t now) {
  while (!waiting_.empty() && static_cast<int32_t>(waiting_.front().dueTick - now) <= 0) {
    ReservePendingLocked();
    std::pop_heap(waiting_.begin(), waiting_.end(), &EndsLater);
    pending_.push_back(std::move(waiting_.back().entry));
    waiting_.pop_back();
    std::push_heap(pending_.begin(), pending_.end(), &LeavesLater);
    ++connects_;
  }
  AnnounceLocked();
}

bool CReportQueue::PausedLocked(uint32_t now) {
  if (paused_ && static_cast<int32_t>(pauseEndTick_ - now) <= 0) paused_ = false;
  return paused_;
}

uint32_t CReportQueue::SleepMsLocked(uint32_t now) const {
  uint32_t sleepMs = platform::kInfinite;
  if (paused_) sleepMs = pauseEndTick_ - now;
  if (!waiting_.empty()) sleepMs = std::min(sleepMs, waiting_.front().dueTick - now);
  return sleepMs;
}

void CReportQueue::Pause(uint32_t milliseconds) {
  platform::ScopedLock hold(lock_);
  paused_ = milliseconds != 0;
  pauseEndTick_ = env_->TickCount() + milliseconds;
  // A worker asleep while the pause ends early must look again.
  if (!paused_) WakeOneLocked();
}

bool CReportQueue::IsPaused() {
  platform::ScopedLock hold(lock_);
  return paused_ && PausedLocked(env_->TickCount());
}

std::shared_ptr<CConnectData> CReportQueue::TakeNext() {
  platform::ScopedLock hold(lock_);
  if (!waiting_.empty()) PromoteDueLocked(env_->TickCount());
  return TakeFirstLocked();
}

std::shared_ptr<CConnectData> CReportQueue::TakeFirstLocked() {
  if (pending_.empty()) return nullptr;
  std::pop_heap(pending_.begin(), pending_.end(), &LeavesLater);
  std::shared_ptr<CConnectData> data = std::move(pending_.back().data);
  pending_.pop_back();
  if (pending_.empty() && pending_.capacity() > kKeptPendingCapacity) {
    std::vector<Pending>().swap(pending_);
  }
  return data;
}

std::vector<std::shared_ptr<CConnectData>> CReportQueue::TakeAll() {
  std::vector<Pending> taken;
  std::vector<Waiting> waiting;
  {
    platform::ScopedLock hold(lock_);
    taken.swap(pending_);
    waiting.swap(waiting_);
  }
  for (Waiting& entry : waiting) taken.push_back(std::move(entry.entry));
  std::sort(taken.begin(), taken.end(),
            [](const Pending& a, const Pending& b) { return LeavesLater(b, a); });
  std::vector<std::shared_ptr<CConnectData>> reports;
  reports.reserve(taken.size());
  for (Pending& entry : taken) reports.push_back(std::move(entry.data));
  return reports;
}

uint32_t CReportQueue::GetCount() {
  platform::ScopedLock hold(lock_);
  return static_cast<uint32_t>(pending_.size() + waiting_.size());
}

bool CReportQueue::TryGetCount(uint32_t* count) {
  platform::ScopedTryLock hold(lock_);
  if (!hold.held()) return false;
  *count = static_cast<uint32_t>(pending_.size() + waiting_.size());
  return true;
}

void CReportQueue::Clear() {
  std::vector<Pending> dropped;
  std::vector<Waiting> droppedWaiting;
  std::shared_ptr<CConnectData> released[kMaxSpent];
  platform::ScopedLock hold(lock_);
  dropped.swap(pending_);
  droppedWaiting.swap(waiting_);
  paused_ = false;
  TakeSpentLocked(released);
  connects_ = 0;
  quickQuits_ = 0;
  AnnounceLocked();
  wakeups_.Clear();
}

size_t CReportQueue::QueuedNotificationCount() {
  platform::ScopedLock hold(lock_);
  return connects_ + quickQuits_;
}

size_t CReportQueue::WaiterCount() { return wakeups_.WaiterCount(); }

}  // namespace reportsdk
