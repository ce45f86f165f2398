// MultiTracker: follows several selected targets through a video together. Each lock box becomes
// a target with a stable id (1 for the first box, 2 for the second, ...); in every frame the
// targets that claim the same object are resolved, so that a duplicate is reported as suppressed
// instead of as an identity switch. It owns the multi-target coordinator and its engines behind a
// private implementation; the Python `MultiTracker` is this class with NumPy frames.
//
//   orvane::MultiTracker tracker("default");
//   tracker.lock(first, {cv::Rect(412, 230, 18, 12), cv::Rect(640, 200, 20, 14)});
//   while (capture.read(frame)) {
//     for (const orvane::TrackResult& r : tracker.update(frame, 1.0 / 30)) { ... }
//   }
//
// Frames and dt follow the rules of tracker.hpp: 8-bit grey, BGR or BGRA of any size and row
// step, "frame must be 8-bit" for another depth, cv::Exception from the grey conversion for 2 or
// more than 4 channels; dt in seconds, measured with the steady clock when absent or <= 0, at
// least 1e-4 s.
//
// One MultiTracker is used by one thread at a time; different ones may run in parallel threads.
// It can be moved, not copied; a moved-from MultiTracker may only be assigned to or destroyed.
#pragma once

#include "orvane/engine_config.hpp"
#include "orvane/export.hpp"
#include "orvane/track_result.hpp"

#include <opencv2/core.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

class ORVANE_EXPORT MultiTracker {
 public:
  // requires: a profile name accepted by makeEngineConfig (letters in any case).
  // ensures: not locked, no targets (size() == 0).
  // throws: std::invalid_argument "unknown profile: <name>" with the name as passed.
  explicit MultiTracker(const std::string& profile = "default");

  // The same with a record given directly; every target's engine gets a copy at lock.
  explicit MultiTracker(const EngineConfig& config);

  MultiTracker(MultiTracker&&) noexcept;
  MultiTracker& operator=(MultiTracker&&) noexcept;
  ~MultiTracker();

  // Starts following one target per box (x, y, width, height in pixels of `frame`), ids 1, 2, ...
  // in the order of `boxes`. Every earlier target is dropped.
  // requires: a frame as above with pixels; at least one box; every box with width and height
  //   > 0 that overlaps the frame.
  // ensures: locked; size() == boxes.size(); the next update returns frame number 0; the clock of
  //   measured dt restarts now. With one box the engine does not report measured geometry (only
  //   the ownership cells between targets read it).
  // throws, in this order: std::invalid_argument "frame must be 8-bit"; std::invalid_argument
  //   "bbox width and height must be positive"; cv::Exception from the grey conversion (an empty
  //   colour frame included); std::invalid_argument "frame must not be empty";
  //   std::invalid_argument "MultiTracker requires at least one target bbox"; an engine's
  //   refusal of its box, std::invalid_argument "target bbox is outside the frame".
  //   All or nothing: a refused lock leaves the targets, the numbering and the clock exactly as
  //   they were.
  void lock(const cv::Mat& frame, const std::vector<cv::Rect>& boxes);

  // Follows every target into the next frame.
  // requires: a successful lock; a frame as above.
  // ensures: one result per target in id order, all with the same frame number (the updates
  //   since the last lock, from 0).
  // throws, in this order: std::runtime_error "call lock() before update()";
  //   std::invalid_argument "frame must be 8-bit"; std::invalid_argument "frame must not be empty"
  //   (before the clock is read); cv::Exception from the grey conversion;
  //   std::invalid_argument "dtSeconds must be finite" for dt = +infinity. A refusal before the
  //   engines run leaves everything as it was; an engine error in the middle of the cycle
  //   leaves the targets stepped so far stepped, and the numbering and clock as they were.
  std::vector<TrackResult> update(const cv::Mat& frame, std::optional<double> dt = std::nullopt);

  // Number of targets held: 0 before the first successful lock, then the box count of the last.
  std::size_t size() const noexcept;

  // Whether a lock has succeeded.
  bool locked() const noexcept;

  // throws std::runtime_error "call lock() before update()" unless locked(); update runs it first.
  void requireLocked() const;

 private:
  // The coordinator and the front's counters live in the library (see Tracker).
  struct Impl;
  friend struct FrontAccess;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
