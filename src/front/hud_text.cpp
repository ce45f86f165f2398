#include "hud_text.hpp"

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>

namespace orvane {
namespace {

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;

// Room round the glyphs in the mask for the edge, the bold face and anti-aliasing spill.
int marginOf(bool bold) { return bold ? 3 : 2; }

// The masks are reused from call to call, one pair per thread.
struct Masks {
  cv::Mat glyphs;
  cv::Mat edge;
};

Masks& masks() {
  thread_local Masks m;
  return m;
}

const cv::Mat& boldKernel() {
  static const cv::Mat k = cv::Mat::ones(2, 2, CV_8U);
  return k;
}

// x / 255 rounded, exact for 0 <= x <= 255 * 255.
inline int div255(int x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

template <int N>
void blendRows(cv::Mat& canvas, const cv::Rect& visible, const Masks& m, cv::Point offset,
               const int* fill, const int* dark) {
  for (int y = 0; y < visible.height; ++y) {
    std::uint8_t* p = canvas.ptr<std::uint8_t>(visible.y + y) + visible.x * N;
    const std::uint8_t* g = m.glyphs.ptr<std::uint8_t>(offset.y + y) + offset.x;
    const std::uint8_t* e = m.edge.ptr<std::uint8_t>(offset.y + y) + offset.x;
    for (int x = 0; x < visible.width; ++x, p += N) {
      const int b = e[x];
      if (b == 0) continue;
      const int a = g[x];
      for (int c = 0; c < N; ++c) {
        const int v = div255(p[c] * (255 - b) + dark[c] * b);
        p[c] = static_cast<std::uint8_t>(div255(v * (255 - a) + fill[c] * a));
      }
    }
  }
}

// The edge over the canvas by the edge mask, then the colour over that by the glyph mask.
void blend(cv::Mat& canvas, const cv::Rect& visible, const Masks& m, cv::Point offset,
           const cv::Scalar& colour, const cv::Scalar& edge) {
  int fill[4];
  int dark[4];
  for (int c = 0; c < 4; ++c) {
    fill[c] = cv::saturate_cast<std::uint8_t>(colour[c]);
    dark[c] = cv::saturate_cast<std::uint8_t>(edge[c]);
  }
  switch (canvas.channels()) {
    case 1: blendRows<1>(canvas, visible, m, offset, fill, dark); break;
    case 2: blendRows<2>(canvas, visible, m, offset, fill, dark); break;
    case 3: blendRows<3>(canvas, visible, m, offset, fill, dark); break;
    default: blendRows<4>(canvas, visible, m, offset, fill, dark); break;
  }
}

}  // namespace

cv::Size hudTextSize(const char* text, double font, bool bold, int* descent) {
  int base = 0;
  const cv::Size size = cv::getTextSize(text, kFont, font, 1, &base);
  const int extra = bold ? 1 : 0;
  // OpenCV's baseline depth is that of the deepest glyph; text without one ends at the baseline.
  const bool descends = std::strpbrk(text, "gjpqy,;()[]{}|_@$") != nullptr;
  *descent = (descends ? base : 0) + 1 + extra;
  return {size.width + 2 + extra, size.height + 1 + extra};
}

void drawHudText(cv::Mat& canvas, const char* text, cv::Point at, double font, bool bold,
                 const cv::Scalar& colour, const cv::Scalar& edge) {
  int base = 0;
  const cv::Size size = cv::getTextSize(text, kFont, font, 1, &base);
  const int margin = marginOf(bold);
  const cv::Rect area(at.x - margin, at.y - size.height - margin, size.width + 2 * margin,
                      size.height + base + 2 * margin);
  const cv::Rect visible = area & cv::Rect(0, 0, canvas.cols, canvas.rows);
  if (visible.empty()) return;
  if (canvas.depth() != CV_8U || canvas.channels() > 4) {
    cv::putText(canvas, text, at, kFont, font, colour, bold ? 2 : 1, cv::LINE_AA, false);
    return;
  }
  Masks& m = masks();
  m.glyphs.create(area.size(), CV_8UC1);
  m.glyphs.setTo(0);
  cv::putText(m.glyphs, text, {margin, margin + size.height}, kFont, font, 255, 1, cv::LINE_AA,
              false);
  if (bold) cv::dilate(m.glyphs, m.glyphs, boldKernel());
  cv::dilate(m.glyphs, m.edge, cv::Mat());
  // Thin anti-aliased strokes seldom reach full weight; the edge should be solid all the same.
  m.edge.convertTo(m.edge, -1, 2.0);
  blend(canvas, visible, m, visible.tl() - area.tl(), colour, edge);
}

}  // namespace orvane
