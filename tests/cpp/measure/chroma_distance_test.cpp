// The chroma distance is half the sum of cv::mean of the absolute differences of the Lab a and b
// planes, bit for bit, whatever the patch's size.
#include "measure/chroma_distance.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace orvane {
namespace {

double planeMeans(const cv::Mat& patch, const std::vector<cv::Mat>& templatePlanes) {
  cv::Mat lab;
  cv::cvtColor(patch, lab, cv::COLOR_BGR2Lab);
  std::vector<cv::Mat> planes;
  cv::split(lab, planes);
  cv::Mat diff;
  cv::absdiff(planes[1], templatePlanes[1], diff);
  const double da = cv::mean(diff)[0];
  cv::absdiff(planes[2], templatePlanes[2], diff);
  const double db = cv::mean(diff)[0];
  return 0.5 * (da + db);
}

TEST(ChromaDistance, IsHalfTheMeanPlaneDifferencesOfOpenCv) {
  cv::RNG rng(31);
  cv::Mat frame(90, 120, CV_8UC3);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  cv::Mat lab;  // reused from call to call, as the engine reuses it
  // Sizes whose pixel counts make 1 / count inexact, a single pixel, one row, regions of a frame.
  for (const cv::Size size : {cv::Size(16, 12), cv::Size(7, 3), cv::Size(1, 1), cv::Size(13, 1),
                              cv::Size(29, 31), cv::Size(47, 11)}) {
    for (int k = 0; k < 20; ++k) {
      SCOPED_TRACE(testing::Message() << size << " case " << k);
      const cv::Rect box(rng.uniform(0, frame.cols - size.width + 1),
                         rng.uniform(0, frame.rows - size.height + 1), size.width, size.height);
      cv::Mat templ(size, CV_8UC3);
      rng.fill(templ, cv::RNG::UNIFORM, 0, 256);
      cv::Mat templLab;
      cv::cvtColor(templ, templLab, cv::COLOR_BGR2Lab);
      std::vector<cv::Mat> templatePlanes;
      cv::split(templLab, templatePlanes);
      const cv::Mat patch = frame(box);
      EXPECT_EQ(meanChromaDistance(patch, templatePlanes, lab), planeMeans(patch, templatePlanes));
    }
  }
}

}  // namespace
}  // namespace orvane
