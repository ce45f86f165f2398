/*
 * Pins the tuning values behind the profile names. Two hand-written tables, one of default values
 * and one of overrides per group of names, are compared with what makeEngineConfig and
 * profileGroups return. Each config is first flattened into a map from field name to value, so a
 * single loop can compare all listed fields and name the one at fault. A deliberate change of
 * tuning, of an alias or of the group order therefore has to be made here as well as in the
 * engine.
 */
#include "orvane/engine_config.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace orvane {
namespace {

using Value = std::variant<int, double, bool>;
using Fields = std::map<std::string, Value>;

// Every field by name, so that a profile can be compared against the table field by field.
Fields fieldsOf(const EngineConfig& c) {
  // Only members listed here are compared, so a new EngineConfig member goes unnoticed until it is
  // added both here and to kTable; adding it to one of them alone makes the maps unequal. The
  // variant also remembers the type, and an int never equals a double in it: a double field needs
  // 0.0 in the tables, since a plain 0 would fail even though the numbers match.
  return {
      {"searchMarginMax", c.searchMarginMax},
      {"foregroundMinContrast", c.foregroundMinContrast},
      {"minTemplateScore", c.minTemplateScore},
      {"minTemplatePsr", c.minTemplatePsr},
      {"maxTemplatePeakRatio", c.maxTemplatePeakRatio},
      {"useCorrelation", c.useCorrelation},
      {"correlationSearchSize", c.correlationSearchSize},
      {"minCorrelationPsr", c.minCorrelationPsr},
      {"minCorrelationUpdatePsr", c.minCorrelationUpdatePsr},
      {"maxCorrelationPeakRatio", c.maxCorrelationPeakRatio},
      {"correlationLearningRate", c.correlationLearningRate},
      {"maxSpeed", c.maxSpeed},
      {"minGateRadius", c.minGateRadius},
      {"velocityGain", c.velocityGain},
      {"velocityDecay", c.velocityDecay},
      {"motionStdFactor", c.motionStdFactor},
      {"motionMinAreaFraction", c.motionMinAreaFraction},
      {"motionMaxAreaFactor", c.motionMaxAreaFactor},
      {"largeTargetArea", c.largeTargetArea},
      {"boundaryBoxPadFraction", c.boundaryBoxPadFraction},
      {"foregroundBoxPadFraction", c.foregroundBoxPadFraction},
      {"useCorrelationAssist", c.useCorrelationAssist},
      {"reportGeometry", c.reportGeometry},
      {"correlationAssistInterval", c.correlationAssistInterval},
      {"assistMinConfidence", c.assistMinConfidence},
      {"geometryShiftFactor", c.geometryShiftFactor},
      {"jumpGateFactor", c.jumpGateFactor},
      {"assistMinPsr", c.assistMinPsr},
      {"maxScaleStep", c.maxScaleStep},
      {"minScale", c.minScale},
      {"maxScale", c.maxScale},
      {"minConfidence", c.minConfidence},
      {"minLearnConfidence", c.minLearnConfidence},
      {"minBoxConfidence", c.minBoxConfidence},
      {"wideReacquireAfterMisses", c.wideReacquireAfterMisses},
      {"wideReacquirePeriod", c.wideReacquirePeriod},
      {"reacquireConfirmFrames", c.reacquireConfirmFrames},
      {"wideReacquireRadius", c.wideReacquireRadius},
      {"fullReacquireAfterMisses", c.fullReacquireAfterMisses},
      {"fullReacquirePeriod", c.fullReacquirePeriod},
      {"fullReacquireMinArea", c.fullReacquireMinArea},
      {"fullReacquireMaxArea", c.fullReacquireMaxArea},
      {"minReacquireConfidence", c.minReacquireConfidence},
      {"wideReacquireMaxWindowArea", c.wideReacquireMaxWindowArea},
      {"useColorContrast", c.useColorContrast},
      {"useColorAppearance", c.useColorAppearance},
      {"clutterPenalty", c.clutterPenalty},
      {"motionAmbiguityRadius", c.motionAmbiguityRadius},
      {"templateLearningRate", c.templateLearningRate},
      {"maxMisses", c.maxMisses},
      {"minSkySearchConfidence", c.minSkySearchConfidence},
      {"keepUserBoxScale", c.keepUserBoxScale},
      {"sceneCutFraction", c.sceneCutFraction},
      {"sceneCutPanShare", c.sceneCutPanShare},
      {"keepDrawnOffset", c.keepDrawnOffset},
      {"boundaryInsideWindow", c.boundaryInsideWindow},
      {"reacquireVouchShare", c.reacquireVouchShare},
      {"skySearchCandidates", c.skySearchCandidates},
      {"skySearchFarLikeness", c.skySearchFarLikeness},
      {"skySearchMedianSky", c.skySearchMedianSky},
      {"polarityFromMiddle", c.polarityFromMiddle},
      {"separateTouchingTargets", c.separateTouchingTargets},
      {"predictionMisses", c.predictionMisses},
      {"clutterHoldsScale", c.clutterHoldsScale},
      {"jumpAnchorShare", c.jumpAnchorShare},
      {"jumpInnovationFactor", c.jumpInnovationFactor},
      {"reportedMatchShare", c.reportedMatchShare},
      {"jumpKeepsVelocity", c.jumpKeepsVelocity},
      {"reportedMatchMaxSwing", c.reportedMatchMaxSwing},
      {"stillPlaceNoise", c.stillPlaceNoise},
      {"stillMemoryFrames", c.stillMemoryFrames},
      {"recoverNearFrames", c.recoverNearFrames},
      {"recoverNearShare", c.recoverNearShare},
      {"lockOnInnerPart", c.lockOnInnerPart},
  };
}

// The table, written out independently of the struct's initialisers.
const Fields kTable = {
    {"searchMarginMax", 220},
    {"foregroundMinContrast", 18},
    {"minTemplateScore", 0.22},
    {"minTemplatePsr", 2.5},
    {"maxTemplatePeakRatio", 0.95},
    {"useCorrelation", false},
    {"correlationSearchSize", 0},
    {"minCorrelationPsr", 3.0},
    {"minCorrelationUpdatePsr", 4.0},
    {"maxCorrelationPeakRatio", 1.0},
    {"correlationLearningRate", 0.08},
    {"maxSpeed", 1400.0},
    {"minGateRadius", 12.0},
    {"velocityGain", 0.3},
    {"velocityDecay", 0.9},
    {"motionStdFactor", 2.0},
    {"motionMinAreaFraction", 0.005},
    {"motionMaxAreaFactor", 2.5},
    {"largeTargetArea", 5000.0},
    {"boundaryBoxPadFraction", 0.08},
    {"foregroundBoxPadFraction", 0.04},
    {"useCorrelationAssist", false},
    {"reportGeometry", false},
    {"correlationAssistInterval", 4},
    {"assistMinConfidence", 0.48},
    {"geometryShiftFactor", 0.75},
    {"jumpGateFactor", 0.65},
    {"assistMinPsr", 4.0},
    {"maxScaleStep", 1.1},
    {"minScale", 0.4},
    {"maxScale", 1.8},
    {"minConfidence", 0.2},
    {"minLearnConfidence", 0.5},
    {"minBoxConfidence", 0.35},
    {"wideReacquireAfterMisses", 3},
    {"wideReacquirePeriod", 1},
    {"reacquireConfirmFrames", 2},
    {"wideReacquireRadius", 480},
    {"fullReacquireAfterMisses", 8},
    {"fullReacquirePeriod", 2},
    {"fullReacquireMinArea", 0},
    {"fullReacquireMaxArea", 0},
    {"minReacquireConfidence", 0.55},
    {"wideReacquireMaxWindowArea", 0},
    {"useColorContrast", true},
    {"useColorAppearance", true},
    {"clutterPenalty", 0.0},
    {"motionAmbiguityRadius", 0.0},
    {"templateLearningRate", 0.04},
    {"maxMisses", 8},
    {"minSkySearchConfidence", 0.4},
    {"keepUserBoxScale", false},
    {"sceneCutFraction", 0.0},
    {"sceneCutPanShare", 0.0},
    {"keepDrawnOffset", false},
    {"boundaryInsideWindow", false},
    {"reacquireVouchShare", 0.0},
    {"skySearchCandidates", 1},
    {"skySearchFarLikeness", 0.0},
    {"skySearchMedianSky", false},
    {"polarityFromMiddle", false},
    {"separateTouchingTargets", false},
    {"predictionMisses", -1},
    {"clutterHoldsScale", 0.0},
    {"jumpAnchorShare", 0.0},
    {"jumpInnovationFactor", 0.0},
    {"reportedMatchShare", 0.0},
    {"jumpKeepsVelocity", false},
    {"reportedMatchMaxSwing", 0.0},
    {"stillPlaceNoise", 0.0},
    {"stillMemoryFrames", 0},
    {"recoverNearFrames", 0},
    {"recoverNearShare", 0.0},
    {"lockOnInnerPart", false},
};

// The group's own name comes first in names, then its aliases in the order profileGroups() must
// give them. An override may repeat the default, as sky does with minLearnConfidence 0.5; the
// expected value is then the same with or without it.
struct Group {
  std::vector<std::string> names;
  Fields overrides;
};

// The order of groups and of names matters to the last test, while the order of overrides does
// not, as they go into a map. The profile called default is not the plain table: it changes twelve
// fields, for instance wideReacquirePeriod from 1 to 3. The group that equals the table is
// fast-sky, with no overrides at all.
const std::vector<Group> kGroups = {
    {{"default", "pi4-target", "raspi4-target", "pi-target"},
     {{"reportGeometry", true},
      {"minLearnConfidence", 0.75},
      {"wideReacquirePeriod", 3},
      {"wideReacquireRadius", 360},
      {"fullReacquireAfterMisses", 10},
      {"fullReacquirePeriod", 12},
      {"fullReacquireMinArea", 1500},
      {"fullReacquireMaxArea", 4500},
      {"wideReacquireMaxWindowArea", 420000},
      {"useColorContrast", false},
      {"useColorAppearance", false},
      {"clutterPenalty", 0.25}}},
    {{"correlation", "mosse"}, {{"useCorrelation", true}}},
    {{"adaptive", "adaptive-target", "hybrid-target", "correlation-pi4", "sota-target"},
     {{"useCorrelation", true},
      {"useCorrelationAssist", true},
      {"geometryShiftFactor", 0.6},
      {"jumpGateFactor", 0.55},
      {"maxScaleStep", 1.25},
      {"minScale", 0.3},
      {"maxScale", 4.0},
      {"minLearnConfidence", 0.7},
      {"minBoxConfidence", 0.3},
      {"clutterPenalty", 0.25}}},
    {{"fast-sky", "sky-fast"}, {}},
    {{"birds", "close-pass"},
     {{"clutterPenalty", 0.4}, {"motionAmbiguityRadius", 80.0}, {"minLearnConfidence", 0.72}}},
    {{"missile", "scale-target"},
     {{"searchMarginMax", 260},
      {"minTemplateScore", 0.18},
      {"maxSpeed", 2200.0},
      {"minGateRadius", 14.0},
      {"maxScaleStep", 1.25},
      {"minScale", 0.2},
      {"maxScale", 6.0},
      {"minLearnConfidence", 0.38},
      {"minBoxConfidence", 0.22},
      {"templateLearningRate", 0.1}}},
    {{"sky"},
     {{"foregroundMinContrast", 12},
      {"reportGeometry", true},
      {"minLearnConfidence", 0.5},
      {"wideReacquirePeriod", 3},
      {"wideReacquireRadius", 360},
      {"fullReacquireAfterMisses", 10},
      {"fullReacquirePeriod", 12},
      {"fullReacquireMinArea", 1500},
      {"fullReacquireMaxArea", 4500},
      {"minReacquireConfidence", 0.45},
      {"wideReacquireMaxWindowArea", 420000},
      {"useColorContrast", false},
      {"clutterPenalty", 0.25},
      {"templateLearningRate", 0.15},
      {"maxScale", 1.2},
      {"maxScaleStep", 1.05},
      {"keepUserBoxScale", true},
      {"sceneCutFraction", 0.45},
      {"sceneCutPanShare", 0.3},
      {"keepDrawnOffset", true},
      {"boundaryInsideWindow", true},
      {"reacquireVouchShare", 0.7},
      {"skySearchCandidates", 6},
      {"skySearchFarLikeness", 0.5},
      {"skySearchMedianSky", true},
      {"polarityFromMiddle", true},
      {"separateTouchingTargets", true},
      {"predictionMisses", 3},
      {"clutterHoldsScale", 12.0},
      {"jumpAnchorShare", 0.3},
      {"jumpInnovationFactor", 3.0},
      {"reportedMatchShare", 0.7},
      {"jumpKeepsVelocity", true},
      {"reportedMatchMaxSwing", 0.2},
      {"stillPlaceNoise", 1.5},
      {"stillMemoryFrames", 15},
      {"recoverNearFrames", 40},
      {"recoverNearShare", 0.7},
      {"lockOnInnerPart", true}}},
};

// Lays each group's overrides over the default table and expects every name of the group to give
// exactly that result. For birds, clutterPenalty must be 0.4 instead of 0.0, motionAmbiguityRadius
// 80.0 instead of 0.0 and minLearnConfidence 0.72 instead of 0.5, while an untouched field such as
// maxSpeed must still be 1400.0. So both a missing override and an unlisted one are caught.
TEST(Profiles, EveryAliasDiffersFromTheTableInExactlyItsOverrides) {
  // A default-constructed config has to match the table before the overrides mean anything.
  // Comparing whole maps also compares their keys, which the loop below does not do in both
  // directions.
  EXPECT_EQ(fieldsOf(EngineConfig{}), kTable);
  for (const Group& group : kGroups) {
    // A fresh copy for each group, so that one group's overrides do not carry over into the next.
    Fields expected = kTable;
    for (const auto& [field, value] : group.overrides) {
      // A misspelt field in kGroups would be added as a new key by the assignment below and only
      // show up later, when at() throws. Stopping here names the wrong field instead.
      ASSERT_TRUE(expected.count(field)) << field;
      expected[field] = value;
    }
    for (const std::string& name : group.names) {
      // The config is built from each alias separately, so an alias that selects another group's
      // tuning fails under its own name.
      const Fields actual = fieldsOf(makeEngineConfig(name));
      for (const auto& [field, value] : expected) {
        // Comparing value by value lets the message give both profile and field, and a mismatch
        // does not stop the remaining comparisons. The map is const, so it is read with at(),
        // which throws on a missing key instead of inserting one.
        EXPECT_EQ(actual.at(field), value) << name << ": " << field;
      }
    }
  }
}

// Capital letters must make no difference, whether at the start, throughout or after a hyphen. The
// spellings are compared through their resulting fields, so the test does not depend on how the
// name is folded.
TEST(Profiles, FoldsCaseOnly) {
  EXPECT_EQ(fieldsOf(makeEngineConfig("Default")), fieldsOf(makeEngineConfig("default")));
  EXPECT_EQ(fieldsOf(makeEngineConfig("BIRDS")), fieldsOf(makeEngineConfig("birds")));
  // Compared with kTable directly, which works because the fast-sky group overrides nothing.
  EXPECT_EQ(fieldsOf(makeEngineConfig("Fast-Sky")), kTable);
  EXPECT_EQ(fieldsOf(makeEngineConfig("SKY")), fieldsOf(makeEngineConfig("sky")));
}

// Several of these names are near misses, which shows how strict the lookup must be: surrounding
// spaces are not trimmed, an underscore does not stand for a hyphen, and a longer word that starts
// with a valid name, such as DEFAULTS, is not accepted.
TEST(Profiles, RefusesUnknownNamesAsPassed) {
  for (const std::string name :
       {"Foo", "", " default", "default ", "DEFAULTS", "fast_sky", "skies"}) {
    // The exception is caught by hand because its text is checked too. For "Foo" the message must
    // be "unknown profile: Foo" with the capital kept, so the name has to be reported as passed
    // and not in its folded form.
    try {
      makeEngineConfig(name);
      // Reached only when no exception was thrown. The failure is not fatal, so the other names
      // are still tried, and the quotes make a leading or trailing space visible in the message.
      ADD_FAILURE() << "accepted '" << name << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "unknown profile: " + name);
    }
  }
}

// The table every list of profiles is made from holds exactly the groups above, in their order:
// each group's first name is its own, the rest its aliases, and no name is added or lost either
// way.
TEST(Profiles, TheTableListsExactlyTheGroupsAndTheirNames) {
  const std::vector<ProfileGroup> table = profileGroups();
  // Fatal on purpose: the loop uses one index for both lists, and a table longer than kGroups
  // would read past the end of kGroups.
  ASSERT_EQ(table.size(), kGroups.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Joins the group's own name and its aliases into one list, in the form kGroups uses:
    // correlation with the alias mosse becomes {correlation, mosse}. Vectors compare element by
    // element, so a swapped pair of aliases fails as surely as a missing one.
    std::vector<std::string> names = {table[i].name};
    names.insert(names.end(), table[i].aliases.begin(), table[i].aliases.end());
    EXPECT_EQ(names, kGroups[i].names) << table[i].name;
    // Only the presence of a purpose is required, so its wording can change without touching this
    // test.
    EXPECT_FALSE(table[i].purpose.empty()) << table[i].name;
    // Every name of a group selects the record of the group's own name.
    for (const std::string& name : names) {
      // The names come from the engine's table and not from kGroups, which ties the published list
      // to the lookup: a listed name that makeEngineConfig refuses would throw here and fail the
      // test. For the group's own name the comparison is with itself, so there it shows only that
      // the name is accepted.
      EXPECT_EQ(fieldsOf(makeEngineConfig(name)), fieldsOf(makeEngineConfig(table[i].name)))
          << name;
    }
  }
}

}  // namespace
}  // namespace orvane
