#include "invariants.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvane::fuzz {
namespace {

bool finite(float v) {
  return std::isfinite(v);
}

bool same(float a, float b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}
bool same(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}
bool same(cv::Point2f a, cv::Point2f b) {
  return same(a.x, b.x) && same(a.y, b.y);
}

}  // namespace

void fail(const char* what, const char* detail) {
  std::fprintf(stderr, "invariant broken: %s %s\n", what, detail);
  std::abort();
}

void checkEstimate(const TrackEstimate& e) {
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
  // Where the box may lie is not checked: the reported box follows the track centre rather than
  // the clamped track box, and a guarded correlation jump puts the track on its unclamped
  // prediction, so a target at the edge (or after a long gap) is legitimately reported past it.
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
