#include "python/bindings.hpp"

#include <pybind11/pybind11.h>

PYBIND11_MODULE(orvane, m) {
  m.doc() = "Orvane Python SDK - selected-target lock and track (pybind11)";
  orvane::python::bindTrackerConfig(m);
  orvane::python::bindTrackResult(m);
  orvane::python::bindTracker(m);
  orvane::python::bindMultiTracker(m);
}
