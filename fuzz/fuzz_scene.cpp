/*
 * Turns fuzz bytes into a run of small images. The constructor reads the starting state, then each
 * next() call reads changes to it, moves the targets and renders. Size, channels and targets carry
 * over between frames, so the reads must keep their order. targetBox() gives a target's place
 * after the latest move.
 */
#include "fuzz_scene.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace orvane::fuzz {
namespace {

// The side is at least 1, as the modulo by width and height needs. For b = 200 it is 1 + 25 % 8 =
// 2.
int decodeSide(std::uint8_t b) {
  // One in eight frames is tiny (1 to 8 pixels a side); the rest 16 to 143.
  if (b % 8 == 0) return 1 + (b >> 3) % 8;
  return 16 + (b % 128);
}

int decodeChannels(std::uint8_t b) {
  static const int kChannels[] = {1, 1, 3, 3, 4, 1, 3, 1};
  return kChannels[b % 8];
}

}  // namespace

Scene::Scene(ByteReader& in) {
  readSize(in);
  sky_ = in.u8();
  gradient_ = in.i8();
  noise_ = in.u8() % 32;
  seed_ = in.raw<std::uint16_t>();
  targetCount_ = 1 + in.u8() % 2;
  // Both slots are filled even when targetCount_ is 1, so targetBox(1) still gives a box, round a
  // target that is never painted. The centres need size_ to be set already.
  for (SceneTarget& t : targets_) {
    t.center = cv::Point2f(static_cast<float>(in.u8() % size_.width),
                           static_cast<float>(in.u8() % size_.height));
    t.size = cv::Size(1 + in.u8() % 40, 1 + in.u8() % 40);
    t.level = in.u8();
    t.round = in.u8() % 2 == 1;
  }
}

void Scene::readSize(ByteReader& in) {
  size_ = cv::Size(decodeSide(in.u8()), decodeSide(in.u8()));
  channels_ = decodeChannels(in.u8());
}

cv::Rect Scene::targetBox(int i) const {
  const SceneTarget& t = target(i);
  return {static_cast<int>(t.center.x) - t.size.width / 2 - 2,
          static_cast<int>(t.center.y) - t.size.height / 2 - 2, t.size.width + 4,
          t.size.height + 4};
}

void Scene::next(ByteReader& in, cv::Mat& frame, cv::Mat& grey) {
  const std::uint8_t flags = in.u8();
  if (flags == 0xff) readSize(in);  // rare: the stream changes its frame size or colour
  for (int i = 0; i < targetCount_; ++i) {
    SceneTarget& t = targets_[static_cast<std::size_t>(i)];
    const std::uint8_t motion = in.u8();
    // At most one of these four cases fires per target and frame. The step is added afterwards
    // even to a hidden target, and nothing keeps the centre inside the frame.
    if (motion % 16 == 0) t.step = cv::Point2f(in.i8() / 8.0f, in.i8() / 8.0f);
    if (motion % 16 == 1) t.visible = !t.visible;
    if (motion % 64 == 2) t.center = cv::Point2f(in.u8() % size_.width, in.u8() % size_.height);
    if (motion % 64 == 3) t.size = cv::Size(1 + in.u8() % 40, 1 + in.u8() % 40);
    t.center += t.step;
  }
  frame.create(size_, CV_8UC(channels_));
  if (flags % 32 == 1) {
    // Raw pixels straight from the input, repeated to fill the frame.
    const std::size_t total = frame.total() * frame.elemSize();
    std::size_t filled = in.take(frame.data, total);
    // With nothing copied, the tiling loop below would copy each byte onto itself and leave the
    // new pixels unset.
    if (filled == 0) {
      frame.setTo(cv::Scalar::all(sky_));
    } else {
      for (std::size_t i = filled; i < total; ++i) frame.data[i] = frame.data[i - filled];
    }
  } else {
    paint(frame);
  }
  if (channels_ > 1) {
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  } else {
    grey = frame;
  }
}

void Scene::paint(cv::Mat& frame) {
  for (int r = 0; r < frame.rows; ++r) {
    // With sky_ 200, gradient_ 100 and 48 rows, row 24 gets 250, while row 47 reaches 297 and is
    // clamped to 255.
    const int level = std::clamp(sky_ + gradient_ * r / std::max(frame.rows, 1), 0, 255);
    frame.row(r).setTo(cv::Scalar::all(level));
  }
  for (int i = 0; i < targetCount_; ++i) {
    const SceneTarget& t = targets_[static_cast<std::size_t>(i)];
    if (!t.visible) continue;
    const cv::Scalar colour(t.level, 255 - t.level, t.level / 2, 255);
    const cv::Point c(static_cast<int>(t.center.x), static_cast<int>(t.center.y));
    if (t.round) {
      cv::ellipse(frame, c, cv::Size(std::max(t.size.width / 2, 1), std::max(t.size.height / 2, 1)),
                  0.0, 0.0, 360.0, colour, cv::FILLED, cv::LINE_8);
    } else {
      cv::rectangle(
          frame,
          cv::Rect(c.x - t.size.width / 2, c.y - t.size.height / 2, t.size.width, t.size.height),
          colour, cv::FILLED, cv::LINE_8);
    }
  }
  if (noise_ > 0) {
    // A new seed for each noisy frame varies the grain, yet the same input replays identically.
    cv::RNG rng(seed_++);
    cv::Mat noise(frame.size(), frame.type());
    rng.fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(noise_));
    cv::add(frame, noise, frame);
  }
}

}  // namespace orvane::fuzz
