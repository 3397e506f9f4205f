#pragma once
// Milliseconds between two 32-bit tick counts (GetTickCount values).

#include <cstdint>

namespace reportsdk {

// now - start; when the counter has wrapped between the two (now < start),
// one less than the modular difference, so a wrapped interval never reads as
// longer than the same interval without the wrap.
uint32_t ElapsedMs(uint32_t startTick, uint32_t nowTick);

}  // namespace reportsdk
