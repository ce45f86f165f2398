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
// Both run with the interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <vector>

namespace orvane::python {

using Box = std::array<std::int32_t, 4>;

Box boxArgument(const char* name, const pybind11::handle& value);

std::vector<Box> boxListArgument(const char* name, const pybind11::handle& value);

}  // namespace orvane::python
