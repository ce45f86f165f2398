#include "python/track_result.hpp"

#include "python/bindings.hpp"
#include "python/hud.hpp"

#include <pybind11/stl.h>

#include <utility>

namespace py = pybind11;

namespace orvane::python {

TrackResult makeTrackResult(std::int32_t frame, const TrackEstimate& estimate,
                            TrackResultDetails details, const py::object& image) {
  TrackResult r;
  r.frame = frame;
  r.id = estimate.targetId;
  r.state = trackStateName(estimate.state);
  r.lost = estimate.state == TrackState::lost;
  r.cx = estimate.center.x;
  r.cy = estimate.center.y;
  r.bbox_x = estimate.box.x;
  r.bbox_y = estimate.box.y;
  r.bbox_w = estimate.box.width;
  r.bbox_h = estimate.box.height;
  r.hits = estimate.hits;
  r.misses = estimate.misses;
  r.speed = estimate.speed;
  r.target_score = static_cast<float>(details.targetScore);
  r.target_candidate_score = static_cast<float>(details.targetCandidateScore);
  r.confidence = static_cast<float>(details.confidence);
  r.anchor_appearance = static_cast<float>(details.anchorAppearance);
  r.geometry_confidence = static_cast<float>(details.geometryConfidence);
  r.reason = std::move(details.reason);
  r.suppressed = details.suppressed;
  r.suppressed_by_id = details.suppressedById;
  r.interacting = details.interacting;
  r.model_learning_suppressed = details.modelLearningSuppressed;
  r.geometry_update_suppressed = details.geometryUpdateSuppressed;
  r.geometry_ownership_constrained = details.geometryOwnershipConstrained;
  r.prediction_only = details.predictionOnly;
  r.image = image;
  return r;
}

void bindTrackResult(py::module_& m) {
  py::class_<TrackResult>(m, "TrackResult", "Result from Tracker.update()")
      .def_readonly("frame", &TrackResult::frame)
      .def_readonly("lost", &TrackResult::lost, "True when tracker has lost the target")
      .def_readonly("id", &TrackResult::id)
      .def_property_readonly(
          "target_id", [](const TrackResult& r) { return r.id; }, "Stable selected target id")
      .def_readonly("state", &TrackResult::state, "Tracker state: confirmed, tentative, or lost")
      .def_readonly("cx", &TrackResult::cx)
      .def_readonly("cy", &TrackResult::cy)
      .def_readonly("bbox_x", &TrackResult::bbox_x)
      .def_readonly("bbox_y", &TrackResult::bbox_y)
      .def_readonly("bbox_w", &TrackResult::bbox_w)
      .def_readonly("bbox_h", &TrackResult::bbox_h)
      .def_readonly("hits", &TrackResult::hits)
      .def_readonly("misses", &TrackResult::misses)
      .def_readonly("target_score", &TrackResult::target_score)
      .def_readonly("target_candidate_score", &TrackResult::target_candidate_score)
      .def_readonly("confidence", &TrackResult::confidence)
      .def_readonly("speed", &TrackResult::speed, "Speed in pixels/second")
      .def_readonly("reason", &TrackResult::reason, "Internal tracking reason string")
      .def_readonly("suppressed", &TrackResult::suppressed,
                    "True when this target coasted because ownership was ambiguous or another "
                    "target owned the observation")
      .def_readonly("suppressed_by_id", &TrackResult::suppressed_by_id,
                    "Stable target id that owns the observation, or 0 when ownership is ambiguous")
      .def_readonly("anchor_appearance", &TrackResult::anchor_appearance,
                    "Similarity to this target's immutable anchor template")
      .def_readonly("interacting", &TrackResult::interacting,
                    "True while this target is spatially interacting with another target")
      .def_readonly("model_learning_suppressed", &TrackResult::model_learning_suppressed,
                    "True when appearance and correlation learning was frozen for identity safety")
      .def_readonly("geometry_update_suppressed", &TrackResult::geometry_update_suppressed,
                    "True when bbox width and height were frozen to prevent absorbing a nearby "
                    "target")
      .def_readonly("geometry_ownership_constrained", &TrackResult::geometry_ownership_constrained,
                    "True when bbox geometry was clipped to this target's ownership cell")
      .def_readonly("geometry_confidence", &TrackResult::geometry_confidence,
                    "Confidence of the owned geometry measurement, or 0 when none was available")
      .def_readonly("prediction_only", &TrackResult::prediction_only,
                    "True when bbox and center are motion prediction only, without an accepted "
                    "observation")
      .def_property_readonly(
          "bbox",
          [](const TrackResult& r) {
            return py::make_tuple(r.bbox_x, r.bbox_y, r.bbox_w, r.bbox_h);
          },
          "Returns (x, y, w, h) bounding box")
      .def_property_readonly(
          "center", [](const TrackResult& r) { return py::make_tuple(r.cx, r.cy); },
          "Returns (cx, cy) target center")
      .def("annotate", &annotate, "Returns a copy of the frame with HUD overlay drawn")
      .def("__repr__", [](const TrackResult& r) {
        return py::str(
                   "TrackResult(id={}, frame={}, state={!r}, reason={!r}, "
                   "bbox=({:.1f}, {:.1f}, {:.1f}, {:.1f}), center=({:.1f}, {:.1f}))")
            .format(r.id, r.frame, r.state, r.reason, r.bbox_x, r.bbox_y, r.bbox_w, r.bbox_h, r.cx,
                    r.cy);
      });
}

}  // namespace orvane::python
