#pragma once
// Where a restore hands the reports of a claimed file before the file goes:
// the running start's journal, which then holds them in a file of its own.

#include <memory>
#include <vector>

#include "threading/connect_data.h"

namespace reportsdk {

// The restore thread's. A report is held by its claimed file or by the
// keeper, and by both only between TakeOver and the file's removal.
class CSpoolKeeper {
 public:
  using Reports = std::vector<std::shared_ptr<CConnectData>>;
  virtual ~CSpoolKeeper() = default;
  // The reports about to be taken from a file: on disk in the keeper's own
  // file when this returns, before their file goes.
  virtual void TakeOver(const Reports& reports) = 0;
  // Reports of TakeOver that the keeper must not hold after all: their file
  // stays (it could not be removed or rewritten) and keeps them for a later
  // start, or the start did not queue them. Ended in the keeper's file when
  // this returns, so that no later start finds them twice.
  virtual void GiveBack(const Reports& reports) = 0;
};

}  // namespace reportsdk
