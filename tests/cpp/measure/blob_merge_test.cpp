// The merged box of a blob and its fragments is the box the filled contours of the merged blobs
// make, on noisy masks of every kind: specks, lines, concave and holed blobs, fragments far and
// near.
#include "measure/blob_merge.hpp"

#include "measure/blob_area.hpp"
#include "measure/contour_mean.hpp"

#include "support/noisy_mask.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace orvane {
namespace {

TEST(BlobMerge, MergedBoxIsTheBoxOfTheFilledContours) {
  cv::RNG rng(17);
  int merges = 0;
  for (int t = 0; t < 600; ++t) {
    const cv::Mat mask = orvane::testing::noisyMask(rng, 90, t % 2 == 0);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty()) continue;
    std::vector<ForegroundBlob> blobs;
    for (std::size_t i = 0; i < contours.size(); ++i) {
      ForegroundBlob b;
      b.index = i;
      b.rect = contourBounds(contours[i]);
      const PolygonMoments m = contourMoments(contours[i]);
      b.centroid = cv::Point2f(blobCentroid(m, b.rect));
      blobs.push_back(b);
    }
    const ForegroundBlob& chosen = blobs[rng.uniform(0, static_cast<int>(blobs.size()))];
    const cv::Rect grown = growAndClip(chosen.rect, rng.uniform(0, 12), mask.cols, mask.rows);
    const double reach = rng.uniform(0.0, 30.0);
    SCOPED_TRACE(::testing::Message() << "case " << t << ", " << blobs.size() << " blobs");

    // What the blobs' filled contours cover.
    cv::Mat filled(mask.size(), CV_8UC1, cv::Scalar(0));
    for (const ForegroundBlob& b : blobs) {
      const cv::Rect overlap = intersection(b.rect, grown);
      if ((overlap.width > 0 && overlap.height > 0) ||
          pointDistance(b.centroid, chosen.centroid) <= reach) {
        fillContour(filled, contours, b.index);
      }
    }
    EXPECT_EQ(mergeFragments(blobs, chosen, grown, reach, mask.size()), cv::boundingRect(filled));
    ++merges;
  }
  EXPECT_GT(merges, 500);
}

}  // namespace
}  // namespace orvane
