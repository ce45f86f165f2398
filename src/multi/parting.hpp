// Touching targets measure split from each other along the line where their predictions part,
// so each keeps its own side of the other for as long as they touch. Two birds that cross while
// touching would then part with each other's ids. When a pair parts, each target's free motion
// from before the contact, carried on to now, says where its own bird should be; a pair found
// the other way round swaps engines, so that each id goes on with its own bird.
#pragma once

#include "multi/multi_target.hpp"

#include <vector>

namespace orvane {

// Each slot's free motion after the frame: renewed from a confirmed, committed, non-interacting
// result that is not a reacquisition; otherwise carried on by dt (at least 1/240 s). A target
// whose free motion is carried from before a contact or a loss keeps it, even when seen free
// again, until it has been matched against the other such targets (matchPartedPairs) or none is
// left whose motion is at most `maxSeconds` old. Also records whether it interacted, and whether
// since its free motion it went a frame without a confirmed sighting of its own.
void updateFreeMotion(std::vector<TargetSlot>& slots, const std::vector<TargetResult>& results,
                      double dtSeconds, double maxSeconds);

// The pairs that come back this frame (both carrying a free motion from before a contact or a
// loss, both now committing an observation away from others) are matched: those whose
// observations lie the other way round to their free motions carried on to now, by a clear
// margin, swap engines, results (but for the ids) and proposals. A pair seen far closer than its
// free motions put it flew together instead: it swaps only when either target's bird was in doubt
// meanwhile and the pair is seen the other way round to the sides it met on. Free motions older
// than `maxSeconds` say nothing. Returns the number of swaps.
int matchPartedPairs(std::vector<TargetSlot>& slots, std::vector<TargetResult>& results,
                     std::vector<TemplateTrackerProposal>& proposals, double dtSeconds,
                     double maxSeconds);

}  // namespace orvane
