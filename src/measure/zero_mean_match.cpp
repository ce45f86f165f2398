#include "measure/zero_mean_match.hpp"

#include "measure/wide_vectors.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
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

#if defined(ORVANE_WIDE_VECTORS)
// dot32 sixteen products a step, for processors with AVX2 (chosen when the program runs); the
// integer sum is the same in any order.
__attribute__((target("avx2"))) std::int32_t dot32Wide(const std::int16_t* w, const std::int16_t* t,
                                                       int n) {
  std::int32_t s = 0;
  for (int i = 0; i < n; ++i) s += static_cast<std::int32_t>(w[i]) * t[i];
  return s;
}
#endif

std::int64_t dot64(const std::int16_t* w, const std::int16_t* t, int n) {
  std::int64_t s = 0;
  for (int i = 0; i < n; ++i) s += static_cast<std::int64_t>(w[i]) * t[i];
  return s;
}

}  // namespace

void prepareWindow(const cv::Mat& window, ZeroMeanWindow& w) {
  CV_Assert(window.type() == CV_8UC1);
  // The running sums (cv::integral's layout: a row and a column of zeros first) and the 16-bit
  // copy in one pass; cv::integral's set-up costs more than the sums of so small a window. The
  // sums of squares are integers far below 2^53, exact in double whatever the order.
  const int rows = window.rows;
  const int cols = window.cols;
  w.sums.create(rows + 1, cols + 1, CV_32S);
  w.squares.create(rows + 1, cols + 1, CV_64F);
  w.wide.create(rows, cols, CV_16S);
  std::fill_n(w.sums.ptr<std::int32_t>(0), cols + 1, 0);
  std::fill_n(w.squares.ptr<double>(0), cols + 1, 0.0);
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* in = window.ptr<std::uint8_t>(y);
    std::int16_t* wide = w.wide.ptr<std::int16_t>(y);
    const std::int32_t* sumAbove = w.sums.ptr<std::int32_t>(y);
    const double* squaresAbove = w.squares.ptr<double>(y);
    std::int32_t* sum = w.sums.ptr<std::int32_t>(y + 1);
    double* squares = w.squares.ptr<double>(y + 1);
    sum[0] = 0;
    squares[0] = 0.0;
    std::int32_t rowSum = 0;
    std::int64_t rowSquares = 0;
    for (int x = 0; x < cols; ++x) {
      const std::int32_t v = in[x];
      wide[x] = static_cast<std::int16_t>(v);
      rowSum += v;
      rowSquares += v * v;
      sum[x + 1] = sumAbove[x + 1] + rowSum;
      squares[x + 1] = squaresAbove[x + 1] + static_cast<double>(rowSquares);
    }
  }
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
  std::int64_t dot = 0;
  if (!t.narrow) {
    dot = dot64(start, t.laid.data(), n);
  } else {
#if defined(ORVANE_WIDE_VECTORS)
    dot = hasWideVectors() ? dot32Wide(start, t.laid.data(), n) : dot32(start, t.laid.data(), n);
#else
    dot = dot32(start, t.laid.data(), n);
#endif
  }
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
