/*
 * Presents the engine's profile table to Python, as doc-string text and as a list of tuples, and
 * binds the config class. Both forms are built from profileGroups() on each call, so they cannot
 * disagree about names or order.
 */
#include "python/tracker_config.hpp"

#include "python/bindings.hpp"

#include "orvane/engine_config.hpp"

#include <pybind11/stl.h>

#include <string>

namespace py = pybind11;

namespace orvane::python {

std::string profileList() {
  std::string text;
  for (const ProfileGroup& g : profileGroups()) {
    if (!text.empty()) text += ", ";
    text += g.name;
    // The first alias opens the bracket and later ones follow a comma; it is closed only if there
    // was an alias. The correlation group gives "correlation (also mosse)", and sky, which has no
    // alias, gives just "sky".
    for (std::size_t i = 0; i < g.aliases.size(); ++i) {
      text += (i == 0 ? " (also " : ", ") + g.aliases[i];
    }
    if (!g.aliases.empty()) text += ")";
  }
  return text;
}

namespace {

py::list profiles() {
  py::list out;
  for (const ProfileGroup& g : profileGroups()) {
    out.append(py::make_tuple(g.name, py::tuple(py::cast(g.aliases)), g.purpose));
  }
  return out;
}

}  // namespace

void bindTrackerConfig(py::module_& m) {
  py::class_<TrackerConfig> c(m, "TrackerConfig");
  c.def(py::init<>())
      .def_readwrite("profile", &TrackerConfig::profile,
                     "Tracking profile: default, correlation, or adaptive");
  // A plain function on the class, which binds to nothing, so TrackerConfig.profiles() and
  // config.profiles() both work and it keeps its own doc string.
  c.attr("profiles") = py::cpp_function(
      &profiles, py::name("profiles"), py::scope(c),
      "Every profile as (name, aliases, purpose), one per group of names that select the same "
      "tuning, in a fixed order. These names (in any case) are all that TrackerConfig.profile, "
      "Tracker and MultiTracker accept.");
}

}  // namespace orvane::python
