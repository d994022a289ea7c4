/*
 * Runs the process's exit: hooks installed by other code, a log of named steps, and an optional
 * watchdog thread. startExitWatchdog opens the sequence, exitStep then names each step, and
 * endProcessNow or endProcessAtOnce finishes it. The hooks share one mutex, while the progress
 * values are atomics that the watchdog can read without waiting for a hung step.
 */
#include "app/process/exit_sequence.h"

#include "app/process/log_stream.h"
#include "app/process/process_clock.h"
#include "app/process/switches.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kInstallPollStep{50};

std::mutex g_stopMutex;
std::function<void()> g_stopControlServer;
std::function<void()> g_exitRelease;
std::function<void(int)> g_exitCodeNote;

std::atomic<bool> g_exitBegun{false};
std::atomic<long long> g_exitStartNs{0};
// Holds the pointer, not a copy of the text, so the watchdog may read it at any later time.
std::atomic<const char*> g_currentStep{nullptr};
std::atomic<bool> g_installingUpdate{false};

long long steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(process_clock::now().time_since_epoch()).count();
}

// Calls a copy after releasing the mutex, so a hook may itself install or run hooks without
// deadlocking, and a slow one does not block the setters.
void runHook(const std::function<void()>& hook) {
    std::function<void()> copy;
    {
        std::lock_guard<std::mutex> lock(g_stopMutex);
        copy = hook;
    }
    if (copy) copy();
}

void stopControlServer() { runHook(g_stopControlServer); }

void runWatchdog(long long watchdogMs) {
    // The full time is slept first; only then is a running installer waited for, in 50 ms polls.
    // An exit that finishes earlier simply ends this thread with the process.
    process_clock::sleep(std::chrono::milliseconds(watchdogMs));
    while (g_installingUpdate.load()) process_clock::sleep(kInstallPollStep);
    const char* step = g_currentStep.load();
    log_stream::writeLine("EXIT WATCHDOG still at step " + std::string(step ? step : "") + " after " +
                          std::to_string(watchdogMs) + " ms; ending the process");
    endProcessNow("watchdog", kHungExitCode);
}

}  // namespace

void setControlServerStop(std::function<void()> stop) {
    std::lock_guard<std::mutex> lock(g_stopMutex);
    g_stopControlServer = std::move(stop);
}

void setExitCodeNote(std::function<void(int)> note) {
    std::lock_guard<std::mutex> lock(g_stopMutex);
    g_exitCodeNote = std::move(note);
}

void noteExitCode(int exitCode) {
    std::function<void(int)> note;
    {
        std::lock_guard<std::mutex> lock(g_stopMutex);
        // Taking the hook out makes the first reported code the one that is noted; later calls
        // find it empty and do nothing.
        note = std::exchange(g_exitCodeNote, nullptr);  // once per process
    }
    if (note) note(exitCode);
}

void setExitRelease(std::function<void()> release) {
    std::lock_guard<std::mutex> lock(g_stopMutex);
    g_exitRelease = std::move(release);
}

void startExitWatchdog() {
    // The exchange lets one caller through, so a second call neither restarts the clock nor adds
    // another watchdog.
    if (g_exitBegun.exchange(true)) return;
    g_exitStartNs.store(steadyNs());
    g_currentStep.store("session-end");
    long long watchdogMs = envInteger("HALCYTE_EXIT_WATCHDOG_MS", 0);
    log_stream::writeLine("EXIT STEP session-end ms=0 watchdog_ms=" + std::to_string(watchdogMs));
    stopControlServer();
    // Detached because nobody joins it. A value of zero or less, or an unset variable, means no
    // watchdog.
    if (watchdogMs > 0) std::thread(runWatchdog, watchdogMs).detach();
}

void exitStep(const char* name) {
    if (!g_exitBegun.load()) return;
    g_currentStep.store(name);
    log_stream::writeLine("EXIT STEP " + std::string(name) + " ms=" + std::to_string(exitElapsedMs()));
}

long long exitElapsedMs() {
    if (!g_exitBegun.load()) return 0;
    long long elapsed = steadyNs() - g_exitStartNs.load();
    return elapsed > 0 ? elapsed / 1'000'000 : 0;
}

long long envInteger(std::string_view name, long long defaultValue) {
    std::optional<std::string> value = switches::text(name);
    if (!value || value->empty()) return defaultValue;
    // Reads at most 31 characters: " -12ms" gives -12, and "ms" gives 0 rather than the default.
    std::string text = value->substr(0, 31);
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // A value that passes this test is at most 2^53, so ten times it plus a digit still fits
        // in 64 bits.
        if (v > (1LL << 53)) break;  // far beyond any sensible figure; stop before overflow
        v = v * 10 + (text[i] - '0');
    }
    return negative ? -v : v;
}

void endProcessNow(std::string_view reason, int exitCode) {
    log_stream::writeLine("EXIT END " + std::string(reason) + " ms=" + std::to_string(exitElapsedMs()));
    endProcessAtOnce(exitCode);
}

void endProcessAtOnce(int exitCode) {
    // Streams are flushed by hand because _exit does not flush them.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // This hook is not cleared after use, so it runs a second time here if the exit sequence had
    // already begun.
    stopControlServer();
    noteExitCode(exitCode);
    runHook(g_exitRelease);
    // Skips the static teardown, which can wait on a worker or driver that never returns.
    ::_exit(exitCode);
}

void setInstallingUpdateAtExit(bool installing) { g_installingUpdate.store(installing); }
bool installingUpdateAtExit() { return g_installingUpdate.load(); }
