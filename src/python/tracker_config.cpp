#include "python/tracker_config.hpp"

#include "python/bindings.hpp"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace orvane::python {

void bindTrackerConfig(py::module_& m) {
  py::class_<TrackerConfig>(m, "TrackerConfig")
      .def(py::init<>())
      .def_readwrite("profile", &TrackerConfig::profile,
                     "Tracking profile: default, correlation, or adaptive");
}

}  // namespace orvane::python
