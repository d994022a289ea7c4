#pragma once
// Slow window calls: with the state probe on ("HALCYTE_STATE_PROBE" beginning with 1), a
// move, show or layout batch that took 20 ms or more is logged with the window it touched.

#include "platform/wl/window.h"

#include <chrono>

// `start` is the process clock's time taken just before the call.
void probeSlowWindowCall(const char* name, wl::WindowHandle window, std::chrono::steady_clock::time_point start);

// The process clock's time, to pass as `start`.
std::chrono::steady_clock::time_point windowCallStart();
