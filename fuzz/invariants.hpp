// What every engine output must satisfy, whatever the input; a violation aborts the fuzz run so
// that libFuzzer keeps the input that caused it.
#pragma once

#include "engine/template_tracker.hpp"

#include <opencv2/core.hpp>

#include <exception>
#include <initializer_list>

namespace orvane::fuzz {

[[noreturn]] void fail(const char* what, const char* detail = "");

// Finite numbers, a known state, sane counters and a box of non-negative size.
void checkEstimate(const TrackEstimate& e);

// An exception from an engine call is acceptable only when it is one of the documented refusals.
void checkRefusal(const std::exception& error, std::initializer_list<const char*> allowed);

// The state that `propose` promises to put back.
bool sameSnapshot(const TrackSnapshot& a, const TrackSnapshot& b);
bool sameEstimate(const TrackEstimate& a, const TrackEstimate& b);

}  // namespace orvane::fuzz
