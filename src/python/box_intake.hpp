// Box arguments of lock(): strict integer boxes, refused with a short TypeError that names the
// argument. pybind11's own refusal prints every argument of the call, the whole frame included.
//
// Contract:
// - `boxArgument(name, value)` accepts what a non-converting std::array<int32, 4> accepts:
//   any sequence of four items that are Python integers or have __index__ (so numpy integers, not
//   floats, not a set, not a string). Anything else throws pybind11::type_error
//   "<name> must be four integers (x, y, w, h), got <repr>", the repr cut to 60 characters.
// - `boxListArgument(name, value)` takes a sequence (not a string) of such boxes; a bad
//   item throws the same message naming `<name>[i]`, a value that is no sequence names `<name>`.
// - `BoxArgument` and `BoxListArgument` are the box arguments of lock: they convert with
//   `boxArgument("bbox", ...)` and `boxListArgument("bboxes", ...)` and show in signatures as
//   tuple[int, int, int, int] and list[tuple[int, int, int, int]]. For functions without
//   overloads only: a value that does not convert raises at once.
// All of them run with the interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <vector>

namespace orvane::python {

using Box = std::array<std::int32_t, 4>;

Box boxArgument(const char* name, const pybind11::handle& value);

std::vector<Box> boxListArgument(const char* name, const pybind11::handle& value);

struct BoxArgument {
  Box value{};
};

struct BoxListArgument {
  std::vector<Box> value;
};

}  // namespace orvane::python

namespace pybind11::detail {

template <>
struct type_caster<orvane::python::BoxArgument> {
  PYBIND11_TYPE_CASTER(orvane::python::BoxArgument, const_name("tuple[int, int, int, int]"));

  bool load(handle source, bool) {
    value.value = orvane::python::boxArgument("bbox", source);
    return true;
  }

  static handle cast(const orvane::python::BoxArgument& box, return_value_policy policy,
                     handle parent) {
    return make_caster<orvane::python::Box>::cast(box.value, policy, parent);
  }
};

template <>
struct type_caster<orvane::python::BoxListArgument> {
  PYBIND11_TYPE_CASTER(orvane::python::BoxListArgument,
                       const_name("list[tuple[int, int, int, int]]"));

  bool load(handle source, bool) {
    value.value = orvane::python::boxListArgument("bboxes", source);
    return true;
  }

  static handle cast(const orvane::python::BoxListArgument& boxes, return_value_policy policy,
                     handle parent) {
    return make_caster<std::vector<orvane::python::Box>>::cast(boxes.value, policy, parent);
  }
};

}  // namespace pybind11::detail
