// Exact integer row kernels of the comparison of two frames: a sum of absolute differences, and
// counts over a sparse grid of every eighth pixel. The scene-cut test runs them over whole frames,
// for many shifts, so they are vectorised; every result is the plain loop's, bit for bit.
#pragma once

#include <cstdint>

namespace orvane {

// Spacing of the sampled pixels along a grid row.
inline constexpr int kGridStep = 8;

// Sum of |a[i] - b[i]| for i < n.
std::int64_t absDiffSum(const std::uint8_t* a, const std::uint8_t* b, int n);

// Of the n samples k < n at a[k * kGridStep] and b[k * kGridStep], how many differ by more than
// `levels`. `readable` is how many bytes from a and from b (the lesser) may be read.
int countChangedOnGrid(const std::uint8_t* a, const std::uint8_t* b, int n, int levels,
                       int readable);

// Of the n samples k < n at b[k * kGridStep], how many lie more than `levels` outside the range of
// the 3 x 3 pixels round the same place in the previous frame, whose rows there are `above`,
// `row` and `below` (each pointing at the sample's column; the column before it is readable).
// `readable` is how many bytes from b and from each of the three rows (the least) may be read.
int countBeyondNeighboursOnGrid(const std::uint8_t* above, const std::uint8_t* row,
                                const std::uint8_t* below, const std::uint8_t* b, int n, int levels,
                                int readable);

}  // namespace orvane
