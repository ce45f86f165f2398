/*
 * Checks a frame's depth, makes it continuous and grey with a copy only where needed, and settles
 * its time step, keeping buffers and clock tick in the caller's variables.
 */
#include "front/frame_intake.hpp"

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <stdexcept>

namespace orvane {

void checkDepth(const cv::Mat& frame) {
  if (frame.depth() != CV_8U) throw std::invalid_argument("frame must be 8-bit");
}

const cv::Mat& continuousFrame(const cv::Mat& frame, cv::Mat& buffer) {
  if (frame.empty() || frame.isContinuous()) return frame;
  frame.copyTo(buffer);
  return buffer;
}

cv::Mat greyFrame(const cv::Mat& image, cv::Mat& buffer) {
  if (image.channels() > 1) {
    cv::cvtColor(image, buffer, cv::COLOR_BGR2GRAY);
    return buffer;
  }
  return image;
}

std::int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double resolveFrameDt(double dt, std::int64_t& lastTick) {
  // A lastTick of 2,000,000,000 read again at 2,040,000,000 ns gives 0.04 s; a NaN dt skips this
  // branch and leaves lastTick alone.
  if (dt <= 0.0) {
    const std::int64_t now = steadyNowNs();
    dt = static_cast<double>(now - lastTick) / 1e9;
    lastTick = now;
  }
  // Written so that a NaN also lands on the floor.
  return dt >= 1e-4 ? dt : 1e-4;
}

}  // namespace orvane
