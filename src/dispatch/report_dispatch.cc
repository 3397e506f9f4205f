#include "dispatch/report_dispatch.h"

#include "center/report_center.h"
#include "dispatch/report_connect.h"
#include "platform/env.h"
#include "policy/server_policy.h"
#include "threading/thread.h"

namespace reportsdk {

CReportDispatch::CReportDispatch(CReportCenter* center, const std::string& host, uint16_t port)
    : host_(host), port_(port), center_(center) {}

CReportDispatch::~CReportDispatch() = default;

void CReportDispatch::StartWorker() {
  if (startedWorkers_ >= workerCount_) return;
  ++startedWorkers_;
  auto worker = std::make_shared<CReportConnect>(
      host_, port_, &queue_, center_->GetPolicy().GetFallbackAddresses(), center_);
  auto thread = std::make_shared<CThread>();
  thread->Start(worker.get());
  workers_.emplace(thread, worker);
}

void CReportDispatch::Stop() {
  for (uint32_t i = 0; i < startedWorkers_; ++i) queue_.PostQuickQuit();
  for (auto& entry : workers_) entry.first->Join(platform::kInfinite);
  workers_.clear();
  queue_.Clear();
}

void CReportDispatch::SetKeepAliveTimeoutMs(uint32_t milliseconds) {
  for (auto& entry : workers_) entry.second->GetPrimaryConnection().SetKeepAliveTimeoutMs(milliseconds);
}

}  // namespace reportsdk
