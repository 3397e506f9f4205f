#pragma once
// CRC-32 as zlib and PNG compute it (reflected polynomial 0xEDB88320), which
// is what guards every record of a spool file.

#include <cstddef>
#include <cstdint>

namespace reportsdk {

// The checksum of size bytes at data, continuing from crc (0 to start).
// Stateless; any thread.
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);

}  // namespace reportsdk
