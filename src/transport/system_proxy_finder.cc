/*
 * Looks up the system's proxy for each host on a background thread, one lookup at a time, and
 * keeps the answers by host. Begin starts a lookup early; Find returns a kept answer at once or
 * waits within a bound for the first one. Harvest moves a finished lookup from running_ into
 * kept_, so Begin, Find and TakeNotes call it before relying on either. The thread writes only to
 * its shared lookup data, and the finder reads the answer after the join, so no lock is used.
 */
#include "transport/system_proxy_finder.h"

#include <algorithm>

#include "content/decimal_text.h"
#include "transport/deadline_wait.h"
#include "transport/elapsed_time.h"

namespace reportsdk {
namespace {

// The thread's own reference keeps the data alive after the finder has let
// go of it.
unsigned REPORTSDK_THREAD_CALL SystemProxyLookupProc(void* argument) {
  // Takes over the heap-allocated reference made in StartLookup and frees it on every way out.
  std::unique_ptr<std::shared_ptr<SystemProxyLookupData>> owned(
      static_cast<std::shared_ptr<SystemProxyLookupData>*>(argument));
  SystemProxyLookupData& data = **owned;
  try {
    data.answer = LookUpSystemProxy(data.env, data.url, data.host, data.tls);
  } catch (...) {
    // Out of memory: the finder sees a failed lookup.
    data.answer = FailedProxyLookup(platform::kErrorNotEnoughMemory, "lookup");
  }
  return 0;
}

}  // namespace

CSystemProxyFinder::CSystemProxyFinder(platform::Env* env, const CQuitDeadline* quitDeadline,
                                       uint32_t boundMs, uint32_t keepMs, uint32_t renewAgeMs)
    : env_(env),
      quitDeadline_(quitDeadline),
      boundMs_(boundMs),
      keepMs_(keepMs),
      renewAgeMs_(renewAgeMs),
      thread_(env) {}

void CSystemProxyFinder::Begin(const std::string& host, const std::string& url, bool tls) {
  Harvest();
  if (!running_ && !IsFresh(host)) StartLookup(host, url, tls);
}

ProxyRoute CSystemProxyFinder::Find(const std::string& host, const std::string& url, bool tls) {
  const uint32_t callStart = env_->TickCount();
  for (;;) {
    Harvest();
    if (kept_.count(host) != 0) {
      // An answer that has aged or failed an attempt holds while the next is
      // looked up in the background: only a host's first lookup is waited for.
      if (!IsFresh(host) && !running_) StartLookup(host, url, tls);
      return kept_[host].answer.route;
    }
    // A failed start leaves running_ null but stores a failed answer for the host, which the
    // search after the loop then returns.
    if (!running_) StartLookup(host, url, tls);
    if (!running_ || runningWaitedOut_) break;
    const uint32_t now = env_->TickCount();
    // The elapsed time is capped at the bound, so the unsigned subtraction stops at 0: with a
    // bound of 5000 and 6000 ms gone, nothing is left instead of a huge wait.
    const uint32_t lookupLeft = boundMs_ - std::min(boundMs_, ElapsedMs(runningStartTick_, now));
    const uint32_t callLeft = boundMs_ - std::min(boundMs_, ElapsedMs(callStart, now));
    // The lookup may have been running before this call, and this call may wait for more than one
    // lookup, so each has its own bound and the shorter one wins.
    const uint32_t wait = std::min(lookupLeft, callLeft);
    const bool forHost = running_->host == host;
    const WaitOutcome ended =
        wait == 0 ? WaitOutcome::kTimedOut
                  : WaitWithinDeadline(quitDeadline_, wait,
                                       [this](uint32_t ms) { return thread_.Join(ms) ? 1 : 0; });
    if (ended == WaitOutcome::kReady) {
      Harvest();
      // The answer just found holds for this call, however briefly it is kept.
      if (forHost) return kept_[host].answer.route;
      // The finished lookup was for another host. The next pass starts this host's own, with
      // whatever time the call has left.
      continue;
    }
    // Only a lookup that used up its own bound is marked. From then on Find no longer waits for
    // it, though Harvest still takes its answer if it ends later. A call that merely ran out of
    // its own time, or a quit deadline, leaves the mark unset.
    if (ended == WaitOutcome::kTimedOut && wait == lookupLeft) {
      runningWaitedOut_ = true;
      Note(platform::kErrorTimeout, running_->host, "lookup");
    }
    break;
  }
  const auto kept = kept_.find(host);
  if (kept != kept_.end()) return kept->second.answer.route;
  return FailedProxyLookup(platform::kErrorTimeout, "lookup").route;
}

void CSystemProxyFinder::Forget(const std::string& host) {
  const auto kept = kept_.find(host);
  // An answer younger than renewAgeMs_ stays fresh, so a run of failed attempts does not start a
  // lookup for each one.
  if (kept != kept_.end() &&
      ElapsedMs(kept->second.foundTick, env_->TickCount()) >= renewAgeMs_) {
    kept->second.stale = true;
  }
}

std::vector<std::string> CSystemProxyFinder::TakeNotes() {
  Harvest();
  std::vector<std::string> notes;
  notes.swap(notes_);
  return notes;
}

void CSystemProxyFinder::Harvest() {
  // A join of 0 ms only asks whether the thread has ended. Until it has, running_->answer may
  // still be being written and must not be read.
  if (!running_ || !thread_.Join(0)) return;
  Kept& kept = kept_[running_->host];
  kept.answer = running_->answer;
  kept.foundTick = env_->TickCount();
  kept.stale = false;
  if (kept.answer.error != 0) Note(kept.answer.error, running_->host, kept.answer.stage);
  running_.reset();
}

void CSystemProxyFinder::StartLookup(const std::string& host, const std::string& url, bool tls) {
  auto data = std::make_shared<SystemProxyLookupData>();
  data->env = env_;
  data->url = url;
  data->host = host;
  data->tls = tls;
  // The thread gets its own shared_ptr on the heap. The thread procedure deletes it, or the branch
  // below does when no thread was started, never both.
  auto* argument = new std::shared_ptr<SystemProxyLookupData>(data);
  thread_.Start(&SystemProxyLookupProc, argument);
  if (thread_.GetHandle() == nullptr) {
    delete argument;
    // No thread: the host keeps its answer, or goes direct, until a later
    // attempt can start one.
    Note(thread_.GetStartError(), host, "lookup");
    if (kept_.count(host) != 0) return;
    Kept& kept = kept_[host];
    kept.answer = FailedProxyLookup(thread_.GetStartError(), "lookup");
    kept.foundTick = env_->TickCount();
    // Marked stale so that the next Begin or Find tries again instead of keeping the failure for
    // keepMs_.
    kept.stale = true;
    return;
  }
  // Callers check that running_ is null first, since there is a single thread_ and a single slot
  // for its data.
  running_ = data;
  runningStartTick_ = env_->TickCount();
  runningWaitedOut_ = false;
}

bool CSystemProxyFinder::IsFresh(const std::string& host) const {
  const auto kept = kept_.find(host);
  return kept != kept_.end() && !kept->second.stale &&
         ElapsedMs(kept->second.foundTick, env_->TickCount()) < keepMs_;
}

void CSystemProxyFinder::Note(uint32_t error, const std::string& host, const std::string& stage) {
  notes_.push_back("proxy:" + FormatUInt32(error) + "\t" + host + "\t" + stage);
}

}  // namespace reportsdk
