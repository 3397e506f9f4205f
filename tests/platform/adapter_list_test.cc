// The POSIX adapter list: which interfaces it keeps, from a made-up interface
// list and from this machine's own.

#include "platform/posix/adapter_list.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace reportsdk {
namespace platform {
namespace {

constexpr unsigned kUpAndRunning = IFF_UP | IFF_RUNNING;
constexpr int kDown = 2;

// One interface entry of a made-up getifaddrs list.
struct Interface {
  const char* name;
  unsigned flags;
  int family;                    // AF_PACKET for a link-layer entry
  std::vector<uint8_t> address;  // its hardware address, up to 8 bytes kept
  unsigned char declaredLength;  // sll_halen; may exceed the 8 bytes kept
};

// Owns the entries and their addresses for the life of one case.
class InterfaceList {
 public:
  explicit InterfaceList(const std::vector<Interface>& interfaces)
      : entries_(interfaces.size()), links_(interfaces.size()), inets_(interfaces.size()) {
    for (size_t i = 0; i < interfaces.size(); ++i) {
      const Interface& in = interfaces[i];
      ifaddrs& entry = entries_[i];
      entry.ifa_name = const_cast<char*>(in.name);
      entry.ifa_flags = in.flags;
      if (in.family == AF_PACKET) {
        links_[i].sll_family = AF_PACKET;
        links_[i].sll_halen = in.declaredLength;
        std::copy_n(in.address.begin(), std::min(in.address.size(), sizeof links_[i].sll_addr),
                    links_[i].sll_addr);
        entry.ifa_addr = reinterpret_cast<sockaddr*>(&links_[i]);
      } else if (in.family == AF_INET) {
        inets_[i].sin_family = AF_INET;
        entry.ifa_addr = reinterpret_cast<sockaddr*>(&inets_[i]);
      }
      entry.ifa_next = i + 1 < interfaces.size() ? &entries_[i + 1] : nullptr;
    }
  }
  const ifaddrs* head() const { return entries_.empty() ? nullptr : &entries_[0]; }

 private:
  std::vector<ifaddrs> entries_;
  std::vector<sockaddr_ll> links_;
  std::vector<sockaddr_in> inets_;
};

TEST(AdapterListTest, KeepsEveryInterfaceWithAHardwareAddress) {
  const std::vector<uint8_t> ethernet = {0x02, 0xFC, 0x00, 0x00, 0x00, 0x01};
  const std::vector<uint8_t> zeros(6, 0);
  const std::vector<uint8_t> longAddress = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<Interface> interfaces = {
      {"lo", IFF_LOOPBACK | kUpAndRunning, AF_PACKET, zeros, 6},
      {"eth0", kUpAndRunning, AF_INET, {}, 0},
      {"eth0", kUpAndRunning, AF_PACKET, ethernet, 6},
      {"br0", kUpAndRunning, AF_PACKET, zeros, 6},
      {"tun0", kUpAndRunning, AF_PACKET, {}, 0},
      {"wlan0", IFF_UP, AF_PACKET, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, 6},
      {"eth1", 0, AF_PACKET, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, 6},
      {"ib0", kUpAndRunning, AF_PACKET, longAddress, 20},
      {"none", kUpAndRunning, AF_UNSPEC, {}, 0},
  };
  const std::vector<AdapterInfo> expected = {
      {ethernet, kOperStatusUp},
      {zeros, kOperStatusUp},
      {{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, kDown},
      {{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, kDown},
      {longAddress, kOperStatusUp},
  };
  const InterfaceList list(interfaces);
  const std::vector<AdapterInfo> adapters = AdaptersFromInterfaces(list.head());
  ASSERT_EQ(adapters.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(adapters[i].hardwareAddress, expected[i].hardwareAddress) << "adapter " << i;
    EXPECT_EQ(adapters[i].operStatus, expected[i].operStatus) << "adapter " << i;
  }
  EXPECT_TRUE(AdaptersFromInterfaces(nullptr).empty());
}

// Reads a sysfs attribute of one interface; empty when it cannot.
std::string Attribute(const std::filesystem::path& interface, const char* name) {
  std::ifstream file(interface / name);
  std::string value;
  std::getline(file, value);
  return value;
}

// "02:fc:00:00:00:01" as bytes, at most eight of them, as sockaddr_ll holds.
std::vector<uint8_t> ParseAddress(const std::string& text, unsigned length) {
  std::vector<uint8_t> bytes;
  for (size_t at = 0; at + 2 <= text.size() && bytes.size() < std::min(length, 8u); at += 3) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
  }
  return bytes;
}

// The kernel's own account of the interfaces (/sys/class/net) names the same
// adapters as the backend's query: every interface but loopback that has a
// hardware address. On a machine with loopback alone both lists are empty.
TEST(AdapterListTest, MatchesTheInterfacesTheKernelLists) {
  const std::filesystem::path net = "/sys/class/net";
  if (!std::filesystem::is_directory(net)) GTEST_SKIP() << "no /sys/class/net";
  // A /sys mounted from another network namespace names other interfaces.
  std::set<std::string> sysfsNames;
  for (const auto& interface : std::filesystem::directory_iterator(net)) {
    sysfsNames.insert(interface.path().filename().string());
  }
  std::set<std::string> ownNames;
  ifaddrs* own = nullptr;
  ASSERT_EQ(getifaddrs(&own), 0);
  for (const ifaddrs* entry = own; entry != nullptr; entry = entry->ifa_next) {
    ownNames.insert(entry->ifa_name);
  }
  freeifaddrs(own);
  if (sysfsNames != ownNames) GTEST_SKIP() << "/sys/class/net shows another network namespace";

  std::vector<std::vector<uint8_t>> expected;
  for (const auto& interface : std::filesystem::directory_iterator(net)) {
    const unsigned flags = std::stoul(Attribute(interface.path(), "flags"), nullptr, 16);
    const unsigned length = std::stoul(Attribute(interface.path(), "addr_len"));
    if ((flags & IFF_LOOPBACK) != 0 || length == 0) continue;
    expected.push_back(ParseAddress(Attribute(interface.path(), "address"), length));
  }

  std::vector<AdapterInfo> adapters;
  uint32_t required = 0;
  ASSERT_EQ(Env::Default()->ListAdapters(1u << 20, &adapters, &required), kErrorSuccess);
  std::vector<std::vector<uint8_t>> listed;
  for (const AdapterInfo& adapter : adapters) listed.push_back(adapter.hardwareAddress);
  std::sort(expected.begin(), expected.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace platform
}  // namespace reportsdk
