// A measurement made by hand for the tests of the identity checks: a box of `size` round `center`.
#pragma once

#include "measure/track_records.hpp"
#include "support/sky_scene.hpp"

namespace orvane::testing {

inline Measurement measurementAt(cv::Point2f center, cv::Size size, double confidence = 0.9) {
  Measurement m;
  m.center = center;
  m.box = boxAround(center, size);
  m.confidence = confidence;
  return m;
}

}  // namespace orvane::testing
