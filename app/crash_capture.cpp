#include "app/crash_capture.h"

void installCrashCapture() {
    // Crash capture arrives with the process plumbing; until then the default signal
    // behaviour applies.
}
