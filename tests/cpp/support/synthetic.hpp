// Synthetic frames for the engine tests: skies with dark or bright blobs, drawn deterministically.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace orvane::testing {

// A uniform grey sky of the given level.
cv::Mat uniformSky(int width, int height, int level);

// A vertical gradient from `top` to `bottom` grey level.
cv::Mat gradientSky(int width, int height, int top, int bottom);

// Converts a grey sky into a three-channel BGR image with the same levels in every channel.
cv::Mat toBgr(const cv::Mat& grey);

// Fills an axis-aligned ellipse of the given size centred on `center` with `level` (all channels).
void drawBlob(cv::Mat& image, cv::Point2f center, cv::Size2f size, int level);

// Adds zero-mean Gaussian noise of standard deviation `sigma`, from a fixed seed.
void addNoise(cv::Mat& image, double sigma, std::uint64_t seed);

}  // namespace orvane::testing
