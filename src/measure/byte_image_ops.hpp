// Whole-image operations on the measurements' single-channel 8-bit images, computed directly: the
// same pixels as the OpenCV calls named below, without their per-call dispatch, which dominates
// on windows of a few thousand pixels. Images of any other type go to OpenCV.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace orvane {

// The largest pixel value: cv::minMaxLoc(image, nullptr, &max).
double maxPixel(const cv::Mat& image);

// dst = cv::threshold(src, threshold, 255, THRESH_BINARY): 255 where src > threshold, else 0.
// dst may be src itself, or a region of another image of src's size that is written in place.
void thresholdBinary(const cv::Mat& src, cv::Mat& dst, double threshold);

// cv::countNonZero(image).
std::int64_t countNonZeroPixels(const cv::Mat& image);

// dst = a - b, saturating at 0 (cv::subtract of two 8-bit images of one size).
void subtractSaturated(const cv::Mat& a, const cv::Mat& b, cv::Mat& dst);

// dst = |a - b| (cv::absdiff of two 8-bit images of one size).
void absoluteDifference(const cv::Mat& a, const cv::Mat& b, cv::Mat& dst);

// dst = a - v (or v - a when `reversed`), saturating at 0, and |a - v| when `absolute`: the
// difference from an image filled with v, as cv::subtract / cv::absdiff give it. `a` must be
// single-channel 8-bit.
void differenceFromLevel(const cv::Mat& a, std::uint8_t v, bool reversed, bool absolute,
                         cv::Mat& dst);

// dst = cv::resize(src, Size(), 0.5, 0.5, INTER_NEAREST): every second pixel of every second row,
// the sides rounded as OpenCV rounds them. `src` must be single-channel 8-bit and not empty.
void halveNearest(const cv::Mat& src, cv::Mat& dst);

// cv::meanStdDev(image, mean, deviation) of a single-channel 8-bit image, from exact integer sums
// scaled as OpenCV scales them.
void byteMeanStdDev(const cv::Mat& image, double& mean, double& deviation);

// cv::meanStdDev(image, mean, deviation, mask) of a single-channel 8-bit image whose mask holds
// every pixel but those of `hole`, a box inside the image: the image's sums less the hole's.
void byteMeanStdDevAround(const cv::Mat& image, const cv::Rect& hole, double& mean,
                          double& deviation);

// The same for an 8-bit three-channel image, channel by channel: cv::meanStdDev's four-element
// mean and deviation (the last 0) under the ring mask.
void colourMeanStdDevAround(const cv::Mat& image, const cv::Rect& hole, cv::Scalar& mean,
                            cv::Scalar& deviation);

// The least and largest pixel of cv::blur(image, Size(3, 3), Point(-1, -1), BORDER_REPLICATE),
// without the blurred image: each mean is its 3 x 3 sum over 9 rounded to the nearest integer
// (an odd area has no ties), which keeps the order of the sums, so the extremes are those of the
// sums. Like OpenCV, it reads the pixels round a region of a larger image from that image and
// repeats only that image's edge pixels. Any other image than a single-channel 8-bit one goes to
// OpenCV.
void boxMeanRange3(const cv::Mat& image, double& least, double& largest);

}  // namespace orvane
