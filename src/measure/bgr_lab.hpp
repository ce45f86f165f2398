// BGR to CIE Lab for 8-bit pixels, the same bits as cv::cvtColor(COLOR_BGR2Lab) gives, without
// its per-call set-up and per-pixel dispatch, which cost several times the conversion of the
// small patches the colour likeness compares.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace orvane {

// dst = cv::cvtColor(src, COLOR_BGR2Lab), bit for bit. 8-bit three-channel images are converted
// here, anything else by cv::cvtColor.
void convertBgrToLab(const cv::Mat& src, cv::Mat& dst);

// The sums over n pixels of |a - ta[i]| and |b - tb[i]|, where a and b are the Lab chroma of BGR
// pixel i of `bgr` as convertBgrToLab gives it, added to `da` and `db`.
void addChromaDifferences(const std::uint8_t* bgr, const std::uint8_t* ta, const std::uint8_t* tb,
                          int n, std::int64_t& da, std::int64_t& db);

}  // namespace orvane
