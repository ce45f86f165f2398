// Everything a program that tracks needs: Tracker (one target), MultiTracker (several), their
// TrackResult record, the head-up display, the profiles, the assignment solver and the library's
// version.
#pragma once

#include "orvane/engine_config.hpp"
#include "orvane/hud.hpp"
#include "orvane/hungarian.hpp"
#include "orvane/multi_tracker.hpp"
#include "orvane/track_result.hpp"
#include "orvane/tracker.hpp"
#include "orvane/version.hpp"
