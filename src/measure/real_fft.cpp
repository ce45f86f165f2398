#include "measure/real_fft.hpp"

#include "measure/vector_clones.hpp"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace orvane {
namespace {

std::int32_t log2Of(std::int32_t n) {
  std::int32_t bits = 0;
  while ((1 << bits) < n) ++bits;
  return bits;
}

std::vector<std::int32_t> bitReversal(std::int32_t n) {
  const std::int32_t bits = log2Of(n);
  std::vector<std::int32_t> order(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    std::int32_t r = 0;
    for (std::int32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    order[static_cast<std::size_t>(i)] = r;
  }
  return order;
}

// One radix-2 butterfly on a pair of rows of `batch` values: DIF a, b <- a + b, (a - b) w.
inline void difPair(float* __restrict aRe, float* __restrict aIm, float* __restrict bRe,
                    float* __restrict bIm, std::int32_t batch, float wr, float wi) {
  for (std::int32_t k = 0; k < batch; ++k) {
    const float dr = aRe[k] - bRe[k];
    const float di = aIm[k] - bIm[k];
    aRe[k] += bRe[k];
    aIm[k] += bIm[k];
    bRe[k] = dr * wr - di * wi;
    bIm[k] = dr * wi + di * wr;
  }
}

// DIT a, b <- a + b w, a - b w.
inline void ditPair(float* __restrict aRe, float* __restrict aIm, float* __restrict bRe,
                    float* __restrict bIm, std::int32_t batch, float wr, float wi) {
  for (std::int32_t k = 0; k < batch; ++k) {
    const float tr = wr * bRe[k] - wi * bIm[k];
    const float ti = wr * bIm[k] + wi * bRe[k];
    bRe[k] = aRe[k] - tr;
    bIm[k] = aIm[k] - ti;
    aRe[k] += tr;
    aIm[k] += ti;
  }
}

// Two radix-2 stages at once on four rows a, b = a + q, c = a + 2q, d = a + 3q (the stage of half
// 2q, then that of half q, as DIF; the other way round as DIT), so that each row is read and
// written once for both: the same arithmetic as the two stages one after the other.
inline void difQuad(float* __restrict aRe, float* __restrict aIm, float* __restrict bRe,
                    float* __restrict bIm, float* __restrict cRe, float* __restrict cIm,
                    float* __restrict dRe, float* __restrict dIm, std::int32_t batch,
                    const float* w) {
  // w: the twiddles of (a, c), (b, d) and then of (a, b) and (c, d), as (re, im) pairs
  for (std::int32_t k = 0; k < batch; ++k) {
    const float acr = aRe[k] - cRe[k];
    const float aci = aIm[k] - cIm[k];
    const float sar = aRe[k] + cRe[k];
    const float sai = aIm[k] + cIm[k];
    const float tcr = acr * w[0] - aci * w[1];
    const float tci = acr * w[1] + aci * w[0];
    const float bdr = bRe[k] - dRe[k];
    const float bdi = bIm[k] - dIm[k];
    const float sbr = bRe[k] + dRe[k];
    const float sbi = bIm[k] + dIm[k];
    const float tdr = bdr * w[2] - bdi * w[3];
    const float tdi = bdr * w[3] + bdi * w[2];
    const float e1r = sar - sbr;
    const float e1i = sai - sbi;
    aRe[k] = sar + sbr;
    aIm[k] = sai + sbi;
    bRe[k] = e1r * w[4] - e1i * w[5];
    bIm[k] = e1r * w[5] + e1i * w[4];
    const float e2r = tcr - tdr;
    const float e2i = tci - tdi;
    cRe[k] = tcr + tdr;
    cIm[k] = tci + tdi;
    dRe[k] = e2r * w[4] - e2i * w[5];
    dIm[k] = e2r * w[5] + e2i * w[4];
  }
}

inline void ditQuad(float* __restrict aRe, float* __restrict aIm, float* __restrict bRe,
                    float* __restrict bIm, float* __restrict cRe, float* __restrict cIm,
                    float* __restrict dRe, float* __restrict dIm, std::int32_t batch,
                    const float* w) {
  // w: the twiddles of (a, b) and (c, d) first, then of (a, c) and (b, d)
  for (std::int32_t k = 0; k < batch; ++k) {
    const float tbr = w[0] * bRe[k] - w[1] * bIm[k];
    const float tbi = w[0] * bIm[k] + w[1] * bRe[k];
    const float a1r = aRe[k] + tbr;
    const float a1i = aIm[k] + tbi;
    const float b1r = aRe[k] - tbr;
    const float b1i = aIm[k] - tbi;
    const float tdr = w[0] * dRe[k] - w[1] * dIm[k];
    const float tdi = w[0] * dIm[k] + w[1] * dRe[k];
    const float c1r = cRe[k] + tdr;
    const float c1i = cIm[k] + tdi;
    const float d1r = cRe[k] - tdr;
    const float d1i = cIm[k] - tdi;
    const float tcr = w[2] * c1r - w[3] * c1i;
    const float tci = w[2] * c1i + w[3] * c1r;
    aRe[k] = a1r + tcr;
    aIm[k] = a1i + tci;
    cRe[k] = a1r - tcr;
    cIm[k] = a1i - tci;
    const float t2r = w[4] * d1r - w[5] * d1i;
    const float t2i = w[4] * d1i + w[5] * d1r;
    bRe[k] = b1r + t2r;
    bIm[k] = b1i + t2i;
    dRe[k] = b1r - t2r;
    dIm[k] = b1i - t2i;
  }
}

struct Twiddles {
  const float* re;  // exp(-2 pi i k / n), k < n/2
  const float* im;
  std::int32_t n;
};

// Along the rows of `length` rows of `batch` complex values (planes re and im, rows `batch`
// apart), every column at once, so that the inner loops run over contiguous floats. Decimation in
// frequency: rows in natural order in, bit-reversed order out.
ORVANE_VECTOR_CLONES
void forwardAcrossRows(float* re, float* im, std::int32_t length, std::int32_t batch, Twiddles tw) {
  const std::size_t step = static_cast<std::size_t>(batch);
  auto rowRe = [&](std::int32_t i) { return re + static_cast<std::size_t>(i) * step; };
  auto rowIm = [&](std::int32_t i) { return im + static_cast<std::size_t>(i) * step; };
  std::int32_t half = length / 2;
  for (; half >= 2; half /= 4) {
    const std::int32_t q = half / 2;
    const std::int32_t outer = tw.n / (2 * half);
    const std::int32_t inner = tw.n / half;
    for (std::int32_t start = 0; start < length; start += 4 * q) {
      for (std::int32_t j = 0; j < q; ++j) {
        const float w[6] = {tw.re[j * outer],       tw.im[j * outer], tw.re[(j + q) * outer],
                            tw.im[(j + q) * outer], tw.re[j * inner], tw.im[j * inner]};
        const std::int32_t a = start + j;
        difQuad(rowRe(a), rowIm(a), rowRe(a + q), rowIm(a + q), rowRe(a + 2 * q), rowIm(a + 2 * q),
                rowRe(a + 3 * q), rowIm(a + 3 * q), batch, w);
      }
    }
  }
  if (half == 1) {
    for (std::int32_t start = 0; start < length; start += 2) {
      difPair(rowRe(start), rowIm(start), rowRe(start + 1), rowIm(start + 1), batch, 1.0f, 0.0f);
    }
  }
}

// The inverse of `forwardAcrossRows` without its scale: decimation in time with conjugate
// twiddles, rows in bit-reversed order in, natural order out.
ORVANE_VECTOR_CLONES
void inverseAcrossRows(float* re, float* im, std::int32_t length, std::int32_t batch, Twiddles tw) {
  const std::size_t step = static_cast<std::size_t>(batch);
  auto rowRe = [&](std::int32_t i) { return re + static_cast<std::size_t>(i) * step; };
  auto rowIm = [&](std::int32_t i) { return im + static_cast<std::size_t>(i) * step; };
  std::int32_t half = 1;
  // An odd number of stages starts with a single one, so that the pairs end on the last.
  if ((log2Of(length) & 1) != 0) {
    for (std::int32_t start = 0; start < length; start += 2) {
      ditPair(rowRe(start), rowIm(start), rowRe(start + 1), rowIm(start + 1), batch, 1.0f, 0.0f);
    }
    half = 2;
  }
  for (; half < length; half *= 4) {
    const std::int32_t q = half;  // stage of half q, then of half 2q
    const std::int32_t first = tw.n / (2 * q);
    const std::int32_t second = tw.n / (4 * q);
    for (std::int32_t start = 0; start < length; start += 4 * q) {
      for (std::int32_t j = 0; j < q; ++j) {
        const float w[6] = {tw.re[j * first],   -tw.im[j * first],       tw.re[j * second],
                            -tw.im[j * second], tw.re[(j + q) * second], -tw.im[(j + q) * second]};
        const std::int32_t a = start + j;
        ditQuad(rowRe(a), rowIm(a), rowRe(a + q), rowIm(a + q), rowRe(a + 2 * q), rowIm(a + 2 * q),
                rowRe(a + 3 * q), rowIm(a + 3 * q), batch, w);
      }
    }
  }
}

using Float4 = float __attribute__((vector_size(16)));

Float4 load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store4(float* p, Float4 v) {
  std::memcpy(p, &v, sizeof v);
}

// out(c, r) = in(r, c) for `rows` x `cols` values, in blocks of four by four.
ORVANE_VECTOR_CLONES
void transpose(const float* in, std::size_t inStride, std::int32_t rows, std::int32_t cols,
               float* out, std::size_t outStride) {
  const std::int32_t rows4 = rows / 4 * 4;
  const std::int32_t cols4 = cols / 4 * 4;
  for (std::int32_t r = 0; r < rows4; r += 4) {
    const float* i0 = in + static_cast<std::size_t>(r) * inStride;
    for (std::int32_t c = 0; c < cols4; c += 4) {
      const Float4 a = load4(i0 + c);
      const Float4 b = load4(i0 + inStride + c);
      const Float4 e = load4(i0 + 2 * inStride + c);
      const Float4 d = load4(i0 + 3 * inStride + c);
      const Float4 ab0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
      const Float4 ab1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
      const Float4 ed0 = __builtin_shufflevector(e, d, 0, 4, 1, 5);
      const Float4 ed1 = __builtin_shufflevector(e, d, 2, 6, 3, 7);
      float* o = out + static_cast<std::size_t>(c) * outStride + r;
      store4(o, __builtin_shufflevector(ab0, ed0, 0, 1, 4, 5));
      store4(o + outStride, __builtin_shufflevector(ab0, ed0, 2, 3, 6, 7));
      store4(o + 2 * outStride, __builtin_shufflevector(ab1, ed1, 0, 1, 4, 5));
      store4(o + 3 * outStride, __builtin_shufflevector(ab1, ed1, 2, 3, 6, 7));
    }
  }
  for (std::int32_t r = 0; r < rows; ++r) {
    const std::int32_t from = r < rows4 ? cols4 : 0;
    for (std::int32_t c = from; c < cols; ++c) {
      out[static_cast<std::size_t>(c) * outStride + r] =
          in[static_cast<std::size_t>(r) * inStride + c];
    }
  }
}

// Loads the image rows in pairs as complex rows: z(k) = x(2k) + i x(2k + 1), less the mean and
// times the window when one is given.
ORVANE_VECTOR_CLONES
void loadPairs(const float* image, std::size_t inStride, float* zRe, float* zIm, std::int32_t n,
               float mean, const float* window) {
  const std::size_t row = static_cast<std::size_t>(n);
  for (std::int32_t k = 0; k < n / 2; ++k) {
    float* __restrict zr = zRe + static_cast<std::size_t>(k) * row;
    float* __restrict zi = zIm + static_cast<std::size_t>(k) * row;
    const float* __restrict even = image + static_cast<std::size_t>(2 * k) * inStride;
    const float* __restrict odd = image + static_cast<std::size_t>(2 * k + 1) * inStride;
    if (window) {
      const float* __restrict we = window + static_cast<std::size_t>(2 * k) * row;
      const float* __restrict wo = window + static_cast<std::size_t>(2 * k + 1) * row;
      for (std::int32_t c = 0; c < n; ++c) {
        zr[c] = (even[c] - mean) * we[c];
        zi[c] = (odd[c] - mean) * wo[c];
      }
    } else {
      for (std::int32_t c = 0; c < n; ++c) {
        zr[c] = even[c] - mean;
        zi[c] = odd[c] - mean;
      }
    }
  }
}

// Z (row k at `reverse[k]`) split into the spectra E of the even and O of the odd image rows and
// joined: Y(v) = E(v) + W^v O(v) for v = 0 .. N/2, with E = (Z(v) + conj Z(M - v)) / 2 and
// O = (Z(v) - conj Z(M - v)) / 2i.
ORVANE_VECTOR_CLONES
void splitPairs(const float* zRe, const float* zIm, const std::int32_t* reverse, float* yRe,
                float* yIm, std::int32_t n, Twiddles tw) {
  const std::int32_t m = n / 2;
  const std::size_t row = static_cast<std::size_t>(n);
  for (std::int32_t v = 0; v <= m; ++v) {
    const std::size_t p = static_cast<std::size_t>(reverse[v % m]) * row;
    const std::size_t q = static_cast<std::size_t>(reverse[(m - v) % m]) * row;
    const float wr = v < m ? tw.re[v] : -1.0f;
    const float wi = v < m ? tw.im[v] : 0.0f;
    const float* __restrict pr = zRe + p;
    const float* __restrict pi = zIm + p;
    const float* __restrict qr = zRe + q;
    const float* __restrict qi = zIm + q;
    float* __restrict yr = yRe + static_cast<std::size_t>(v) * row;
    float* __restrict yi = yIm + static_cast<std::size_t>(v) * row;
    for (std::int32_t c = 0; c < n; ++c) {
      const float er = 0.5f * (pr[c] + qr[c]);
      const float ei = 0.5f * (pi[c] - qi[c]);
      const float orr = 0.5f * (pi[c] + qi[c]);
      const float oi = -0.5f * (pr[c] - qr[c]);
      yr[c] = er + (wr * orr - wi * oi);
      yi[c] = ei + (wr * oi + wi * orr);
    }
  }
}

// The way back: Z(k) = E(k) + i O(k) with E(k) = Y(k) + conj Y(M - k) and
// O(k) = (Y(k) - conj Y(M - k)) W^-k (both twice their value), row k written at `reverse[k]`.
ORVANE_VECTOR_CLONES
void joinPairs(const float* yRe, const float* yIm, const std::int32_t* reverse, float* zRe,
               float* zIm, std::int32_t n, Twiddles tw) {
  const std::int32_t m = n / 2;
  const std::size_t row = static_cast<std::size_t>(n);
  for (std::int32_t k = 0; k < m; ++k) {
    const float wr = tw.re[k];
    const float wi = -tw.im[k];
    const float* __restrict ar = yRe + static_cast<std::size_t>(k) * row;
    const float* __restrict ai = yIm + static_cast<std::size_t>(k) * row;
    const float* __restrict br = yRe + static_cast<std::size_t>(m - k) * row;
    const float* __restrict bi = yIm + static_cast<std::size_t>(m - k) * row;
    float* __restrict zr = zRe + static_cast<std::size_t>(reverse[k]) * row;
    float* __restrict zi = zIm + static_cast<std::size_t>(reverse[k]) * row;
    for (std::int32_t c = 0; c < n; ++c) {
      const float er = ar[c] + br[c];
      const float ei = ai[c] - bi[c];
      const float dr = ar[c] - br[c];
      const float di = ai[c] + bi[c];
      const float orr = dr * wr - di * wi;
      const float oi = dr * wi + di * wr;
      zr[c] = er - oi;
      zi[c] = ei + orr;
    }
  }
}

// Image rows 2k and 2k + 1 from the real and imaginary parts of z(k), scaled.
ORVANE_VECTOR_CLONES
void storePairs(const float* zRe, const float* zIm, float* image, std::int32_t n, float scale) {
  const std::size_t row = static_cast<std::size_t>(n);
  for (std::int32_t k = 0; k < n / 2; ++k) {
    const float* __restrict zr = zRe + static_cast<std::size_t>(k) * row;
    const float* __restrict zi = zIm + static_cast<std::size_t>(k) * row;
    float* __restrict even = image + static_cast<std::size_t>(2 * k) * row;
    float* __restrict odd = image + static_cast<std::size_t>(2 * k + 1) * row;
    for (std::int32_t c = 0; c < n; ++c) {
      even[c] = zr[c] * scale;
      odd[c] = zi[c] * scale;
    }
  }
}

}  // namespace

RealFft2d::RealFft2d(std::int32_t n) : n_(n) {
  if (n < 4 || (n & (n - 1)) != 0) {
    throw std::invalid_argument("fft size must be a power of two >= 4");
  }
  half_ = n / 2;
  stride_ = strideFor(n);
  reverseHalf_ = bitReversal(half_);
  reverseFull_ = bitReversal(n);
  twiddleRe_.resize(static_cast<std::size_t>(half_));
  twiddleIm_.resize(static_cast<std::size_t>(half_));
  for (std::int32_t k = 0; k < half_; ++k) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    twiddleRe_[static_cast<std::size_t>(k)] = static_cast<float>(std::cos(angle));
    twiddleIm_[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(angle));
  }
  const std::size_t pairs = static_cast<std::size_t>(half_ + 1) * n;
  zRe_.assign(pairs, 0.0f);
  zIm_.assign(pairs, 0.0f);
  yRe_.assign(pairs, 0.0f);
  yIm_.assign(pairs, 0.0f);
}

void RealFft2d::forward(const float* image, std::size_t inStride, float* spectrum, float mean,
                        const float* window) {
  const Twiddles tw{twiddleRe_.data(), twiddleIm_.data(), n_};
  const std::size_t row = static_cast<std::size_t>(n_);
  const std::size_t s = static_cast<std::size_t>(stride_);
  loadPairs(image, inStride, zRe_.data(), zIm_.data(), n_, mean, window);
  forwardAcrossRows(zRe_.data(), zIm_.data(), half_, n_, tw);
  splitPairs(zRe_.data(), zIm_.data(), reverseHalf_.data(), yRe_.data(), yIm_.data(), n_, tw);
  // Image columns become rows, so that the pass along them also runs over contiguous floats.
  const std::size_t plane = static_cast<std::size_t>(n_) * s;
  float* outRe = spectrum;
  float* outIm = spectrum + plane;
  transpose(yRe_.data(), row, half_ + 1, n_, outRe, s);
  transpose(yIm_.data(), row, half_ + 1, n_, outIm, s);
  for (std::int32_t c = 0; c < n_; ++c) {
    for (std::int32_t v = half_ + 1; v < stride_; ++v) {
      outRe[static_cast<std::size_t>(c) * s + v] = 0.0f;
      outIm[static_cast<std::size_t>(c) * s + v] = 0.0f;
    }
  }
  forwardAcrossRows(outRe, outIm, n_, stride_, tw);
}

void RealFft2d::inverse(float* spectrum, float* image) {
  const Twiddles tw{twiddleRe_.data(), twiddleIm_.data(), n_};
  const std::size_t row = static_cast<std::size_t>(n_);
  const std::size_t s = static_cast<std::size_t>(stride_);
  const std::size_t plane = static_cast<std::size_t>(n_) * s;
  float* re = spectrum;
  float* im = spectrum + plane;
  inverseAcrossRows(re, im, n_, stride_, tw);
  // Back to image rows (row v, column c) for the pass along the image rows.
  transpose(re, s, n_, half_ + 1, zRe_.data(), row);
  transpose(im, s, n_, half_ + 1, zIm_.data(), row);
  joinPairs(zRe_.data(), zIm_.data(), reverseHalf_.data(), yRe_.data(), yIm_.data(), n_, tw);
  inverseAcrossRows(yRe_.data(), yIm_.data(), half_, n_, tw);
  const float scale = 1.0f / (static_cast<float>(n_) * static_cast<float>(n_));
  storePairs(yRe_.data(), yIm_.data(), image, n_, scale);
}

}  // namespace orvane
