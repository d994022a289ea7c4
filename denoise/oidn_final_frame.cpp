/*
 * Denoises finished images through OIDN without letting a hung call block the caller. Each denoise
 * entry point makes sure the library is loaded, copies its pixels into a Job held by shared_ptr,
 * and passes a lambda over that Job to runOidnGuarded, which runs it on a detached worker and
 * waits up to a time limit. The worker alone touches the shared context, after any prestart has
 * finished. On success the caller takes the result out of the Job; after a stall it must leave the
 * Job alone, because the worker may still be writing to it. A stall also sets a process-wide flag
 * that makes later guarded steps return at once.
 */
#include "denoise/oidn_final_frame.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/process/executable_path.h"
#include "app/process/log_stream.h"
#include "denoise/oidn_prestart.h"  // circle: each step waits for a prestart, which warms the shared context
#include "denoise/oidn_steps.h"

namespace {

using Clock = std::chrono::steady_clock;

// Library state: 0 unknown, 1 loaded, 2 not loaded.
std::mutex libraryMutex;
// Guarded by libraryMutex, like libraryApi. State 2 is remembered as well, so a failed load is not
// tried again.
int libraryState = 0;
const OidnApi* libraryApi = nullptr;

// Atomic because it is read and set without a lock, also from the prestart side. Only the test
// hook clears it.
std::atomic<bool> stalledFlag{false};

// What a denoise operation shares with its worker.
struct Job {
    // The caller fills the sizes, colour and guides before the worker starts; the worker fills the
    // rest. The caller may read those results only once the step has finished.
    int width = 0, height = 0;
    std::vector<float> colour, guides;  // guides: albedo then normal, or empty
    std::vector<float> output;
    OidnTimings timings;
    // Stays 0 when the context already had a device, for instance one left by the prestart.
    double deviceMs = 0;
    bool createdDevice = false;
    std::string description;
};

std::string number(double v) { return log_stream::formatDefault(v); }

// An environment value read into a buffer of `bufferSize` bytes: one that does not fit
// counts as unset.
const char* environment(const char* name, std::size_t bufferSize) {
    const char* value = std::getenv(name);
    // The terminating zero needs room too, so a size of 16 accepts at most 15 characters.
    if (!value || std::strlen(value) >= bufferSize) return nullptr;
    return value;
}

// The steady clock counts in nanoseconds from boot; a limit it cannot add to the present
// moment counts as unset.
bool fitsClock(double seconds) {
    // Half of the remaining range is kept as margin, since the clock moves on before the limit is
    // added to it. With nanosecond ticks in 64 bits the bound is roughly 4.6e9 seconds: 1e9 is
    // accepted and 1e10 is not.
    const double room = std::chrono::duration<double>(Clock::duration::max() - Clock::now().time_since_epoch()).count();
    return seconds < room * 0.5;
}

// The worker's part of every operation: wait for a running prestart, make the device when
// there is none, run the filter.
bool runJob(Job& job, std::string& error) {
    // Must come before any use of the context, which the prestart thread uses too. Because this
    // runs on the worker, the wait counts against the step's time limit, so a hung prestart ends
    // as a stalled step.
    waitForOidnPrestart();
    OidnContext& context = sharedOidnContext();
    if (!context.hasDevice()) {
        // On success this may hold a note about a CPU fallback, which is dropped; only a failure
        // passes it on.
        std::string message;
        double ms = 0;
        if (!context.chooseDevice(oidnDefaultDeviceIsCpu(), true, message, &ms)) {
            error = message;
            return false;
        }
        job.createdDevice = true;
        job.deviceMs = ms;
    }
    job.description = context.deviceDescription();
    const std::size_t pixels = static_cast<std::size_t>(job.width) * static_cast<std::size_t>(job.height);
    OidnFilterRequest r;
    r.width = job.width;
    r.height = job.height;
    r.color = job.colour.data();
    if (!job.guides.empty()) {
        r.albedo = job.guides.data();
        // Normals follow the albedo's four floats per pixel: for a 2x2 image they start at float
        // 16 of 32.
        r.normal = job.guides.data() + pixels * 4;
    }
    // These settings equal the request's defaults, which the prestart's warm-up relies on. A
    // change here has to be made there too, or the warm-up prepares another configuration.
    r.hdr = true;
    r.inputScale = 0;
    r.quality = 0;
    r.cleanAux = true;
    r.maxMemoryMB = 0;
    job.timings.deviceInitMs = job.deviceMs;
    return context.runFilter(r, job.output, &job.timings, &error);
}

}  // namespace

bool ensureOidnLibrary() {
    std::lock_guard<std::mutex> lock(libraryMutex);
    if (libraryState == 0) {
        libraryApi = oidn_library::loadFromFolder(executableFolder());
        libraryState = libraryApi ? 1 : 2;
        // Has to happen before the first sharedOidnContext call, which builds its context over the
        // current library.
        if (libraryApi) oidn_library::setCurrent(libraryApi);
    }
    return libraryState == 1;
}

// Despite the name, the result is a chooseDevice mode, not a truth value; runJob passes it on
// directly.
int oidnDefaultDeviceIsCpu() {
    const char* value = environment("OIDN_DEFAULT_DEVICE", 16);
    if (!value) return 0;
    std::string lower(value);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "cpu" ? 2 : 0;
}

OidnContext& sharedOidnContext() {
    // Initialised once even when several threads arrive together, but uses of the context itself
    // are not locked here; they are kept apart by waiting for the prestart and for each step.
    static OidnContext context = OidnContext::create(nullptr);
    return context;
}

void useOidnLibraryForTests(const OidnApi* api) {
    {
        std::lock_guard<std::mutex> lock(libraryMutex);
        libraryApi = api;
        libraryState = api ? 1 : 2;
    }
    oidn_library::setCurrent(api);
    sharedOidnContext() = OidnContext::create(api);
    stalledFlag = false;
}

bool oidnStalled() { return stalledFlag.load(); }

double oidnTimeLimitSeconds(std::size_t pixels) {
    if (const char* text = environment("HALCYTE_OIDN_TIMEOUT_S", 32)) {
        // A decimal number, read like strtod in the C locale: the leading number counts.
        const char* begin = text;
        while (*begin == ' ' || *begin == '\t') ++begin;
        // from_chars does not accept a leading plus sign, unlike strtod.
        if (*begin == '+') ++begin;
        double value = 0;
        auto [end, ec] = std::from_chars(begin, text + std::strlen(text), value, std::chars_format::general);
        // Trailing text is tolerated, so "90s" gives 90; "0", "-5", "inf" and "abc" fall through
        // to the computed limit.
        if (ec == std::errc() && end != begin && std::isfinite(value) && value > 0 && fitsClock(value)) return value;
    }
    // For 3840x2160, 8294400 pixels add about 29.98 s, which gives a limit of 149.98 s.
    return 120.0 + static_cast<double>(pixels) * 30.0 / 8300000.0;
}

bool runOidnGuarded(const std::string& step, std::size_t pixels, const std::function<bool(std::string&)>& job,
                    std::string& error, bool& stalled) {
    stalled = false;
    if (stalledFlag.load()) {
        stalled = true;
        error = "OIDN skipped: an earlier OIDN call of this render stalled";
        return false;
    }
    auto state = std::make_shared<OidnStepState>();
    const Clock::time_point start = Clock::now();
    log_stream::writeLine("OIDN STEP " + step + " start");
    // The worker keeps the state and the job alive by shared ownership.
    auto work = std::make_shared<std::function<bool(std::string&)>>(job);
    try {
        std::thread([state, work] { guardedStepWorker(state, *work); }).detach();
    } catch (const std::system_error&) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "The OIDN worker thread could not be started.");
    }
    const double limit = oidnTimeLimitSeconds(pixels);
    std::unique_lock<std::mutex> lock(state->mutex);
    if (waitForOidnStep(state->condition, lock, limit, *state)) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        log_stream::writeLine("OIDN STEP " + step + " done ms=" + number(ms) + (state->ok ? "" : " failed"));
        // The lock is still held here, so the worker cannot be changing ok or message while they
        // are read.
        error = state->message;
        return state->ok;
    }
    stalledFlag.store(true);
    stalled = true;
    // The cast drops the fraction, so a limit of 149.98 s reads as 149 here, while the log line
    // below prints the unrounded value.
    error = "OIDN " + step + " did not finish within " + std::to_string(static_cast<long long>(limit)) +
            " s (GPU busy or out of memory?)";
    log_stream::writeLine("OIDN STALLED step=" + step + " seconds=" + number(limit));
    return false;
}

bool denoiseFinalFrame(const FinalFrameAccess& frame, std::string& message) {
    if (!ensureOidnLibrary()) {
        message = kOidnNotInstalled;
        return false;
    }
    auto job = std::make_shared<Job>();
    job->width = frame.width;
    job->height = frame.height;
    log_stream::writeLine("OIDN STEP readback start");
    // Reading back happens on the calling thread and outside the time limit; the worker only ever
    // sees the copies in the Job.
    job->colour = frame.readLinearPixels();
    // hasOidnAux may be left empty, but once it answers true readOidnAux must be set.
    if (frame.hasOidnAux && frame.hasOidnAux()) job->guides = frame.readOidnAux();
    log_stream::writeLine("OIDN STEP readback done");
    // Noted before the worker starts, so the message below need not look into the Job's guides
    // again.
    const bool guides = !job->guides.empty();
    bool stalled = false;
    std::string error;
    const bool ok = runOidnGuarded(
        "denoise", static_cast<std::size_t>(frame.width) * frame.height,
        [job](std::string& e) {
            const bool result = runJob(*job, e);
            if (job->createdDevice)
                log_stream::writeLine("OIDN STEP device ready " + job->description + " init_ms=" + number(job->deviceMs));
            return result;
        },
        error, stalled);
    if (stalled) {
        log_stream::writeLine("OIDN WARNING " + error + "; the image is saved without denoising");
        message = "not denoised: " + error;
        return true;
    }
    if (!ok) {
        message = error;
        return false;
    }
    // Reached only after a successful run, so a failed or stalled step leaves the renderer's image
    // untouched.
    frame.replaceLinearHistory(job->output);
    const OidnTimings& t = job->timings;
    message = "OIDN device=" + job->description + " guides=" + (guides ? "albedo+normal" : "none") +
              " init_ms=" + number(job->deviceMs) + " setup_ms=" + number(t.setupMs) + " prefilter_ms=" +
              number(t.prefilterMs) + " denoise_ms=" + number(t.executeMs) + " total_ms=" + number(t.totalMs);
    log_stream::writeLine(message);
    return true;
}

bool denoiseElementImage(int width, int height, const std::vector<float>& element, const std::vector<float>& guides,
                         std::vector<float>& out, std::string& message) {
    if (!ensureOidnLibrary()) {
        message = kOidnNotInstalled;
        return false;
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto job = std::make_shared<Job>();
    job->width = width;
    job->height = height;
    job->colour = element;
    // A guide buffer of any other length is ignored rather than misread.
    if (guides.size() == pixels * 8) job->guides = guides;
    bool stalled = false;
    std::string error;
    const bool ok = runOidnGuarded("element-denoise", pixels, [job](std::string& e) { return runJob(*job, e); }, error,
                                   stalled);
    if (stalled) {
        log_stream::writeLine("OIDN WARNING " + error + "; the element is saved without denoising");
        // The caller still expects three floats per pixel, so the undenoised colour is copied
        // without its fourth channel. It comes from element, not from the Job, and the size check
        // stops the copy at the end of a short element.
        out.resize(pixels * 3);
        for (std::size_t p = 0; p < pixels && p * 4 + 2 < element.size(); ++p)
            for (int c = 0; c < 3; ++c) out[p * 3 + c] = element[p * 4 + c];
        message = error;
        return true;
    }
    if (!ok) {
        message = error;
        return false;
    }
    out = std::move(job->output);
    return true;
}

bool denoiseBuffers(int width, int height, std::vector<float>& colour, const float* albedo, const float* normal,
                    std::string& message) {
    if (!ensureOidnLibrary()) {
        message = kOidnNotInstalled;
        return false;
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto job = std::make_shared<Job>();
    job->width = width;
    job->height = height;
    // A copy, so a worker left behind by a stall never reads the caller's buffer.
    job->colour = colour;
    // A normal guide is valid only together with albedo, so a single guide is ignored and the run
    // goes without guides.
    if (albedo && normal) {
        job->guides.assign(albedo, albedo + pixels * 4);
        job->guides.insert(job->guides.end(), normal, normal + pixels * 4);
    }
    bool stalled = false;
    std::string error;
    const bool ok = runOidnGuarded("upscale-denoise", pixels, [job](std::string& e) { return runJob(*job, e); }, error,
                                   stalled);
    if (stalled) {
        log_stream::writeLine("OIDN WARNING " + error + "; the image is used without denoising");
        message = error;
        return true;
    }
    if (!ok) {
        message = error;
        return false;
    }
    // Output has three floats per pixel and colour four: pixel 2 takes output 6 to 8 into colour 8
    // to 10, and colour 11 keeps its value.
    for (std::size_t p = 0; p < pixels; ++p)
        for (int c = 0; c < 3; ++c) colour[p * 4 + c] = job->output[p * 3 + c];
    message = "OIDN " + std::to_string(width) + "x" + std::to_string(height) + " denoise_ms=" +
              number(job->timings.executeMs) + " total_ms=" + number(job->timings.totalMs);
    return true;
}
