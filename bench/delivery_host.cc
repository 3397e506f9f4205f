// reportsdk_delivery_host: the delivery runs for a Windows build of the
// library, for Wine. Prints one JSON object a line, as the table script reads
// them.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "delivery_run.h"
#include "sdk_library.h"

namespace {

constexpr char kUsage[] =
    "usage: reportsdk_delivery_host --library PATH --access-log PATH [--reports N]\n"
    "                               [--name NAME] [--keep-alive-only]\n";

// A failed run prints an error field in place of the figures, so a reader tells the two kinds of
// line apart by that field.
void PrintResult(const char* name, const reportsdk::bench::DeliveryResult& result) {
  if (!result.ok) {
    std::printf("{\"name\": \"%s\", \"error\": \"%s\"}\n", name, result.failure.c_str());
    return;
  }
  // The connection count is a size_t, wider than unsigned on 64-bit Windows, so it is cast to
  // match %u.
  std::printf(
      "{\"name\": \"%s\", \"reports\": %u, \"seconds\": %.6f, \"reports_per_second\": %.1f, "
      "\"connections\": %u}\n",
      name, result.reports, result.seconds, result.ReportsPerSecond(),
      static_cast<unsigned>(result.connections));
}

}  // namespace

int main(int argc, char** argv) {
  std::string library;
  std::string accessLog;
  unsigned long reports = 20000;
  std::string name = "Delivery";
  bool keepAliveOnly = false;
  for (int i = 1; i < argc; ++i) {
    // An option that needs a value but stands last matches no branch below and ends in the usage
    // text.
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--library") == 0 && hasValue) {
      library = argv[++i];
    } else if (std::strcmp(argv[i], "--access-log") == 0 && hasValue) {
      accessLog = argv[++i];
    } else if (std::strcmp(argv[i], "--reports") == 0 && hasValue) {
      // Text that does not start with a number gives 0, which the check after the loop turns down.
      reports = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--name") == 0 && hasValue) {
      name = argv[++i];
    } else if (std::strcmp(argv[i], "--keep-alive-only") == 0) {
      keepAliveOnly = true;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (library.empty() || accessLog.empty() || reports == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // Both runs share this one loaded library; RunDelivery starts and quits it each time.
  reportsdk_tools::SdkLibrary sdk;
  std::string error;
  if (!sdk.Load(library, &error)) {
    std::fprintf(stderr, "reportsdk_delivery_host: %s\n", error.c_str());
    return 3;
  }
  const auto count = static_cast<uint32_t>(reports);
  PrintResult((name + "/keep_alive").c_str(),
              reportsdk::bench::RunDelivery(sdk, accessLog, count, true));
  if (!keepAliveOnly) {
    PrintResult((name + "/no_keep_alive").c_str(),
                reportsdk::bench::RunDelivery(sdk, accessLog, count, false));
  }
  // Also reached when a run failed, which only the printed error field shows; 2 means bad usage
  // and 3 a library that did not load.
  return 0;
}
