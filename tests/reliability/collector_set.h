#pragma once
// The collector set and the request reader of tests/support under the names
// the reliability tests use.

#include "support/collector_set.h"

namespace reportsdk {
namespace reliability {

using test_support::CollectorSet;
using test_support::HostOf;
using test_support::UriOf;
using test_support::WantsKeepAlive;

}  // namespace reliability
}  // namespace reportsdk
