#include "engine/engine_state.hpp"

#include "support/synthetic.hpp"
#include "support/track_fixture.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <stdexcept>
#include <string>

namespace orvane {
namespace {

using testing::drawBlob;
using testing::drawSquare;
using testing::toBgr;
using testing::uniformSky;

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// What a refused initialize must leave exactly as it was.
struct Fingerprint {
  explicit Fingerprint(const EngineState& e)
      : box(e.track.box),
        initialSize(e.lock.initialSize),
        center(e.track.center),
        velocity(e.track.velocity),
        reportedCenter(e.track.reportedCenter),
        polarity(e.lock.polarity),
        largeTarget(e.lock.largeTarget),
        hits(e.track.hits),
        misses(e.track.misses),
        revision(e.revision),
        reason(e.track.reason),
        templData(e.models.templ.data),
        templ(e.models.templ.clone()),
        colorData(e.models.colorTemplate.data),
        planes(e.models.colorTemplatePlanes.size()),
        previousData(e.previousGrey.data),
        levels(e.correlator.levels.size()),
        firstLevel(e.correlator.levels.empty() ? nullptr : e.correlator.levels[0].get()),
        searchSize(e.correlator.searchSize) {}

  void expectSame(const EngineState& e) const {
    EXPECT_EQ(e.track.box, box);
    EXPECT_EQ(e.lock.initialSize, initialSize);
    EXPECT_EQ(e.track.center, center);
    EXPECT_EQ(e.track.velocity, velocity);
    EXPECT_EQ(e.track.reportedCenter, reportedCenter);
    EXPECT_EQ(e.lock.polarity, polarity);
    EXPECT_EQ(e.lock.largeTarget, largeTarget);
    EXPECT_EQ(e.track.hits, hits);
    EXPECT_EQ(e.track.misses, misses);
    EXPECT_EQ(e.revision, revision);
    EXPECT_EQ(e.track.reason, reason);
    EXPECT_EQ(e.models.templ.data, templData);
    EXPECT_TRUE(sameImage(e.models.templ, templ));
    EXPECT_EQ(e.models.colorTemplate.data, colorData);
    EXPECT_EQ(e.models.colorTemplatePlanes.size(), planes);
    EXPECT_EQ(e.previousGrey.data, previousData);
    EXPECT_EQ(e.correlator.levels.size(), levels);
    EXPECT_EQ(e.correlator.levels.empty() ? nullptr : e.correlator.levels[0].get(), firstLevel);
    EXPECT_EQ(e.correlator.searchSize, searchSize);
  }

  cv::Rect box;
  cv::Size initialSize;
  cv::Point2f center, velocity, reportedCenter;
  int polarity;
  bool largeTarget;
  int hits, misses;
  std::uint64_t revision;
  std::string reason;
  const uchar* templData;
  cv::Mat templ;
  const uchar* colorData;
  std::size_t planes;
  const uchar* previousData;
  std::size_t levels;
  const CorrelationLevel* firstLevel;
  int searchSize;
};

TEST(Initialize, ClipsTheBoxAndStartsTheTrack) {
  const cv::Mat grey = uniformSky(640, 480, 120);
  EngineState e(makeEngineConfig("fast-sky"));
  e.initialize(grey, grey, cv::Rect(-10, -10, 30, 30));

  // An empty sky gives the refinement nothing, so the clipped box is the track box.
  EXPECT_EQ(e.track.box, cv::Rect(0, 0, 20, 20));
  EXPECT_EQ(e.lock.initialSize, cv::Size(20, 20));
  EXPECT_EQ(e.track.center, cv::Point2f(10.0f, 10.0f));
  EXPECT_EQ(e.track.reportedCenter, e.track.center);
  EXPECT_EQ(e.track.reportedTopLeft, cv::Point2f(0.0f, 0.0f));
  EXPECT_EQ(e.track.reportedSize, cv::Size2f(20.0f, 20.0f));
  EXPECT_TRUE(e.initialized);
  EXPECT_EQ(e.track.reason, "init");
  EXPECT_EQ(e.track.hits, 1);
  EXPECT_EQ(e.revision, 1u);
  EXPECT_EQ(e.lock.polarity, 0);

  EXPECT_EQ(e.models.templ.size(), cv::Size(20, 20));
  EXPECT_EQ(e.models.halfTemplate.size(), cv::Size(10, 10));
  EXPECT_TRUE(sameImage(e.models.anchorTemplate, e.models.templ));
  EXPECT_NE(e.models.anchorTemplate.data,
            e.models.templ.data);  // a copy, not a view: it must never learn
  EXPECT_TRUE(sameImage(e.previousGrey, grey));
  EXPECT_NE(e.previousGrey.data, grey.data);
}

TEST(Initialize, ResetsEveryTrackFieldAndBumpsTheRevision) {
  cv::Mat grey = uniformSky(320, 240, 60);
  drawBlob(grey, {100.0f, 100.0f}, {10.0f, 10.0f}, 200);
  EngineState e(makeEngineConfig("fast-sky"));
  e.initialize(grey, grey, cv::Rect(90, 90, 20, 20));

  e.track.velocity = {50.0f, -20.0f};
  e.track.lastStep = {2.0f, 1.0f};
  e.track.hits = 7;
  e.track.misses = 3;
  e.track.reacquireStreak = 1;
  e.track.assistCountdown = 2;
  e.track.targetScore = 0.2;
  e.track.candidateScore = 0.4;
  e.track.confidence = 0.3;
  e.track.reason = "lost-low-template";
  e.pendingUpdate.active = true;
  e.pendingUpdate.method = MeasureMethod::templateMatch;
  e.context.sizeHint = cv::Size2f(9.0f, 9.0f);
  e.context.multiTarget = true;
  e.context.ownedRegions = {cv::Rect2f(0, 0, 5, 5)};

  e.initialize(grey, grey, cv::Rect(90, 90, 20, 20));
  EXPECT_EQ(e.revision, 2u);
  EXPECT_EQ(e.track.velocity, cv::Point2f(0.0f, 0.0f));
  EXPECT_EQ(e.track.lastStep, cv::Point2f(0.0f, 0.0f));
  EXPECT_EQ(e.track.hits, 1);
  EXPECT_EQ(e.track.misses, 0);
  EXPECT_EQ(e.track.reacquireStreak, 0);
  EXPECT_EQ(e.track.assistCountdown, 0);
  EXPECT_EQ(e.track.targetScore, 1.0);
  EXPECT_EQ(e.track.candidateScore, 0.0);
  EXPECT_EQ(e.track.confidence, 1.0);
  EXPECT_EQ(e.track.reason, "init");
  EXPECT_FALSE(e.pendingUpdate.active);
  EXPECT_EQ(e.pendingUpdate.method, ModelUpdate{}.method);
  // The caller's per-frame context is not the track's.
  ASSERT_TRUE(e.context.sizeHint.has_value());
  EXPECT_TRUE(e.context.multiTarget);
  EXPECT_EQ(e.context.ownedRegions.size(), 1u);
}

TEST(Initialize, RefusesBoxesOffTheFrameAndKeepsTheTrack) {
  cv::Mat grey = uniformSky(640, 480, 60);
  drawBlob(grey, {100.0f, 100.0f}, {10.0f, 10.0f}, 200);
  EngineState e(makeEngineConfig("correlation"));
  e.initialize(grey, grey, cv::Rect(90, 90, 20, 20));
  e.track.velocity = {3.0f, 4.0f};
  const Fingerprint before(e);

  const cv::Rect refused[] = {
      {640, 10, 20, 20},               // right of the frame
      {-20, 10, 20, 20},               // ends where the frame starts
      {10, 480, 20, 20},               // below the frame
      {10, 10, 0, 20},                 // zero width
      {10, 10, 20, 0},                 // zero height
      {10, 10, -5, 20},                // negative width
      {INT_MAX - 1, 10, INT_MAX, 20},  // sums beyond 32 bits
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
  };
  for (const cv::Rect& b : refused) {
    try {
      e.initialize(grey, grey, b);
      ADD_FAILURE() << "accepted " << b;
    } catch (const std::invalid_argument& ex) {
      EXPECT_STREQ(ex.what(), "target bbox is outside the frame") << b;
    }
    before.expectSame(e);
  }
}

// A step after the box check fails: the previous track, its polarity and its trained correlator
// must survive untouched.
TEST(Initialize, FailureAtALaterStepKeepsTheTrack) {
  cv::Mat dark = uniformSky(320, 240, 200);
  drawSquare(dark, {100, 100}, 12, 40);

  struct Case {
    const char* profile;
    cv::Mat frame;
    cv::Mat grey;
    const char* message;  // of the last step, when it is this engine's own
  };
  cv::Mat bright = uniformSky(320, 240, 60);
  drawSquare(bright, {100, 100}, 12, 220);
  cv::Mat wide16;
  bright.convertTo(wide16, CV_16U);  // the correlator only trains on 8-bit grey
  cv::Mat fiveChannels;
  cv::merge(std::vector<cv::Mat>(5, bright), fiveChannels);  // Lab needs three channels

  const Case cases[] = {{"correlation", bright, wide16,
                         "correlation assist requires a grayscale frame and non-empty bbox"},
                        {"fast-sky", fiveChannels, bright, nullptr}};
  for (const Case& c : cases) {
    EngineState e(makeEngineConfig(c.profile));
    e.initialize(dark, dark, cv::Rect(90, 90, 20, 20));
    ASSERT_EQ(e.lock.polarity, -1);
    const Fingerprint before(e);
    try {
      e.initialize(c.frame, c.grey, cv::Rect(90, 90, 20, 20));
      ADD_FAILURE() << c.profile << " accepted";
    } catch (const std::invalid_argument& ex) {
      ASSERT_NE(c.message, nullptr) << ex.what();
      EXPECT_STREQ(ex.what(), c.message);
    } catch (const cv::Exception&) {
      EXPECT_EQ(c.message, nullptr);
    }
    before.expectSame(e);
  }
}

TEST(Initialize, PolarityFromTheSkyRing) {
  struct Case {
    int inner;  // level of the box's left half
    int outer;  // level of its right half
    int polarity;
  };
  const Case cases[] = {
      {105, 105, 0},                 // under 12 levels from the sky
      {111, 111, 0}, {112, 112, 1},  // exactly 12 brighter
      {200, 200, 1},                 // lit aircraft on a dark sky
      {20, 20, -1},                  // dark bird on a bright sky
      {150, 50, -1},                 // as much brighter as darker: a tie is dark
      {151, 50, 1},
  };
  for (const Case& c : cases) {
    cv::Mat grey = uniformSky(320, 240, 100);
    grey(cv::Rect(100, 100, 10, 20)).setTo(c.inner);
    grey(cv::Rect(110, 100, 10, 20)).setTo(c.outer);
    EngineState e(makeEngineConfig("fast-sky"));
    e.initialize(grey, grey, cv::Rect(100, 100, 20, 20));
    EXPECT_EQ(e.lock.polarity, c.polarity) << c.inner << "/" << c.outer;
  }
}

TEST(Initialize, ALooseBoxReadsItsPolarityFromTheMiddleInSky) {
  // A small bright target in the middle of a loose box whose corner holds a darker patch of
  // background, darker than the target is bright: the whole box reads dark, the middle bright.
  cv::Mat grey = uniformSky(320, 240, 100);
  grey(cv::Rect(100, 100, 5, 5)).setTo(40);
  drawSquare(grey, {110, 110}, 4, 150);
  const cv::Rect box(100, 100, 20, 20);
  struct Case {
    const char* profile;
    int polarity;
  };
  for (const Case& c : {Case{"sky", 1}, Case{"default", -1}, Case{"fast-sky", -1}}) {
    EngineState e(makeEngineConfig(c.profile));
    e.initialize(grey, grey, box);
    EXPECT_EQ(e.lock.polarity, c.polarity) << c.profile;
  }
  // A target that fills the box reads the same either way.
  cv::Mat filled = uniformSky(320, 240, 100);
  filled(box).setTo(30);
  EngineState e(makeEngineConfig("sky"));
  e.initialize(filled, filled, box);
  EXPECT_EQ(e.lock.polarity, -1);
}

TEST(Initialize, RingNeedsEnoughSkyPixels) {
  struct Case {
    cv::Size frame;
    cv::Rect box;
    int polarity;
  };
  const Case cases[] = {
      {{25, 4}, {0, 0, 21, 4}, 1},    // ring of 100 with 16 sky pixels
      {{20, 5}, {0, 0, 17, 5}, 0},    // ring of 100 with 15
      {{40, 25}, {0, 0, 35, 25}, 1},  // ring of 1000 with 125 = 1000 / 8
      {{40, 25}, {0, 0, 36, 25}, 0},  // ring of 1000 with 100: more than 16 is not enough
  };
  for (const Case& c : cases) {
    cv::Mat grey = uniformSky(c.frame.width, c.frame.height, 100);
    grey(c.box).setTo(200);
    EngineState e(makeEngineConfig("fast-sky"));
    e.initialize(grey, grey, c.box);
    EXPECT_EQ(e.lock.polarity, c.polarity) << c.frame << " " << c.box;
  }
}

TEST(Initialize, LargeTargetFromTheClippedArea) {
  struct Case {
    cv::Rect box;
    bool large;
  };
  const Case cases[] = {
      {{100, 100, 100, 50}, true},  // exactly largeTargetArea
      {{100, 100, 99, 50}, false},
      {{-1, 100, 101, 50}, true},   // clipped to 100 x 50
      {{-2, 100, 101, 50}, false},  // clipped to 99 x 50
  };
  const cv::Mat grey = uniformSky(640, 480, 100);
  for (const Case& c : cases) {
    EngineState e(makeEngineConfig("fast-sky"));
    e.initialize(grey, grey, c.box);
    EXPECT_EQ(e.lock.largeTarget, c.large) << c.box;
  }
}

TEST(Initialize, ColourTemplatesFollowTheKindOfFrame) {
  cv::Mat grey = uniformSky(320, 240, 100);
  cv::Mat colour = toBgr(grey);
  colour(cv::Rect(100, 100, 64, 40)).setTo(cv::Scalar(40, 90, 200));
  cv::Mat colourGrey;
  cv::cvtColor(colour, colourGrey, cv::COLOR_BGR2GRAY);
  const cv::Rect box(100, 100, 64, 40);

  EngineState e(makeEngineConfig("correlation"));  // no refinement: the box stays as given
  auto expectColour = [&] {
    ASSERT_EQ(e.models.colorTemplate.size(), cv::Size(32, 20));  // the larger side resized to 32
    EXPECT_EQ(e.models.colorTemplate.type(), CV_8UC3);
    EXPECT_TRUE(sameImage(e.models.colorAnchorTemplate, e.models.colorTemplate));
    EXPECT_NE(e.models.colorAnchorTemplate.data, e.models.colorTemplate.data);
    EXPECT_EQ(e.models.colorTemplateLab.size(), cv::Size(32, 20));
    ASSERT_EQ(e.models.colorTemplatePlanes.size(), 3u);
    EXPECT_EQ(e.models.colorTemplatePlanes[1].size(), cv::Size(32, 20));
  };

  e.initialize(colour, colourGrey, box);
  expectColour();
  e.initialize(grey, grey, box);
  EXPECT_TRUE(e.models.colorTemplate.empty());
  EXPECT_TRUE(e.models.colorTemplateLab.empty());
  EXPECT_TRUE(e.models.colorAnchorTemplate.empty());
  EXPECT_TRUE(e.models.colorTemplatePlanes.empty());
  EXPECT_EQ(e.models.templ.size(), cv::Size(64, 40));  // the grey template keeps full size
  e.initialize(colour, colourGrey, box);
  expectColour();

  // Small boxes keep their size; thin ones keep at least one pixel on the short side.
  e.initialize(colour, colourGrey, cv::Rect(100, 100, 20, 10));
  EXPECT_EQ(e.models.colorTemplate.size(), cv::Size(20, 10));
  e.initialize(colour, colourGrey, cv::Rect(100, 100, 64, 1));
  EXPECT_EQ(e.models.colorTemplate.size(), cv::Size(32, 1));
  EXPECT_EQ(e.models.halfTemplate.size(), cv::Size(32, 1));
}

TEST(Initialize, RefinementOnlyWithoutCorrelation) {
  cv::Mat grey = uniformSky(320, 240, 60);
  drawBlob(grey, {130.0f, 125.0f}, {12.0f, 12.0f}, 220);  // off-centre in the user's box
  const cv::Rect box(100, 100, 40, 40);

  EngineState refined(makeEngineConfig("fast-sky"));
  refined.initialize(grey, grey, box);
  EXPECT_NEAR(refined.track.center.x, 130.0f, 1.0f);
  EXPECT_NEAR(refined.track.center.y, 125.0f, 1.0f);
  EXPECT_EQ(refined.track.box.size(), cv::Size(40, 40));  // re-centred, the user's size kept
  EXPECT_TRUE(refined.correlator.levels.empty());

  EngineState correlated(makeEngineConfig("correlation"));
  correlated.initialize(grey, grey, box);
  EXPECT_EQ(correlated.track.box, box);
  EXPECT_EQ(correlated.track.center, cv::Point2f(120.0f, 120.0f));
  EXPECT_FALSE(correlated.correlator.levels.empty());
  EXPECT_EQ(correlated.correlator.searchSize, 128);
}

TEST(Initialize, EmptiesACorrelatorThatTheProfileDoesNotUse) {
  const cv::Mat grey = uniformSky(320, 240, 60);
  EngineState e(makeEngineConfig("fast-sky"));
  e.correlator.init(grey, cv::Rect(100, 100, 20, 20), 0);
  ASSERT_FALSE(e.correlator.levels.empty());
  e.initialize(grey, grey, cv::Rect(100, 100, 20, 20));
  EXPECT_TRUE(e.correlator.levels.empty());
  EXPECT_EQ(e.correlator.searchSize, 0);
}

TEST(Initialize, LargeTargetIsRefinedByItsBoundary) {
  cv::Mat grey = uniformSky(640, 480, 200);
  drawBlob(grey, {330.0f, 240.0f}, {70.0f, 50.0f}, 40);  // dark, right of the box centre
  EngineState e(makeEngineConfig("fast-sky"));
  e.initialize(grey, grey, cv::Rect(270, 200, 100, 80));
  ASSERT_TRUE(e.lock.largeTarget);
  EXPECT_EQ(e.lock.polarity, -1);
  EXPECT_NEAR(e.track.center.x, 330.0f, 3.0f);
  EXPECT_NEAR(e.track.center.y, 240.0f, 3.0f);
  EXPECT_EQ(e.lock.initialSize, e.track.box.size());
  EXPECT_LT(e.track.box.width, 100);  // the boundary box fits the object, not the user's box
}

}  // namespace
}  // namespace orvane
