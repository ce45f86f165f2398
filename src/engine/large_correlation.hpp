// A large target shows texture of its own (an airframe's parts, a rotor), which the correlation
// filter follows better than a contrast blob does where clouds stand out of the sky as much as the
// target: a blob there takes in the cloud and slides off with it.
#pragma once

#include "orvane/engine_config.hpp"

#include <opencv2/core.hpp>

namespace orvane {

// How much the grey gradients in `box` share one direction, 0 (every direction alike) to 1 (all
// along one line): the coherence of the structure tensor summed over the box.
double gradientCoherence(const cv::Mat& grey, const cv::Rect& box);

// Mean gradient magnitude in a ring as wide as the box's larger side round `box`, as a share of
// that inside the box: near 0 on an open sky, near 1 where the background has texture of its own.
double surroundTextureShare(const cv::Mat& grey, const cv::Rect& box);

// With `correlationFromSide` on: whether a target drawn as `drawn` runs the correlation filter
// although the profile does not: its larger side is at least that many px, its texture is not a
// line (a trail or a wire, along which a correlation peak slides freely), and the background round
// it has little texture (the filter learns its whole window: on textured ground or clutter it
// follows the background).
bool followsTexture(const EngineConfig& config, const cv::Mat& grey, const cv::Rect& drawn);

}  // namespace orvane
