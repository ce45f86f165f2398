#include "measure/scene_cut.hpp"

#include <cstdint>
#include <cstdlib>

namespace orvane {

bool isSceneCut(const cv::Mat& previous, const cv::Mat& grey, double fraction) {
  if (!(fraction > 0.0) || previous.empty() || grey.empty() || previous.size() != grey.size() ||
      previous.type() != CV_8UC1 || grey.type() != CV_8UC1) {
    return false;
  }
  constexpr int kStep = 8;
  constexpr int kLevels = 8;
  std::int64_t samples = 0;
  std::int64_t changed = 0;
  for (int r = kStep / 2; r < grey.rows; r += kStep) {
    const std::uint8_t* a = previous.ptr<std::uint8_t>(r);
    const std::uint8_t* b = grey.ptr<std::uint8_t>(r);
    for (int c = kStep / 2; c < grey.cols; c += kStep) {
      ++samples;
      if (std::abs(int{a[c]} - int{b[c]}) > kLevels) ++changed;
    }
  }
  return samples > 0 && static_cast<double>(changed) >= fraction * static_cast<double>(samples);
}

}  // namespace orvane
