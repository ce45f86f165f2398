/*
 * Runs pybind11's box caster by hand with implicit conversion off, for one box or for each item of
 * a sequence, so that a failed load ends in a short type error built here.
 */
#include "python/box_intake.hpp"

#include <pybind11/stl.h>

#include <string>

namespace py = pybind11;

namespace orvane::python {
namespace {

std::string shortRepr(const py::handle& value) {
  constexpr std::size_t kLimit = 60;
  std::string text = py::repr(value).cast<std::string>();
  // Three bytes are kept back for the dots: a repr of 61 becomes 57 plus "...", while one of 60
  // stays whole.
  if (text.size() > kLimit) text = text.substr(0, kLimit - 3) + "...";
  return text;
}

[[noreturn]] void refuse(const std::string& name, const py::handle& value) {
  throw py::type_error(name + " must be four integers (x, y, w, h), got " + shortRepr(value));
}

}  // namespace

Box boxArgument(const char* name, const py::handle& value) {
  py::detail::make_caster<Box> caster;
  if (!caster.load(value, false)) refuse(name, value);
  return py::detail::cast_op<Box>(std::move(caster));
}

std::vector<Box> boxListArgument(const char* name, const py::handle& value) {
  // Strings and bytes pass the sequence check too; without these tests an empty one would give an
  // empty list.
  if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) ||
      py::isinstance<py::bytes>(value)) {
    throw py::type_error(std::string(name) + " must be a list of boxes (x, y, w, h), got " +
                         shortRepr(value));
  }
  const auto items = py::reinterpret_borrow<py::sequence>(value);
  std::vector<Box> boxes;
  boxes.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const py::object item = items[i];
    py::detail::make_caster<Box> caster;
    if (!caster.load(item, false)) {
      // The first bad item ends the call: a bad third item of `bboxes` is named `bboxes[2]`.
      refuse(std::string(name) + "[" + std::to_string(i) + "]", item);
    }
    boxes.push_back(py::detail::cast_op<Box>(std::move(caster)));
  }
  return boxes;
}

}  // namespace orvane::python
