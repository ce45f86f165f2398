#include "measure/area_resize.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace orvane {
namespace {

// One source pixel's share of one output pixel along an axis.
struct AreaWeight {
  int dst;  // output index, in elements (pixel * channels)
  int src;  // source index, likewise
  float alpha;
};

// The shares of a source line of `ssize` pixels averaged into `dsize`, `scale` = ssize / dsize
// as the resampler computes it.
void areaWeights(int ssize, int dsize, int cn, double scale, std::vector<AreaWeight>& tab) {
  tab.clear();
  for (int dx = 0; dx < dsize; ++dx) {
    const double fsx1 = dx * scale;
    const double fsx2 = fsx1 + scale;
    const double cellWidth = std::min(scale, ssize - fsx1);
    int sx1 = cvCeil(fsx1);
    int sx2 = cvFloor(fsx2);
    sx2 = std::min(sx2, ssize - 1);
    sx1 = std::min(sx1, sx2);
    if (sx1 - fsx1 > 1e-3) {
      tab.push_back({dx * cn, (sx1 - 1) * cn, static_cast<float>((sx1 - fsx1) / cellWidth)});
    }
    for (int sx = sx1; sx < sx2; ++sx) {
      tab.push_back({dx * cn, sx * cn, static_cast<float>(1.0 / cellWidth)});
    }
    if (fsx2 - sx2 > 1e-3) {
      tab.push_back(
          {dx * cn, sx2 * cn,
           static_cast<float>(std::min(std::min(fsx2 - sx2, 1.0), cellWidth) / cellWidth)});
    }
  }
}

// The shares along one axis for one shrink, kept while the next call asks for the same: the
// patches of a track keep their sizes from frame to frame.
struct AxisShares {
  int ssize = -1;
  int dsize = -1;
  std::vector<AreaWeight> tab;
  // tab as `perPixel` shares for every output pixel, in the table's order, the missing ones with
  // weight 0 at the end: adding 0 times a pixel to a non-negative sum leaves it exactly as it is,
  // and every pixel then takes the same number of steps (rows leave it unused).
  std::vector<AreaWeight> padded;
  int perPixel = 0;
};

// The buffers of one thread's calls, kept from call to call.
struct AreaScratch {
  AxisShares xShares[2];  // one channel, three channels: grey and colour patches alternate
  AxisShares yShares;
  std::vector<float> lanes;
  std::vector<float> block;
  std::vector<float> rows;
  std::vector<float> sum;
  std::vector<int> counts;
};

void padShares(AxisShares& a, std::vector<int>& counts, int dsize, int cn) {
  counts.assign(static_cast<std::size_t>(dsize), 0);
  for (const AreaWeight& x : a.tab) ++counts[static_cast<std::size_t>(x.dst / cn)];
  a.perPixel = *std::max_element(counts.begin(), counts.end());
  a.padded.assign(static_cast<std::size_t>(dsize) * a.perPixel, AreaWeight{0, 0, 0.0f});
  std::fill(counts.begin(), counts.end(), 0);
  for (const AreaWeight& x : a.tab) {
    const std::size_t d = static_cast<std::size_t>(x.dst / cn);
    a.padded[d * a.perPixel + counts[d]++] = x;
  }
  for (int d = 0; d < dsize; ++d) {
    for (int k = counts[static_cast<std::size_t>(d)]; k < a.perPixel; ++k) {
      AreaWeight& w = a.padded[static_cast<std::size_t>(d) * a.perPixel + k];
      w.dst = d * cn;
      w.src = k > 0 ? a.padded[static_cast<std::size_t>(d) * a.perPixel + k - 1].src : 0;
    }
  }
}

// rows[r * width + i] = the weighted sums along source row r for output element i (pixel * CN
// + channel), each from 0 in the table's order, for every row of `src`.
template <int CN>
void sumRows(const cv::Mat& src, AreaScratch& s, const AxisShares& x0, int dsize) {
  const int width = dsize * CN;
  const int h = src.rows;
  s.rows.resize(static_cast<std::size_t>(h) * width);
  float* out = s.rows.data();
  int r = 0;
#if defined(__SSE2__)
  // Four rows at a time, one a lane: the source columns are laid out with the four rows' pixels
  // side by side, so every share is one multiply of four lanes, in the same order as a row alone.
  const int elements = src.cols * CN;
  s.lanes.resize(static_cast<std::size_t>(elements) * 4);
  float* lanes = s.lanes.data();
  s.block.resize(static_cast<std::size_t>(width) * 4);
  float* block = s.block.data();
  const __m128i zero = _mm_setzero_si128();
  for (; r + 4 <= h; r += 4) {
    const std::uint8_t* in[4] = {src.ptr<std::uint8_t>(r), src.ptr<std::uint8_t>(r + 1),
                                 src.ptr<std::uint8_t>(r + 2), src.ptr<std::uint8_t>(r + 3)};
    int e = 0;
    for (; e + 4 <= elements; e += 4) {
      __m128 v[4];
      for (int j = 0; j < 4; ++j) {
        std::int32_t word = 0;
        std::memcpy(&word, in[j] + e, sizeof word);
        const __m128i bytes = _mm_cvtsi32_si128(word);
        v[j] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
      }
      _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
      for (int k = 0; k < 4; ++k) _mm_storeu_ps(lanes + (e + k) * 4, v[k]);
    }
    for (; e < elements; ++e) {
      for (int j = 0; j < 4; ++j) lanes[e * 4 + j] = static_cast<float>(in[j][e]);
    }
    const AreaWeight* x = x0.padded.data();
    for (int d = 0; d < dsize; ++d) {
      __m128 acc[CN];
      for (int c = 0; c < CN; ++c) acc[c] = _mm_setzero_ps();
      for (int k = 0; k < x0.perPixel; ++k, ++x) {
        const __m128 alpha = _mm_set1_ps(x->alpha);
        for (int c = 0; c < CN; ++c) {
          acc[c] = _mm_add_ps(acc[c], _mm_mul_ps(_mm_loadu_ps(lanes + (x->src + c) * 4), alpha));
        }
      }
      for (int c = 0; c < CN; ++c) _mm_storeu_ps(block + (d * CN + c) * 4, acc[c]);
    }
    // The block holds the four rows' sums element by element; back to one row after another.
    int i = 0;
    for (; i + 4 <= width; i += 4) {
      __m128 v[4];
      for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_ps(block + (i + k) * 4);
      _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
      for (int j = 0; j < 4; ++j) _mm_storeu_ps(out + (r + j) * width + i, v[j]);
    }
    for (; i < width; ++i) {
      for (int j = 0; j < 4; ++j) out[(r + j) * width + i] = block[i * 4 + j];
    }
  }
#endif
  for (; r < h; ++r) {
    const std::uint8_t* row = src.ptr<std::uint8_t>(r);
    const AreaWeight* x = x0.padded.data();
    for (int d = 0; d < dsize; ++d) {
      float acc[CN] = {};
      for (int k = 0; k < x0.perPixel; ++k, ++x) {
        for (int c = 0; c < CN; ++c) acc[c] = acc[c] + row[x->src + c] * x->alpha;
      }
      for (int c = 0; c < CN; ++c) out[r * width + d * CN + c] = acc[c];
    }
  }
}

// sum[i] = beta * row[i] (`first`) or sum[i] + beta * row[i], for i < n.
void addWeightedRow(float* __restrict sum, const float* __restrict row, float beta, int n,
                    bool first) {
  int i = 0;
#if defined(__SSE2__)
  const __m128 b = _mm_set1_ps(beta);
  for (; i + 4 <= n; i += 4) {
    const __m128 term = _mm_mul_ps(b, _mm_loadu_ps(row + i));
    _mm_storeu_ps(sum + i, first ? term : _mm_add_ps(_mm_loadu_ps(sum + i), term));
  }
#endif
  for (; i < n; ++i) sum[i] = first ? beta * row[i] : sum[i] + beta * row[i];
}

// out[i] = saturate_cast<uchar>(sum[i]) (the nearest integer, ties to even, clamped), i < n.
void roundRow(const float* sum, std::uint8_t* out, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8) {
    const __m128i lo = _mm_cvtps_epi32(_mm_loadu_ps(sum + i));
    const __m128i hi = _mm_cvtps_epi32(_mm_loadu_ps(sum + i + 4));
    const __m128i words = _mm_packs_epi32(lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
  }
#endif
  for (; i < n; ++i) out[i] = cv::saturate_cast<std::uint8_t>(sum[i]);
}

template <int CN>
void averageRows(const cv::Mat& src, cv::Mat& dst, AreaScratch& s, const AxisShares& x0) {
  const int width = dst.cols * CN;
  sumRows<CN>(src, s, x0, dst.cols);
  s.sum.resize(static_cast<std::size_t>(width));
  float* sum = s.sum.data();
  // Each output row is the weighted sum of its source rows, in the table's order.
  int prevDy = -1;
  for (const AreaWeight& y : s.yShares.tab) {
    const float* row = s.rows.data() + static_cast<std::size_t>(y.src) * width;
    if (y.dst != prevDy && prevDy >= 0) roundRow(sum, dst.ptr<std::uint8_t>(prevDy), width);
    addWeightedRow(sum, row, y.alpha, width, y.dst != prevDy);
    prevDy = y.dst;
  }
  roundRow(sum, dst.ptr<std::uint8_t>(prevDy), width);
}

}  // namespace

void resizeArea(const cv::Mat& src, cv::Mat& dst, cv::Size size) {
  const int cn = src.channels();
  const bool direct = src.depth() == CV_8U && (cn == 1 || cn == 3) && !src.empty() &&
                      size.width > 0 && size.height > 0 && size != src.size() &&
                      src.data != dst.data;
  // The factors as the resampler derives them from the sizes.
  const double scaleX = direct ? 1.0 / (static_cast<double>(size.width) / src.cols) : 0.0;
  const double scaleY = direct ? 1.0 / (static_cast<double>(size.height) / src.rows) : 0.0;
  const bool wholeFactors = std::abs(scaleX - cv::saturate_cast<int>(scaleX)) < DBL_EPSILON &&
                            std::abs(scaleY - cv::saturate_cast<int>(scaleY)) < DBL_EPSILON;
  if (!direct || wholeFactors || scaleX < 1.0 || scaleY < 1.0) {
    cv::resize(src, dst, size, 0.0, 0.0, cv::INTER_AREA);
    return;
  }
  thread_local AreaScratch scratch;
  // The shares depend on the two sizes alone (the factor is derived from them).
  AxisShares& columns = scratch.xShares[cn == 1 ? 0 : 1];
  if (columns.ssize != src.cols || columns.dsize != size.width) {
    areaWeights(src.cols, size.width, cn, scaleX, columns.tab);
    padShares(columns, scratch.counts, size.width, cn);
    columns.ssize = src.cols;
    columns.dsize = size.width;
  }
  AxisShares& lines = scratch.yShares;
  if (lines.ssize != src.rows || lines.dsize != size.height) {
    areaWeights(src.rows, size.height, 1, scaleY, lines.tab);
    lines.ssize = src.rows;
    lines.dsize = size.height;
  }
  dst.create(size, src.type());
  if (cn == 1) {
    averageRows<1>(src, dst, scratch, columns);
  } else {
    averageRows<3>(src, dst, scratch, columns);
  }
}

}  // namespace orvane
