// What a measurement method may read of the track, and the scratch buffers it may overwrite.
// Methods take this instead of the engine, so that none of them can change the track: they read
// these records and return a Measurement (or nothing). The engine builds one for each call
// (`measureInputOf` in engine/measure_input_of.hpp); the references stay live, so the input
// always shows the engine as it is at the moment of the call.
#pragma once

#include "measure/engine_scratch.hpp"
#include "measure/speed_gate.hpp"
#include "measure/track_records.hpp"
#include "orvane/engine_config.hpp"

#include <opencv2/core.hpp>

#include <optional>

namespace orvane {

struct MeasureInput {
  const EngineConfig& config;
  const TargetLock& lock;
  const AppearanceModels& models;
  // The track as it stands before the frame's measurement is applied.
  const TrackSnapshot& track;
  // The expected target size the caller gave for this frame, if any.
  const std::optional<cv::Size2f>& sizeHint;
  // The committed grey frame before this one (empty before the first commit).
  const cv::Mat& previousGrey;
  // The 3 x 3 ellipse of every opening and closing.
  const cv::Mat& morphKernel;
  EngineScratch& scratch;

  // Whether `point` is reachable from the track centre within one frame of dt seconds.
  bool speedGate(cv::Point2f point, double dtSeconds) const {
    return withinSpeedGate(config, track.center, point, dtSeconds);
  }
};

// Whether a search area is the window round the reference box or the whole frame.
enum class SearchArea { window, wholeFrame };

// Whether candidates must lie within one frame's reach of the track centre.
enum class SpeedGate { off, on };

}  // namespace orvane
