// Track counters grow by one a frame for as long as a track lives (a lost track keeps counting its
// misses for ever), so they stop at the largest 32-bit value instead of overflowing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace orvane {

inline void countUp(std::int32_t& counter) {
  if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
}

// hits + misses of non-negative counters, held at the largest 32-bit value.
inline std::int32_t countSum(std::int32_t a, std::int32_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::min(std::int64_t{a} + std::int64_t{b}, kMax));
}

}  // namespace orvane
