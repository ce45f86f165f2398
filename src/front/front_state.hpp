// The private implementations of the front classes: what Tracker and MultiTracker hold behind
// their pointers. Both share the same lock, clock and frame buffers (FrontState).
#pragma once

#include "engine/template_tracker.hpp"
#include "multi/multi_target.hpp"
#include "orvane/engine_config.hpp"
#include "orvane/multi_tracker.hpp"
#include "orvane/tracker.hpp"

#include <opencv2/core.hpp>

#include <cstdint>

namespace orvane {

struct FrontState {
  bool locked = false;
  std::int64_t lastTick = 0;  // steady clock, nanoseconds: last lock or last measured dt
  std::int32_t frameCounter = 0;
  cv::Mat contiguous;  // copy of a frame that is not continuous
  cv::Mat grey;        // grey conversion of a colour frame
};

struct Tracker::Impl {
  explicit Impl(const EngineConfig& config) : engine(config) {}

  TemplateTracker engine;
  FrontState front;
};

struct MultiTracker::Impl {
  MultiTargetState core;
  FrontState front;
};

}  // namespace orvane
