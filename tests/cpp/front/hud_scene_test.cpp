// Several targets drawn onto one frame: labels kept apart, and a suppressed duplicate kept under
// the target that owns its object.
#include "orvane/hud.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <limits>
#include <string>
#include <vector>

namespace orvane {
namespace {

TrackResult found(std::int32_t id, cv::Rect2f box) {
  TrackResult r;
  r.lost = false;
  r.state = TrackState::confirmed;
  r.box = box;
  r.center = {box.x + box.width / 2, box.y + box.height / 2};
  r.id = id;
  r.speed = 87.0f;
  return r;
}

TrackResult lostAt(std::int32_t id, cv::Rect2f box) {
  TrackResult r = found(id, box);
  r.lost = true;
  r.state = TrackState::lost;
  return r;
}

TrackResult duplicateOf(const TrackResult& owner, std::int32_t id, cv::Point2f shift = {0, 0}) {
  TrackResult r = found(id, owner.box + shift);
  r.state = TrackState::tentative;
  r.suppressed = true;
  r.suppressedById = owner.id;
  r.reason = "coast-owned-by-other";
  return r;
}

cv::Rect pixelsOf(const cv::Rect2f& b) {
  return {cv::Point(static_cast<int>(b.x), static_cast<int>(b.y)),
          cv::Point(static_cast<int>(b.x + b.width) + 1, static_cast<int>(b.y + b.height) + 1)};
}

// Mottled sky, so that nearly every pixel the display draws differs from the frame.
cv::Mat noise(cv::Size size) {
  cv::Mat frame(size, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(frame, cv::RNG::UNIFORM, 140, 250);
  return frame;
}

cv::Mat changed(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  cv::transform(diff, diff, cv::Matx13f(1, 1, 1));
  return diff > 0;
}

std::vector<cv::Rect> areasOf(const std::vector<HudLabels>& labels) {
  std::vector<cv::Rect> areas;
  for (const HudLabels& l : labels) {
    for (const cv::Rect& a : {l.id, l.numbers}) {
      if (!a.empty()) areas.push_back(a);
    }
  }
  return areas;
}

// Targets a few pixels apart, side by side, one above another, in a diagonal, three in a row,
// in a corner of the frame, on both common frame sizes: every label whole inside the frame,
// none over another label or another target's box, and glyphs drawn in each.
TEST(HudScene, LabelsOfCloseTargetsDoNotOverlap) {
  struct Case {
    const char* name;
    cv::Size size;
    std::vector<cv::Rect2f> boxes;
  };
  const Case cases[] = {
      {"side by side", {1280, 720}, {{600, 350, 12, 10}, {616, 351, 12, 10}}},
      {"one above another", {1280, 720}, {{600, 350, 14, 12}, {602, 364, 14, 12}}},
      {"diagonal", {640, 512}, {{300, 250, 10, 10}, {306, 256, 10, 10}}},
      {"three in a row", {1280, 720}, {{600, 350, 12, 12}, {615, 350, 12, 12}, {630, 352, 12, 12}}},
      {"three in a clump", {640, 512}, {{300, 250, 10, 8}, {304, 256, 10, 8}, {296, 262, 10, 8}}},
      {"in the top-right corner", {640, 512}, {{615, 2, 10, 10}, {626, 6, 10, 10}}},
      {"at the bottom edge",
       {1280, 720},
       {{20, 700, 16, 12}, {40, 702, 16, 12}, {60, 704, 16, 12}}},
      {"a tracked target beside a lost one", {1280, 720}, {{600, 350, 16, 12}, {612, 352, 16, 12}}},
  };
  for (const Case& c : cases) {
    std::vector<TrackResult> results;
    for (const cv::Rect2f& b : c.boxes) {
      results.push_back(found(static_cast<std::int32_t>(results.size() + 1), b));
    }
    if (std::string(c.name).find("lost") != std::string::npos) {
      results.back() = lostAt(results.back().id, results.back().box);
    }
    const std::vector<HudLabels> labels = hudLabels(c.size, results);
    ASSERT_EQ(labels.size(), results.size()) << c.name;
    const std::vector<cv::Rect> areas = areasOf(labels);
    EXPECT_EQ(areas.size(), 2 * results.size() - (results.back().lost ? 1 : 0)) << c.name;
    const cv::Rect frameRect({0, 0}, c.size);
    for (std::size_t i = 0; i < areas.size(); ++i) {
      EXPECT_EQ(areas[i] & frameRect, areas[i]) << c.name << " " << areas[i];
      for (std::size_t j = i + 1; j < areas.size(); ++j) {
        EXPECT_TRUE((areas[i] & areas[j]).empty()) << c.name << " " << areas[i] << areas[j];
      }
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
      for (std::size_t j = 0; j < results.size(); ++j) {
        if (i == j) continue;
        const cv::Rect box = pixelsOf(results[j].box);
        EXPECT_TRUE((labels[i].id & box).empty()) << c.name << " label " << i << " box " << j;
        EXPECT_TRUE((labels[i].numbers & box).empty()) << c.name << " label " << i << " box " << j;
      }
    }
    const cv::Mat frame = noise(c.size);
    cv::Mat canvas = frame.clone();
    drawHuds(canvas, results);
    const cv::Mat drawn = changed(canvas, frame);
    for (const cv::Rect& a : areas) EXPECT_GT(cv::countNonZero(drawn(a)), 30) << c.name << a;
  }
}

// Targets whose labels do not meet are drawn as each is on its own, in any number and order.
TEST(HudScene, TargetsApartAreDrawnAsOnTheirOwn) {
  const cv::Mat frame = noise({640, 512});
  const std::vector<TrackResult> results = {
      found(1, {100, 100, 20, 16}), lostAt(2, {400, 300, 30, 20}), found(3, {500, 60, 12, 12})};
  cv::Mat expected = frame.clone();
  for (const TrackResult& r : results) drawHud(expected, r);
  cv::Mat canvas = frame.clone();
  drawHuds(canvas, results);
  EXPECT_EQ(cv::norm(canvas, expected, cv::NORM_INF), 0.0);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const HudLabels alone = hudLabels(frame.size(), results[i]);
    const HudLabels together = hudLabels(frame.size(), results)[i];
    EXPECT_EQ(alone.id, together.id);
    EXPECT_EQ(alone.numbers, together.numbers);
  }
  // A record never tracked has no place: it is skipped, as drawHud skips it.
  cv::Mat withDefault = frame.clone();
  drawHuds(withDefault, {results[0], lostAt(9, {}), results[1], results[2]});
  EXPECT_EQ(cv::norm(withDefault, expected, cv::NORM_INF), 0.0);
  EXPECT_TRUE(hudLabels(frame.size(), std::vector<TrackResult>{lostAt(9, {})})[0].id.empty());
}

// A duplicate on the owner's object, listed before or after the owner, also when it is lost
// too or a pixel off: the owner's drawing is whole, exactly as on its own; the duplicate adds
// only a small ring round its centre and its own small label, clear of the owner's.
TEST(HudScene, ASuppressedDuplicateLeavesTheOwnerWhole) {
  const cv::Size size(1280, 720);
  const cv::Mat frame = noise(size);
  const TrackResult owner = found(1, {600, 350, 14, 12});
  struct Case {
    const char* name;
    TrackResult duplicate;
    bool first;
  };
  TrackResult lostDuplicate = duplicateOf(owner, 2);
  lostDuplicate.lost = true;
  lostDuplicate.state = TrackState::lost;
  const Case cases[] = {
      {"after the owner", duplicateOf(owner, 2), false},
      {"before the owner", duplicateOf(owner, 2), true},
      {"lost as well", lostDuplicate, false},
      {"a pixel off", duplicateOf(owner, 2, {1.5f, -1.0f}), true},
  };
  cv::Mat alone = frame.clone();
  drawHud(alone, owner);
  const HudLabels ownerLabels = hudLabels(size, owner);
  for (const Case& c : cases) {
    const std::vector<TrackResult> results = c.first ? std::vector<TrackResult>{c.duplicate, owner}
                                                     : std::vector<TrackResult>{owner, c.duplicate};
    cv::Mat canvas = frame.clone();
    drawHuds(canvas, results);
    const std::vector<HudLabels> labels = hudLabels(size, results);
    const HudLabels& mine = labels[c.first ? 1 : 0];
    const HudLabels& its = labels[c.first ? 0 : 1];
    EXPECT_EQ(mine.id, ownerLabels.id) << c.name;
    EXPECT_EQ(mine.numbers, ownerLabels.numbers) << c.name;
    // The duplicate's label: one small line, clear of the owner's labels and box.
    ASSERT_FALSE(its.id.empty()) << c.name;
    EXPECT_TRUE(its.numbers.empty()) << c.name;
    EXPECT_LT(its.id.height, ownerLabels.id.height) << c.name;
    for (const cv::Rect& other : {ownerLabels.id, ownerLabels.numbers, pixelsOf(owner.box)}) {
      EXPECT_TRUE((its.id & other).empty()) << c.name << its.id << other;
    }
    // Everything else that differs from the owner alone is the ring, within a few pixels of
    // the duplicate's centre.
    cv::Mat extra = changed(canvas, alone);
    EXPECT_GT(cv::countNonZero(extra(its.id)), 20) << c.name;
    extra(its.id).setTo(0);
    const cv::Point2f centre = c.duplicate.center;
    cv::circle(extra, cv::Point(static_cast<int>(centre.x), static_cast<int>(centre.y)), 14,
               cv::Scalar(0), cv::FILLED);
    EXPECT_EQ(cv::countNonZero(extra), 0) << c.name;
  }
}

// A target reported from its prediction (or on an object no one owns for sure) keeps its full
// display, but under the targets that keep their observation, whatever the order given: the
// observed target's labels and box are drawn as on their own.
TEST(HudScene, APredictedTargetStaysUnderTheObservedOne) {
  const cv::Size size(1280, 720);
  const cv::Mat frame = noise(size);
  const TrackResult owner = found(2, {600, 350, 14, 12});
  TrackResult predicted = found(1, owner.box + cv::Point2f(-3, 1));
  predicted.state = TrackState::tentative;
  predicted.suppressed = true;
  predicted.predictionOnly = true;
  predicted.reason = "prediction-unobserved";
  cv::Mat alone = frame.clone();
  drawHud(alone, owner);
  const HudLabels ownerLabels = hudLabels(size, owner);
  cv::Mat canvas = frame.clone();
  drawHuds(canvas, {predicted, owner});
  const std::vector<HudLabels> labels = hudLabels(size, {predicted, owner});
  EXPECT_EQ(labels[1].id, ownerLabels.id);
  EXPECT_EQ(labels[1].numbers, ownerLabels.numbers);
  for (const cv::Rect& a : {ownerLabels.id, ownerLabels.numbers}) {
    EXPECT_EQ(cv::norm(canvas(a), alone(a), cv::NORM_INF), 0.0) << a;
  }
  // The owner's box outline and corner ticks (drawn solid) lie over the other's.
  const cv::Rect box = pixelsOf(owner.box) - cv::Point(0, 0);
  cv::Mat outline(size, CV_8U, cv::Scalar(0));
  cv::rectangle(outline, cv::Rect(box.x, box.y, box.width - 1, box.height - 1), cv::Scalar(255), 1);
  cv::Mat same;
  cv::compare(changed(canvas, alone), 0, same, cv::CMP_EQ);
  EXPECT_EQ(cv::countNonZero(outline & ~same), 0);
  // Both of the predicted target's labels are drawn, elsewhere.
  for (const cv::Rect& a : {labels[0].id, labels[0].numbers}) {
    ASSERT_FALSE(a.empty());
    for (const cv::Rect& o : {ownerLabels.id, ownerLabels.numbers}) EXPECT_TRUE((a & o).empty());
  }
}

// With no free place for it, a duplicate's label is left out rather than laid over the owner's.
TEST(HudScene, ADuplicateWithoutRoomHasNoLabel) {
  // The owner fills the frame: anywhere the label could go is over the owner's box or labels.
  const cv::Size size(200, 150);
  const TrackResult owner = found(1, {2, 2, 196, 146});
  const std::vector<HudLabels> labels = hudLabels(size, {owner, duplicateOf(owner, 2)});
  EXPECT_FALSE(labels[0].id.empty());
  EXPECT_TRUE(labels[1].id.empty());
  cv::Mat withDuplicate = noise(size);
  cv::Mat alone = withDuplicate.clone();
  drawHuds(withDuplicate, {owner, duplicateOf(owner, 2)});
  drawHud(alone, owner);
  const cv::Mat extra = changed(withDuplicate, alone);
  cv::Rect spread = cv::boundingRect(extra);
  EXPECT_LE(spread.width, 24);
  EXPECT_LE(spread.height, 24);
}

// Boxes far outside any frame, huge, infinite or NaN, all on one frame, as tracked, lost and
// duplicate targets: every one is placed and clipped without fault.
TEST(HudScene, AnyBoxesTogether) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<cv::Rect2f> boxes = {
      {-1e30f, 1e30f, 1e30f, 5}, {-1e9f, 10, 2e9f, 12},    {10, -1e9f, 12, 2e9f},
      {-inf, -inf, inf, inf},    {nan, nan, nan, nan},     {45, 45, 1e9f, 1e9f},
      {-1e9f, -1e9f, 1e9f, 1e9f}, {10, 10, 12, 12},         {12, 11, 12, 12}};
  std::vector<TrackResult> results;
  for (const cv::Rect2f& b : boxes) {
    const auto id = static_cast<std::int32_t>(results.size() + 1);
    results.push_back(found(id, b));
    results.push_back(lostAt(id + 20, b));
    results.push_back(duplicateOf(results.front(), id + 40, b.tl()));
  }
  for (const int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
    cv::Mat canvas(50, 50, type, cv::Scalar(1, 2, 3, 4));
    const cv::Mat before = canvas.clone();
    drawHuds(canvas, results);
    EXPECT_GT(cv::norm(canvas, before, cv::NORM_INF), 0.0);
    EXPECT_EQ(hudLabels(canvas.size(), results).size(), results.size());
  }
  std::vector<cv::Rect2f> locks(boxes);
  cv::Mat canvas(50, 50, CV_8UC3, cv::Scalar(1, 2, 3));
  drawLockHuds(canvas, locks);
  cv::Mat empty;
  drawHuds(empty, results);
  EXPECT_TRUE(empty.empty());
}

// The same box locked twice: both lock labels are drawn, apart.
TEST(HudScene, LockLabelsOfOneBoxTwiceDoNotCoverEachOther) {
  const cv::Mat frame = noise({640, 512});
  const cv::Rect2f box(300, 250, 20, 16);
  cv::Mat once = frame.clone();
  drawLockHud(once, box, 1);
  cv::Mat twice = frame.clone();
  drawLockHuds(twice, {box, box});
  // The first lock's labels are where they are alone, and the second's elsewhere.
  const HudLabels first = hudLabels(frame.size(), found(1, box));
  for (const cv::Rect& a : {first.id, first.numbers}) {
    EXPECT_EQ(cv::norm(once(a), twice(a), cv::NORM_INF), 0.0) << a;
  }
  cv::Mat extra = changed(twice, once);
  cv::rectangle(extra, pixelsOf(box) - cv::Point(20, 20) + cv::Size(40, 40), cv::Scalar(0),
                cv::FILLED);
  EXPECT_GT(cv::countNonZero(extra), 150);
}

}  // namespace
}  // namespace orvane
