#pragma once
// A FakeEnv that gives host names the addresses a test likes, in the
// order it likes, IPv6 and IPv4 mixed, without a name server: the lists of
// the literal lookups are joined into one and split again before each part
// is freed.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_env.h"

namespace reportsdk {
namespace test_support {

// Set resolveAsList before the code under test runs; any thread may look up.
class MixedAddressEnv : public testing::FakeEnv {
 public:
  // A host name looked up as these address texts, in this order.
  std::map<std::string, std::vector<std::string>> resolveAsList;

  ~MixedAddressEnv() override { WaitForLookupsToEnd(); }

  int ResolveAddress(const char* host, const char* service, addrinfo** result) override;
  void FreeAddressList(addrinfo* list) override;

 private:
  // The first and the last entry of each joined part.
  using Parts = std::vector<std::pair<addrinfo*, addrinfo*>>;
  void Split(const Parts& parts);

  std::mutex lock_;  // guards joined_
  std::map<addrinfo*, Parts> joined_;  // by the head of the joined list
};

}  // namespace test_support
}  // namespace reportsdk
