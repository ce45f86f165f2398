// Registration of the module's classes, one function per Python class, called in this order,
// and of its module-level functions.
#pragma once

#include <pybind11/pybind11.h>

namespace orvane::python {

void bindTrackerConfig(pybind11::module_& m);
void bindTrackResult(pybind11::module_& m);
void bindTracker(pybind11::module_& m);
void bindMultiTracker(pybind11::module_& m);
void bindThreads(pybind11::module_& m);
void bindHud(pybind11::module_& m);

}  // namespace orvane::python
