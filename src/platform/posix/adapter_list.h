#pragma once
// The POSIX side of the adapter query: Linux interfaces as the Windows
// adapter list would show them.

#include <vector>

#include "platform/env.h"

struct ifaddrs;

namespace reportsdk {
namespace platform {

// One adapter per link-layer entry of list, in the list's order. Loopback
// interfaces are left out (Windows gives its loopback no hardware address)
// and so are interfaces without a hardware address; every other address is
// kept, all-zero ones included, for the device identity to judge. Up means
// up and running.
std::vector<AdapterInfo> AdaptersFromInterfaces(const ifaddrs* list);

}  // namespace platform
}  // namespace reportsdk
