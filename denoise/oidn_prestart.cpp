/*
 * Warms the shared OIDN context on a detached thread while the render is still running, so that
 * the later denoise finds its device and filters ready. Launching creates one shared prestart
 * state; the image size may follow later, and its mutex and condition carry the size, the
 * cancellation and the completion between threads. The first denoise step waits for completion,
 * cancelling a prestart that never got a size. At exit, a guard ends the process directly if the
 * prestart or a stalled step could still be using the device.
 */
#include "denoise/oidn_prestart.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/process/log_stream.h"
#include "denoise/oidn_final_frame.h"
#include "denoise/oidn_steps.h"
#include "storage/process_temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex prestartMutex;
std::shared_ptr<OidnPrestart> prestart;  // created at most once per process

// Returns an owning copy, so callers can lock the prestart's own mutex after prestartMutex is
// released.
std::shared_ptr<OidnPrestart> currentPrestart() {
    std::lock_guard<std::mutex> lock(prestartMutex);
    return prestart;
}

// The process's final-frame context as the prestart thread reaches it.
OidnDevice sharedContextDevice() {
    OidnDevice d;
    d.hasDevice = [] { return sharedOidnContext().hasDevice(); };
    d.createDevice = [](bool preferCpu, std::string& error) {
        return sharedOidnContext().chooseDevice(preferCpu ? 2 : 0, true, error, nullptr);
    };
    d.description = [] { return sharedOidnContext().deviceDescription(); };
    d.runFilter = [](const std::vector<float>& colour, const float* albedo, const float* normal, int width, int height,
                     std::vector<float>& output, double& setupMs, std::string& error) {
        // The request of the frame's denoise, so the warm-up leaves its filter set committed.
        OidnFilterRequest r;
        r.width = width;
        r.height = height;
        r.color = colour.data();
        r.albedo = albedo;
        r.normal = normal;
        OidnTimings t;
        const bool ok = sharedOidnContext().runFilter(r, output, &t, &error);
        setupMs = t.setupMs;
        return ok;
    };
    return d;
}

// Ends the process without running static destructors, which would wait for a worker or a
// device that never returns.
[[noreturn]] void endProcess(const char* line, int exitCode) {
    log_stream::writeLine(line);
    std::cout.flush();
    std::cerr.flush();
    // _exit does not flush stdio buffers, so pending output has to be written before it.
    std::fflush(nullptr);
    // Called explicitly because _exit also skips exit handlers.
    storage::releaseProcessTempFolder();
    _exit(exitCode);
}

}  // namespace

bool oidnPrestartEnabled(bool fallback) {
    const char* value = std::getenv("HALCYTE_OIDN_PRESTART");
    // Read into a four-byte buffer: a longer value does not fit and counts as unset.
    if (!value || std::strlen(value) > 3) return fallback;
    // Only the first character counts: "1" and "10" enable it, "yes" and an empty value disable
    // it, and "true" is too long and gives the fallback.
    return value[0] == '1';
}

void launchOidnPrestart() {
    std::shared_ptr<OidnPrestart> p;
    {
        std::lock_guard<std::mutex> lock(prestartMutex);
        // The check and the creation share one lock, so two callers cannot both start a thread.
        // ensureOidnLibrary takes the library mutex inside this one; taking them in the opposite
        // order elsewhere could deadlock.
        if (prestart || oidnStalled() || !ensureOidnLibrary()) return;
        prestart = std::make_shared<OidnPrestart>();
        p = prestart;
    }
    log_stream::writeLine("OIDN PRESTART start");
    std::thread([p] { oidnPrestartThread(*p, sharedContextDevice(), oidnDefaultDeviceIsCpu() == 2); }).detach();
}

void startOidnPrestart(int width, int height, bool guides) {
    if (width <= 0 || height <= 0) return;
    launchOidnPrestart();
    std::shared_ptr<OidnPrestart> p = currentPrestart();
    if (!p) return;
    std::lock_guard<std::mutex> lock(p->mutex);
    // The first size wins, and a size that arrives after a denoise has cancelled the prestart is
    // ignored.
    if (p->requested || p->cancelled) return;
    p->width = width;
    p->height = height;
    p->guides = guides;
    p->requested = true;
    p->condition.notify_all();
}

void waitForOidnPrestart() {
    std::shared_ptr<OidnPrestart> p = currentPrestart();
    if (!p) return;
    std::unique_lock<std::mutex> lock(p->mutex);
    if (!p->requested) {
        p->cancelled = true;  // no size will come
        p->condition.notify_all();
    }
    // Has no time limit of its own; runJob calls it inside a guarded step, which supplies one. A
    // finished prestart returns at once.
    p->condition.wait(lock, [&] { return p->done; });
}

int oidnExitGuard(int exitCode) {
    if (std::shared_ptr<OidnPrestart> p = currentPrestart()) {
        bool done = false;
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            done = p->done;
        }
        if (!done) endProcess("OIDN WARNING the process ends during the OIDN prestart", exitCode);
    }
    if (oidnStalled()) endProcess("OIDN WARNING the process ends without OIDN teardown (stalled call)", exitCode);
    return exitCode;
}
