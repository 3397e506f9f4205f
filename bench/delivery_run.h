#pragma once
// One delivery run: a burst of reports through the library's exports, timed
// from the first Report until the collector has logged the last.

#include <cstdint>
#include <string>

#include "sdk_library.h"

namespace reportsdk {
namespace bench {

struct DeliveryResult {
  bool ok = false;           // every report was queued and logged in time
  std::string failure;       // why not, when !ok
  uint32_t reports = 0;
  double seconds = 0;
  size_t connections = 0;    // connections the collector saw for them
  double ReportsPerSecond() const { return seconds > 0 ? reports / seconds : 0; }
};

// Starts the library, sends one report to warm it up (the first report of a
// process works out the device values and starts the worker), then times
// `reports` reports and quits. accessLog is the collector's log file.
DeliveryResult RunDelivery(const reportsdk_tools::SdkLibrary& sdk, const std::string& accessLog,
                           uint32_t reports, bool keepAlive);

}  // namespace bench
}  // namespace reportsdk
