/*
 * Turns a profile name into an EngineConfig and lists the known profiles for callers. A single
 * static table ties each name to its aliases, a purpose text and a settings function; lookup and
 * listing both read it, so a new row appears in both. To build a record, the name is folded to
 * lower case, its row is found, and the row's function overwrites some fields of a
 * default-constructed EngineConfig. Fields a function does not name keep the defaults of that
 * type.
 */
#include "orvane/engine_config.hpp"

#include <cctype>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {
namespace {

// Works on a copy, so the caller still has the name as typed for its error message. The cast to
// unsigned char is needed because std::tolower is undefined for negative values other than EOF,
// which a non-ASCII byte gives where char is signed.
std::string foldCase(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded;
}

// Each group's overrides of the table, one function per group. Every group starts from the table
// (the sky group from the default group's overrides), never from another group's record.

void setDefaultGroup(EngineConfig& c) {
  // setSkyGroup runs this function first, so a value changed here also changes the sky profile,
  // except minLearnConfidence and useColorAppearance, which it sets again.
  c.reportGeometry = true;
  c.minLearnConfidence = 0.75;
  c.wideReacquirePeriod = 3;
  c.wideReacquireRadius = 360;
  c.fullReacquireAfterMisses = 10;
  c.fullReacquirePeriod = 12;
  c.fullReacquireMinArea = 1500;
  c.fullReacquireMaxArea = 4500;
  c.wideReacquireMaxWindowArea = 420000;
  c.useColorContrast = false;
  c.useColorAppearance = false;
  c.clutterPenalty = 0.25;
}

void setCorrelationGroup(EngineConfig& c) {
  // The default group's overrides are not applied here: clutterPenalty, for one, stays at the
  // table's value instead of 0.25.
  c.useCorrelation = true;
}

void setAdaptiveGroup(EngineConfig& c) {
  c.useCorrelation = true;
  c.useCorrelationAssist = true;
  c.geometryShiftFactor = 0.6;
  c.jumpGateFactor = 0.55;
  c.maxScaleStep = 1.25;
  c.minScale = 0.3;
  c.maxScale = 4.0;
  c.minLearnConfidence = 0.7;
  c.minBoxConfidence = 0.3;
  c.clutterPenalty = 0.25;
}

// Still needed as a function, because makeEngineConfig calls the row's pointer without a null
// check.
void setFastSkyGroup(EngineConfig&) {
  // The table itself.
}

void setBirdsGroup(EngineConfig& c) {
  c.clutterPenalty = 0.4;
  c.motionAmbiguityRadius = 80.0;
  c.minLearnConfidence = 0.72;
}

void setMissileGroup(EngineConfig& c) {
  c.searchMarginMax = 260;
  c.minTemplateScore = 0.18;
  c.maxSpeed = 2200.0;
  c.minGateRadius = 14.0;
  c.maxScaleStep = 1.25;
  c.minScale = 0.2;
  c.maxScale = 6.0;
  c.minLearnConfidence = 0.38;
  c.minBoxConfidence = 0.22;
  c.templateLearningRate = 0.1;
}

void setSkyGroup(EngineConfig& c) {
  // Tuned on recorded sky footage: the default group's ladder for fainter targets, with
  // templates that follow a changing view faster, a box that keeps the user's scale and grows
  // slowly, and a search of the whole frame after a cut to another view.
  setDefaultGroup(c);
  // The overrides must come after setDefaultGroup: it sets minLearnConfidence to 0.75 and
  // useColorAppearance to false, and run later it would undo the 0.5 and true given here.
  c.foregroundMinContrast = 12;
  c.minLearnConfidence = 0.5;
  c.minReacquireConfidence = 0.45;
  c.useColorAppearance = true;
  c.templateLearningRate = 0.15;
  c.maxScale = 1.2;
  c.maxScaleStep = 1.05;
  c.keepUserBoxScale = true;
  c.sceneCutFraction = 0.45;
  c.sceneCutPanReach = 32;
  c.sceneCutPanShare = 0.3;
  c.jumpAnchorMargin = 0.0;
  c.holdAnchorShare = 0.6;
  c.reacquireAnchorShare = 0.5;
  c.maxLockShift = 0.5;
  c.reacquireVouchShare = 0.7;
  c.skySearchCandidates = 6;
  c.skySearchFarLikeness = 0.5;
  c.skySearchMedianSky = true;
  c.keepDrawnOffset = true;
  c.boundaryInsideWindow = true;
  c.polarityFromMiddle = true;
  c.briefHoldFrames = 3;
  c.separateTouchingTargets = true;
  c.predictionMisses = 3;
  c.clutterHoldsScale = 12.0;
  c.jumpAnchorShare = 0.3;
  c.jumpInnovationFactor = 3.0;
  c.reportedMatchShare = 0.7;
  c.jumpKeepsVelocity = true;
  c.stillPlaceNoise = 1.5;
  c.reportedMatchMaxSwing = 0.2;
  c.stillMemoryFrames = 15;
  c.recoverNearFrames = 40;
  c.recoverNearShare = 0.7;
  c.lockOnInnerPart = true;
}

// The views own no text, so they must refer to storage that outlives the table, as the string
// literals in its rows do.
struct Profile {
  std::string_view name;
  std::vector<std::string_view> aliases;
  std::string_view purpose;
  void (*settings)(EngineConfig&);
};

// The one table of profiles: every list of profile names is made from it.
const std::vector<Profile>& profileTable() {
  // Built once, on the first call; C++ makes that initialization safe when several threads arrive
  // together. Names and aliases must be written in lower case, since the key they are compared
  // with has been folded.
  static const std::vector<Profile> table = {
      {"default",
       {"pi4-target", "raspi4-target", "pi-target"},
       "the general choice: grey-level measurement with a clutter penalty, learning only from "
       "confident frames",
       setDefaultGroup},
      {"correlation",
       {"mosse"},
       "adds a correlation filter, for targets with texture of their own",
       setCorrelationGroup},
      {"adaptive",
       {"adaptive-target", "hybrid-target", "correlation-pi4", "sota-target"},
       "correlation filter and its assist with looser size limits, for targets that grow or "
       "shrink",
       setAdaptiveGroup},
      {"fast-sky",
       {"sky-fast"},
       "the base tuning: colour measurement and a re-acquisition search on every miss, for an "
       "open sky",
       setFastSkyGroup},
      {"birds",
       {"close-pass"},
       "birds and close passes: a stronger clutter penalty and a wider motion ambiguity radius",
       setBirdsGroup},
      {"missile",
       {"scale-target"},
       "fast targets that change size: a wide search, a high speed limit, a wide scale range",
       setMissileGroup},
      {"sky",
       {},
       "the best measured on recorded sky footage: the default tuning for fainter targets, a box "
       "kept at the scale you drew, and a search of the whole frame after a cut to another view",
       setSkyGroup},
  };
  return table;
}

// Expects a key already folded by foldCase. Rows are tried in table order, name before aliases,
// and the first match wins, so an alias repeated in a later row would not be reached. The returned
// pointer stays valid because the table is static and const.
const Profile* findProfile(std::string_view key) {
  for (const Profile& p : profileTable()) {
    if (key == p.name) return &p;
    for (std::string_view alias : p.aliases) {
      if (key == alias) return &p;
    }
  }
  return nullptr;
}

}  // namespace

// For example, "Sky-Fast" folds to "sky-fast", matches the alias in the "fast-sky" row, and
// returns the unchanged defaults.
EngineConfig makeEngineConfig(const std::string& name) {
  const Profile* profile = findProfile(foldCase(name));
  if (profile == nullptr) throw std::invalid_argument("unknown profile: " + name);
  EngineConfig c;
  profile->settings(c);
  return c;
}

// Returns one group per row in table order, starting with "default"; a row without aliases, such
// as "sky", gets an empty list.
std::vector<ProfileGroup> profileGroups() {
  std::vector<ProfileGroup> groups;
  for (const Profile& p : profileTable()) {
    ProfileGroup g{std::string(p.name), {}, std::string(p.purpose)};
    for (std::string_view alias : p.aliases) g.aliases.emplace_back(alias);
    groups.push_back(std::move(g));
  }
  return groups;
}

}  // namespace orvane
