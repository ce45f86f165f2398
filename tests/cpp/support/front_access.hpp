// The test-only access point of the front classes: their engine and coordinator, which the
// installed headers keep private.
#pragma once

#include "engine/template_tracker.hpp"
#include "front/front_state.hpp"
#include "multi/multi_target.hpp"
#include "orvane/multi_tracker.hpp"
#include "orvane/tracker.hpp"

namespace orvane {

struct FrontAccess {
  static const TemplateTracker& engine(const Tracker& t) { return t.impl_->engine; }
  static const MultiTargetState& coordinator(const MultiTracker& t) { return t.impl_->core; }
};

}  // namespace orvane
