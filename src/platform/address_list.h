#pragma once
// Reading the entries of an address list that Env::ResolveAddress gave, for
// code above the platform layer, which does not see the system's structs.

struct addrinfo;

namespace reportsdk {
namespace platform {

enum class AddressFamily { kIPv4, kIPv6, kOther };

AddressFamily FamilyOf(const addrinfo* entry);
// The entry after this one, or null.
const addrinfo* NextAddress(const addrinfo* entry);

}  // namespace platform
}  // namespace reportsdk
