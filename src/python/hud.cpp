#include "python/hud.hpp"

#include "python/frame_intake.hpp"

#include "orvane/hud.hpp"

#include <vector>

namespace py = pybind11;

namespace orvane::python {

namespace {

// The caller's array as a canvas of the frame's size and type, sharing its buffer.
cv::Mat canvasOf(const py::object& out, const cv::Mat& source) {
  constexpr int kFlags = py::array::c_style;
  if (!py::isinstance<py::array_t<std::uint8_t, kFlags>>(out) ||
      !py::reinterpret_borrow<py::array>(out).writeable()) {
    throw py::type_error("out must be a writable C-contiguous uint8 array");
  }
  auto array = py::reinterpret_borrow<py::array_t<std::uint8_t, kFlags>>(out);
  const bool grey = source.channels() == 1;
  const bool same = array.ndim() == (grey ? 2 : 3) && array.shape(0) == source.rows &&
                    array.shape(1) == source.cols && (grey || array.shape(2) == source.channels());
  if (!same) throw py::value_error("out must have the frame's shape");
  return cv::Mat(source.rows, source.cols, source.type(), array.mutable_data());
}

}  // namespace

py::array_t<std::uint8_t> annotate(const TrackResult& result, const py::object& target) {
  const auto frame = py::cast<FrameArray>(result.image);
  const cv::Mat source = frameToMat(frame);
  if (!target.is_none()) {
    cv::Mat canvas = canvasOf(target, source);
    drawHud(canvas, result.record);
    return py::reinterpret_borrow<py::array_t<std::uint8_t>>(target);
  }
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
