// The engine's correlation filter: a MOSSE-type bank of up to four filters (target scales 0.5, 1,
// 2 and 4) on one N x N power-of-two patch, trained and applied in the Fourier domain. The engine
// record holds one; the correlation measurement and the learning step use it.
//
// Contract:
// - `init(grey, box, requestedSize)` trains the bank on nine jittered patches (a fixed seed, so two
//   calls on the same input give identical filters), each with its desired peak where the target
//   lies in that patch, and resets `activeLevel` to 0. It refuses,
//   with std::invalid_argument and before the samples or levels change:
//     "correlation assist requires a grayscale frame and non-empty bbox" (grey empty, not 8-bit
//     single-channel, or a box side <= 0);
//     "correlation search size must be a power of two >= 32" (requestedSize > 0 and not such a
//     power; `searchSize` already holds the refused value).
//   A level refuses its own size with "Correlator: searchSize must be a power of two >= 4"; the
//   sizes `init` admits always pass.
// - `track(grey, centre)` never throws on valid input and changes no filter: it returns the peak of
//   the level with the highest PSR (ties keep the earlier level) and records it in `activeLevel`.
//   The response is circular, so the sub-pixel fit of a peak on an edge row or column uses the
//   neighbour on the opposite edge. An empty bank or a non-finite centre gives
//   {(0, 0), 0, 1, false}. `track` and `update` work at the bank's own size, which differs from
//   `searchSize` only after a refused re-initialisation.
// - `update(grey, centre, rate)` adapts only `levels[activeLevel]`; nothing with an empty bank.
// - `track` and `update` allocate nothing beyond OpenCV headers over the buffers `init` made.
//
// Spectra (filter, numerator, target, patch and response spectra) are the half spectra of real
// images in the layout of `RealFft2d` (measure/real_fft.hpp): a real plane, then an imaginary
// plane, of N rows of `RealFft2d::stride()` floats; the denominator is one such real plane.
// Patches, the window and the response are N x N row-major.
#pragma once

#include "measure/real_fft.hpp"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvane {

struct CorrelationResult {
  cv::Point2f center{0.0f, 0.0f};
  double psr = 0.0;
  double peakRatio = 1.0;
  bool valid = false;
};

class CorrelationLevel {
 public:
  // Allocates and zeroes every buffer; throws for a size that is not a power of two >= 4.
  CorrelationLevel(std::int32_t size, std::int32_t targetSize);

  // Removes the patch's mean, applies the Hann window and takes the forward DFT into `out`.
  void transform(RealFft2d& fft, const cv::Mat& patch, std::vector<float>& out) const;

  std::int32_t size = 0;
  std::int32_t targetSize = 0;
  bool trained = false;
  std::vector<float> filter;          // H = A / (B + lambda), half spectrum
  std::vector<float> numerator;       // A, half spectrum
  std::vector<float> denominator;     // B, one real plane
  std::vector<float> window;          // Hann window, N x N
  std::vector<float> targetSpectrum;  // G, half spectrum
  std::vector<float> spectrum;        // scratch: patch spectrum, then response spectrum
  std::vector<float> response;        // the last response, N x N
};

class Correlator {
 public:
  explicit Correlator(double regularization = 1e-4);

  void init(const cv::Mat& grey, const cv::Rect& box, std::int32_t requestedSize);
  CorrelationResult track(const cv::Mat& grey, cv::Point2f center);
  void update(const cv::Mat& grey, cv::Point2f center, double rate);
  void reset();

  // The N x N float patch at `centre` (bilinear, border replicated), scaled by 1/255. The result
  // is a header on the correlator's own patch buffer.
  const cv::Mat& extractPatch(const cv::Mat& grey, cv::Point2f center);

  std::int32_t searchSize = 0;
  std::int32_t patchSize = 0;
  double regularization = 1e-4;
  std::vector<std::unique_ptr<CorrelationLevel>> levels;
  std::unique_ptr<RealFft2d> fft;  // the transform of the bank's size, with its scratch
  std::vector<float> spectrum;
  std::vector<float> rowMax;  // scratch: each response row's largest value
  std::size_t activeLevel = 0;
  cv::Mat patch8u;
  cv::Mat patch32f;
  std::vector<std::vector<float>> samples;

 private:
  // Cuts an n x n patch into `patch8u` and its scaled float copy into `patch32f`.
  void cutPatch(const cv::Mat& grey, cv::Point2f center, std::int32_t n);
};

}  // namespace orvane
