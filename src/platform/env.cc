#include "platform/env.h"

namespace reportsdk {
namespace platform {

Env::~Env() = default;

}  // namespace platform
}  // namespace reportsdk
