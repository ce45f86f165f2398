#include "measure/patch_correlation.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvane {
namespace {

constexpr int kMostChannels = 4;

// Per channel: the sums of a, b, a^2, b^2 and a b over the image.
struct ChannelSums {
  std::int64_t a[kMostChannels] = {};
  std::int64_t b[kMostChannels] = {};
  std::int64_t aa[kMostChannels] = {};
  std::int64_t bb[kMostChannels] = {};
  std::int64_t ab[kMostChannels] = {};
};

// One row's sums for `channels` interleaved channels. A row of up to 2^15 values of at most
// 255^2 keeps every product sum below 2^31, so the row works in 32-bit sums the compiler can
// run several values at a time.
template <int Channels>
void addRow(const std::uint8_t* pa, const std::uint8_t* pb, int cols, ChannelSums& s) {
  for (int c = 0; c < Channels; ++c) {
    std::uint32_t sa = 0;
    std::uint32_t sb = 0;
    std::uint32_t saa = 0;
    std::uint32_t sbb = 0;
    std::uint32_t sab = 0;
    for (int x = 0; x < cols; ++x) {
      const std::uint32_t va = pa[x * Channels + c];
      const std::uint32_t vb = pb[x * Channels + c];
      sa += va;
      sb += vb;
      saa += va * va;
      sbb += vb * vb;
      sab += va * vb;
    }
    s.a[c] += sa;
    s.b[c] += sb;
    s.aa[c] += saa;
    s.bb[c] += sbb;
    s.ab[c] += sab;
  }
}

template <int Channels>
ChannelSums sums(const cv::Mat& a, const cv::Mat& b) {
  ChannelSums s;
  for (int y = 0; y < a.rows; ++y) {
    addRow<Channels>(a.ptr<std::uint8_t>(y), b.ptr<std::uint8_t>(y), a.cols, s);
  }
  return s;
}

}  // namespace

double patchCorrelation(const cv::Mat& a, const cv::Mat& b, cv::Mat& scratch) {
  if (a.empty() || b.empty()) return std::numeric_limits<double>::quiet_NaN();
  const int channels = a.channels();
  const bool direct = !a.empty() && a.size() == b.size() && a.type() == b.type() &&
                      a.depth() == CV_8U && channels <= kMostChannels &&
                      a.cols * channels <= (1 << 15) && a.total() <= (std::size_t{1} << 22);
  if (!direct) {
    cv::matchTemplate(a, b, scratch, cv::TM_CCOEFF_NORMED);
    double v = 0.0;
    cv::minMaxLoc(scratch, nullptr, &v);
    return v;
  }
  ChannelSums s;
  switch (channels) {
    case 1:
      s = sums<1>(a, b);
      break;
    case 2:
      s = sums<2>(a, b);
      break;
    case 3:
      s = sums<3>(a, b);
      break;
    default:
      s = sums<4>(a, b);
      break;
  }
  // n times the co-deviation and the deviations' squares, exact: with n at most 2^22 every
  // product stays below 255^2 n^2 < 2^63.
  const std::int64_t n = std::int64_t{a.rows} * a.cols;
  std::int64_t num = 0;
  std::int64_t devA = 0;
  std::int64_t devB = 0;
  for (int c = 0; c < channels; ++c) {
    num += n * s.ab[c] - s.a[c] * s.b[c];
    devA += n * s.aa[c] - s.a[c] * s.a[c];
    devB += n * s.bb[c] - s.b[c] * s.b[c];
  }
  if (devA <= 0 || devB <= 0) return std::numeric_limits<double>::quiet_NaN();
  const double norm = std::sqrt(static_cast<double>(devA)) * std::sqrt(static_cast<double>(devB));
  const double v = static_cast<double>(num) / norm;
  return static_cast<double>(static_cast<float>(std::clamp(v, -1.0, 1.0)));
}

}  // namespace orvane
