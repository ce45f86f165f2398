// MultiTracker: the C++ MultiTracker with NumPy frames. The frame and boxes are converted here;
// everything else runs in the C++ class with the interpreter lock released.
#include "python/bindings.hpp"
#include "python/box_intake.hpp"
#include "python/frame_intake.hpp"
#include "python/threads.hpp"
#include "python/track_result.hpp"
#include "python/tracker_config.hpp"

#include "orvane/multi_tracker.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace orvane::python {
namespace {

void lock(MultiTracker& t, const FrameArgument& frame, const BoxListArgument& bboxes) {
  const cv::Mat image = frameToMat(frame.array);
  fitThreadsToFrame(image);
  std::vector<cv::Rect> boxes;
  boxes.reserve(bboxes.value.size());
  for (const auto& b : bboxes.value) boxes.emplace_back(b[0], b[1], b[2], b[3]);
  py::gil_scoped_release release;
  t.lock(image, boxes);
}

std::vector<TrackResult> update(MultiTracker& t, const FrameArgument& frame, double dt) {
  // The lock is checked before the frame, as the C++ update does.
  t.requireLocked();
  const cv::Mat image = frameToMat(frame.array);
  fitThreadsToFrame(image);
  std::vector<orvane::TrackResult> records;
  {
    py::gil_scoped_release release;
    records = t.update(image, dt);
  }
  std::vector<TrackResult> out;
  out.reserve(records.size());
  for (orvane::TrackResult& r : records) out.push_back(makeTrackResult(std::move(r), frame.array));
  return out;
}

constexpr const char* kMultiTrackerDoc =
    "Native selected-target multi-tracker.\n"
    "\n"
    "One stable target id is assigned to each initial bbox. If two targets claim the same object "
    "in a frame, the lower-quality duplicate is returned as lost with suppressed=True instead of "
    "reporting an ID switch.\n";

// As Tracker.lock's: the arguments, the errors and the profiles, then the old sentence.
std::string lockDoc() {
  return "frame: as in Tracker.lock. bboxes: a list of boxes of four integers each, ids 1, 2, ... "
         "in this order. Raises ValueError \"bbox width and height must be positive\", "
         "\"frame must not be empty\", \"MultiTracker requires at least one target bbox\" and "
         "\"target bbox is outside the frame\"; TypeError for a frame or box of another type. A "
         "refused lock changes nothing.\n"
         "\n"
         "Profiles, chosen when the tracker is built: " +
         profileList() +
         ".\n"
         "\n"
         "Seed multiple selected targets. bboxes=[(x, y, w, h), ...].";
}

}  // namespace

void bindMultiTracker(py::module_& m) {
  static const std::string kLockDoc = lockDoc();
  py::class_<MultiTracker>(m, "MultiTracker", kMultiTrackerDoc)
      .def(py::init<const std::string&>(), py::arg("profile") = "default")
      .def(py::init([](const TrackerConfig& config) { return MultiTracker(config.profile); }),
           py::arg("config"))
      // Boxes convert strictly, as in Tracker.lock: sequences of integers only.
      .def("lock", &lock, py::arg("frame"), py::arg("bboxes"), kLockDoc.c_str())
      .def("initialize", &lock, py::arg("frame"), py::arg("bboxes"), "Alias for lock().")
      .def("update", &update, py::arg("frame"), py::arg("dt") = -1.0,
           "Process the next frame. Returns a list of TrackResult objects.")
      .def("size", &MultiTracker::size, "Number of selected target slots.");
}

}  // namespace orvane::python
