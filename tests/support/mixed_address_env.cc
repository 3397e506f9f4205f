/*
 * Answers one host lookup with several address lists chained through ai_next, and undoes the
 * chaining on free. joined_ remembers each chain's parts under its head, because FakeEnv handed
 * them out singly and must get them back singly.
 */
#include "support/mixed_address_env.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

namespace reportsdk {
namespace test_support {

int MixedAddressEnv::ResolveAddress(const char* host, const char* service, addrinfo** result) {
  const auto alias = resolveAsList.find(host);
  if (alias == resolveAsList.end()) return FakeEnv::ResolveAddress(host, service, result);
  *result = nullptr;
  Parts parts;
  for (const std::string& text : alias->second) {
    addrinfo* part = nullptr;
    const int error = FakeEnv::ResolveAddress(text.c_str(), service, &part);
    if (error != 0 || part == nullptr) {
      // A failure midway gives back the parts already obtained, and the caller's result stays
      // null.
      Split(parts);
      return error != 0 ? error : -1;
    }
    if (!parts.empty()) parts.back().second->ai_next = part;
    // One lookup may yield several entries, so the next part is linked behind the last.
    addrinfo* last = part;
    while (last->ai_next != nullptr) last = last->ai_next;
    parts.emplace_back(part, last);
  }
  if (parts.empty()) return -1;
  *result = parts.front().first;
  std::lock_guard<std::mutex> hold(lock_);
  joined_[*result] = parts;
  return 0;
}

void MixedAddressEnv::FreeAddressList(addrinfo* list) {
  Parts parts;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const auto joined = joined_.find(list);
    if (joined != joined_.end()) {
      parts = joined->second;
      joined_.erase(joined);
    }
  }
  if (parts.empty()) return FakeEnv::FreeAddressList(list);
  Split(parts);
}

void MixedAddressEnv::Split(const Parts& parts) {
  // Every link is cut before the first free, or freeing one part could run on into the next.
  for (const auto& part : parts) part.second->ai_next = nullptr;
  for (const auto& part : parts) FakeEnv::FreeAddressList(part.first);
}

}  // namespace test_support
}  // namespace reportsdk
