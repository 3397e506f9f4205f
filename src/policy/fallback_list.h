#pragma once
// The addresses a worker tries when the collector host name fails.

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/sync.h"

namespace reportsdk {

// Filled at construction of the server policy; worker threads pick from it
// before every fallback attempt. The fallback lock guards the list and is
// taken alone.
class CFallbackList {
 public:
  explicit CFallbackList(platform::Env* env = platform::Env::Default()) : env_(env) {}
  CFallbackList(const CFallbackList&) = delete;
  CFallbackList& operator=(const CFallbackList&) = delete;

  void Replace(std::vector<std::string> addresses);
  // The address at index (tick count mod n), chosen afresh at every call with
  // no rotation state; empty when the list is empty.
  void PickFallbackAddress(std::string* out);

 private:
  platform::Env* const env_;
  std::vector<std::string> addresses_;
  platform::CriticalSection lock_;
};

}  // namespace reportsdk
