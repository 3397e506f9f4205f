#include "threading/notification.h"

namespace reportsdk {

// Out of line so that the type information of the family lives in one place.
CNotification::~CNotification() = default;

}  // namespace reportsdk
