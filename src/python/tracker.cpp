// Tracker: the single-target front end over one engine.
#include "python/bindings.hpp"
#include "python/box_intake.hpp"
#include "python/frame_intake.hpp"
#include "python/track_result.hpp"
#include "python/tracker_config.hpp"
#include "engine/counters.hpp"

#include "orvane/engine_config.hpp"
#include "orvane/template_tracker.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace orvane::python {
namespace {

struct Tracker {
  // The result reports no anchor appearance, so the engine need not measure it.
  explicit Tracker(const std::string& profile) : engine(makeEngineConfig(profile)) {
    engine.measureAnchorAppearance = false;
  }
  explicit Tracker(const TrackerConfig& config) : Tracker(config.profile) {}

  TemplateTracker engine;
  bool locked = false;
  std::int64_t lastTick = 0;
  std::int32_t frameCounter = 0;
};

void lock(Tracker& t, const FrameArray& frame, const py::object& bboxArg) {
  const Box bbox = boxArgument("bbox", bboxArg);
  const cv::Mat image = frameToMat(frame);
  const cv::Rect box(bbox[0], bbox[1], bbox[2], bbox[3]);
  {
    py::gil_scoped_release release;
    const cv::Mat gray = toGray(image);
    t.engine.initialize(image, gray, box);
  }
  t.locked = true;
  t.frameCounter = 0;
  t.lastTick = steadyNowNs();
}

TrackResult update(Tracker& t, const FrameArray& frame, double dt) {
  if (!t.locked) throw std::runtime_error("call lock() before update()");
  const cv::Mat image = frameToMat(frame);
  // Refused before the clock is read, so a bad frame leaves the track and its numbering alone.
  if (image.empty()) throw std::invalid_argument("frame must not be empty");
  dt = resolveFrameDt(dt, t.lastTick);

  static const std::vector<cv::Rect2f> kNoOwnedRegions;
  TrackEstimate estimate;
  {
    py::gil_scoped_release release;
    const cv::Mat gray = toGray(image);
    const TemplateTrackerProposal proposal =
        t.engine.propose(image, gray, kNoOwnedRegions, std::nullopt, dt, false);
    estimate = t.engine.commit(proposal, image, gray, true, true, std::nullopt, false);
  }

  TrackResultDetails details;
  details.targetScore = t.engine.targetScore;
  details.targetCandidateScore = t.engine.candidateScore;
  details.confidence = t.engine.confidence;
  details.reason = t.engine.reason;
  TrackResult result = makeTrackResult(t.frameCounter, estimate, std::move(details), frame);
  countUp(t.frameCounter);
  return result;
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
      .def(py::init<const TrackerConfig&>(), py::arg("config"))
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
