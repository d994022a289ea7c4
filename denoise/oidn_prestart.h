#pragma once
// Starting OpenImageDenoise ahead of a render: the device takes seconds to create, so a
// background thread creates it while the scene loads and warms a filter up for the frame
// size; and the exit guard that ends the process cleanly when an OIDN call never came back.

// HALCYTE_OIDN_PRESTART: true when its value has at most three characters and begins with
// "1"; a longer value counts as unset, like an unset variable, which gives `fallback`.
bool oidnPrestartEnabled(bool fallback);

// Starts the prestart thread once per process (not after a stall, not without the library).
void launchOidnPrestart();
// Hands the frame size to the prestart (launching it when needed); ignored for sizes not
// above 0 and once a size was handed or the prestart was closed.
void startOidnPrestart(int width, int height, bool guides);
// Waits until a running prestart is done; one still waiting for a size is closed first.
void waitForOidnPrestart();

// Answers exitCode. When a prestart is not done or an OIDN call stalled, ends the process
// with exitCode instead (one warning line, streams flushed, the temp folder released), so
// that no static destructor waits for a worker or device that never returns. Called once,
// on the way out of the process.
int oidnExitGuard(int exitCode);
