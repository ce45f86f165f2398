#include "support/locked_engine.hpp"

#include <opencv2/imgproc.hpp>

namespace orvane::testing {

void lockOnBox(TemplateTracker& engine, const cv::Mat& grey, const cv::Rect& box) {
  engine.initialized = true;
  engine.box = box;
  engine.initialSize = box.size();
  engine.userSize = box.size();
  engine.center = cv::Point2f(static_cast<float>(box.x) + 0.5f * static_cast<float>(box.width),
                              static_cast<float>(box.y) + 0.5f * static_cast<float>(box.height));
  engine.velocity = cv::Point2f(0.0f, 0.0f);
  engine.lastStep = cv::Point2f(0.0f, 0.0f);
  engine.reportedCenter = engine.center;
  engine.reportedSize = cv::Size2f(static_cast<float>(box.width), static_cast<float>(box.height));
  engine.reportedTopLeft = cv::Point2f(static_cast<float>(box.x), static_cast<float>(box.y));
  engine.largeTarget = static_cast<double>(box.area()) >= engine.config.largeTargetArea;
  engine.polarity = 0;
  engine.hits = 1;
  engine.misses = 0;
  engine.templ = grey(box).clone();
  cv::resize(engine.templ, engine.halfTemplate, cv::Size(0, 0), 0.5, 0.5, cv::INTER_AREA);
  engine.anchorTemplate = engine.templ.clone();
  engine.colorTemplate.release();
  engine.colorTemplateLab.release();
  engine.colorTemplatePlanes.clear();
  engine.previousGray = grey.clone();
  engine.targetScore = 1.0;
  engine.confidence = 1.0;
  engine.candidateScore = 0.0;
  engine.reason = "init";
}

}  // namespace orvane::testing
