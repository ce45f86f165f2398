#include "measure/featureless_likeness.hpp"

#include "geometry/geometry.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

// A model shows no shape while its standard deviation stays within this multiple of the sky's
// pixel noise: about 1 for a patch of pure noise (less once blended over frames), well above for
// an edge of the target or a gradient across it.
constexpr double kFeaturelessSpread = 1.5;
// The level says which patch is the target only where it stands this many times the pixel noise
// off the sky: the reach at which a patch stops looking like the model.
constexpr double kLevelClear = 3.0;
// Models of fewer pixels say too little about their spread.
constexpr int kLeastPixels = 16;
// A patch whose mean is this many times the pixel noise off the model's scores 0; twice as far,
// -1. A target seen again drifts in level a little; the sky beside it differs by its contrast.
constexpr double kLevelReach = 3.0;

cv::Mat middleOf(const cv::Mat& image) {
  return image(middleHalf(cv::Rect(0, 0, image.cols, image.rows)));
}

double likenessOfMeans(double a, double b, double skyNoise) {
  return std::clamp(1.0 - std::abs(a - b) / (kLevelReach * skyNoise), -1.0, 1.0);
}

}  // namespace

bool showsOnlyItsLevel(const cv::Mat& model, double skyNoise, double levelContrast) {
  if (!(skyNoise > 0.0) || model.type() != CV_8UC1 || model.total() < kLeastPixels) return false;
  if (!(levelContrast >= kLevelClear * skyNoise)) return false;
  cv::Scalar mean;
  cv::Scalar spread;
  cv::meanStdDev(model, mean, spread);
  return spread[0] <= kFeaturelessSpread * skyNoise;
}

double levelLikeness(const cv::Mat& patch, const cv::Mat& model, double skyNoise) {
  if (patch.empty() || model.empty() || !(skyNoise > 0.0)) return 0.0;
  return likenessOfMeans(cv::mean(middleOf(patch))[0], cv::mean(middleOf(model))[0], skyNoise);
}

void levelResponse(const cv::Mat& searched, const cv::Mat& model, double skyNoise,
                   cv::Mat& response, cv::Mat& sums) {
  const int cols = searched.cols - model.cols + 1;
  const int rows = searched.rows - model.rows + 1;
  response.create(std::max(rows, 0), std::max(cols, 0), CV_32FC1);
  if (cols <= 0 || rows <= 0) return;
  cv::integral(searched, sums, CV_64F);
  const double level = cv::mean(model)[0];
  const double area = static_cast<double>(model.total());
  for (int r = 0; r < rows; ++r) {
    const double* top = sums.ptr<double>(r);
    const double* bottom = sums.ptr<double>(r + model.rows);
    float* out = response.ptr<float>(r);
    for (int c = 0; c < cols; ++c) {
      const double sum = bottom[c + model.cols] - bottom[c] - top[c + model.cols] + top[c];
      out[c] = static_cast<float>(likenessOfMeans(sum / area, level, skyNoise));
    }
  }
}

}  // namespace orvane
