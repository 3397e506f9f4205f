#include "platform/process.h"

namespace reportsdk {
namespace platform {

bool OtherThreadsHaveEndedAtExit() { return false; }

}  // namespace platform
}  // namespace reportsdk
