#pragma once
// The per-act sampling decision: acts never sent, a sampling percentage per
// act and one over all acts, each applied with a running counter.

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace reportsdk {

// Not locked itself: it lives inside CServerPolicy and is used only under the
// policy lock. Act names compare byte for byte.
class CActStrategy {
 public:
  // True when a report of act is to be sent. *priority is the act's queue
  // priority (0 without an entry), written also when the report is refused.
  bool Decide(const std::string& act, int32_t* priority);

  void SetDroppedAct(const std::string& act);
  void SetActPercentage(const std::string& act, int32_t percentage);
  void SetActPriority(const std::string& act, int32_t priority);
  void SetGlobalPercentage(int32_t percentage);

  // Reports that reached the global step so far.
  uint32_t reportCounter() const { return reportCounter_; }
  // Whether the act has reached its own sampling step yet.
  bool HasActCounter(const std::string& act) const { return actCounters_.count(act) != 0; }

 private:
  bool PassesActSampling(const std::string& act);
  bool PassesGlobalSampling();

  std::set<std::string> droppedActs_;
  std::map<std::string, int32_t> actPercentages_;
  std::map<std::string, int32_t> actPriorities_;
  std::map<std::string, uint32_t> actCounters_;
  uint32_t reportCounter_ = 0;
  int32_t globalPercentage_ = 100;
};

}  // namespace reportsdk
