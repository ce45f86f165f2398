// Which refinement of the lock to trust when it moves far from the middle of the drawn box. A
// warm airframe is often seen only by its hot part (an engine, the nose), off the middle of the
// box drawn round the whole aircraft and its trail: the refinement finds that part far from the
// box's centre, yet wholly inside the box. A neighbour the box was not drawn round reaches the
// box's edge or lies beyond it.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>

namespace orvane {

struct EngineConfig;

// Whether a refinement whose measured object has box `object` (frame px) may move the lock's
// centre farther than `maxLockShift` allows: with `lockOnInnerPart` on, when the object lies
// wholly inside the drawn box `drawn`, clear of its edges.
bool takesInnerPart(const EngineConfig& config, const cv::Rect& object, const cv::Rect& drawn);

// The box the track follows a part in: the part's measured box `object` with a margin of sky
// round it for the templates, clipped to a frame of `frame`.
cv::Rect partBox(const cv::Rect& object, cv::Size frame);

// The part round the strongest departure of sign `polarity` from `background` inside the drawn
// box `drawn` (clear of its edges, as in innerPartPolarity): the box, in frame px, of the pixels
// past half that departure connected to it, with a 2 px pad as a measured box has. Nothing for
// polarity 0 or a box too small to hold one.
std::optional<cv::Rect> extremePart(const cv::Mat& grey, const cv::Rect& drawn,
                                    std::int32_t polarity, double background);

// The sign of the hot (or cold) part that decides the lock's polarity instead of the middle of the
// drawn box, whose strongest departure from `background` is `middleStrength`: with
// `lockOnInnerPart` on, +1 or -1 when the drawn box, clear of its edges, departs from the
// background in that sign at least twice as strongly as the middle does, by at least `least`
// levels, and more than in the other sign; 0 otherwise (the middle decides).
std::int32_t innerPartPolarity(const EngineConfig& config, const cv::Mat& grey,
                               const cv::Rect& drawn, double background, double middleStrength,
                               double least);

}  // namespace orvane
