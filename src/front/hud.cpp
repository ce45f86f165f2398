#include "orvane/hud.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvane {
namespace {

const cv::Scalar kAccent(212, 182, 6, 0);
const cv::Scalar kDim(160, 140, 4, 0);

// Truncation toward zero that stays defined for any float: far beyond any frame the drawing is
// clipped anyway, and the bound leaves room for the offsets added below.
int truncToInt(float v) {
  constexpr float limit = 1 << 29;
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, -limit, limit));
}

}  // namespace

void drawHud(cv::Mat& canvas, const TrackResult& result) {
  if (result.lost) return;
  const int rows = canvas.rows;
  const int cols = canvas.cols;
  const cv::Rect2f& b = result.box;

  const int x0 = truncToInt(b.x);
  const int y0 = truncToInt(b.y);
  const int x1 = truncToInt(b.x + b.width);
  const int y1 = truncToInt(b.y + b.height);
  const int cxi = (x0 + x1) / 2;
  const int cyi = (y0 + y1) / 2;
  const int tick = std::min({truncToInt(0.3f * b.width), truncToInt(0.3f * b.height), 14});

  cv::rectangle(canvas, cv::Rect(x0, y0, truncToInt(b.width), truncToInt(b.height)), kDim, 1,
                cv::LINE_8);

  const cv::Point corners[4][3] = {
      {{x0, y0}, {x0 + tick, y0}, {x0, y0 + tick}},
      {{x1, y0}, {x1 - tick, y0}, {x1, y0 + tick}},
      {{x0, y1}, {x0 + tick, y1}, {x0, y1 - tick}},
      {{x1, y1}, {x1 - tick, y1}, {x1, y1 - tick}},
  };
  for (const auto& c : corners) {
    cv::line(canvas, c[0], c[1], kAccent, 2, cv::LINE_8);
    cv::line(canvas, c[0], c[2], kAccent, 2, cv::LINE_8);
  }

  cv::circle(canvas, {cxi, cyi}, 2, kAccent, cv::FILLED, cv::LINE_AA);

  cv::line(canvas, {0, cyi}, {x0 - 4, cyi}, kDim, 1, cv::LINE_AA);
  cv::line(canvas, {x1 + 4, cyi}, {cols, cyi}, kDim, 1, cv::LINE_AA);
  cv::line(canvas, {cxi, 0}, {cxi, y0 - 4}, kDim, 1, cv::LINE_AA);
  cv::line(canvas, {cxi, y1 + 4}, {cxi, rows}, kDim, 1, cv::LINE_AA);

  char label[32];
  std::snprintf(label, sizeof label, "TGT-%02d", result.id);
  cv::putText(canvas, label, {x0 + 2, std::max(y0 - 6, 10)}, cv::FONT_HERSHEY_SIMPLEX, 0.38,
              kAccent, 1, cv::LINE_AA, false);

  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "X:%.0f Y:%.0f  %.0fx%.0f  spd:%.0f",
                static_cast<double>(b.x), static_cast<double>(b.y), static_cast<double>(b.width),
                static_cast<double>(b.height), static_cast<double>(result.speed));
  cv::putText(canvas, numbers, {x0 + 2, y1 + 13}, cv::FONT_HERSHEY_SIMPLEX, 0.3, kDim, 1,
              cv::LINE_AA, false);
}

cv::Mat annotate(const cv::Mat& frame, const TrackResult& result) {
  cv::Mat canvas = frame.clone();
  drawHud(canvas, result);
  return canvas;
}

}  // namespace orvane
