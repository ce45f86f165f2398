#include "measure/grid_compare.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace orvane {
namespace {

// Random bytes with runs of equal and of extreme values, so that differences of exactly the
// threshold, saturation at 0 and 255 and equal pixels all occur.
std::vector<std::uint8_t> bytes(int n, int seed) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
  cv::RNG rng(static_cast<std::uint64_t>(seed));
  for (std::uint8_t& b : v) {
    const int pick = rng.uniform(0, 8);
    b = pick == 0   ? 0
        : pick == 1 ? 255
        : pick == 2 ? 128
                    : static_cast<std::uint8_t>(rng.uniform(100, 140));
  }
  return v;
}

// The vector paths cover pairs of samples; tails of one sample, rows that end right after the
// last sample and thresholds at the byte edges must give the plain loop's counts.
TEST(GridCompare, CountsEqualThePlainLoops) {
  struct Case {
    int samples;
    int slack;  // readable bytes beyond the last sample
    int levels;
  };
  const Case cases[] = {{0, 1, 8},   {1, 1, 8},   {2, 1, 8},   {3, 2, 8},   {16, 1, 8}, {17, 9, 8},
                        {40, 16, 0}, {41, 17, 8}, {9, 1, 254}, {9, 3, 255}, {9, 3, -1}};
  for (const Case& c : cases) {
    for (int seed = 1; seed <= 4; ++seed) {
      const int length = 1 + std::max(0, c.samples - 1) * kGridStep + c.slack;
      const std::vector<std::uint8_t> a = bytes(length + 1, seed);
      const std::vector<std::uint8_t> b = bytes(length + 1, seed + 100);
      const std::vector<std::uint8_t> above = bytes(length + 1, seed + 200);
      const std::vector<std::uint8_t> below = bytes(length + 1, seed + 300);
      // The neighbour count reads the column before each sample: start one byte in.
      const int readable = length;
      int changed = 0;
      int beyond = 0;
      for (int k = 0; k < c.samples; ++k) {
        const int o = 1 + k * kGridStep;
        if (std::abs(int{a[o]} - int{b[o]}) > c.levels) ++changed;
        int lo = 255;
        int hi = 0;
        for (const std::vector<std::uint8_t>* row : {&above, &a, &below}) {
          for (int j = -1; j <= 1; ++j) {
            lo = std::min(lo, int{(*row)[o + j]});
            hi = std::max(hi, int{(*row)[o + j]});
          }
        }
        if (int{b[o]} > hi + c.levels || int{b[o]} < lo - c.levels) ++beyond;
      }
      const auto what = testing::Message() << c.samples << " samples, slack " << c.slack
                                           << ", levels " << c.levels << ", seed " << seed;
      EXPECT_EQ(countChangedOnGrid(a.data() + 1, b.data() + 1, c.samples, c.levels, readable),
                changed)
          << what;
      EXPECT_EQ(countBeyondNeighboursOnGrid(above.data() + 1, a.data() + 1, below.data() + 1,
                                            b.data() + 1, c.samples, c.levels, readable),
                beyond)
          << what;
    }
  }
}

TEST(GridCompare, AbsDiffSumEqualsThePlainLoop) {
  for (const int n : {0, 1, 15, 16, 17, 31, 320, 1283}) {
    const std::vector<std::uint8_t> a = bytes(n, n + 1);
    const std::vector<std::uint8_t> b = bytes(n, n + 2);
    std::int64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += std::abs(int{a[i]} - int{b[i]});
    EXPECT_EQ(absDiffSum(a.data(), b.data(), n), sum) << n;
  }
}

}  // namespace
}  // namespace orvane
