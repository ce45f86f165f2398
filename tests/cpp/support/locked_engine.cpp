#include "support/locked_engine.hpp"

#include <opencv2/imgproc.hpp>

namespace orvane::testing {

void lockOnBox(EngineState& engine, const cv::Mat& grey, const cv::Rect& box) {
  engine.initialized = true;
  engine.track.box = box;
  engine.lock.initialSize = box.size();
  engine.lock.userSize = box.size();
  engine.track.center =
      cv::Point2f(static_cast<float>(box.x) + 0.5f * static_cast<float>(box.width),
                  static_cast<float>(box.y) + 0.5f * static_cast<float>(box.height));
  engine.track.velocity = cv::Point2f(0.0f, 0.0f);
  engine.track.lastStep = cv::Point2f(0.0f, 0.0f);
  engine.track.reportedCenter = engine.track.center;
  engine.track.reportedSize =
      cv::Size2f(static_cast<float>(box.width), static_cast<float>(box.height));
  engine.track.reportedTopLeft = cv::Point2f(static_cast<float>(box.x), static_cast<float>(box.y));
  engine.lock.largeTarget = static_cast<double>(box.area()) >= engine.config.largeTargetArea;
  engine.lock.polarity = 0;
  engine.track.hits = 1;
  engine.track.misses = 0;
  engine.models.templ = grey(box).clone();
  cv::resize(engine.models.templ, engine.models.halfTemplate, cv::Size(0, 0), 0.5, 0.5,
             cv::INTER_AREA);
  engine.models.anchorTemplate = engine.models.templ.clone();
  engine.models.colorTemplate.release();
  engine.models.colorTemplateLab.release();
  engine.models.colorTemplatePlanes.clear();
  engine.previousGrey = grey.clone();
  engine.track.targetScore = 1.0;
  engine.track.confidence = 1.0;
  engine.track.candidateScore = 0.0;
  engine.track.reason = "init";
}

}  // namespace orvane::testing
