#include "denoise/oidn_prestart.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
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
#include "storage/process_temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

struct OidnPrestart {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool closed = false;  // no size request will come
    int width = 0, height = 0;
    bool guides = false;
    bool requested = false;
};

std::mutex prestartMutex;
std::shared_ptr<OidnPrestart> prestart;  // created at most once per process

std::shared_ptr<OidnPrestart> currentPrestart() {
    std::lock_guard<std::mutex> lock(prestartMutex);
    return prestart;
}

long long wholeMs(Clock::time_point start) {
    return static_cast<long long>(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}

// Creates the device, waits for the frame size and warms a filter up for it on zero images,
// so the real denoise finds the filter set committed.
void runOidnPrestart(std::shared_ptr<OidnPrestart> p) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);  // below normal, best effort
    OidnContext& context = sharedOidnContext();
    if (!context.hasDevice()) {
        std::string message;
        double ms = 0;
        const Clock::time_point start = Clock::now();
        const bool ok = context.chooseDevice(oidnDefaultDeviceIsCpu(), true, message, &ms);
        if (!ok) ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        log_stream::writeLine(std::string("OIDN PRESTART device ") +
                              (ok ? "ready " + context.deviceDescription() : "failed: " + message) +
                              " init_ms=" + log_stream::formatDefault(ms));
    }
    int width = 0, height = 0;
    bool guides = false, requested = false;
    {
        std::unique_lock<std::mutex> lock(p->mutex);
        p->cv.wait_for(lock, std::chrono::minutes(30), [&] { return p->requested || p->closed; });
        requested = p->requested;
        width = p->width;
        height = p->height;
        guides = p->guides;
    }
    if (requested) {
        const Clock::time_point start = Clock::now();
        const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        std::vector<float> colour(pixels * 4, 0.0f), guide(guides ? pixels * 8 : 0, 0.0f), output;
        OidnFilterRequest r;
        r.width = width;
        r.height = height;
        r.color = colour.data();
        if (guides) {
            r.albedo = guide.data();
            r.normal = guide.data() + pixels * 4;
        }
        OidnTimings t;
        std::string error;
        const bool ok = context.hasDevice() && context.runFilter(r, output, &t, &error);
        if (!context.hasDevice()) error = "OIDN not initialised";
        log_stream::writeLine(std::string("OIDN PRESTART ") + (ok ? "ready" : "filter failed: " + error) + " " +
                              std::to_string(width) + "x" + std::to_string(height) + " guides=" + (guides ? "1" : "0") +
                              " setup_ms=" + std::to_string(static_cast<long long>(t.setupMs)) +
                              " total_ms=" + std::to_string(wholeMs(start)));
    }
    std::lock_guard<std::mutex> lock(p->mutex);
    p->done = true;
    p->cv.notify_all();
}

// Ends the process without running static destructors, which would wait for a worker or a
// device that never returns.
[[noreturn]] void endProcess(const char* line, int exitCode) {
    log_stream::writeLine(line);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    storage::releaseProcessTempFolder();
    _exit(exitCode);
}

}  // namespace

bool oidnPrestartEnabled(bool fallback) {
    const char* value = std::getenv("HALCYTE_OIDN_PRESTART");
    // Read into a four-byte buffer: a longer value does not fit and counts as unset.
    if (!value || std::strlen(value) > 3) return fallback;
    return value[0] == '1';
}

void launchOidnPrestart() {
    std::shared_ptr<OidnPrestart> p;
    {
        std::lock_guard<std::mutex> lock(prestartMutex);
        if (prestart || oidnStalled() || !ensureOidnLibrary()) return;
        prestart = std::make_shared<OidnPrestart>();
        p = prestart;
    }
    log_stream::writeLine("OIDN PRESTART start");
    std::thread(runOidnPrestart, p).detach();
}

void startOidnPrestart(int width, int height, bool guides) {
    if (width <= 0 || height <= 0) return;
    launchOidnPrestart();
    std::shared_ptr<OidnPrestart> p = currentPrestart();
    if (!p) return;
    std::lock_guard<std::mutex> lock(p->mutex);
    if (p->requested || p->closed) return;
    p->width = width;
    p->height = height;
    p->guides = guides;
    p->requested = true;
    p->cv.notify_all();
}

void waitForOidnPrestart() {
    std::shared_ptr<OidnPrestart> p = currentPrestart();
    if (!p) return;
    std::unique_lock<std::mutex> lock(p->mutex);
    if (!p->requested) {
        p->closed = true;
        p->cv.notify_all();
    }
    p->cv.wait(lock, [&] { return p->done; });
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
