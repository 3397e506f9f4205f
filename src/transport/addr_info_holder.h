#pragma once
// Owner of one address list from name resolution.

#include "platform/env.h"

namespace reportsdk {

// Shared by a connection and at most one resolver thread; no lock. The two
// never touch it at once: the connection reads it only after seeing the
// thread end, and looks names up itself only while no thread of its own runs.
// Whoever lets go last frees the list.
class CAddrInfoHolder {
 public:
  explicit CAddrInfoHolder(platform::Env* env) : env_(env), list_(nullptr) {}
  ~CAddrInfoHolder() { Reset(nullptr); }
  CAddrInfoHolder(const CAddrInfoHolder&) = delete;
  CAddrInfoHolder& operator=(const CAddrInfoHolder&) = delete;

  addrinfo* list() const { return list_; }
  // Frees the current list, if any, and takes ownership of the new one.
  void Reset(addrinfo* list);

 private:
  platform::Env* const env_;
  addrinfo* list_;
};

}  // namespace reportsdk
