#include "measure/zero_mean_match.hpp"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>

namespace orvane {
namespace {

// Products summed in 32 bits, which the compiler runs several pairs of 16-bit values at a time;
// only for templates whose sum of products with any 8-bit window fits.
std::int32_t dot32(const std::int16_t* w, const std::int16_t* t, int n) {
  std::int32_t s = 0;
  for (int i = 0; i < n; ++i) s += static_cast<std::int32_t>(w[i]) * t[i];
  return s;
}

std::int64_t dot64(const std::int16_t* w, const std::int16_t* t, int n) {
  std::int64_t s = 0;
  for (int i = 0; i < n; ++i) s += static_cast<std::int64_t>(w[i]) * t[i];
  return s;
}

}  // namespace

void prepareWindow(const cv::Mat& window, ZeroMeanWindow& w) {
  CV_Assert(window.type() == CV_8UC1);
  cv::integral(window, w.sums, w.squares, CV_32S, CV_64F);
  window.convertTo(w.wide, CV_16S);
  if (!w.wide.isContinuous()) w.wide = w.wide.clone();
}

void prepareTemplate(ZeroMeanTemplate& t, int stride) {
  CV_Assert(t.values.type() == CV_16SC1 && t.values.rows >= 1 && stride >= t.values.cols);
  const int tw = t.values.cols;
  const int th = t.values.rows;
  t.stride = stride;
  t.laid.assign(static_cast<std::size_t>((th - 1) * stride + tw), 0);
  t.sum = 0;
  std::int64_t magnitude = 0;
  for (int y = 0; y < th; ++y) {
    const std::int16_t* p = t.values.ptr<std::int16_t>(y);
    for (int x = 0; x < tw; ++x) {
      t.laid[static_cast<std::size_t>(y * stride + x)] = p[x];
      t.sum += p[x];
      magnitude += std::abs(static_cast<int>(p[x]));
    }
  }
  t.narrow = magnitude * 255 < (std::int64_t{1} << 31);
}

float zeroMeanScore(const ZeroMeanWindow& w, const ZeroMeanTemplate& t, int u, int v) {
  const int tw = t.values.cols;
  const int th = t.values.rows;
  CV_DbgAssert(t.stride == w.wide.cols);
  const std::int16_t* start = w.wide.ptr<std::int16_t>(v) + u;
  const int n = static_cast<int>(t.laid.size());
  const std::int64_t dot =
      t.narrow ? dot32(start, t.laid.data(), n) : dot64(start, t.laid.data(), n);
  const std::int32_t* s0 = w.sums.ptr<std::int32_t>(v);
  const std::int32_t* s1 = w.sums.ptr<std::int32_t>(v + th);
  const double* q0 = w.squares.ptr<double>(v);
  const double* q1 = w.squares.ptr<double>(v + th);
  const double area = static_cast<double>(tw) * static_cast<double>(th);
  const double sum = static_cast<double>(s1[u + tw] - s1[u] - s0[u + tw] + s0[u]);
  const double squares = q1[u + tw] - q1[u] - q0[u + tw] + q0[u];
  const double spread = squares - sum * sum / area;
  if (!(spread > 0.5)) return 0.0f;
  const double centred = static_cast<double>(dot) - sum * static_cast<double>(t.sum) / area;
  return static_cast<float>(centred / std::sqrt(spread));
}

void zeroMeanMatch(const ZeroMeanWindow& w, const ZeroMeanTemplate& t, cv::Mat& out) {
  CV_Assert(t.values.cols <= w.wide.cols && t.values.rows <= w.wide.rows &&
            t.stride == w.wide.cols);
  const int nx = w.wide.cols - t.values.cols + 1;
  const int ny = w.wide.rows - t.values.rows + 1;
  out.create(ny, nx, CV_32F);
  for (int v = 0; v < ny; ++v) {
    float* o = out.ptr<float>(v);
    for (int u = 0; u < nx; ++u) o[u] = zeroMeanScore(w, t, u, v);
  }
}

}  // namespace orvane
