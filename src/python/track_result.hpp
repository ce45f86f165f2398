// TrackResult: what one frame's tracking of one target yields, as Python sees it: the C++ record
// and the frame that produced it.
//
// Contract:
// - Built only by the trackers (Python cannot construct one) and only while the interpreter lock
//   is held, since it holds a reference to the frame array.
// - `makeTrackResult` takes the record and keeps a new reference to the frame array.
#pragma once

#include "orvane/track_result.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

namespace orvane::python {

struct TrackResult {
  orvane::TrackResult record;
  // The frame that produced this result, shared with the caller for annotate().
  pybind11::object image = pybind11::array_t<std::uint8_t>(0);
};

TrackResult makeTrackResult(orvane::TrackResult&& record, const pybind11::object& image);

}  // namespace orvane::python
