#include "python/hud.hpp"

#include "python/frame_intake.hpp"

#include "orvane/hud.hpp"

#include <vector>

namespace py = pybind11;

namespace orvane::python {

py::array_t<std::uint8_t> annotate(const TrackResult& result) {
  const auto frame = py::cast<FrameArray>(result.image);
  const cv::Mat source = frameToMat(frame);
  // The output array is the canvas, so the overlay is drawn straight into the returned buffer.
  std::vector<py::ssize_t> shape{source.rows, source.cols};
  if (source.channels() > 1) shape.push_back(source.channels());
  py::array_t<std::uint8_t> out(shape);
  cv::Mat canvas(source.rows, source.cols, source.type(), out.mutable_data());
  source.copyTo(canvas);
  drawHud(canvas, result.record);
  return out;
}

}  // namespace orvane::python
