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
#include <utility>

namespace py = pybind11;

namespace orvane::python {
namespace {

void lock(Tracker& t, const FrameArgument& frame, const BoxArgument& bbox) {
  const cv::Mat image = frameToMat(frame.array);
  fitThreadsToFrame(image);
  const Box& b = bbox.value;
  const cv::Rect box(b[0], b[1], b[2], b[3]);
  py::gil_scoped_release release;
  t.lock(image, box);
}

TrackResult update(Tracker& t, const FrameArgument& frame, double dt) {
  // The lock is checked before the frame, as the C++ update does.
  t.requireLocked();
  const cv::Mat image = frameToMat(frame.array);
  fitThreadsToFrame(image);
  orvane::TrackResult record;
  {
    py::gil_scoped_release release;
    record = t.update(image, dt);
  }
  return makeTrackResult(std::move(record), frame.array);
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

// What help(Tracker.lock) says: the argument types, the errors and the profiles (chosen when the
// tracker is built), then the sentence the doc string has always ended with.
std::string lockDoc() {
  return "frame: a uint8 array of shape (h, w) (grey), (h, w, 3) (BGR) or (h, w, 4) (BGRA). "
         "bbox: four integers; the box is clipped to the frame and must keep a pixel of it. "
         "Raises ValueError \"target bbox is outside the frame\" for a box without a pixel in "
         "the frame (\"target bbox is outside the frame: width and height must be positive\" "
         "for a width or height <= 0); ValueError \"frame must be a 2D or 3D uint8 numpy "
         "array\"; TypeError for a frame or "
         "box of another type; RuntimeError for a frame of 2 or more than 4 channels. A refused "
         "lock changes nothing: a locked tracker goes on with its previous target.\n"
         "\n"
         "Profiles, chosen when the tracker is built: " +
         profileList() +
         ".\n"
         "\n"
         "Seed the tracker. bbox=(x, y, w, h) in pixels.";
}

}  // namespace

void bindTracker(py::module_& m) {
  static const std::string kLockDoc = lockDoc();
  py::class_<Tracker>(m, "Tracker", kTrackerDoc)
      .def(py::init<const std::string&>(), py::arg("profile") = "default")
      .def(py::init([](const TrackerConfig& config) { return Tracker(config.profile); }),
           py::arg("config"))
      // No implicit conversion of the box (see box_intake.hpp): converting would take a set in
      // hash order and truncate float-like items such as numpy.float32 or Decimal.
      .def("lock", &lock, py::arg("frame"), py::arg("bbox"), kLockDoc.c_str())
      .def("initialize", &lock, py::arg("frame"), py::arg("bbox"), "Alias for lock().")
      .def("update", &update, py::arg("frame"), py::arg("dt") = -1.0,
           "Process the next frame. Returns TrackResult. Pass dt in seconds for deterministic "
           "video processing; otherwise dt is measured automatically via wall clock.");
}

}  // namespace orvane::python
