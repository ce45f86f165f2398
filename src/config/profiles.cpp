#include "orvane/engine_config.hpp"

#include <cctype>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace orvane {
namespace {

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

std::string foldCase(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded;
}

// The default group's overrides; the sky group starts from them too.
void setDefaultGroup(EngineConfig& c) {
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

}  // namespace

EngineConfig makeEngineConfig(const std::string& name) {
  EngineConfig c;
  const std::string key = foldCase(name);
  if (isOneOf(key, {"default", "pi4-target", "raspi4-target", "pi-target"})) {
    setDefaultGroup(c);
  } else if (isOneOf(key, {"correlation", "mosse"})) {
    c.useCorrelation = true;
  } else if (isOneOf(key, {"adaptive", "adaptive-target", "hybrid-target", "correlation-pi4",
                           "sota-target"})) {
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
  } else if (isOneOf(key, {"fast-sky", "sky-fast"})) {
    // The table itself.
  } else if (isOneOf(key, {"birds", "close-pass"})) {
    c.clutterPenalty = 0.4;
    c.motionAmbiguityRadius = 80.0;
    c.minLearnConfidence = 0.72;
  } else if (isOneOf(key, {"missile", "scale-target"})) {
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
  } else if (key == "sky") {
    // Tuned on recorded sky footage: the default group's ladder for fainter targets, with
    // templates that follow a changing view faster, a box that keeps the user's scale and grows
    // slowly, and a search of the whole frame after a cut to another view.
    setDefaultGroup(c);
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
    c.jumpAnchorMargin = 0.0;
    c.holdAnchorShare = 0.6;
    c.reacquireAnchorShare = 0.5;
  } else {
    throw std::invalid_argument("unknown profile: " + name);
  }
  return c;
}

}  // namespace orvane
