/*
 * Picks run against a list that is swapped whole under one lock.
 */
#include "policy/fallback_list.h"

#include <utility>

namespace reportsdk {

void CFallbackList::Replace(std::vector<std::string> addresses) {
  platform::ScopedLock hold(lock_);
  addresses_ = std::move(addresses);
}

void CFallbackList::PickFallbackAddress(std::string* out) {
  platform::ScopedLock hold(lock_);
  out->clear();
  // The modulo below would divide by zero; *out is already empty here.
  if (addresses_.empty()) return;
  *out = addresses_[env_->TickCount() % addresses_.size()];
}

}  // namespace reportsdk
