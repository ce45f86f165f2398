#include "python/bindings.hpp"

#include <pybind11/pybind11.h>

PYBIND11_MODULE(orvane, m) {
  m.doc() = "Orvane Python SDK - selected-target lock and track (pybind11)";
  orvane::python::bindTrackerConfig(m);
  orvane::python::bindTrackResult(m);
  orvane::python::bindTracker(m);
  orvane::python::bindMultiTracker(m);
  orvane::python::bindThreads(m);
  orvane::python::bindHud(m);
  // The version has one source, the package metadata; a module loaded from a build folder without
  // an installed distribution says so instead of guessing.
  try {
    m.attr("__version__") =
        pybind11::module_::import("importlib.metadata").attr("version")("orvane");
  } catch (const pybind11::error_already_set& e) {
    if (!e.matches(pybind11::module_::import("importlib.metadata").attr("PackageNotFoundError"))) {
      throw;
    }
    m.attr("__version__") = "0+unknown";
  }
}
