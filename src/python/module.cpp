#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(orvane, m) {
  m.doc() = "Orvane Python SDK - selected-target lock and track (pybind11)";
}
