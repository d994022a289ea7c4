#pragma once
// The progressive load in the studio session: the loader is attached at opening, and one
// step per loop iteration polls it, opens the early or final scene it reports, builds the
// next renderer in the background or refines the running one in place, and hands over.

#include <chrono>
#include <optional>

#include "studio/progressive/state.h"

class Asset;
struct SessionInputs;

// At opening: attaches the loader; a scene it does not attach has its early texture cache
// removed (unless it came through the host stream).
void attachProgressiveLoad(ProgressiveSession& p, SessionInputs& in, const StudioProject& project, const Asset& scene,
                           bool fromHostStream);
// Once the session is up: takes how a handed-over scene arrived and logs it ("PROGRESSIVE
// FINAL scene=" or "PROGRESSIVE EARLY scene="). Until then a failed opening still knows the
// scene came from a progressive load.
void announceProgressiveArrival(SessionInputs& in, const StudioProject& project);
// At opening: a renderer handed over for another scene (the switch that built it failed, or a
// recovery reopens the scene) is never adopted; it is released in the background.
void releaseUnadoptedRenderer(SessionInputs& in);
// The poll waits while the user navigates (`navigating`), at most 3 s at a time from `start`;
// true when this iteration skips it.
bool deferProgressivePoll(std::optional<std::chrono::steady_clock::time_point>& start, bool navigating,
                          std::chrono::steady_clock::time_point now);
// One iteration's step; true when the session ends for the next scene (`result` is set).
bool runProgressiveStep(ProgressiveSession& p, ProgressiveContext& c);
