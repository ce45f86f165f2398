#include "measure/sky_search.hpp"

#include "engine/measure_input_of.hpp"
#include "support/synthetic.hpp"
#include "support/track_fixture.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace orvane {
namespace {

using testing::drawBlob;
using testing::drawSplitSquare;
using testing::drawSquare;
using testing::lockOn;
using testing::toBgr;
using testing::uniformSky;

constexpr double kDt = 1.0 / 30.0;

// An engine on a 20 px box centred on (100, 120) of a 320 x 240 sky.
struct SkyTrack {
  explicit SkyTrack(const cv::Mat& lockFrame, int polarity = 1,
                    const EngineConfig& cfg = makeEngineConfig("fast-sky"))
      : engine(cfg) {
    cv::Mat grey;
    if (lockFrame.channels() == 3) {
      cv::cvtColor(lockFrame, grey, cv::COLOR_BGR2GRAY);
    } else {
      grey = lockFrame;
    }
    lockOn(engine, lockFrame, grey, cv::Rect(90, 110, 20, 20), polarity);
  }
  EngineState engine;
};

TEST(SkySearch, GreyBlobsScoreBySizeAlone) {
  struct Case {
    int side;
    int sky;
    int level;
    int polarity;
    double score;
  };
  // The expected area is 400 px^2; a square of side s encloses (s - 1)^2.
  const Case cases[] = {
      {21, 60, 200, 1, 0.35 + 0.325},
      {21, 200, 40, -1, 0.675},
      {21, 60, 200, 0, 0.675},
      {29, 60, 200, 1, 0.35 * (1.0 - 0.5 * (784.0 / 400.0 - 1.0)) + 0.325},
      {15, 60, 200, 1, 0.35 * (1.0 - 0.5 * (1.0 - 196.0 / 400.0)) + 0.325},
  };
  for (const Case& c : cases) {
    SkyTrack t(uniformSky(320, 240, c.sky), c.polarity);
    t.engine.models.templ.release();  // score only: no template check
    t.engine.models.anchorTemplate.release();
    cv::Mat grey = uniformSky(320, 240, c.sky);
    drawSquare(grey, {130, 120}, c.side, c.level);

    const auto m = skySearch(measureInputOf(t.engine), grey, grey, kDt);
    ASSERT_TRUE(m.has_value()) << c.side;
    EXPECT_NEAR(m->cost, c.score, 1e-9) << c.side;
    EXPECT_NEAR(m->confidence, c.score, 1e-9);
    EXPECT_EQ(m->appearance, 0.5);
    EXPECT_STREQ(reasonWord(m->method), "sky-reacquire");
    EXPECT_EQ(m->center, cv::Point2f(130.0f, 120.0f));
    EXPECT_EQ(m->box, cv::Rect(120, 110, 20, 20));  // the expected size round the blob
  }

  // A colour frame without colour templates scores the same.
  SkyTrack t(uniformSky(320, 240, 60));
  t.engine.models.templ.release();
  t.engine.models.anchorTemplate.release();
  cv::Mat grey = uniformSky(320, 240, 60);
  drawSquare(grey, {130, 120}, 21, 200);
  const auto m = skySearch(measureInputOf(t.engine), toBgr(grey), grey, kDt);
  ASSERT_TRUE(m.has_value());
  EXPECT_NEAR(m->cost, 0.675, 1e-9);
}

TEST(SkySearch, ColourDecidesBetweenBlobsOfOneSize) {
  const cv::Scalar target(40, 90, 200);
  const cv::Scalar other(200, 90, 40);
  cv::Mat lockFrame = toBgr(uniformSky(320, 240, 30));
  lockFrame(cv::Rect(90, 110, 21, 21)).setTo(target);
  SkyTrack t(lockFrame);
  t.engine.models.templ.release();
  t.engine.models.anchorTemplate.release();

  cv::Mat frame = toBgr(uniformSky(320, 240, 30));
  frame(cv::Rect(70, 110, 21, 21)).setTo(other);    // nearer, wrong colour
  frame(cv::Rect(115, 110, 21, 21)).setTo(target);  // farther, the target's colour
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);

  const auto m = skySearch(measureInputOf(t.engine), frame, grey, kDt);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->center, cv::Point2f(125.0f, 120.0f));
  EXPECT_NEAR(m->appearance, 1.0, 1e-9);
  EXPECT_NEAR(m->cost, 1.0, 1e-9);
}

TEST(SkySearch, ReachGrowsWithTheSquareRootOfMisses) {
  // One frame at 1/30 s reaches 1400 / 30 = 46.7 px; n misses reach sqrt(n) times as far.
  struct Case {
    cv::Point at;
    int misses;
    bool found;
  };
  const Case cases[] = {
      {{130, 120}, 0, true},   // 30 px: within one frame's reach
      {{160, 120}, 1, false},  // 60 px
      {{160, 120}, 2, true},   // < 66.0
      {{195, 120}, 4, false},  // 95 px > 93.3
      {{195, 120}, 5, true},   // < 104.3
      {{236, 120}, 8, false},  // 136 px > 132.0
      {{236, 120}, 9, true},   // < 140: three times the single-frame gate
  };
  for (const Case& c : cases) {
    SkyTrack t(uniformSky(320, 240, 60));
    t.engine.models.templ.release();
    t.engine.models.anchorTemplate.release();
    t.engine.track.misses = c.misses;
    cv::Mat grey = uniformSky(320, 240, 60);
    drawSquare(grey, c.at, 21, 200);
    const auto m = skySearch(measureInputOf(t.engine), grey, grey, kDt);
    ASSERT_EQ(m.has_value(), c.found) << c.at << " after " << c.misses << " misses";
    if (m) {
      EXPECT_NEAR(m->center.x, c.at.x, 1.5f);
    }
  }
}

TEST(SkySearch, BlobUnlikeBothTemplatesWidensTheSearch) {
  cv::Mat lockFrame = uniformSky(320, 240, 60);
  drawSplitSquare(lockFrame, {100, 120}, 21, 230, 150);

  // Near the track a mirrored pattern (correlation -1 with the templates), farther the target.
  cv::Mat clutter = uniformSky(320, 240, 60);
  drawSplitSquare(clutter, {100, 120}, 29, 150, 230);
  cv::Mat both = clutter.clone();
  drawSplitSquare(both, {170, 120}, 21, 230, 150);

  {
    SkyTrack t(lockFrame);
    t.engine.track.misses = 4;
    const auto m = skySearch(measureInputOf(t.engine), both, both, kDt);
    ASSERT_TRUE(m.has_value());
    EXPECT_NEAR(m->center.x, 170.0f, 1.5f);
    EXPECT_NEAR(m->center.y, 120.0f, 1.5f);
    // Confidence blends the template likeness (here a perfect match) with the blob score.
    EXPECT_NEAR(m->cost, 0.675, 1e-9);
    EXPECT_NEAR(m->confidence, 0.5 * 1.0 + 0.5 * m->cost, 1e-6);
  }
  {
    SkyTrack t(lockFrame);
    t.engine.track.misses = 4;
    EXPECT_FALSE(skySearch(measureInputOf(t.engine), clutter, clutter, kDt).has_value());
  }
  {
    // The anchor template alone may vouch for a blob.
    cv::Mat mirrorFrame = uniformSky(320, 240, 60);
    drawSplitSquare(mirrorFrame, {100, 120}, 21, 150, 230);
    SkyTrack t(lockFrame);
    t.engine.models.anchorTemplate = mirrorFrame(cv::Rect(90, 110, 20, 20)).clone();
    t.engine.track.misses = 4;
    const auto m = skySearch(measureInputOf(t.engine), both, both, kDt);
    ASSERT_TRUE(m.has_value());
    EXPECT_NEAR(m->center.x, 100.0f, 1.0f);
  }
}

TEST(SkySearch, ClutterThatOutscoresTheTargetHidesItUnlessSeveralBlobsAreJudged) {
  cv::Mat lockFrame = uniformSky(320, 240, 60);
  drawSplitSquare(lockFrame, {100, 120}, 21, 230, 150);
  // Nearer, a mirrored pattern of exactly the expected size (the best blob score); farther, the
  // target, a little larger than it was.
  cv::Mat frame = uniformSky(320, 240, 60);
  drawSplitSquare(frame, {140, 120}, 21, 150, 230);
  drawSplitSquare(frame, {190, 120}, 25, 230, 150);
  for (const int candidates : {1, 6}) {
    EngineConfig cfg = makeEngineConfig("fast-sky");
    cfg.skySearchCandidates = candidates;
    SkyTrack t(lockFrame, 1, cfg);
    t.engine.track.misses = 4;
    const auto m = skySearch(measureInputOf(t.engine), frame, frame, kDt);
    if (candidates == 1) {
      EXPECT_FALSE(m.has_value());
    } else {
      ASSERT_TRUE(m.has_value());
      EXPECT_NEAR(m->center.x, 190.0f, 1.5f);
      EXPECT_NEAR(m->center.y, 120.0f, 1.5f);
    }
  }
}

TEST(SkySearch, BeyondTheReachOnlyAClearLikenessIsTaken) {
  cv::Mat lockFrame = uniformSky(320, 240, 60);
  drawSplitSquare(lockFrame, {100, 120}, 21, 230, 150);
  // 136 px from the track: beyond the reach of eight misses (132 px).
  cv::Mat target = uniformSky(320, 240, 60);
  drawSplitSquare(target, {236, 120}, 21, 230, 150);
  cv::Mat clutter = uniformSky(320, 240, 60);
  drawSplitSquare(clutter, {236, 120}, 21, 150, 230);
  struct Case {
    const cv::Mat* frame;
    double farLikeness;
    bool found;
  };
  const Case cases[] = {{&target, 0.0, false}, {&target, 0.5, true}, {&clutter, 0.5, false}};
  for (const Case& c : cases) {
    EngineConfig cfg = makeEngineConfig("fast-sky");
    cfg.skySearchFarLikeness = c.farLikeness;
    SkyTrack t(lockFrame, 1, cfg);
    t.engine.track.misses = 8;
    const auto m = skySearch(measureInputOf(t.engine), *c.frame, *c.frame, kDt);
    ASSERT_EQ(m.has_value(), c.found)
        << c.farLikeness << (c.frame == &target ? " target" : " clutter");
    if (m) {
      EXPECT_NEAR(m->center.x, 236.0f, 1.5f);
    }
  }
}

TEST(SkySearch, GroundFillingPartOfEveryWindowHidesTheTargetFromTheMeanOnly) {
  // Bright ground over the lower 44 % of the frame lifts every window's mean to about 120, less
  // than a threshold below the target (150); the median stays on the sky (60). The ground itself
  // is too large a blob to be taken.
  cv::Mat grey = uniformSky(320, 240, 60);
  grey(cv::Rect(0, 135, 320, 105)).setTo(200);
  drawSquare(grey, {130, 120}, 21, 150);
  for (const bool median : {false, true}) {
    EngineConfig cfg = makeEngineConfig("fast-sky");
    cfg.skySearchMedianSky = median;
    SkyTrack t(uniformSky(320, 240, 60), 1, cfg);
    t.engine.models.templ.release();
    t.engine.models.anchorTemplate.release();
    const auto m = skySearch(measureInputOf(t.engine), grey, grey, kDt);
    ASSERT_EQ(m.has_value(), median);
    if (m) {
      EXPECT_EQ(m->center, cv::Point2f(130.0f, 120.0f));
    }
  }
}

TEST(SkySearch, ExpectedSizeFromTheHint) {
  SkyTrack t(uniformSky(320, 240, 60));
  t.engine.models.templ.release();
  t.engine.models.anchorTemplate.release();
  cv::Mat grey = uniformSky(320, 240, 60);
  drawSquare(grey, {130, 120}, 31, 200);

  t.engine.context.sizeHint = cv::Size2f(29.6f, 30.4f);  // rounds to 30 x 30: area 900 = 30^2
  auto m = skySearch(measureInputOf(t.engine), grey, grey, kDt);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->box.size(), cv::Size(30, 30));
  EXPECT_NEAR(m->cost, 0.675, 1e-9);

  // Unusable hints fall back to the box size.
  for (const cv::Size2f hint : {cv::Size2f(1.5f, 30.0f), cv::Size2f(NAN, 30.0f)}) {
    t.engine.context.sizeHint = hint;
    m = skySearch(measureInputOf(t.engine), grey, grey, kDt);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->box.size(), cv::Size(20, 20));
  }
  t.engine.context.sizeHint = cv::Size2f(1e30f, 1e30f);  // absurd, but harmless
  EXPECT_NO_THROW(skySearch(measureInputOf(t.engine), grey, grey, kDt));

  // An empty frame has no sky to search.
  t.engine.context.sizeHint.reset();
  EXPECT_FALSE(skySearch(measureInputOf(t.engine), cv::Mat(), cv::Mat(), kDt).has_value());
}

}  // namespace
}  // namespace orvane
