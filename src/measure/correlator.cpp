#include "orvane/correlator.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// An N x N two-channel float header over an interleaved complex buffer.
cv::Mat complexView(std::vector<float>& buffer, std::int32_t n) {
  return cv::Mat(n, n, CV_32FC2, buffer.data());
}

cv::Mat realView(std::vector<float>& buffer, std::int32_t n) {
  return cv::Mat(n, n, CV_32FC1, buffer.data());
}

// Far outside the frame every patch pixel is a replicated border pixel, so moving the centre
// further changes nothing; clamping keeps OpenCV's integer coordinates from overflowing.
cv::Point2f boundedCentre(cv::Point2f c, const cv::Mat& grey, std::int32_t n) {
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

struct LevelPeak {
  double dx = 0.0;
  double dy = 0.0;
  double psr = 0.0;
  double peakRatio = 0.0;
};

// Peak, displacement, PSR and side-lobe ratio of one level's response; false when it has no peak.
bool analyseResponse(const std::vector<float>& r, std::int32_t n, LevelPeak& out) {
  float p = -std::numeric_limits<float>::infinity();
  std::int32_t pr = -1;
  std::int32_t pc = -1;
  for (std::int32_t row = 0; row < n; ++row) {
    const float* line = r.data() + static_cast<std::size_t>(row) * n;
    for (std::int32_t col = 0; col < n; ++col) {
      if (line[col] > p) {
        p = line[col];
        pr = row;
        pc = col;
      }
    }
  }
  if (pr < 0) return false;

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

  double count = 0.0;
  double sum = 0.0;
  double sumSq = 0.0;
  float lobe = 0.0f;
  for (std::int32_t row = 0; row < n; ++row) {
    const float* line = r.data() + static_cast<std::size_t>(row) * n;
    const std::int32_t rowDist = std::abs(row - pr);
    for (std::int32_t col = 0; col < n; ++col) {
      const std::int32_t colDist = std::abs(col - pc);
      if (rowDist > kPsrExclusion || colDist > kPsrExclusion) {
        const double v = line[col];
        count += 1.0;
        sum += v;
        sumSq += v * v;
      }
      if ((rowDist > kSideLobeExclusion || colDist > kSideLobeExclusion) && line[col] > lobe) {
        lobe = line[col];
      }
    }
  }
  double psr = 0.0;
  if (count > 0.0) {
    const double mean = sum / count;
    const double variance = sumSq / count - mean * mean;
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

// The Gaussian target (sigma = 0.1 E) peaking at 1 in cell (0, 0) under the DFT's wrap-around, as
// an interleaved complex image with zero imaginary part.
void fillGaussianTarget(std::vector<float>& out, std::int32_t n, std::int32_t e) {
  const float sigma = 0.1f * static_cast<float>(e);
  const float k = 1.0f / (2.0f * sigma * sigma);
  auto wrapped = [n](std::int32_t i) { return static_cast<float>(i <= n / 2 ? i : n - i); };
  const std::size_t area = cells(n);
  float peak = 0.0f;
  for (std::int32_t row = 0; row < n; ++row) {
    const float dr = wrapped(row);
    for (std::int32_t col = 0; col < n; ++col) {
      const float dc = wrapped(col);
      const float g = std::exp(-(dr * dr + dc * dc) * k);
      const std::size_t i = static_cast<std::size_t>(row) * n + col;
      out[2 * i] = g;
      out[2 * i + 1] = 0.0f;
      peak = std::max(peak, g);
    }
  }
  if (peak > 0.0f) {
    for (std::size_t i = 0; i < area; ++i) out[2 * i] /= peak;
  }
}

// The spectrum of the same Gaussian centred on a sub-pixel point `at` (wrapped).
void fillShiftedGaussianSpectrum(std::vector<float>& out, std::int32_t n, std::int32_t e,
                                 cv::Point2f at) {
  const float sigma = 0.1f * static_cast<float>(e);
  const float k = 1.0f / (2.0f * sigma * sigma);
  const float side = static_cast<float>(n);
  auto profile = [&](float centre, std::vector<float>& values) {
    values.resize(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
      float d = static_cast<float>(i) - centre;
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
      const std::size_t i = static_cast<std::size_t>(row) * n + col;
      out[2 * i] = rows[row] * cols[col];
      out[2 * i + 1] = 0.0f;
    }
  }
  cv::Mat view = complexView(out, n);
  cv::dft(view, view, 0);
}

// A += G conj(F) and B += |F|^2 with F the level's current patch spectrum.
void accumulateSample(CorrelationLevel& level, const std::vector<float>& g) {
  const std::vector<float>& f = level.spectrum;
  std::vector<float>& a = level.numerator;
  std::vector<float>& b = level.denominator;
  const std::size_t area = cells(level.size);
  for (std::size_t i = 0; i < area; ++i) {
    const float fr = f[2 * i];
    const float fi = f[2 * i + 1];
    const float gr = g[2 * i];
    const float gi = g[2 * i + 1];
    a[2 * i] += gr * fr + gi * fi;
    a[2 * i + 1] += gi * fr - gr * fi;
    b[i] += fr * fr + fi * fi;
  }
}

// H = A / (B + lambda), B being real.
void computeFilter(CorrelationLevel& level, float lambda) {
  const std::size_t area = cells(level.size);
  for (std::size_t i = 0; i < area; ++i) {
    const float denom = level.denominator[i] + lambda;
    level.filter[2 * i] = level.numerator[2 * i] / denom;
    level.filter[2 * i + 1] = level.numerator[2 * i + 1] / denom;
  }
}

}  // namespace

CorrelationLevel::CorrelationLevel(std::int32_t n, std::int32_t target)
    : size(n), targetSize(target) {
  if (n < 4 || !isPowerOfTwo(n)) {
    throw std::invalid_argument("Correlator: searchSize must be a power of two >= 4");
  }
  const std::size_t area = cells(n);
  filter.assign(2 * area, 0.0f);
  numerator.assign(2 * area, 0.0f);
  denominator.assign(area, 0.0f);
  window.assign(area, 0.0f);
  targetSpectrum.assign(2 * area, 0.0f);
  spectrum.assign(2 * area, 0.0f);
  response.assign(area, 0.0f);
}

void CorrelationLevel::transform(const cv::Mat& patch) {
  transform(patch, spectrum);
}

void CorrelationLevel::transform(const cv::Mat& patch, std::vector<float>& out) const {
  double total = 0.0;
  for (std::int32_t row = 0; row < size; ++row) {
    const float* line = patch.ptr<float>(row);
    for (std::int32_t col = 0; col < size; ++col) total += line[col];
  }
  const float mean = static_cast<float>(total / static_cast<double>(cells(size)));
  for (std::int32_t row = 0; row < size; ++row) {
    const float* line = patch.ptr<float>(row);
    const std::size_t base = static_cast<std::size_t>(row) * size;
    for (std::int32_t col = 0; col < size; ++col) {
      const std::size_t i = base + col;
      out[2 * i] = (line[col] - mean) * window[i];
      out[2 * i + 1] = 0.0f;
    }
  }
  cv::Mat view = complexView(out, size);
  cv::dft(view, view, 0);
}

Correlator::Correlator(double lambda) : regularization(lambda) {}

void Correlator::cutPatch(const cv::Mat& grey, cv::Point2f centre, std::int32_t n) {
  cv::getRectSubPix(grey, cv::Size(n, n), boundedCentre(centre, grey, n), patch8u, -1);
  patch8u.convertTo(patch32f, CV_32F, 1.0 / 255.0, 0.0);
}

const cv::Mat& Correlator::extractPatch(const cv::Mat& grey, cv::Point2f centre) {
  cutPatch(grey, centre, searchSize);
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

  std::vector<std::unique_ptr<CorrelationLevel>> newLevels;
  std::vector<float> shiftedTarget(2 * area);
  const float lambda = static_cast<float>(regularization);
  for (const float s : {0.5f, 1.0f, 2.0f, 4.0f}) {
    if (static_cast<float>(m) * s > static_cast<float>(n) * 0.5f) continue;
    const auto e = static_cast<std::int32_t>(std::min<long>(
        std::max<long>(std::lround(static_cast<double>(newPatchSize) * s), 8L), half));
    auto level = std::make_unique<CorrelationLevel>(n, e);
    fillHannWindow(level->window, n);
    fillGaussianTarget(level->targetSpectrum, n, e);
    cv::Mat g = complexView(level->targetSpectrum, n);
    cv::dft(g, g, 0);

    for (std::size_t k = 0; k < newSamples.size(); ++k) {
      level->transform(realView(newSamples[k], n));
      // A jittered patch shows the target displaced by minus its jitter, so its desired
      // response peaks there; training every patch on the centred peak would teach the filter to
      // answer at the jitter offsets instead of at the target.
      const std::vector<float>* target = &level->targetSpectrum;
      if (offsets[k] != cv::Point2f(0.0f, 0.0f)) {
        fillShiftedGaussianSpectrum(shiftedTarget, n, e, -offsets[k]);
        target = &shiftedTarget;
      }
      accumulateSample(*level, *target);
    }
    computeFilter(*level, lambda);
    level->trained = true;
    newLevels.push_back(std::move(level));
  }

  std::vector<float> newSpectrum(2 * area, 0.0f);
  searchSize = n;
  patchSize = newPatchSize;
  samples = std::move(newSamples);
  levels = std::move(newLevels);
  spectrum = std::move(newSpectrum);
  activeLevel = 0;
}

CorrelationResult Correlator::track(const cv::Mat& grey, cv::Point2f centre) {
  CorrelationResult result;
  if (levels.empty()) return result;
  if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) return result;
  // The bank's own size, which equals `searchSize` except after a refused re-initialisation.
  const std::int32_t n = levels.front()->size;
  const std::size_t area = cells(n);
  cutPatch(grey, centre, n);
  levels.front()->transform(patch32f, spectrum);

  bool found = false;
  LevelPeak best;
  std::size_t bestIndex = 0;
  for (std::size_t li = 0; li < levels.size(); ++li) {
    CorrelationLevel& level = *levels[li];
    if (!level.trained) continue;
    const std::vector<float>& h = level.filter;
    std::vector<float>& out = level.spectrum;
    for (std::size_t i = 0; i < area; ++i) {
      const float fr = spectrum[2 * i];
      const float fi = spectrum[2 * i + 1];
      const float hr = h[2 * i];
      const float hi = h[2 * i + 1];
      out[2 * i] = fr * hr - fi * hi;
      out[2 * i + 1] = fr * hi + fi * hr;
    }
    cv::Mat view = complexView(out, n);
    cv::dft(view, view, cv::DFT_INVERSE | cv::DFT_SCALE);
    for (std::size_t i = 0; i < area; ++i) level.response[i] = out[2 * i];

    LevelPeak peak;
    if (!analyseResponse(level.response, n, peak)) continue;
    if (!found || peak.psr > best.psr) {
      best = peak;
      bestIndex = li;
      found = true;
    }
  }
  if (!found) return result;
  activeLevel = bestIndex;
  result.center =
      cv::Point2f(centre.x + static_cast<float>(best.dx), centre.y + static_cast<float>(best.dy));
  result.psr = best.psr;
  result.peakRatio = best.peakRatio;
  result.valid = true;
  return result;
}

void Correlator::update(const cv::Mat& grey, cv::Point2f centre, double rate) {
  if (levels.empty() || activeLevel >= levels.size()) return;
  if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) return;
  const float eta = static_cast<float>(std::clamp(rate, 0.0, 1.0));
  const float keep = 1.0f - eta;
  const float lambda = static_cast<float>(regularization);
  CorrelationLevel& level = *levels[activeLevel];
  const std::int32_t n = level.size;
  const std::size_t area = cells(n);
  cutPatch(grey, centre, n);
  level.transform(patch32f);

  const std::vector<float>& f = level.spectrum;
  const std::vector<float>& g = level.targetSpectrum;
  std::vector<float>& a = level.numerator;
  std::vector<float>& b = level.denominator;
  for (std::size_t i = 0; i < area; ++i) {
    const float fr = f[2 * i];
    const float fi = f[2 * i + 1];
    const float gr = eta * g[2 * i];
    const float gi = eta * g[2 * i + 1];
    a[2 * i] = keep * a[2 * i] + (gr * fr + gi * fi);  // (eta G) * conj(F)
    a[2 * i + 1] = keep * a[2 * i + 1] + (gi * fr - gr * fi);
    b[i] = keep * b[i] + eta * (fr * fr + fi * fi);
  }
  computeFilter(level, lambda);
}

void Correlator::reset() {
  levels.clear();
  spectrum.clear();
  spectrum.shrink_to_fit();
  samples.clear();
  searchSize = 0;
  patchSize = 0;
}

}  // namespace orvane
