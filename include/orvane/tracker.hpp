// Tracker: follows one selected target through a video, frame by frame. It owns one engine
// behind a private implementation and runs it in the fixed order a frame needs; the Python
// `Tracker` is this class with NumPy frames.
//
//   orvane::Tracker tracker("default");
//   tracker.lock(first, cv::Rect(412, 230, 18, 12));
//   while (capture.read(frame)) {
//     const orvane::TrackResult r = tracker.update(frame, 1.0 / 30);
//   }
//
// Frames, for every call that takes one:
// - requires: an 8-bit image (CV_8U) with 1 channel (grey), 3 (BGR) or 4 (BGRA); any size and
//   any row step (a view that is not continuous is copied into a buffer the tracker keeps).
// - throws std::invalid_argument "frame must be 8-bit" for any other depth, before anything else
//   about the frame; a frame with 2 or more than 4 channels fails in OpenCV's BGR-to-grey
//   conversion with cv::Exception.
// - The frame is only read, and only during the call; nothing refers to it afterwards.
//
// Time: dt is the time since the previous frame in seconds. Given and positive it is used as it
// is (recorded video: the same frames and dt give the same results on every run). Absent, zero or
// negative, it is measured with the steady clock: the time since the last lock or since the last
// update that measured it. Either way it is raised to at least 1e-4 s (a NaN becomes 1e-4 without
// reading the clock); +infinity is refused by the engine.
//
// One Tracker is used by one thread at a time; different Trackers may run in parallel threads.
// The class keeps no global state, writes nothing and prints nothing. It can be moved, not copied;
// a moved-from Tracker may only be assigned to or destroyed.
#pragma once

#include "orvane/engine_config.hpp"
#include "orvane/export.hpp"
#include "orvane/track_result.hpp"

#include <opencv2/core.hpp>

#include <memory>
#include <optional>
#include <string>

namespace orvane {

class ORVANE_EXPORT Tracker {
 public:
  // requires: a profile name accepted by makeEngineConfig (letters in any case).
  // ensures: not locked; the engine built from the profile's record.
  // throws: std::invalid_argument "unknown profile: <name>" with the name as passed.
  explicit Tracker(const std::string& profile = "default");

  // The same with a record given directly (for example a profile's record with fields changed).
  explicit Tracker(const EngineConfig& config);

  Tracker(Tracker&&) noexcept;
  Tracker& operator=(Tracker&&) noexcept;
  ~Tracker();

  // Starts following the target in `box` (x, y, width, height in pixels of `frame`).
  // requires: a frame as above; a box that overlaps the frame (it is clipped to it).
  // ensures: locked; the next update returns frame number 0; the clock of measured dt restarts
  //   now. May be called again at any time to follow a new box.
  // throws, in this order: std::invalid_argument "frame must be 8-bit"; cv::Exception from the
  //   grey conversion; std::invalid_argument "target bbox is outside the frame: width and height
  //   must be positive" for a box with a width or height <= 0; std::invalid_argument "target
  //   bbox is outside the frame" for a box that does not overlap the frame (an empty frame
  //   included). A refused lock changes nothing: a tracker that was locked goes on following its
  //   previous target with its numbering.
  void lock(const cv::Mat& frame, const cv::Rect& box);

  // Follows the target into the next frame.
  // requires: a successful lock; a frame as above (its size may differ from the lock frame's).
  // ensures: one result, whether or not the target was found (a lost target has state lost);
  //   result.frame counts the updates since the last lock, from 0.
  // throws, in this order: std::runtime_error "call lock() before update()";
  //   std::invalid_argument "frame must be 8-bit"; std::invalid_argument "frame must not be empty"
  //   (before the clock is read); cv::Exception from the grey conversion;
  //   std::invalid_argument "dtSeconds must be finite" for dt = +infinity. A refused update
  //   leaves the track, the frame numbering and the clock as they were.
  TrackResult update(const cv::Mat& frame, std::optional<double> dt = std::nullopt);

  // Whether a lock has succeeded.
  bool locked() const noexcept;

  // throws std::runtime_error "call lock() before update()" unless locked(); update runs it first.
  void requireLocked() const;

 private:
  // The engine and the front's counters live in the library, so that a change inside the engine
  // leaves this class's layout alone; the C++ tests read them through FrontAccess.
  struct Impl;
  friend struct FrontAccess;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
