// How far the colour of a patch lies from a colour template's, on the Lab a and b planes alone:
// lighting moves L most, so chroma tells the target from the sky when brightness does not.
#pragma once

#include "measure/bgr_lab.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace orvane {

// The mean a/b distance, in Lab levels, at which a chroma likeness reaches 0.
inline constexpr double kChromaScale = 64.0;

// Half the sum of the mean absolute differences of the a and b planes between the BGR `patch`
// and `templatePlanes` (the template's Lab planes, of the patch's size); `lab` is a reused buffer
// for patches that are not 8-bit BGR. Each mean is the exact integer sum of the differences times
// 1 / count, as cv::mean scales it.
inline double meanChromaDistance(const cv::Mat& patch, const std::vector<cv::Mat>& templatePlanes,
                                 cv::Mat& lab) {
  const cv::Mat& a = templatePlanes[1];
  const cv::Mat& b = templatePlanes[2];
  CV_Assert(a.type() == CV_8UC1 && b.type() == CV_8UC1 && a.size() == patch.size() &&
            b.size() == patch.size());
  std::int64_t da = 0;
  std::int64_t db = 0;
  if (patch.type() == CV_8UC3) {
    // The a and b of each pixel straight from its BGR: no Lab patch is made.
    for (int y = 0; y < patch.rows; ++y) {
      addChromaDifferences(patch.ptr<std::uint8_t>(y), a.ptr<std::uint8_t>(y),
                           b.ptr<std::uint8_t>(y), patch.cols, da, db);
    }
  } else {
    cv::cvtColor(patch, lab, cv::COLOR_BGR2Lab);
    CV_Assert(lab.type() == CV_8UC3);
    for (int y = 0; y < lab.rows; ++y) {
      const std::uint8_t* p = lab.ptr<std::uint8_t>(y);
      const std::uint8_t* ta = a.ptr<std::uint8_t>(y);
      const std::uint8_t* tb = b.ptr<std::uint8_t>(y);
      for (int x = 0; x < lab.cols; ++x) {
        da += std::abs(static_cast<int>(p[3 * x + 1]) - static_cast<int>(ta[x]));
        db += std::abs(static_cast<int>(p[3 * x + 2]) - static_cast<int>(tb[x]));
      }
    }
  }
  const double count = static_cast<double>(patch.total());
  const double scale = count > 0.0 ? 1.0 / count : 0.0;
  return 0.5 * (static_cast<double>(da) * scale + static_cast<double>(db) * scale);
}

}  // namespace orvane
