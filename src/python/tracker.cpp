// Tracker: the C++ Tracker with NumPy frames. The frame is wrapped here; everything else runs in
// the C++ class with the interpreter lock released.
#include "python/bindings.hpp"
#include "python/box_intake.hpp"
#include "python/frame_intake.hpp"
#include "python/threads.hpp"
#include "python/track_result.hpp"
#include "python/tracker_config.hpp"

#include "orvane/tracker.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace py = pybind11;

namespace orvane::python {
namespace {

void lock(Tracker& t, const FrameArray& frame, const py::object& bboxArg) {
  const Box bbox = boxArgument("bbox", bboxArg);
  const cv::Mat image = frameToMat(frame);
  fitThreadsToFrame(image);
  const cv::Rect box(bbox[0], bbox[1], bbox[2], bbox[3]);
  py::gil_scoped_release release;
  t.lock(image, box);
}

TrackResult update(Tracker& t, const FrameArray& frame, double dt) {
  // The lock is checked before the frame, as the C++ update does.
  t.requireLocked();
  const cv::Mat image = frameToMat(frame);
  fitThreadsToFrame(image);
  orvane::TrackResult record;
  {
    py::gil_scoped_release release;
    record = t.update(image, dt);
  }
  return makeTrackResult(std::move(record), frame);
}

constexpr const char* kTrackerDoc =
    "Single-target lock-and-track.\n"
    "\n"
    "Profiles: 'default', 'correlation', 'adaptive'\n"
    "\n"
    "Example::\n"
    "\n"
    "    tracker = ov.Tracker('default')\n"
    "    tracker.lock(frame, bbox=(x, y, w, h))\n"
    "    result = tracker.update(frame)\n"
    "    cv2.imshow('out', result.annotate())\n";

}  // namespace

void bindTracker(py::module_& m) {
  py::class_<Tracker>(m, "Tracker", kTrackerDoc)
      .def(py::init<const std::string&>(), py::arg("profile") = "default")
      .def(py::init([](const TrackerConfig& config) { return Tracker(config.profile); }),
           py::arg("config"))
      // No implicit conversion of the box (see box_intake.hpp): converting would take a set in
      // hash order and truncate float-like items such as numpy.float32 or Decimal.
      .def("lock", &lock, py::arg("frame"), py::arg("bbox"),
           "Seed the tracker. bbox=(x, y, w, h) in pixels.")
      .def("initialize", &lock, py::arg("frame"), py::arg("bbox"), "Alias for lock().")
      .def("update", &update, py::arg("frame"), py::arg("dt") = -1.0,
           "Process the next frame. Returns TrackResult. Pass dt in seconds for deterministic "
           "video processing; otherwise dt is measured automatically via wall clock.");
}

}  // namespace orvane::python
