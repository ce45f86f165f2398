/*
 * Puts an engine on a known track without running a lock, and makes candidates and square targets
 * to go with it. `lockOn` writes the track state, cuts the templates and keeps the grey frame as
 * the previous one. `measurementAt` finds its method through `methodFromWord`, so a misspelt word
 * throws.
 */
#include "support/track_fixture.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace orvane::testing {

void lockOn(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey, const cv::Rect& box,
            int polarity) {
  engine.initialized = true;
  engine.track.box = box;
  engine.lock.initialSize = box.size();
  engine.track.center = cv::Point2f(box.x + 0.5f * box.width, box.y + 0.5f * box.height);
  engine.track.velocity = cv::Point2f(0.0f, 0.0f);
  engine.track.lastStep = cv::Point2f(0.0f, 0.0f);
  engine.track.reportedCenter = engine.track.center;
  engine.track.reportedSize =
      cv::Size2f(static_cast<float>(box.width), static_cast<float>(box.height));
  engine.track.reportedTopLeft = cv::Point2f(static_cast<float>(box.x), static_cast<float>(box.y));
  engine.lock.polarity = polarity;
  engine.track.hits = 1;
  engine.track.misses = 0;
  engine.track.reacquireStreak = 0;
  engine.track.assistCountdown = 0;
  engine.track.targetScore = 1.0;
  engine.track.confidence = 1.0;
  engine.track.candidateScore = 0.0;
  engine.track.reason = "init";
  // `grey(box)` is only a view, so the clone keeps the template fixed if the frame is drawn on
  // later; the box must lie inside the frame or OpenCV throws.
  engine.models.templ = grey(box).clone();
  // A 12x8 box gives 6x4; a side of 1 would round to 0, which cv::resize rejects.
  cv::resize(engine.models.templ, engine.models.halfTemplate, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  engine.models.anchorTemplate = engine.models.templ.clone();
  // A grey frame leaves the colour models as they were.
  if (frame.channels() >= 3) {
    engine.models.colorTemplate = frame(box).clone();
    engine.models.colorAnchorTemplate = engine.models.colorTemplate.clone();
    cv::cvtColor(engine.models.colorTemplate, engine.models.colorTemplateLab, cv::COLOR_BGR2Lab);
    cv::split(engine.models.colorTemplateLab, engine.models.colorTemplatePlanes);
  }
  engine.previousGrey = grey.clone();
}

MeasureMethod methodFromWord(std::string_view word) {
  // A method missing from this list is never matched and its word throws, so extend it with the
  // enum.
  constexpr MeasureMethod kAll[] = {
      MeasureMethod::correlation,  MeasureMethod::templateMatch, MeasureMethod::motion,
      MeasureMethod::contrast,     MeasureMethod::foreground,    MeasureMethod::boundary,
      MeasureMethod::skyReacquire, MeasureMethod::reacquireWide, MeasureMethod::reacquireFull,
  };
  for (const MeasureMethod method : kAll) {
    if (word == reasonWord(method)) return method;
  }
  throw std::invalid_argument("no measurement method reports " + std::string(word));
}

Measurement measurementAt(cv::Point2f center, cv::Size size, double confidence, const char* reason,
                          cv::Size frame) {
  Measurement m;
  const int x = cvRound(center.x - 0.5f * size.width);
  const int y = cvRound(center.y - 0.5f * size.height);
  // The box slides but the centre stays: in a 320 wide frame, a 20 wide box round x 315 starts at
  // 300, not 305.
  m.box = cv::Rect(std::max(0, std::min(x, frame.width - size.width)),
                   std::max(0, std::min(y, frame.height - size.height)), size.width, size.height);
  m.center = center;
  m.appearance = 0.9;
  m.cost = 1.0 - confidence;
  m.confidence = confidence;
  m.method = methodFromWord(reason);
  return m;
}

void drawSquare(cv::Mat& image, cv::Point center, int side, int level) {
  // Side 5 at 10 covers 8 to 12, side 4 covers 8 to 11; the square must fit in the image.
  const cv::Rect r(center.x - side / 2, center.y - side / 2, side, side);
  image(r).setTo(cv::Scalar::all(level));
}

void drawSplitSquare(cv::Mat& image, cv::Point center, int side, int left, int right) {
  const cv::Rect r(center.x - side / 2, center.y - side / 2, side, side);
  // An odd side gives the spare column to the right: 5 splits into 2 and 3.
  const int half = side / 2;
  image(cv::Rect(r.x, r.y, half, side)).setTo(cv::Scalar::all(left));
  image(cv::Rect(r.x + half, r.y, side - half, side)).setTo(cv::Scalar::all(right));
}

}  // namespace orvane::testing
