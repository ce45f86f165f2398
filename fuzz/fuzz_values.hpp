// Decoding of the engine's scalar arguments from fuzz bytes, biased towards the values that break
// arithmetic: zero, negatives, NaN, infinities, denormals and the extremes of int.
#pragma once

#include "byte_reader.hpp"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace orvane::fuzz {

// A profile name, aliases and odd cases included.
std::string decodeProfile(ByteReader& in);
// Seconds between frames: mostly video rates, sometimes one of the hostile values or raw bits.
double decodeDt(ByteReader& in);
// A box near the frame (inside, straddling, outside, degenerate) or made of raw 32-bit integers.
cv::Rect decodeBox(ByteReader& in, cv::Size frame);
// A float box for owned regions and cells, NaN and huge values included.
cv::Rect2f decodeBoxF(ByteReader& in, cv::Size frame);
std::optional<cv::Size2f> decodeSizeHint(ByteReader& in);
std::vector<cv::Rect2f> decodeOwnedRegions(ByteReader& in, cv::Size frame);

}  // namespace orvane::fuzz
