#include "platform/process.h"

namespace reportsdk {
namespace platform {

bool OtherThreadsHaveEndedAtExit() { return true; }

}  // namespace platform
}  // namespace reportsdk
