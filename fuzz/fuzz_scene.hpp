// A small sky scene driven by fuzz bytes: a sky level with a gradient, up to two targets that
// move, hide and come back, noise, and now and then raw pixels, a new frame size or a new channel
// count. Frames stay small so that one input runs in milliseconds.
#pragma once

#include "byte_reader.hpp"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>

namespace orvane::fuzz {

struct SceneTarget {
  cv::Point2f center{0.0f, 0.0f};
  cv::Point2f step{0.0f, 0.0f};
  cv::Size size{4, 4};
  std::uint8_t level = 0;
  bool visible = true;
  bool round = false;
};

class Scene {
 public:
  // Reads the frame size, channel count and the initial look of the scene.
  explicit Scene(ByteReader& in);

  // Renders the next frame into `frame` and its grey version into `grey` (which shares the
  // pixels of a one-channel frame). Reads one frame's worth of motion and flags.
  void next(ByteReader& in, cv::Mat& frame, cv::Mat& grey);

  cv::Size size() const { return size_; }
  const SceneTarget& target(int i) const { return targets_[static_cast<std::size_t>(i)]; }
  // A box around target i as the caller would draw it.
  cv::Rect targetBox(int i) const;

 private:
  void readSize(ByteReader& in);
  void paint(cv::Mat& frame);

  cv::Size size_{64, 48};
  int channels_ = 1;
  std::uint8_t sky_ = 200;
  std::int8_t gradient_ = 0;
  std::uint8_t noise_ = 0;
  std::uint32_t seed_ = 1;
  std::array<SceneTarget, 2> targets_{};
  int targetCount_ = 1;
};

}  // namespace orvane::fuzz
