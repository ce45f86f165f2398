#include "python/hud.hpp"

#include "python/frame_intake.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace py = pybind11;

namespace orvane::python {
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

py::array_t<std::uint8_t> annotate(const TrackResult& result) {
  const auto frame = py::cast<FrameArray>(result.image);
  const cv::Mat source = frameToMat(frame);
  const int rows = source.rows;
  const int cols = source.cols;
  const int channels = source.channels();

  // The output array is the canvas, so the overlay is drawn straight into the returned buffer.
  std::vector<py::ssize_t> shape{rows, cols};
  if (channels > 1) shape.push_back(channels);
  py::array_t<std::uint8_t> out(shape);
  cv::Mat canvas(rows, cols, source.type(), out.mutable_data());
  source.copyTo(canvas);
  if (result.lost) return out;

  const int x0 = truncToInt(result.bbox_x);
  const int y0 = truncToInt(result.bbox_y);
  const int x1 = truncToInt(result.bbox_x + result.bbox_w);
  const int y1 = truncToInt(result.bbox_y + result.bbox_h);
  const int cxi = (x0 + x1) / 2;
  const int cyi = (y0 + y1) / 2;
  const int tick =
      std::min({truncToInt(0.3f * result.bbox_w), truncToInt(0.3f * result.bbox_h), 14});

  cv::rectangle(canvas, cv::Rect(x0, y0, truncToInt(result.bbox_w), truncToInt(result.bbox_h)),
                kDim, 1, cv::LINE_8);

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
                static_cast<double>(result.bbox_x), static_cast<double>(result.bbox_y),
                static_cast<double>(result.bbox_w), static_cast<double>(result.bbox_h),
                static_cast<double>(result.speed));
  cv::putText(canvas, numbers, {x0 + 2, y1 + 13}, cv::FONT_HERSHEY_SIMPLEX, 0.3, kDim, 1,
              cv::LINE_AA, false);
  return out;
}

}  // namespace orvane::python
