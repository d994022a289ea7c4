#pragma once
// The orderly exit of the studio: a fixed sequence of release steps, each logged with
// the milliseconds since the exit began, under an optional watchdog
// (HALCYTE_EXIT_WATCHDOG_MS) that ends a hung exit with a failure code.

#include <functional>
#include <string_view>

// The control server's stop, which the exit runs when it begins and at the very end;
// the entry installs it once the control server exists. Empty: nothing to stop.
void setControlServerStop(std::function<void()> stop);

// What records the exit code for others as the process ends (the studio's exit file);
// called with the code by endProcessNow and by the entry's return. Empty: nothing.
void setExitCodeNote(std::function<void(int exitCode)> note);
void noteExitCode(int exitCode);

// What the process releases last before it ends at once (its temp folder); installed by
// the code that took it. Empty: nothing to release.
void setExitRelease(std::function<void()> release);

// The exit code of a process that the watchdog ends because a step hung.
inline constexpr int kHungExitCode = 1;

// Begins the exit sequence (once per process): logs "EXIT STEP session-end ms=0
// watchdog_ms=", stops the control server and arms the watchdog when asked for.
void startExitWatchdog();

// Records and logs a step ("EXIT STEP <name> ms=<n>"), only after the exit began.
// `name` must be a text that lives for the whole process (a literal).
void exitStep(const char* name);

// Whole milliseconds since the exit began (0 before).
long long exitElapsedMs();

// The variable's value read as a decimal integer (leading blanks, a sign, digits;
// what follows is ignored, no digits give 0), or the default when unset or empty.
long long envInteger(std::string_view name, long long defaultValue);

// Logs "EXIT END <reason> ms=<n>", then ends the process as endProcessAtOnce does.
[[noreturn]] void endProcessNow(std::string_view reason, int exitCode = 0);

// Flushes every stream, stops the control server, records the exit code, runs the exit
// release (the process's temp folder) and ends the process at once with `exitCode`.
[[noreturn]] void endProcessAtOnce(int exitCode);

// While set, an update installer is running at exit and the watchdog waits for it.
void setInstallingUpdateAtExit(bool installing);
bool installingUpdateAtExit();
