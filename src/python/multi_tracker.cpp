// MultiTracker: the front end for several selected targets, over the multi-target cycle.
#include "python/bindings.hpp"
#include "python/box_intake.hpp"
#include "python/frame_intake.hpp"
#include "python/track_result.hpp"
#include "python/tracker_config.hpp"
#include "engine/counters.hpp"

#include "orvane/engine_config.hpp"
#include "orvane/multi_tracker.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace orvane::python {
namespace {

struct MultiTracker {
  explicit MultiTracker(const std::string& profile) { core.config = makeEngineConfig(profile); }
  explicit MultiTracker(const TrackerConfig& config) : MultiTracker(config.profile) {}

  MultiTargetTracker core;  // configuration, fixed parameters and slots
  bool locked = false;
  std::int64_t lastTick = 0;
  std::int32_t frameCounter = 0;
};

void lock(MultiTracker& t, const FrameArray& frame, const py::object& bboxesArg) {
  const std::vector<Box> bboxes = boxListArgument("bboxes", bboxesArg);
  const cv::Mat image = frameToMat(frame);
  std::vector<cv::Rect> boxes;
  boxes.reserve(bboxes.size());
  for (const auto& b : bboxes) boxes.emplace_back(b[0], b[1], b[2], b[3]);
  checkLockBoxes(boxes);
  {
    py::gil_scoped_release release;
    const cv::Mat gray = toGray(image);
    lockTargets(t.core, image, gray, boxes);
  }
  t.locked = true;
  t.frameCounter = 0;
  t.lastTick = steadyNowNs();
}

std::vector<TrackResult> update(MultiTracker& t, const FrameArray& frame, double dt) {
  if (!t.locked) throw std::runtime_error("call lock() before update()");
  const cv::Mat image = frameToMat(frame);
  // Refused before the clock is read, so a bad frame leaves the targets and numbering alone.
  if (image.empty()) throw std::invalid_argument("frame must not be empty");
  dt = resolveFrameDt(dt, t.lastTick);

  std::vector<TargetResult> records;
  {
    py::gil_scoped_release release;
    const cv::Mat gray = toGray(image);
    records = updateAll(t.core, image, gray, dt);
  }

  std::vector<TrackResult> out;
  out.reserve(records.size());
  for (TargetResult& r : records) {
    TrackResultDetails details;
    details.targetScore = r.targetScore;
    details.targetCandidateScore = r.targetCandidateScore;
    details.confidence = r.confidence;
    details.anchorAppearance = r.anchorAppearance;
    details.geometryConfidence = r.geometryConfidence;
    details.reason = std::move(r.reason);
    details.suppressed = r.suppressed;
    details.suppressedById = r.suppressedById;
    details.interacting = r.interacting;
    details.modelLearningSuppressed = r.modelLearningSuppressed;
    details.geometryUpdateSuppressed = r.geometryUpdateSuppressed;
    details.geometryOwnershipConstrained = r.geometryOwnershipConstrained;
    details.predictionOnly = r.predictionOnly;
    out.push_back(makeTrackResult(t.frameCounter, r.estimate, std::move(details), frame));
  }
  countUp(t.frameCounter);
  return out;
}

std::size_t size(const MultiTracker& t) {
  return t.core.slots.size();
}

constexpr const char* kMultiTrackerDoc =
    "Native selected-target multi-tracker.\n"
    "\n"
    "One stable target id is assigned to each initial bbox. If two targets claim the same object "
    "in a frame, the lower-quality duplicate is returned as lost with suppressed=True instead of "
    "reporting an ID switch.\n";

}  // namespace

void bindMultiTracker(py::module_& m) {
  py::class_<MultiTracker>(m, "MultiTracker", kMultiTrackerDoc)
      .def(py::init<const std::string&>(), py::arg("profile") = "default")
      .def(py::init<const TrackerConfig&>(), py::arg("config"))
      // Boxes convert strictly, as in Tracker.lock: sequences of integers only.
      .def("lock", &lock, py::arg("frame"), py::arg("bboxes"),
           "Seed multiple selected targets. bboxes=[(x, y, w, h), ...].")
      .def("initialize", &lock, py::arg("frame"), py::arg("bboxes"), "Alias for lock().")
      .def("update", &update, py::arg("frame"), py::arg("dt") = -1.0,
           "Process the next frame. Returns a list of TrackResult objects.")
      .def("size", &size, "Number of selected target slots.");
}

}  // namespace orvane::python
