// TrackerConfig: a profile name, resolved only when a tracker is built from it.
#pragma once

#include <string>

namespace orvane::python {

struct TrackerConfig {
  std::string profile = "default";
};

}  // namespace orvane::python
