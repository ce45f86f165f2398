#include "measure/correlator.hpp"

#include "measure/vector_clones.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

namespace orvane {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr double kLogFloor = 1e-9;
constexpr int kPsrExclusion = 5;        // half-side of the square kept out of the PSR statistics
constexpr int kSideLobeExclusion = 14;  // cells nearer the peak than this are not side lobes

bool isPowerOfTwo(std::int64_t n) {
  return n > 0 && (n & (n - 1)) == 0;
}

std::size_t cells(std::int32_t n) {
  return static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
}

// A uniform float in [0, 1) from one 32-bit output, kept below 1 when the product rounds up.
float uniformFloat(std::mt19937& gen) {
  const float scale = 1.0f / 4294967296.0f;
  const float u = static_cast<float>(gen()) * scale;
  return u >= 1.0f ? std::nextafter(1.0f, 0.0f) : u;
}

cv::Mat realView(std::vector<float>& buffer, std::int32_t n) {
  return cv::Mat(n, n, CV_32FC1, buffer.data());
}

// Far outside the frame every patch pixel is a replicated border pixel, so moving the centre
// further changes nothing; clamping keeps OpenCV's integer coordinates from overflowing.
cv::Point2f boundedCenter(cv::Point2f c, const cv::Mat& grey, std::int32_t n) {
  const float reach = static_cast<float>(n) + 2.0f;
  const float maxX = static_cast<float>(grey.cols) + reach;
  const float maxY = static_cast<float>(grey.rows) + reach;
  return {std::clamp(c.x, -reach, maxX), std::clamp(c.y, -reach, maxY)};
}

// Sub-pixel offset of a peak from the log-values of the peak and its two neighbours.
double logParabolaOffset(float before, float peak, float after) {
  const double a = std::log(std::max(static_cast<double>(before), kLogFloor));
  const double b = std::log(std::max(static_cast<double>(peak), kLogFloor));
  const double c = std::log(std::max(static_cast<double>(after), kLogFloor));
  const double den = a - 2.0 * b + c;
  const double offset = std::abs(den) > 1e-9 ? 0.5 * (a - c) / den : 0.0;
  return std::clamp(offset, -1.0, 1.0);
}

// The sum of an n x n patch of 8-bit values scaled by 1/255, in double. Every value has 24
// significant bits at or above 2^-32 and the sum is at most n^2 (below 2^17), so every partial
// sum is exact and any order of adding gives the bits the plain loop gives: four running sums
// let the compiler add a row's values four at a time.
ORVANE_VECTOR_CLONES
double patchTotal(const cv::Mat& patch, std::int32_t n) {
  double lane[4] = {0.0, 0.0, 0.0, 0.0};
  for (std::int32_t row = 0; row < n; ++row) {
    const float* line = patch.ptr<float>(row);
    std::int32_t col = 0;
    for (; col + 4 <= n; col += 4) {
      for (int l = 0; l < 4; ++l) lane[l] += line[col + l];
    }
    for (; col < n; ++col) lane[0] += line[col];
  }
  return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

struct LevelPeak {
  double dx = 0.0;
  double dy = 0.0;
  double psr = 0.0;
  double peakRatio = 0.0;
};

using Float4 = float __attribute__((vector_size(16)));
using Double4 = double __attribute__((vector_size(32)));

// Per-row statistics of a response: the largest value, and the sum and sum of squares in double
// precision in four interleaved partial sums (one per column modulo 4), four columns at a time,
// the partial sums joined as (0 + 2) + (1 + 3).
struct RowStats {
  float max;
  double sum;
  double sumSq;
};

inline RowStats rowStats(const float* line, std::int32_t n) {
  const float low = -std::numeric_limits<float>::infinity();
  Float4 most = {low, low, low, low};
  Double4 sum{};
  Double4 sq{};
  for (std::int32_t col = 0; col < n; col += 4) {
    Float4 x;
    std::memcpy(&x, line + col, sizeof x);
    most = x > most ? x : most;  // NaN never wins, as in a scan with ">"
    const Double4 d = __builtin_convertvector(x, Double4);
    sum += d;
    sq += d * d;
  }
  RowStats s;
  s.max = most[0];
  for (int l = 1; l < 4; ++l) s.max = most[l] > s.max ? most[l] : s.max;
  s.sum = (sum[0] + sum[2]) + (sum[1] + sum[3]);
  s.sumSq = (sq[0] + sq[2]) + (sq[1] + sq[3]);
  return s;
}

// Every row's largest value, and the sums of all values and of their squares, row by row.
ORVANE_VECTOR_CLONES
void scanRows(const float* r, std::int32_t n, float* rowMax, double& total, double& totalSq) {
  for (std::int32_t row = 0; row < n; ++row) {
    const RowStats s = rowStats(r + static_cast<std::size_t>(row) * n, n);
    rowMax[row] = s.max;
    total += s.sum;
    totalSq += s.sumSq;
  }
}

// The largest of line[from .. to), or `floor` when larger.
float rangeMax(const float* line, std::int32_t from, std::int32_t to, float floor) {
  for (std::int32_t col = from; col < to; ++col) floor = line[col] > floor ? line[col] : floor;
  return floor;
}

// Peak, displacement, PSR and side-lobe ratio of one level's response; false when it has no peak.
// The PSR statistics are those of the whole response less the square round the peak, and the side
// lobe is the largest row maximum away from the peak's rows, so no cell is visited twice except
// in the few rows next to the peak.
bool analyseResponse(const std::vector<float>& r, std::int32_t n, std::vector<float>& rowMax,
                     LevelPeak& out) {
  float p = -std::numeric_limits<float>::infinity();
  std::int32_t pr = -1;
  std::int32_t pc = -1;
  double total = 0.0;
  double totalSq = 0.0;
  scanRows(r.data(), n, rowMax.data(), total, totalSq);
  for (std::int32_t row = 0; row < n; ++row) {
    if (rowMax[static_cast<std::size_t>(row)] > p) {
      p = rowMax[static_cast<std::size_t>(row)];
      pr = row;
    }
  }
  if (pr < 0) return false;
  // The first cell of the peak's row holding the peak: the first maximum in row-major order.
  const float* peakLine = r.data() + static_cast<std::size_t>(pr) * n;
  pc = 0;
  while (!(peakLine[pc] == p)) ++pc;
  p = peakLine[pc];

  auto at = [&](std::int32_t row, std::int32_t col) {
    return r[static_cast<std::size_t>(row) * n + col];
  };
  // The response is circular: the neighbours of an edge cell are on the opposite edge. Clamping
  // would make a peak in row or column 0 (a target that did not move) read as half a pixel off.
  auto wrap = [n](std::int32_t i) { return (i + n) % n; };
  const double rowOffset = logParabolaOffset(at(wrap(pr - 1), pc), p, at(wrap(pr + 1), pc));
  const double colOffset = logParabolaOffset(at(pr, wrap(pc - 1)), p, at(pr, wrap(pc + 1)));

  const double half = static_cast<double>(n / 2);
  out.dy = pr + rowOffset;
  out.dx = pc + colOffset;
  if (out.dy > half) out.dy -= n;
  if (out.dx > half) out.dx -= n;

  // The square kept out of the PSR statistics (index differences, not wrapped).
  const std::int32_t r0 = std::max(0, pr - kPsrExclusion);
  const std::int32_t r1 = std::min(n - 1, pr + kPsrExclusion);
  const std::int32_t c0 = std::max(0, pc - kPsrExclusion);
  const std::int32_t c1 = std::min(n - 1, pc + kPsrExclusion);
  double inside = 0.0;
  double insideSq = 0.0;
  for (std::int32_t row = r0; row <= r1; ++row) {
    for (std::int32_t col = c0; col <= c1; ++col) {
      const double v = at(row, col);
      inside += v;
      insideSq += v * v;
    }
  }
  const double count =
      static_cast<double>(n) * n - static_cast<double>(r1 - r0 + 1) * (c1 - c0 + 1);

  float lobe = 0.0f;
  for (std::int32_t row = 0; row < n; ++row) {
    if (std::abs(row - pr) > kSideLobeExclusion) {
      const float m = rowMax[static_cast<std::size_t>(row)];
      lobe = m > lobe ? m : lobe;
      continue;
    }
    const float* line = r.data() + static_cast<std::size_t>(row) * n;
    lobe = rangeMax(line, 0, std::max(0, pc - kSideLobeExclusion), lobe);
    lobe = rangeMax(line, std::min(n, pc + kSideLobeExclusion + 1), n, lobe);
  }

  double psr = 0.0;
  if (count > 0.0) {
    const double mean = (total - inside) / count;
    const double variance = (totalSq - insideSq) / count - mean * mean;
    if (variance > 0.0) {
      const double sd = std::sqrt(variance);
      if (sd >= 1e-9) psr = (static_cast<double>(p) - mean) / sd;
    }
  }
  out.psr = static_cast<double>(static_cast<float>(psr));
  out.peakRatio = p > 1e-9f ? static_cast<double>(lobe) / static_cast<double>(p) : 0.0;
  return true;
}

void fillHannWindow(std::vector<float>& window, std::int32_t n) {
  std::vector<float> h(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    h[i] = 0.5f - 0.5f * std::cos(kTwoPi * static_cast<float>(i) / static_cast<float>(n - 1));
  }
  for (std::int32_t row = 0; row < n; ++row) {
    for (std::int32_t col = 0; col < n; ++col) {
      window[static_cast<std::size_t>(row) * n + col] = h[row] * h[col];
    }
  }
}

// The Gaussian target (sigma = 0.1 E) peaking at 1 in cell (0, 0) under the DFT's wrap-around,
// as an N x N real image.
void fillGaussianTarget(std::vector<float>& out, std::int32_t n, std::int32_t e) {
  const float sigma = 0.1f * static_cast<float>(e);
  const float k = 1.0f / (2.0f * sigma * sigma);
  auto wrapped = [n](std::int32_t i) { return static_cast<float>(i <= n / 2 ? i : n - i); };
  float peak = 0.0f;
  for (std::int32_t row = 0; row < n; ++row) {
    const float dr = wrapped(row);
    for (std::int32_t col = 0; col < n; ++col) {
      const float dc = wrapped(col);
      const float g = std::exp(-(dr * dr + dc * dc) * k);
      out[static_cast<std::size_t>(row) * n + col] = g;
      peak = std::max(peak, g);
    }
  }
  if (peak > 0.0f) {
    for (float& v : out) v /= peak;
  }
}

// The same Gaussian centred on a sub-pixel point `at` (wrapped), as an N x N real image.
void fillShiftedGaussian(std::vector<float>& out, std::int32_t n, std::int32_t e, cv::Point2f at) {
  const float sigma = 0.1f * static_cast<float>(e);
  const float k = 1.0f / (2.0f * sigma * sigma);
  const float side = static_cast<float>(n);
  auto profile = [&](float center, std::vector<float>& values) {
    values.resize(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
      float d = static_cast<float>(i) - center;
      d -= side * std::round(d / side);
      values[i] = std::exp(-d * d * k);
    }
  };
  std::vector<float> rows;
  std::vector<float> cols;
  profile(at.y, rows);
  profile(at.x, cols);
  for (std::int32_t row = 0; row < n; ++row) {
    for (std::int32_t col = 0; col < n; ++col) {
      out[static_cast<std::size_t>(row) * n + col] = rows[row] * cols[col];
    }
  }
}

// A += G conj(F) and B += |F|^2 with F a patch spectrum, over the half spectrum's planes.
ORVANE_VECTOR_CLONES
void accumulateSample(CorrelationLevel& level, const std::vector<float>& f,
                      const std::vector<float>& g) {
  const std::size_t plane = level.denominator.size();
  const float* __restrict fr = f.data();
  const float* __restrict fi = f.data() + plane;
  const float* __restrict gr = g.data();
  const float* __restrict gi = g.data() + plane;
  float* __restrict ar = level.numerator.data();
  float* __restrict ai = level.numerator.data() + plane;
  float* __restrict b = level.denominator.data();
  for (std::size_t i = 0; i < plane; ++i) {
    ar[i] += gr[i] * fr[i] + gi[i] * fi[i];
    ai[i] += gi[i] * fr[i] - gr[i] * fi[i];
    b[i] += fr[i] * fr[i] + fi[i] * fi[i];
  }
}

// H = A / (B + lambda), B being real.
ORVANE_VECTOR_CLONES
void computeFilter(CorrelationLevel& level, float lambda) {
  const std::size_t plane = level.denominator.size();
  const float* __restrict ar = level.numerator.data();
  const float* __restrict ai = level.numerator.data() + plane;
  const float* __restrict b = level.denominator.data();
  float* __restrict hr = level.filter.data();
  float* __restrict hi = level.filter.data() + plane;
  for (std::size_t i = 0; i < plane; ++i) {
    const float denom = b[i] + lambda;
    hr[i] = ar[i] / denom;
    hi[i] = ai[i] / denom;
  }
}

// R = F H element-wise (H holds the conjugate already).
ORVANE_VECTOR_CLONES
void multiplySpectra(const float* __restrict fr, const float* __restrict fi,
                     const float* __restrict hr, const float* __restrict hi, float* __restrict outR,
                     float* __restrict outI, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    outR[i] = fr[i] * hr[i] - fi[i] * hi[i];
    outI[i] = fr[i] * hi[i] + fi[i] * hr[i];
  }
}

// A = (1 - eta) A + eta G conj(F), B = (1 - eta) B + eta |F|^2.
ORVANE_VECTOR_CLONES
void blendSample(const float* __restrict fr, const float* __restrict fi, const float* __restrict gr,
                 const float* __restrict gi, float* __restrict ar, float* __restrict ai,
                 float* __restrict b, std::size_t count, float eta, float keep) {
  for (std::size_t i = 0; i < count; ++i) {
    const float er = eta * gr[i];
    const float ei = eta * gi[i];
    ar[i] = keep * ar[i] + (er * fr[i] + ei * fi[i]);  // (eta G) * conj(F)
    ai[i] = keep * ai[i] + (ei * fr[i] - er * fi[i]);
    b[i] = keep * b[i] + eta * (fr[i] * fr[i] + fi[i] * fi[i]);
  }
}

}  // namespace

CorrelationLevel::CorrelationLevel(std::int32_t n, std::int32_t target)
    : size(n), targetSize(target) {
  if (n < 4 || !isPowerOfTwo(n)) {
    throw std::invalid_argument("Correlator: searchSize must be a power of two >= 4");
  }
  const std::size_t area = cells(n);
  const std::size_t spectral = RealFft2d::spectrumFloatsFor(n);
  filter.assign(spectral, 0.0f);
  numerator.assign(spectral, 0.0f);
  denominator.assign(spectral / 2, 0.0f);
  window.assign(area, 0.0f);
  targetSpectrum.assign(spectral, 0.0f);
  spectrum.assign(spectral, 0.0f);
  response.assign(area, 0.0f);
}

void CorrelationLevel::transform(RealFft2d& fft, const cv::Mat& patch,
                                 std::vector<float>& out) const {
  const float mean = static_cast<float>(patchTotal(patch, size) / static_cast<double>(cells(size)));
  fft.forward(patch.ptr<float>(0), patch.step1(), out.data(), mean, window.data());
}

Correlator::Correlator(double lambda) : regularization(lambda) {}

void Correlator::cutPatch(const cv::Mat& grey, cv::Point2f center, std::int32_t n) {
  cv::getRectSubPix(grey, cv::Size(n, n), boundedCenter(center, grey, n), patch8u, -1);
  patch8u.convertTo(patch32f, CV_32F, 1.0 / 255.0, 0.0);
}

const cv::Mat& Correlator::extractPatch(const cv::Mat& grey, cv::Point2f center) {
  cutPatch(grey, center, searchSize);
  return patch32f;
}

void Correlator::init(const cv::Mat& grey, const cv::Rect& box, std::int32_t requestedSize) {
  if (grey.empty() || grey.type() != CV_8UC1 || box.width <= 0 || box.height <= 0) {
    throw std::invalid_argument("correlation assist requires a grayscale frame and non-empty bbox");
  }
  const std::int32_t m = std::max(box.width, box.height);
  std::int32_t n = 0;
  if (requestedSize <= 0) {
    n = m <= 80 ? 128 : 256;
  } else {
    n = requestedSize;
    if (!isPowerOfTwo(n) || n < 32) {
      searchSize = n;
      throw std::invalid_argument("correlation search size must be a power of two >= 32");
    }
  }
  const std::int32_t half = n / 2;
  std::int32_t newPatchSize = 8;
  std::int32_t jitter = 2;
  if (m > 7) {
    newPatchSize = std::min(m, half);
    jitter = newPatchSize / 4;
  }
  const cv::Point2f c(static_cast<float>(box.x) + 0.5f * static_cast<float>(box.width),
                      static_cast<float>(box.y) + 0.5f * static_cast<float>(box.height));

  // Everything is built aside and swapped in at the end, so a failure leaves the old bank intact.
  const std::size_t area = cells(n);
  std::vector<std::vector<float>> newSamples;
  newSamples.reserve(9);
  std::vector<cv::Point2f> offsets;
  offsets.reserve(9);
  auto appendSample = [&](cv::Point2f offset) {
    cutPatch(grey, c + offset, n);
    offsets.push_back(offset);
    std::vector<float> sample(area);
    cv::Mat view = realView(sample, n);
    patch32f.copyTo(view);
    newSamples.push_back(std::move(sample));
  };
  appendSample(cv::Point2f(0.0f, 0.0f));
  std::mt19937 gen(42);
  const float j = static_cast<float>(jitter);
  for (int k = 0; k < 8; ++k) {
    const float u1 = uniformFloat(gen);
    const float u2 = uniformFloat(gen);
    appendSample(cv::Point2f(2.0f * j * u2 - j, 2.0f * j * u1 - j));
  }

  // Every level has the same window, so each sample is transformed once for the whole bank.
  auto newFft = std::make_unique<RealFft2d>(n);
  std::vector<float> window(area);
  fillHannWindow(window, n);
  const std::size_t spectral = RealFft2d::spectrumFloatsFor(n);
  std::vector<std::vector<float>> sampleSpectra;
  sampleSpectra.reserve(newSamples.size());
  for (const std::vector<float>& sample : newSamples) {
    double total = 0.0;
    for (const float v : sample) total += v;
    const float mean = static_cast<float>(total / static_cast<double>(area));
    std::vector<float> f(spectral);
    newFft->forward(sample.data(), static_cast<std::size_t>(n), f.data(), mean, window.data());
    sampleSpectra.push_back(std::move(f));
  }

  std::vector<std::unique_ptr<CorrelationLevel>> newLevels;
  std::vector<float> image(area);
  std::vector<float> shiftedTarget(spectral);
  const float lambda = static_cast<float>(regularization);
  for (const float s : {0.5f, 1.0f, 2.0f, 4.0f}) {
    if (static_cast<float>(m) * s > static_cast<float>(n) * 0.5f) continue;
    const auto e = static_cast<std::int32_t>(std::min<long>(
        std::max<long>(std::lround(static_cast<double>(newPatchSize) * s), 8L), half));
    auto level = std::make_unique<CorrelationLevel>(n, e);
    level->window = window;
    fillGaussianTarget(image, n, e);
    newFft->forward(image.data(), static_cast<std::size_t>(n), level->targetSpectrum.data());

    for (std::size_t k = 0; k < newSamples.size(); ++k) {
      // A jittered patch shows the target displaced by minus its jitter, so its desired
      // response peaks there; training every patch on the centred peak would teach the filter to
      // answer at the jitter offsets instead of at the target.
      const std::vector<float>* target = &level->targetSpectrum;
      if (offsets[k] != cv::Point2f(0.0f, 0.0f)) {
        fillShiftedGaussian(image, n, e, -offsets[k]);
        newFft->forward(image.data(), static_cast<std::size_t>(n), shiftedTarget.data());
        target = &shiftedTarget;
      }
      accumulateSample(*level, sampleSpectra[k], *target);
    }
    computeFilter(*level, lambda);
    level->trained = true;
    newLevels.push_back(std::move(level));
  }

  std::vector<float> newSpectrum(spectral, 0.0f);
  std::vector<float> newRowMax(static_cast<std::size_t>(n), 0.0f);
  searchSize = n;
  patchSize = newPatchSize;
  samples = std::move(newSamples);
  levels = std::move(newLevels);
  fft = std::move(newFft);
  spectrum = std::move(newSpectrum);
  rowMax = std::move(newRowMax);
  activeLevel = 0;
}

CorrelationResult Correlator::track(const cv::Mat& grey, cv::Point2f center) {
  CorrelationResult result;
  if (levels.empty()) return result;
  if (!std::isfinite(center.x) || !std::isfinite(center.y)) return result;
  // The bank's own size, which equals `searchSize` except after a refused re-initialisation.
  const std::int32_t n = levels.front()->size;
  cutPatch(grey, center, n);
  levels.front()->transform(*fft, patch32f, spectrum);

  const std::size_t plane = spectrum.size() / 2;
  const float* fr = spectrum.data();
  const float* fi = spectrum.data() + plane;
  bool found = false;
  LevelPeak best;
  std::size_t bestIndex = 0;
  for (std::size_t li = 0; li < levels.size(); ++li) {
    CorrelationLevel& level = *levels[li];
    if (!level.trained) continue;
    multiplySpectra(fr, fi, level.filter.data(), level.filter.data() + plane, level.spectrum.data(),
                    level.spectrum.data() + plane, plane);
    fft->inverse(level.spectrum.data(), level.response.data());

    LevelPeak peak;
    if (!analyseResponse(level.response, n, rowMax, peak)) continue;
    if (!found || peak.psr > best.psr) {
      best = peak;
      bestIndex = li;
      found = true;
    }
  }
  if (!found) return result;
  activeLevel = bestIndex;
  result.center =
      cv::Point2f(center.x + static_cast<float>(best.dx), center.y + static_cast<float>(best.dy));
  result.psr = best.psr;
  result.peakRatio = best.peakRatio;
  result.valid = true;
  return result;
}

void Correlator::update(const cv::Mat& grey, cv::Point2f center, double rate) {
  if (levels.empty() || activeLevel >= levels.size()) return;
  if (!std::isfinite(center.x) || !std::isfinite(center.y)) return;
  const float eta = static_cast<float>(std::clamp(rate, 0.0, 1.0));
  const float keep = 1.0f - eta;
  const float lambda = static_cast<float>(regularization);
  CorrelationLevel& level = *levels[activeLevel];
  cutPatch(grey, center, level.size);
  level.transform(*fft, patch32f, level.spectrum);

  const std::size_t plane = level.denominator.size();
  blendSample(level.spectrum.data(), level.spectrum.data() + plane, level.targetSpectrum.data(),
              level.targetSpectrum.data() + plane, level.numerator.data(),
              level.numerator.data() + plane, level.denominator.data(), plane, eta, keep);
  computeFilter(level, lambda);
}

void Correlator::reset() {
  levels.clear();
  fft.reset();
  spectrum.clear();
  spectrum.shrink_to_fit();
  rowMax.clear();
  rowMax.shrink_to_fit();
  samples.clear();
  searchSize = 0;
  patchSize = 0;
}

}  // namespace orvane
