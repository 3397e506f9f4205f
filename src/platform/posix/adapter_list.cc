/*
 * Turns a getifaddrs list into adapter records in one pass, copying each hardware address, so the
 * caller may free the list afterwards.
 */
#include "platform/posix/adapter_list.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

namespace reportsdk {
namespace platform {
namespace {

constexpr int kOperStatusDown = 2;

}  // namespace

std::vector<AdapterInfo> AdaptersFromInterfaces(const ifaddrs* list) {
  std::vector<AdapterInfo> adapters;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface also has entries for its IP addresses, and ifa_addr may be null; only AF_PACKET
    // entries may be cast to sockaddr_ll below.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    // sll_addr holds 8 bytes, so a reported length of 20 is cut to 8.
    const size_t length = std::min<size_t>(link->sll_halen, sizeof(link->sll_addr));
    if (length == 0) continue;
    // Both bits must be set: IFF_UP without IFF_RUNNING counts as down.
    const bool running = (entry->ifa_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING);
    adapters.push_back(AdapterInfo{std::vector<uint8_t>(link->sll_addr, link->sll_addr + length),
                                   running ? kOperStatusUp : kOperStatusDown});
  }
  return adapters;
}

}  // namespace platform
}  // namespace reportsdk
