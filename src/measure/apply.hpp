// Applying an accepted measurement to the engine, and the model learning it asks for.
#pragma once

#include "orvane/template_tracker.hpp"

namespace orvane {

// Makes `m` the engine's new state (centre, velocity, box within its size limits, scores, reason)
// and leaves the learning request in `pendingUpdate`. Never fails.
void applyMeasurement(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey,
                      const Measurement& m, bool reacquired, bool confirms, double dtSeconds);

// Applies an accepted ladder candidate and advances the counters; confirmed, or tentative while
// a reacquisition awaits confirmation.
TrackEstimate acceptMeasurement(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey,
                                const Measurement& m, double dtSeconds);

// Applies a candidate found by a reacquisition search: the streak grows, and the track is
// confirmed once it reaches `reacquireConfirmFrames` (at least 1), tentative until then.
TrackEstimate acceptReacquisition(TemplateTracker& engine, const cv::Mat& frame,
                                  const cv::Mat& grey, const Measurement& m, double dtSeconds);

// Carries out a learning request: blends the templates, adapts or re-trains the correlator.
// Lets a Correlator::init failure propagate.
void learnModels(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey,
                 const ModelUpdate& update);

}  // namespace orvane
