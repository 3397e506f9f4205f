#pragma once
// Field-less messages from the threads that produce work to the workers that
// consume it. Held by shared pointer; immutable, so any thread may hold one.

#include <typeinfo>

namespace reportsdk {

// Base of every notification; never created on its own.
class CNotification {
 public:
  virtual ~CNotification();
};

// Tells one worker to drain the pending reports and end.
class CQuickQuitNotification final : public CNotification {};

// Tells a worker that one report was posted.
class CConnectNotification final : public CNotification {};

// The kinds are final, so an exact type comparison is enough and cheaper than
// a cast that walks the hierarchy.
template <typename Kind>
bool IsNotificationOf(const CNotification* notification) {
  return notification != nullptr && typeid(*notification) == typeid(Kind);
}

}  // namespace reportsdk
