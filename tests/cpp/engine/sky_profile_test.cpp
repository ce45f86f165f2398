// The "sky" group's own behaviour end to end: a reported box at the scale the user drew, and a
// track that looks for its target everywhere after a cut to another view.
#include "engine/engine_state.hpp"
#include "orvane/engine_config.hpp"
#include "support/engine_step.hpp"
#include "support/sky_scene.hpp"
#include "support/track_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane {
namespace {

using testing::birdFrame;
using testing::BirdScene;
using testing::boxAround;

TrackEstimate update(EngineState& e, const cv::Mat& f) {
  return testing::stepAlone(e, f, f);
}

double distance(cv::Point2f a, cv::Point2f b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// After a lock on `box` in frame 0, the frames of 1 .. `frames` on which `profile` reports a
// track within `reach` px of its target; `frameAt(i)` is frame i and `targetAt(i)` where the
// target is on it.
template <class FrameAt, class TargetAt>
int framesKept(const char* profile, const cv::Rect& box, int frames, double reach, FrameAt frameAt,
               TargetAt targetAt) {
  EngineState e(makeEngineConfig(profile));
  const cv::Mat f0 = frameAt(0);
  e.initialize(f0, f0, box);
  int kept = 0;
  for (int i = 1; i <= frames; ++i) {
    const TrackEstimate est = update(e, frameAt(i));
    if (est.state != TrackState::lost && distance(est.center, targetAt(i)) < reach) ++kept;
  }
  return kept;
}

// A small bird in a loose box, three times its size, as people draw them.
struct LooseBox {
  BirdScene scene{{320, 240}, 200, 160, {8.0f, 6.0f}, 60, 2.0};
  cv::Point2f at{120.0f, 100.0f};
  cv::Size box{26, 20};
};

TEST(SkyProfile, ReportsTheBoxAtTheScaleTheUserDrew) {
  const LooseBox s;
  struct Case {
    const char* profile;
    bool keepsScale;
  };
  for (const Case c : {Case{"sky", true}, Case{"default", false}}) {
    EngineState e(makeEngineConfig(c.profile));
    const cv::Mat f0 = birdFrame(s.scene, s.at, 1);
    e.initialize(f0, f0, boxAround(s.at, s.box));
    TrackEstimate last;
    for (int i = 1; i <= 12; ++i) {
      last = update(e, birdFrame(s.scene, s.at + cv::Point2f(2.0f * i, 0.0f), 1 + i));
      ASSERT_EQ(last.state, TrackState::confirmed) << c.profile << " frame " << i;
    }
    EXPECT_LT(distance(last.center, s.at + cv::Point2f(24.0f, 0.0f)), 1.5f) << c.profile;
    // The measured box is the bird's own; only the sky group reports the user's scale.
    EXPECT_LT(e.track.box.width, s.box.width) << c.profile;
    if (c.keepsScale) {
      EXPECT_NEAR(last.box.width, s.box.width, 0.5f);
      EXPECT_NEAR(last.box.height, s.box.height, 0.5f);
    } else {
      EXPECT_LT(last.box.width, s.box.width - 4.0f);
    }
  }
}

TEST(SkyProfile, TheReportedBoxGrowsOnceTheTargetOutgrowsItUpToTheScaleLimit) {
  // An approaching bird grows from 8 x 6 to 16 x 12 inside a box drawn at 12 x 10: once the
  // measured box outgrows the user's, the reported box grows with it by at most the group's largest
  // scale, 1.2, keeping the user's aspect.
  LooseBox s;
  s.box = {12, 10};
  EngineState e(makeEngineConfig("sky"));
  const cv::Mat f0 = birdFrame(s.scene, s.at, 1);
  e.initialize(f0, f0, boxAround(s.at, s.box));
  std::vector<float> widths;
  for (int i = 1; i <= 60; ++i) {
    const float g = 1.0f + static_cast<float>(i) / 60.0f;
    s.scene.body = {8.0f * g, 6.0f * g};
    const TrackEstimate r = update(e, birdFrame(s.scene, s.at, 1 + i));
    ASSERT_NE(r.state, TrackState::lost) << "frame " << i;
    widths.push_back(r.box.width);
  }
  EXPECT_GT(widths.back(), 12.0f * 1.15f);
  for (const float w : widths) EXPECT_LE(w, 12.0f * 1.2f + 0.5f);
  EXPECT_NEAR(e.track.reportedSize.width / e.track.reportedSize.height, 12.0f / 10.0f, 0.05f);
}

TEST(SkyProfile, ACutToAnotherViewIsSearchedWholeAndAnExposureChangeKeepsTheTarget) {
  const LooseBox s;
  const cv::Point2f elsewhere(250.0f, 170.0f);
  BirdScene otherView = s.scene;  // darker sky, as from another camera
  otherView.skyTop = 150;
  otherView.skyBottom = 120;
  BirdScene brighter = s.scene;  // the same view, exposed 12 levels brighter
  brighter.skyTop += 12;
  brighter.skyBottom += 12;
  brighter.bodyLevel += 12;
  struct Case {
    const char* profile;
    const BirdScene* after;
    cv::Point2f birdAfter;
    const char* reason;  // of the first frame after the change
    bool foundAtOnce;
  };
  const Case cases[] = {
      {"sky", &otherView, elsewhere, "reacquire-full", true},
      {"sky", &brighter, s.at, nullptr, true},
      {"default", &otherView, elsewhere, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.profile << ", first reason " << (c.reason ? c.reason : "-"));
    EngineState e(makeEngineConfig(c.profile));
    const cv::Mat f0 = birdFrame(s.scene, s.at, 1);
    e.initialize(f0, f0, boxAround(s.at, s.box));
    for (int i = 1; i <= 5; ++i) update(e, birdFrame(s.scene, s.at, 1 + i));
    const TrackEstimate first = update(e, birdFrame(*c.after, c.birdAfter, 20));
    if (c.reason) {
      EXPECT_EQ(e.track.reason, c.reason);
    }
    EXPECT_EQ(distance(first.center, c.birdAfter) < 2.0f, c.foundAtOnce);
    if (!c.foundAtOnce) continue;
    const TrackEstimate second = update(e, birdFrame(*c.after, c.birdAfter, 21));
    EXPECT_EQ(second.state, TrackState::confirmed) << e.track.reason;
    EXPECT_LT(distance(second.center, c.birdAfter), 2.0f);
  }
}

// A faint bird drawn round with a box whose corner touches a much stronger, still object (a warm
// spot, a dark structure): the sky group keeps the bird the box is drawn round, at the lock and
// on every frame after it, while the bird hovers there; the other groups snap onto the object.
TEST(SkyProfile, TheBirdTheBoxIsDrawnRoundIsKeptBesideAStrongerStillObject) {
  const cv::Size frame(320, 240);
  const cv::Point2f bird(150.0f, 120.0f);
  const cv::Point2f spot(140.0f, 111.0f);  // on the drawn box's top-left corner
  const auto birdAt = [&](int i) { return bird + cv::Point2f(0.05f * i, 0.03f * i); };
  const auto scene = [&](int i) {
    return testing::skyScene(frame, {{spot, {10.0f, 9.0f}, 40}, {birdAt(i), {6, 5}, 150}},
                             std::uint64_t(10 + i));
  };
  struct Case {
    const char* profile;
    bool keeps;
  };
  for (const Case c : {Case{"sky", true}, Case{"default", false}}) {
    SCOPED_TRACE(c.profile);
    const int kept = framesKept(c.profile, boxAround(bird, {20, 18}), 40, 4.0, scene, birdAt);
    if (c.keeps) {
      EXPECT_EQ(kept, 40);
    } else {
      EXPECT_LT(kept, 20);  // what the sky group mends: the track snaps onto the object
    }
  }
}

// A faint, nearly still target in a loose box: 3 x 3 px, about 12 grey levels darker than the
// sky, in a box of 34 x 30 on noise of standard deviation 3. Its template's response is weak and
// ambiguous from the lock on, and "default" soon loses it; "sky" judges by what the target gave
// at the lock and keeps it on every frame while it still looks as it did there.
TEST(SkyProfile, AFaintTargetIsKeptWhileItLooksAsAtTheLock) {
  BirdScene scene;
  scene.body = {3.0f, 3.0f};
  scene.bodyLevel = 168;
  scene.noiseSigma = 3.0;
  const cv::Point2f at(160.0f, 120.0f);
  struct Case {
    const char* profile;
    bool keeps;
  };
  const auto targetAt = [&](int i) { return at + cv::Point2f(0.05f * i, 0.0f); };
  const auto frameAt = [&](int i) { return birdFrame(scene, targetAt(i), 1 + i); };
  for (const Case c : {Case{"sky", true}, Case{"default", false}}) {
    SCOPED_TRACE(c.profile);
    const int kept = framesKept(c.profile, boxAround(at, {34, 30}), 60, 3.0, frameAt, targetAt);
    EXPECT_EQ(kept == 60, c.keeps) << kept << " frames kept";
  }
}

}  // namespace
}  // namespace orvane
