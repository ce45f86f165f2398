// TrackResult.annotate: the head-up display drawn onto a copy of the result's frame.
#pragma once

#include "python/track_result.hpp"

#include <pybind11/numpy.h>

#include <cstdint>

namespace orvane::python {

// A new array with the overlay drawn; the frame is never modified. Runs with the interpreter lock
// held.
pybind11::array_t<std::uint8_t> annotate(const TrackResult& result);

}  // namespace orvane::python
