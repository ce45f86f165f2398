#include "multi/cells.hpp"

#include "support/target_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace orvane {
namespace {

using testing::makeGeometryProposal;
using testing::makeSlot;

const cv::Size kFrame(640, 480);
const MultiTargetParams kParams;

CellResult cell(cv::Size2f size, cv::Point2f measured, cv::Point2f own,
                const std::vector<cv::Point2f>& others, cv::Size frame = kFrame,
                double radius = 100.0) {
  return constrainToCell(size, measured, own, others, frame, kParams.cellMargin,
                         kParams.minCellFraction, radius);
}

void expectBox(const CellResult& r, cv::Rect2f expected, const char* name) {
  EXPECT_TRUE(r.ok) << name;
  EXPECT_NEAR(r.box.x, expected.x, 1e-4) << name;
  EXPECT_NEAR(r.box.y, expected.y, 1e-4) << name;
  EXPECT_NEAR(r.box.width, expected.width, 1e-4) << name;
  EXPECT_NEAR(r.box.height, expected.height, 1e-4) << name;
}

TEST(ConstrainToCell, AloneTheCellIsTheShiftedMeasurement) {
  struct Case {
    const char* name;
    cv::Size2f size;
    cv::Point2f measured, own;
    double radius;
    cv::Rect2f expected;
    bool clipped;
  };
  const cv::Point2f p(200, 200);
  const Case cases[] = {
      {"centred", {20, 10}, p, p, 100.0, {190, 195, 20, 10}, false},
      // Shift per axis at most half the size less the margin: 9 px and 4 px.
      {"shift limited per axis", {20, 10}, {230, 220}, p, 100.0, {199, 199, 20, 10}, false},
      // A 5 px shift along x scaled down to the 3 px radius.
      {"shift limited by the radius", {40, 40}, {205, 200}, p, 3.0, {183, 180, 40, 40}, false},
      // 10 px from the left edge: only 20 px of a 30 px measurement fit.
      {"frame edge", {30, 10}, {10, 200}, {10, 200}, 0.0, {0, 195, 20, 10}, true},
  };
  for (const Case& c : cases) {
    const CellResult r = cell(c.size, c.measured, c.own, {}, kFrame, c.radius);
    expectBox(r, c.expected, c.name);
    EXPECT_EQ(r.clipped, c.clipped) << c.name;
  }
}

TEST(ConstrainToCell, Neighbours) {
  const cv::Point2f own(200, 200);
  struct Case {
    const char* name;
    cv::Size2f size;
    cv::Point2f neighbour;
    bool ok;
    cv::Rect2f expected;
    bool clipped;
  };
  const Case cases[] = {
      // Midline 5 px away, margin 1: 8 px of 20 is 0.4 < 0.45.
      {"20 px wide, neighbour 10 px right", {20, 20}, {210, 200}, false, {}, false},
      {"18 px wide, neighbour 20 px right", {18, 18}, {220, 200}, true, {191, 191, 18, 18}, false},
      {"neighbour on the left", {20, 20}, {184, 200}, true, {193, 190, 14, 20}, true},
      {"neighbour below", {20, 20}, {200, 216}, true, {190, 193, 20, 14}, true},
      {"neighbour on the own centre", {20, 20}, {200.005f, 199.995f}, false, {}, false},
      // |dx| = |dy|: a side neighbour, so the width is cut and the height kept.
      {"diagonal tie", {20, 20}, {212, 212}, true, {195, 190, 10, 20}, true},
  };
  for (const Case& c : cases) {
    const CellResult r = cell(c.size, own, own, {c.neighbour});
    EXPECT_EQ(r.ok, c.ok) << c.name;
    if (c.ok) {
      expectBox(r, c.expected, c.name);
      EXPECT_EQ(r.clipped, c.clipped) << c.name;
    }
  }
}

TEST(ConstrainToCell, TightestNeighbourWinsAndNonFiniteOnesAreSkipped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const CellResult r =
      cell({40, 20}, {200, 200}, {200, 200}, {{240, 200}, {nan, 200}, {170, 201}, {230, 200}});
  // Left: midline 185, room 14; right: midline 215, room 14; the 240 neighbour allows 19.
  expectBox(r, {186, 190, 28, 20}, "two sides");
  EXPECT_TRUE(r.clipped);
}

TEST(ConstrainToCell, RefusedInputs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const cv::Point2f p(200, 200);
  struct Case {
    const char* name;
    cv::Size2f size;
    cv::Point2f measured, own;
    cv::Size frame;
  };
  const Case cases[] = {
      {"NaN own centre", {20, 20}, p, {nan, 200}, kFrame},
      {"infinite measured centre", {20, 20}, {inf, 200}, p, kFrame},
      {"NaN width", {nan, 20}, p, p, kFrame},
      {"zero height", {20, 0}, p, p, kFrame},
      {"empty frame", {20, 20}, p, p, {0, 480}},
      // A cell under 2 px: the own centre half a pixel from the edge.
      {"too thin at the edge", {20, 20}, {0.5f, 200}, {0.5f, 200}, kFrame},
  };
  for (const Case& c : cases) {
    const CellResult r = cell(c.size, c.measured, c.own, {}, c.frame);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_FALSE(r.clipped) << c.name;
    EXPECT_EQ(r.box, cv::Rect2f(0, 0, 0, 0)) << c.name;
  }
}

TEST(ConstrainToCell, FractionIsClampedToOne) {
  // A fraction above 1 asks for the full measurement, which an unclipped cell keeps.
  const CellResult r = constrainToCell({20, 20}, {200, 200}, {200, 200}, {}, kFrame, 1.0, 3.0, 6.0);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.clipped);
}

// The size handed to the cell, seen on a lone target far from the frame edges.
cv::Size2f handedSize(cv::Size initial, cv::Size2f lastBox, cv::Size2f measured) {
  TargetSlot slot = makeSlot(1);
  slot.initialSize = initial;
  slot.estimate.box = cv::Rect2f(0, 0, lastBox.width, lastBox.height);
  const cv::Point2f center(1e6f, 1e6f);
  const TemplateTrackerProposal p = makeGeometryProposal(
      center, {center.x - 0.5f * measured.width, center.y - 0.5f * measured.height, measured.width,
               measured.height});
  const CellStep s = cellStep(kParams, EngineConfig{}, slot, p, {}, cv::Size(2000000, 2000000));
  EXPECT_TRUE(s.applyGeometry);
  if (!s.cellBox) return {0, 0};
  return s.cellBox->size();
}

TEST(CellStep, SizeLimits) {
  struct Case {
    const char* name;
    cv::Size initial;
    cv::Size2f lastBox, measured, expected;
  };
  const Case cases[] = {
      // Three times the initial aspect of 1 is narrowed to 1.35.
      {"too wide", {20, 20}, {0, 0}, {60, 20}, {27, 20}},
      {"too tall", {20, 20}, {0, 0}, {20, 60}, {20, 27}},
      {"within the aspect", {30, 20}, {0, 0}, {50, 30}, {50, 30}},
      {"step of 1.1 up", {20, 20}, {20, 20}, {30, 30}, {22, 22}},
      {"step of 1.1 down", {20, 20}, {20, 20}, {10, 10}, {20 / 1.1f, 20 / 1.1f}},
      // Area 100: up to 12 times; 400: 5 times; 1600: 1.8 times.
      {"growth 10 x 10", {10, 10}, {0, 0}, {200, 200}, {120, 120}},
      {"growth 20 x 20", {20, 20}, {0, 0}, {200, 200}, {100, 100}},
      {"growth 40 x 40", {40, 40}, {0, 0}, {200, 200}, {72, 72}},
      // The step against the last box applies before the growth cap.
      {"step then growth", {10, 10}, {150, 150}, {200, 200}, {120, 120}},
      // 65536 x 65536 has an area past 32 bits; it must not wrap into the small-target caps.
      {"huge initial box", {65536, 65536}, {0, 0}, {196608, 196608}, {117964.8f, 117964.8f}},
  };
  for (const Case& c : cases) {
    const cv::Size2f got = handedSize(c.initial, c.lastBox, c.measured);
    EXPECT_NEAR(got.width, c.expected.width, 1e-3 * c.expected.width) << c.name;
    EXPECT_NEAR(got.height, c.expected.height, 1e-3 * c.expected.height) << c.name;
  }
}

TEST(CellStep, Verdicts) {
  TargetSlot slot = makeSlot(1);
  slot.initialSize = {20, 20};
  const cv::Point2f own(200, 200);
  const TemplateTrackerProposal p = makeGeometryProposal(own, {190, 190, 20, 20});

  const CellStep free = cellStep(kParams, EngineConfig{}, slot, p, {{300, 200}}, kFrame);
  EXPECT_TRUE(free.applyGeometry);
  EXPECT_TRUE(free.unclipped);
  EXPECT_FALSE(free.geometryOwnershipConstrained);
  EXPECT_FALSE(free.geometryUpdateSuppressed);

  const CellStep cut = cellStep(kParams, EngineConfig{}, slot, p, {{216, 200}}, kFrame);
  EXPECT_TRUE(cut.applyGeometry);
  ASSERT_TRUE(cut.cellBox.has_value());
  EXPECT_FLOAT_EQ(cut.cellBox->width, 14.0f);
  EXPECT_FALSE(cut.unclipped);
  EXPECT_TRUE(cut.geometryOwnershipConstrained);
  EXPECT_FALSE(cut.geometryUpdateSuppressed);

  const CellStep refused = cellStep(kParams, EngineConfig{}, slot, p, {{210, 200}}, kFrame);
  EXPECT_FALSE(refused.applyGeometry);
  EXPECT_FALSE(refused.cellBox.has_value());
  EXPECT_FALSE(refused.unclipped);
  EXPECT_FALSE(refused.geometryOwnershipConstrained);
  EXPECT_TRUE(refused.geometryUpdateSuppressed);
}

TEST(CellStep, MeasuredCenterUsesTheMeasurementBeforeItsLimits) {
  TargetSlot slot = makeSlot(1);
  slot.initialSize = {20, 20};
  // A 60 x 20 measurement centred 8 px right of the own centre: narrowed to 27 wide, the cell
  // still shifts by 8 px (within 13.5 - 1) towards the original centre.
  const TemplateTrackerProposal p = makeGeometryProposal({200, 200}, {178, 190, 60, 20});
  const CellStep s = cellStep(kParams, EngineConfig{}, slot, p, {}, kFrame);
  ASSERT_TRUE(s.cellBox.has_value());
  EXPECT_NEAR(s.cellBox->x + 0.5f * s.cellBox->width, 208.0f, 1e-4);
}

TEST(CellStep, RefusesProposalsWithoutGeometry) {
  const TargetSlot slot = makeSlot(1);
  struct Case {
    const char* name;
    TemplateTrackerProposal proposal;
    const char* message;
  };
  const Case cases[] = {
      {"no content", TemplateTrackerProposal(), "invalid template tracker proposal"},
      {"no geometry", testing::makeProposal({1, 1}),
       "template tracker proposal has no geometry measurement"},
  };
  for (const Case& c : cases) {
    try {
      cellStep(kParams, EngineConfig{}, slot, c.proposal, {}, kFrame);
      ADD_FAILURE() << c.name << ": expected std::logic_error";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane
