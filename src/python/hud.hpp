// TrackResult.annotate: the head-up display drawn onto a copy of the result's frame; and the
// module's annotate_lock (registered by bindHud), the lock boxes drawn the same way.
#pragma once

#include "python/track_result.hpp"

#include <pybind11/numpy.h>

#include <cstdint>

namespace orvane::python {

// A new array with the overlay drawn; the frame is never modified. With `out` (not None) the
// overlay is drawn into that array instead, in place, and it is returned: it must be a writable,
// C-contiguous uint8 array of the frame's shape, else TypeError "out must be a writable
// C-contiguous uint8 array" or ValueError "out must have the frame's shape". Runs with the
// interpreter lock held.
pybind11::array_t<std::uint8_t> annotate(const TrackResult& result, const pybind11::object& out);

}  // namespace orvane::python
