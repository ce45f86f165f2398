// TrackerConfig: a profile name, resolved only when a tracker is built from it. Its static
// `profiles()` lists the profile table; `profileList()` is the same list as doc-string text.
#pragma once

#include <string>

namespace orvane::python {

struct TrackerConfig {
  std::string profile = "default";
};

// "default (also pi4-target, ...), correlation (also mosse), ..., sky", from the profile table.
std::string profileList();

}  // namespace orvane::python
