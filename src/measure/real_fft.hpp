// The two-dimensional discrete Fourier transform of a real N x N image, N a power of two, as the
// correlation filter uses it: the half spectrum that a real image determines, kept in planes of
// real and imaginary parts so that element-wise spectrum arithmetic runs over plain arrays.
//
// Layout of a spectrum: `rows() = N` rows of `stride()` floats, the real plane first, then the
// imaginary plane (2 * N * stride floats in all). Row p, column v holds the coefficient
//   X(u, v) = sum over image rows r and columns c of x(r, c) exp(-2 pi i (v r + u c) / N)
// of column frequency u = `columnFrequency(p)` (the bit reversal of p) and row frequency
// v = 0 .. N/2; the rows v > N/2 are the complex conjugate mirror and are not kept. Columns past
// N/2 are padding: zeros after `forward`, ignored by `inverse`. The bit-reversed order saves every
// reordering pass; element-wise arithmetic between spectra does not depend on it.
//
// Contract:
// - The constructor allocates every buffer and throws std::invalid_argument
//   "fft size must be a power of two >= 4" for any other size.
// - `forward` and `inverse` allocate nothing and give identical results run to run (where the
//   processor has wider vector instructions they do the same operations in the same order).
//   `inverse` returns the real image of a spectrum laid out as above, divided by N * N, so that it
//   inverts `forward`; it uses the spectrum's buffer as scratch.
// - `forward` takes the image as rows of floats `inStride` apart; a `mean` and a `window` (N x N,
//   row-major) may be given, and then it transforms (x - mean) * window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

class RealFft2d {
 public:
  explicit RealFft2d(std::int32_t n);

  // The row length of a spectrum of size n: N/2 + 1 rounded up to a multiple of 8.
  static std::int32_t strideFor(std::int32_t n) { return (n / 2 + 1 + 7) / 8 * 8; }
  // Floats in one spectrum of size n (both planes).
  static std::size_t spectrumFloatsFor(std::int32_t n) {
    return 2 * static_cast<std::size_t>(n) * static_cast<std::size_t>(strideFor(n));
  }

  std::int32_t size() const { return n_; }
  std::int32_t rows() const { return n_; }
  std::int32_t stride() const { return stride_; }
  std::size_t spectrumFloats() const { return spectrumFloatsFor(n_); }
  std::int32_t columnFrequency(std::int32_t position) const {
    return reverseFull_[static_cast<std::size_t>(position)];
  }

  void forward(const float* image, std::size_t inStride, float* spectrum, float mean = 0.0f,
               const float* window = nullptr);
  // Overwrites `spectrum` on the way.
  void inverse(float* spectrum, float* image);

 private:
  std::int32_t n_ = 0;
  std::int32_t half_ = 0;  // N/2
  std::int32_t stride_ = 0;
  std::vector<std::int32_t> reverseHalf_;  // bit reversal over N/2
  std::vector<std::int32_t> reverseFull_;  // bit reversal over N
  std::vector<float> twiddleRe_;           // exp(-2 pi i k / N), k < N/2
  std::vector<float> twiddleIm_;
  std::vector<float> zRe_;  // (N/2 + 1) x N: image rows paired as complex values, or their spectra
  std::vector<float> zIm_;
  std::vector<float> yRe_;  // (N/2 + 1) x N: the spectra of the image rows, or their pairs
  std::vector<float> yIm_;
};

}  // namespace orvane
