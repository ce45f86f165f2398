/*
 * Shows one tracking record to Python as a read-only object, and builds that object from the C++
 * record and its frame. The binding goes through two helpers that register a property: one also
 * appends the name to a shared list, the other does not. That list is published as
 * TrackResult._fields once the fields are bound, so the order of the calls is the column order
 * Python sees. The frame reference travels with the record, and annotate later draws from it.
 */
#include "python/track_result.hpp"

#include "python/bindings.hpp"
#include "python/hud.hpp"

#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace orvane::python {

// The record is moved in, while assigning the image only adds a reference to the Python object.
// The pixels are therefore shared: writing into that array after the update changes what annotate
// shows.
TrackResult makeTrackResult(orvane::TrackResult&& record, const py::object& image) {
  TrackResult r;
  r.record = std::move(record);
  r.image = image;
  return r;
}

namespace {

// The record's fields in the order they are bound: TrackResult._fields, so that the Python tools
// write their columns from here instead of keeping a list of their own.
std::vector<std::string>& fieldNames() {
  // The list outlives the binding call that fills it, which is why bindTrackResult has to empty it
  // first.
  static std::vector<std::string> names;
  return names;
}

// A read-only property of the record, with its doc string (none when null).
template <typename Getter>
void property(py::class_<TrackResult>& c, const char* name, Getter get, const char* doc) {
  // The getter is captured by value because the property outlives this call. The lambda passes on
  // only the record and returns by value, so Python receives its own copy and the getters need not
  // know about the frame.
  auto getter = [get](const TrackResult& r) { return get(r.record); };
  if (doc != nullptr) {
    c.def_property_readonly(name, getter, doc);
  } else {
    c.def_property_readonly(name, getter);
  }
}

// One field of the record.
template <typename Getter>
void field(py::class_<TrackResult>& c, const char* name, Getter get, const char* doc = nullptr) {
  property(c, name, get, doc);
  // Recording the name in the same helper that binds it keeps _fields in step: a new field call
  // adds its column at that place in the order.
  fieldNames().emplace_back(name);
}

// A property that repeats fields under another name or shape (target_id, bbox, center).
template <typename Getter>
void view(py::class_<TrackResult>& c, const char* name, Getter get, const char* doc) {
  property(c, name, get, doc);
}

using Record = orvane::TrackResult;

}  // namespace

void bindTrackResult(py::module_& m) {
  // Without this, running the binding again in the same process would append each name a second
  // time.
  fieldNames().clear();
  py::class_<TrackResult> c(m, "TrackResult", "Result from Tracker.update()");
  // Moving a field call from here on moves a column for any Python code that reads _fields by
  // position.
  field(c, "frame", [](const Record& r) { return r.frame; });
  field(
      c, "lost", [](const Record& r) { return r.lost; }, "True when tracker has lost the target");
  field(c, "id", [](const Record& r) { return r.id; });
  view(
      c, "target_id", [](const Record& r) { return r.id; }, "Stable selected target id");
  // The state is handed over as text, so the C++ enum needs no Python binding of its own.
  field(
      c, "state", [](const Record& r) { return std::string(trackStateName(r.state)); },
      "Tracker state: confirmed, tentative, or lost");
  // Centre and box are bound as single numbers, one column each; the center and bbox views further
  // down give the same values as tuples.
  field(c, "cx", [](const Record& r) { return r.center.x; });
  field(c, "cy", [](const Record& r) { return r.center.y; });
  field(c, "bbox_x", [](const Record& r) { return r.box.x; });
  field(c, "bbox_y", [](const Record& r) { return r.box.y; });
  field(c, "bbox_w", [](const Record& r) { return r.box.width; });
  field(c, "bbox_h", [](const Record& r) { return r.box.height; });
  field(c, "hits", [](const Record& r) { return r.hits; });
  field(c, "misses", [](const Record& r) { return r.misses; });
  field(c, "target_score", [](const Record& r) { return r.targetScore; });
  field(c, "target_candidate_score", [](const Record& r) { return r.targetCandidateScore; });
  field(c, "confidence", [](const Record& r) { return r.confidence; });
  field(
      c, "speed", [](const Record& r) { return r.speed; }, "Speed in pixels/second");
  field(
      c, "reason", [](const Record& r) { return r.reason; }, "Internal tracking reason string");
  field(
      c, "suppressed", [](const Record& r) { return r.suppressed; },
      "True when this target coasted because ownership was ambiguous or another target owned "
      "the observation");
  field(
      c, "suppressed_by_id", [](const Record& r) { return r.suppressedById; },
      "Stable target id that owns the observation, or 0 when ownership is ambiguous");
  field(
      c, "anchor_appearance", [](const Record& r) { return r.anchorAppearance; },
      "Similarity to this target's immutable anchor template");
  field(
      c, "interacting", [](const Record& r) { return r.interacting; },
      "True while this target is spatially interacting with another target");
  field(
      c, "model_learning_suppressed", [](const Record& r) { return r.modelLearningSuppressed; },
      "True when appearance and correlation learning was frozen for identity safety");
  field(
      c, "geometry_update_suppressed", [](const Record& r) { return r.geometryUpdateSuppressed; },
      "True when bbox width and height were frozen to prevent absorbing a nearby target");
  field(
      c, "geometry_ownership_constrained",
      [](const Record& r) { return r.geometryOwnershipConstrained; },
      "True when bbox geometry was clipped to this target's ownership cell");
  field(
      c, "geometry_confidence", [](const Record& r) { return r.geometryConfidence; },
      "Confidence of the owned geometry measurement, or 0 when none was available");
  field(
      c, "prediction_only", [](const Record& r) { return r.predictionOnly; },
      "True when bbox and center are motion prediction only, without an accepted "
      "observation");
  // The tuple is built anew on each access from the record's current box, so it is a plain value
  // and not a window into the record.
  view(
      c, "bbox",
      [](const Record& r) { return py::make_tuple(r.box.x, r.box.y, r.box.width, r.box.height); },
      "Returns (x, y, w, h) bounding box");
  view(
      c, "center", [](const Record& r) { return py::make_tuple(r.center.x, r.center.y); },
      "Returns (cx, cy) target center");
  // The field names in order, without target_id, bbox and center, which repeat them: the
  // columns of a table of results. Named as a namedtuple names its fields.
  c.attr("_fields") = py::tuple(py::cast(fieldNames()));
  // A free function whose first parameter is the result, which is how it becomes a method. The
  // default None asks for a new array.
  c.def("annotate", &annotate, py::arg("out") = py::none(),
        "Returns a copy of the frame with HUD overlay drawn; with out, an array of the frame's "
        "shape, draws into it instead and returns it");
  // The text is made by Python's own str.format, so !r quotes the state and reason as Python
  // would, and .1f rounds for display only: a box x of 12.34 shows as 12.3 while bbox_x keeps its
  // full value.
  c.def("__repr__", [](const TrackResult& result) {
    const Record& r = result.record;
    return py::str(
               "TrackResult(id={}, frame={}, state={!r}, reason={!r}, "
               "bbox=({:.1f}, {:.1f}, {:.1f}, {:.1f}), center=({:.1f}, {:.1f}))")
        .format(r.id, r.frame, trackStateName(r.state), r.reason, r.box.x, r.box.y, r.box.width,
                r.box.height, r.center.x, r.center.y);
  });
}

}  // namespace orvane::python
