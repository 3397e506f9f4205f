#include "policy/act_strategy.h"

namespace reportsdk {
namespace {

// Count n of a sampled stream passes when (n mod 100) <= p: the first p counts
// of every hundred and the hundredth, p + 1 in all.
bool SampleAccepts(uint32_t count, int32_t percentage) {
  if (percentage <= 0) return false;
  if (percentage >= 100) return true;
  return count % 100 <= static_cast<uint32_t>(percentage);
}

}  // namespace

bool CActStrategy::Decide(const std::string& act, int32_t* priority) {
  const auto priorityEntry = actPriorities_.find(act);
  *priority = priorityEntry != actPriorities_.end() ? priorityEntry->second : 0;

  if (droppedActs_.count(act) != 0) return false;
  if (!PassesActSampling(act)) return false;
  return PassesGlobalSampling();
}

bool CActStrategy::PassesActSampling(const std::string& act) {
  const auto entry = actPercentages_.find(act);
  if (entry == actPercentages_.end()) return true;
  const int32_t percentage = entry->second;
  if (percentage <= 0) return false;
  // An act passed through whole gets no counter entry.
  if (percentage >= 100) return true;
  return SampleAccepts(++actCounters_[act], percentage);
}

bool CActStrategy::PassesGlobalSampling() {
  return SampleAccepts(++reportCounter_, globalPercentage_);
}

void CActStrategy::SetDroppedAct(const std::string& act) { droppedActs_.insert(act); }

void CActStrategy::SetActPercentage(const std::string& act, int32_t percentage) {
  actPercentages_[act] = percentage;
}

void CActStrategy::SetActPriority(const std::string& act, int32_t priority) {
  actPriorities_[act] = priority;
}

void CActStrategy::SetGlobalPercentage(int32_t percentage) { globalPercentage_ = percentage; }

}  // namespace reportsdk
