// Frames and record comparisons shared by the front-class tests.
#pragma once

#include "orvane/track_result.hpp"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace orvane::testing {

constexpr double kDt = 1.0 / 30.0;

// Frame i of a 160 x 120 grey sky with dark blobs moving right by 3 px a frame, one per start
// centre.
cv::Mat movingBlobs(int i, const std::vector<cv::Point2f>& starts);

// The lock box round a start centre.
cv::Rect blobBox(cv::Point2f center);

// Every field of a record, floats in hexadecimal, so that two records compare exactly and a
// difference shows which field it is.
std::string describe(const TrackResult& r);
std::string describe(const std::vector<TrackResult>& rs);

}  // namespace orvane::testing
