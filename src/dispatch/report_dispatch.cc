/*
 * Runs the sending side of one endpoint: a queue, a worker started on demand and an orderly stop.
 * StartWorker hands the worker the shared queue and quit deadline, and spaces out new tries after
 * failed starts. Stop arms the deadline, wakes and joins the started workers, then gathers what
 * they kept aside and what stayed queued.
 */
#include "dispatch/report_dispatch.h"

#include <utility>

#include "build_settings.h"
#include "center/report_center.h"
#include "dispatch/report_connect.h"
#include "platform/env.h"
#include "content/decimal_text.h"
#include "policy/retry_delays.h"
#include "policy/server_policy.h"
#include "threading/thread.h"

namespace reportsdk {

CReportDispatch::CReportDispatch(CReportCenter* center, const std::string& host, uint16_t port,
                                 std::unique_ptr<CProxyPlan> proxyPlan)
    : host_(host),
      port_(port),
      quitDeadline_(center->GetEnv()),
      queue_(settings::kMaxPending, center->GetEnv()),
      proxyPlan_(std::move(proxyPlan)),
      center_(center) {}

CReportDispatch::~CReportDispatch() = default;

void CReportDispatch::StartWorker() {
  if (startedWorkers_ >= workerCount_) return;
  platform::Env* env = center_->GetEnv();
  // The signed difference survives a wrap of the tick count: at tick 0xFFFFFFFB with
  // nextStartTick_ 5 it is -10, so the wait still holds.
  if (failedStarts_ > 0 && static_cast<int32_t>(env->TickCount() - nextStartTick_) < 0) return;
  // The plan moves into this worker even if its thread then fails to start; a later worker gets
  // null and begins its own.
  auto worker = std::make_shared<CReportConnect>(
      host_, port_, &queue_, center_->GetPolicy().GetFallbackAddresses(), center_,
      &quitDeadline_, std::move(proxyPlan_));
  auto thread = std::make_shared<CThread>(env);
  // Stored before the thread starts: nothing that can still fail may free the
  // worker under its running thread.
  auto stored = workers_.emplace(thread, worker).first;
  thread->Start(worker.get());
  if (thread->GetHandle() != nullptr) {
    ++startedWorkers_;
    failedStarts_ = 0;
    return;
  }
  // No thread runs the worker, so it may go; its reports wait in the queue.
  workers_.erase(stored);
  ++failedStarts_;
  nextStartTick_ = env->TickCount() + RoundWaitMs(center_->GetPolicy().GetRetryDelays(),
                                                  failedStarts_, env->RandomUInt32());
  center_->WriteErrorLog("startWorker\t" + host_ + "\tfailed:" +
                         FormatUInt32(thread->GetStartError()));
}

std::vector<std::shared_ptr<CConnectData>> CReportDispatch::Stop(uint32_t quitStartTick,
                                                                 uint32_t timeoutMs) {
  // Armed before the notifications, so a worker that wakes to drain already sees the deadline.
  quitDeadline_.Arm(quitStartTick, timeoutMs);
  for (uint32_t i = 0; i < startedWorkers_; ++i) queue_.PostQuickQuit();
  std::vector<std::shared_ptr<CConnectData>> undelivered;
  for (auto& entry : workers_) {
    // The worker fills its undelivered list without a lock, so it is read only after the join.
    entry.first->Join(platform::kInfinite);
    for (auto& report : entry.second->TakeUndelivered()) undelivered.push_back(std::move(report));
  }
  workers_.clear();
  for (auto& report : queue_.TakeAll()) undelivered.push_back(std::move(report));
  queue_.Clear();
  return undelivered;
}

void CReportDispatch::SetKeepAliveTimeoutMs(uint32_t milliseconds) {
  for (auto& entry : workers_) entry.second->GetPrimaryConnection().SetKeepAliveTimeoutMs(milliseconds);
}

}  // namespace reportsdk
