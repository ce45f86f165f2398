// The likeness of a patch to an appearance model that holds nothing but the sky's pixel noise. A
// box drawn tightly round a flat target holds only its interior, and the normalised correlation
// of such a model with any patch is noise itself: it can neither vouch for a sighting nor refuse
// one, nor place the target. What such a model does show is the target's level, so a patch is
// judged by its mean against the model's, in units of the pixel noise.
#pragma once

#include <opencv2/core.hpp>

namespace orvane {

// Whether the grey model cut at the lock shows its target by its level alone: its spread is
// within about `skyNoise` (the pixel noise of the sky round the lock, grey levels), so that it
// shows no shape, while its middle's level departs from the sky round it by `levelContrast`,
// clearly more than the noise. A faint target in heavy noise shows neither, and keeps being
// judged by correlation, which still gathers what little shape it has. False for colour models,
// for models too small to tell, and without a noise (0: nothing measured).
bool showsOnlyItsLevel(const cv::Mat& model, double skyNoise, double levelContrast);

// How near the mean level of the middle half of `patch` lies to that of `model`'s (both grey),
// in units of `skyNoise`: 1 at the same level, falling linearly to -1. The middle halves, so that
// a box measured with a margin of sky round the target is still judged by the target. Within
// [-1, 1]; 0 for an empty patch or model.
double levelLikeness(const cv::Mat& patch, const cv::Mat& model, double skyNoise);

// The likeness of every placement of `model` in `searched` (grey), each placement's whole mean
// against the model's, into `response` (CV_32FC1, one cell per placement as matchTemplate lays
// them out); `sums` is scratch.
void levelResponse(const cv::Mat& searched, const cv::Mat& model, double skyNoise,
                   cv::Mat& response, cv::Mat& sums);

}  // namespace orvane
