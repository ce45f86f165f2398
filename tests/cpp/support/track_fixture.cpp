#include "support/track_fixture.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace orvane::testing {

void lockOn(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey, const cv::Rect& box,
            int polarity) {
  engine.initialized = true;
  engine.box = box;
  engine.initialSize = box.size();
  engine.center = cv::Point2f(box.x + 0.5f * box.width, box.y + 0.5f * box.height);
  engine.velocity = cv::Point2f(0.0f, 0.0f);
  engine.lastStep = cv::Point2f(0.0f, 0.0f);
  engine.reportedCenter = engine.center;
  engine.reportedSize = cv::Size2f(static_cast<float>(box.width), static_cast<float>(box.height));
  engine.reportedTopLeft = cv::Point2f(static_cast<float>(box.x), static_cast<float>(box.y));
  engine.polarity = polarity;
  engine.hits = 1;
  engine.misses = 0;
  engine.reacquireStreak = 0;
  engine.assistCountdown = 0;
  engine.targetScore = 1.0;
  engine.confidence = 1.0;
  engine.candidateScore = 0.0;
  engine.reason = "init";
  engine.templ = grey(box).clone();
  cv::resize(engine.templ, engine.halfTemplate, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  engine.anchorTemplate = engine.templ.clone();
  if (frame.channels() >= 3) {
    engine.colorTemplate = frame(box).clone();
    engine.colorAnchorTemplate = engine.colorTemplate.clone();
    cv::cvtColor(engine.colorTemplate, engine.colorTemplateLab, cv::COLOR_BGR2Lab);
    cv::split(engine.colorTemplateLab, engine.colorTemplatePlanes);
  }
  engine.previousGray = grey.clone();
}

Measurement measurementAt(cv::Point2f center, cv::Size size, double confidence, const char* reason,
                          cv::Size frame) {
  Measurement m;
  const int x = cvRound(center.x - 0.5f * size.width);
  const int y = cvRound(center.y - 0.5f * size.height);
  m.box = cv::Rect(std::max(0, std::min(x, frame.width - size.width)),
                   std::max(0, std::min(y, frame.height - size.height)), size.width, size.height);
  m.center = center;
  m.appearance = 0.9;
  m.cost = 1.0 - confidence;
  m.confidence = confidence;
  m.reason = reason;
  return m;
}

void drawSquare(cv::Mat& image, cv::Point center, int side, int level) {
  const cv::Rect r(center.x - side / 2, center.y - side / 2, side, side);
  image(r).setTo(cv::Scalar::all(level));
}

void drawSplitSquare(cv::Mat& image, cv::Point center, int side, int left, int right) {
  const cv::Rect r(center.x - side / 2, center.y - side / 2, side, side);
  const int half = side / 2;
  image(cv::Rect(r.x, r.y, half, side)).setTo(cv::Scalar::all(left));
  image(cv::Rect(r.x + half, r.y, side - half, side)).setTo(cv::Scalar::all(right));
}

}  // namespace orvane::testing
