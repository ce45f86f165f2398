// The Lab conversion gives OpenCV's bits for every one of the 2^24 BGR colours, in whole images,
// in regions of a larger one and pixel by pixel; other pixel types go to OpenCV unchanged.
#include "measure/bgr_lab.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvane {
namespace {

// Every BGR colour once, 4096 x 4096.
cv::Mat everyColour() {
  cv::Mat all(4096, 4096, CV_8UC3);
  std::uint8_t* p = all.ptr<std::uint8_t>();
  for (int i = 0; i < (1 << 24); ++i) {
    p[3 * i] = static_cast<std::uint8_t>(i);
    p[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
    p[3 * i + 2] = static_cast<std::uint8_t>(i >> 16);
  }
  return all;
}

std::int64_t differingBytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return -1;
  cv::Mat diff;
  cv::compare(a.reshape(1), b.reshape(1), diff, cv::CMP_NE);
  return cv::countNonZero(diff);
}

// Strips seven pixels wide take the plain per-pixel code on a processor with wide vectors; whole
// rows take the wide code.
TEST(BgrLab, EveryColourAsOpenCvConvertsIt) {
  const cv::Mat all = everyColour();
  cv::Mat expected;
  cv::cvtColor(all, expected, cv::COLOR_BGR2Lab);
  cv::Mat lab;
  convertBgrToLab(all, lab);
  EXPECT_EQ(differingBytes(lab, expected), 0);
  std::int64_t narrowWrong = 0;
  for (int x = 0; x < all.cols; x += 7) {
    const cv::Rect strip(x, 0, std::min(7, all.cols - x), all.rows);
    convertBgrToLab(all(strip), lab);
    narrowWrong += differingBytes(lab, expected(strip));
  }
  EXPECT_EQ(narrowWrong, 0);

  // The chroma alone, as the colour likeness sums its differences: none from OpenCV's planes.
  std::vector<cv::Mat> planes;
  cv::split(expected, planes);
  std::int64_t da = 0;
  std::int64_t db = 0;
  for (int y = 0; y < all.rows; ++y) {
    const std::uint8_t* in = all.ptr<std::uint8_t>(y);
    const std::uint8_t* a = planes[1].ptr<std::uint8_t>(y);
    const std::uint8_t* b = planes[2].ptr<std::uint8_t>(y);
    addChromaDifferences(in, a, b, all.cols, da, db);
    for (int x = 0; x < all.cols; x += 7) {
      addChromaDifferences(in + 3 * x, a + x, b + x, std::min(7, all.cols - x), da, db);
    }
  }
  EXPECT_EQ(da, 0);
  EXPECT_EQ(db, 0);
  // And a plane one level off everywhere is counted once per pixel.
  cv::Mat off = planes[1] + 1;
  da = 0;
  db = 0;
  addChromaDifferences(all.ptr<std::uint8_t>(0), off.ptr<std::uint8_t>(0),
                       planes[2].ptr<std::uint8_t>(0), 1000, da, db);
  EXPECT_EQ(db, 0);
  EXPECT_GT(da, 990);
}

TEST(BgrLab, RegionsReusedBuffersAndOtherTypes) {
  cv::RNG rng(7);
  cv::Mat frame(60, 80, CV_8UC3);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  cv::Mat lab;  // reused across sizes, as the engine reuses its buffers
  for (const cv::Rect box : {cv::Rect(3, 5, 16, 12), cv::Rect(0, 0, 1, 1), cv::Rect(79, 0, 1, 60),
                             cv::Rect(10, 59, 70, 1), cv::Rect(0, 0, 80, 60)}) {
    SCOPED_TRACE(testing::Message() << box);
    cv::Mat expected;
    cv::cvtColor(frame(box), expected, cv::COLOR_BGR2Lab);
    convertBgrToLab(frame(box), lab);
    EXPECT_EQ(differingBytes(lab, expected), 0);
  }
  // Four channels and floating point are OpenCV's to convert.
  cv::Mat bgra(9, 7, CV_8UC4);
  rng.fill(bgra, cv::RNG::UNIFORM, 0, 256);
  cv::Mat real(9, 7, CV_32FC3);
  rng.fill(real, cv::RNG::UNIFORM, 0.0, 1.0);
  for (const cv::Mat& image : {bgra, real}) {
    cv::Mat expected;
    cv::cvtColor(image, expected, cv::COLOR_BGR2Lab);
    convertBgrToLab(image, lab);
    EXPECT_EQ(differingBytes(lab, expected), 0);
  }
}

}  // namespace
}  // namespace orvane
