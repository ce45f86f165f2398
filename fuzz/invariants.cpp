#include "invariants.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvane::fuzz {
namespace {

bool finite(float v) { return std::isfinite(v); }

bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
bool same(cv::Point2f a, cv::Point2f b) { return same(a.x, b.x) && same(a.y, b.y); }

// The centre of a box that a measurement placed lies on the frame; its box may stick out by up to
// half its size when the target sits at the edge.
bool centreOnFrame(cv::Point2f c, cv::Size size) {
  constexpr float kSlack = 1e-3f;
  return c.x >= -kSlack && c.y >= -kSlack && c.x <= static_cast<float>(size.width) + kSlack &&
         c.y <= static_cast<float>(size.height) + kSlack;
}

}  // namespace

void fail(const char* what, const char* detail) {
  std::fprintf(stderr, "invariant broken: %s %s\n", what, detail);
  std::abort();
}

void checkEstimate(const TrackEstimate& e, cv::Size frame, cv::Size previousFrame) {
  if (!finite(e.box.x) || !finite(e.box.y) || !finite(e.box.width) || !finite(e.box.height)) {
    fail("box is not finite");
  }
  if (!finite(e.center.x) || !finite(e.center.y)) fail("centre is not finite");
  if (!finite(e.velocity.x) || !finite(e.velocity.y) || !finite(e.speed)) {
    fail("velocity is not finite");
  }
  const int state = static_cast<int>(e.state);
  if (state < 0 || state > 2) fail("unknown state");
  if (e.hits < 0 || e.misses < 0 || e.age < 0) fail("negative counter");
  if (e.box.width < 0.0f || e.box.height < 0.0f) fail("negative box size");
  // A lost target coasts on its prediction, which may leave the frame; any other state comes from
  // a measurement on this frame (or the previous one, when the frame just shrank).
  if (e.state != TrackState::lost && !centreOnFrame(e.center, frame) &&
      !centreOnFrame(e.center, previousFrame)) {
    char detail[160];
    std::snprintf(detail, sizeof detail, "centre (%g, %g) of box (%g, %g, %g, %g) in %dx%d",
                  e.center.x, e.center.y, e.box.x, e.box.y, e.box.width, e.box.height,
                  frame.width, frame.height);
    fail("a measured target lies off the frame", detail);
  }
}

void checkRefusal(const std::exception& error, std::initializer_list<const char*> allowed) {
  for (const char* message : allowed) {
    if (std::strcmp(error.what(), message) == 0) return;
  }
  fail("unexpected exception", error.what());
}

bool sameSnapshot(const TrackSnapshot& a, const TrackSnapshot& b) {
  return a.box == b.box && same(a.center, b.center) && same(a.lastStep, b.lastStep) &&
         same(a.velocity, b.velocity) && same(a.reportedCenter, b.reportedCenter) &&
         same(a.reportedTopLeft, b.reportedTopLeft) &&
         same(a.reportedSize.width, b.reportedSize.width) &&
         same(a.reportedSize.height, b.reportedSize.height) && a.hits == b.hits &&
         a.misses == b.misses && a.reacquireStreak == b.reacquireStreak &&
         a.assistCountdown == b.assistCountdown && same(a.targetScore, b.targetScore) &&
         same(a.candidateScore, b.candidateScore) && same(a.confidence, b.confidence) &&
         a.reason == b.reason;
}

bool sameEstimate(const TrackEstimate& a, const TrackEstimate& b) {
  return a.targetId == b.targetId && a.state == b.state && same(a.box.x, b.box.x) &&
         same(a.box.y, b.box.y) && same(a.box.width, b.box.width) &&
         same(a.box.height, b.box.height) && same(a.center, b.center) &&
         same(a.velocity, b.velocity) && same(a.speed, b.speed) && a.age == b.age &&
         a.hits == b.hits && a.misses == b.misses;
}

}  // namespace orvane::fuzz
