#pragma once
// Crash capture: fault signals and std::terminate write the crash line and a crash file.

// Installs the fault-signal handlers (on an alternate stack) and the terminate handler
// for the calling process; safe to call again.
void installCrashCapture();
