/*
 * Draws lock boxes and tracking overlays onto NumPy frames for Python. The entry points wrap the
 * frame as a cv::Mat, get a canvas that shares memory with the array to be returned, and pass that
 * canvas to the C++ drawing code. The canvas does not own its pixels, so the array behind it has
 * to stay alive until the drawing is done. Type and shape checks come before any drawing, so a
 * call they refuse leaves the caller's array as it was.
 */
#include "python/hud.hpp"

#include "python/bindings.hpp"
#include "python/box_intake.hpp"
#include "python/frame_intake.hpp"

#include "orvane/hud.hpp"

#include <vector>

namespace py = pybind11;

namespace orvane::python {

namespace {

// The caller's array as a canvas of the frame's size and type, sharing its buffer.
cv::Mat canvasOf(const py::object& out, const cv::Mat& source) {
  constexpr int kFlags = py::array::c_style;
  // The test looks at the array as it is and converts nothing: a converting cast could make a new
  // array, and the drawing would then miss the caller's buffer.
  if (!py::isinstance<py::array_t<std::uint8_t, kFlags>>(out) ||
      !py::reinterpret_borrow<py::array>(out).writeable()) {
    throw py::type_error("out must be a writable C-contiguous uint8 array");
  }
  auto array = py::reinterpret_borrow<py::array_t<std::uint8_t, kFlags>>(out);
  const bool grey = source.channels() == 1;
  // ndim is compared first because shape(i) throws for an axis the array lacks. A grey 480 x 640
  // frame needs (480, 640), so (480, 640, 1) is refused; a three-channel one needs (480, 640, 3).
  const bool same = array.ndim() == (grey ? 2 : 3) && array.shape(0) == source.rows &&
                    array.shape(1) == source.cols && (grey || array.shape(2) == source.channels());
  if (!same) throw py::value_error("out must have the frame's shape");
  // No row step is given, so OpenCV takes the rows as packed; the C-contiguous check above is what
  // makes that true.
  return cv::Mat(source.rows, source.cols, source.type(), array.mutable_data());
}

// A new array that is the canvas, so the overlay is drawn straight into the returned buffer.
py::array_t<std::uint8_t> copyOf(const cv::Mat& source, cv::Mat& canvas) {
  std::vector<py::ssize_t> shape{source.rows, source.cols};
  if (source.channels() > 1) shape.push_back(source.channels());
  py::array_t<std::uint8_t> out(shape);
  canvas = cv::Mat(source.rows, source.cols, source.type(), out.mutable_data());
  // The canvas already has the source's size and type, so copyTo fills the NumPy buffer. With a
  // mismatch it would allocate other memory and the returned array would never receive the pixels.
  source.copyTo(canvas);
  return out;
}

// The array the drawing goes into: `target` itself, or a new copy of the frame.
py::array_t<std::uint8_t> canvasFor(const cv::Mat& source, const py::object& target,
                                    cv::Mat& canvas) {
  // Only this branch copies the frame's pixels. With a target, the frame just sets the required
  // shape, and the overlay lands on whatever the target already holds.
  if (target.is_none()) return copyOf(source, canvas);
  canvas = canvasOf(target, source);
  return py::reinterpret_borrow<py::array_t<std::uint8_t>>(target);
}

py::array_t<std::uint8_t> annotateLock(const FrameArray& frame, const BoxListArgument& bboxes,
                                       const py::object& target) {
  const cv::Mat source = frameToMat(frame);
  cv::Mat canvas;
  py::array_t<std::uint8_t> out = canvasFor(source, target, canvas);
  std::vector<cv::Rect2f> boxes;
  boxes.reserve(bboxes.value.size());
  for (const Box& b : bboxes.value) boxes.emplace_back(cv::Rect(b[0], b[1], b[2], b[3]));
  drawLockHuds(canvas, boxes);
  return out;
}

py::array_t<std::uint8_t> annotateAll(const FrameArray& frame, const py::sequence& results,
                                      const py::object& target) {
  std::vector<orvane::TrackResult> records;
  records.reserve(results.size());
  for (const py::handle item : results) {
    // Items are checked before a canvas exists, so one wrong item raises TypeError and nothing is
    // drawn.
    if (!py::isinstance<TrackResult>(item)) {
      throw py::type_error("results must be a list of TrackResult");
    }
    records.push_back(item.cast<const TrackResult&>().record);
  }
  const cv::Mat source = frameToMat(frame);
  cv::Mat canvas;
  py::array_t<std::uint8_t> out = canvasFor(source, target, canvas);
  drawHuds(canvas, records);
  return out;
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
  cv::Mat canvas;
  py::array_t<std::uint8_t> out = copyOf(source, canvas);
  drawHud(canvas, result.record);
  return out;
}

void bindHud(py::module_& m) {
  m.def("annotate_lock", &annotateLock, py::arg("frame"), py::arg("bboxes"),
        py::arg("out") = py::none(),
        "Returns a copy of the frame with every lock box drawn, ids 1, 2, ... in box order, as "
        "the lock frame of orvane-track --out shows it; with out, an array of the frame's shape, "
        "draws into it instead and returns it");
  m.def("annotate_all", &annotateAll, py::arg("frame"), py::arg("results"),
        py::arg("out") = py::none(),
        "Returns a copy of the frame with the HUD of every result drawn on it, as orvane-track "
        "--out shows a frame: a suppressed duplicate is a small ring under the target that owns "
        "the object, and no label covers another; with out, an array of the frame's shape, draws "
        "into it instead and returns it");
}

}  // namespace orvane::python
