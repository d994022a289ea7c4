// The background half of the idle denoise: each controller's worker thread, the run of one job
// on OpenImageDenoise, and the process-wide holder of the idle OIDN device that all controllers
// share and that outlives them.

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/process/executable_path.h"
#include "app/process/log_stream.h"
#include "denoise/idle_denoise_state.h"
#include "denoise/oidn_api.h"

namespace idle_denoise {
namespace {

// A thread owns the holder by setting busy under the mutex, then works on oidn, gpuSelection and
// warmupKey with the mutex released. A long denoise therefore holds up a waiter only through busy,
// which lets releaseSharedDevice give up after its time limit.
struct SharedDevice {
    std::mutex mutex;
    std::condition_variable cv;
    bool busy = false;
    OidnContext oidn = OidnContext::create(nullptr);
    std::string gpuSelection;
    // Size and quality of the last setup that can be reused, packed by warmupKeyOf; 0 means none.
    std::uint64_t warmupKey = 0;
};

SharedDevice& sharedDevice() {
    static SharedDevice* holder = new SharedDevice;  // never freed: its device may outlive every controller
    return *holder;
}

// HALCYTE_GPU as the holder's device was made for (empty when unset or too long).
std::string gpuSelectionNow() {
    const char* value = std::getenv("HALCYTE_GPU");
    // A value of 63 characters is still used; one of 64 counts as unset.
    return value && std::strlen(value) < 64 ? value : "";
}

// Takes the holder for one thread; a changed HALCYTE_GPU releases its device first.
SharedDevice& takeHolder() {
    SharedDevice& h = sharedDevice();
    const std::string selection = gpuSelectionNow();
    std::unique_lock<std::mutex> lock(h.mutex);
    h.cv.wait(lock, [&] { return !h.busy; });
    h.busy = true;
    lock.unlock();
    // Runs without the mutex, since busy already keeps other owners out. The key is zeroed with
    // the device, or a later warm-up would be skipped for filters that no longer exist.
    if (selection != h.gpuSelection) {
        h.oidn.releaseDevice();
        h.gpuSelection = selection;
        h.warmupKey = 0;
    }
    return h;
}

// Must follow each takeHolder, or the next taker waits forever. Both takeHolder and the timed wait
// in releaseSharedDevice sleep on this cv.
void giveHolderBack(SharedDevice& h) {
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        h.busy = false;
    }
    h.cv.notify_all();
}

bool energyMatchEnabled() {
    static const bool on = [] {
        const char* v = std::getenv("HALCYTE_IDLE_ENERGY_MATCH");
        // Off only for values of one to three characters starting with 0: "0" and "0.0" switch it
        // off, "0000" and "false" leave it on. Read once per process.
        return !(v && std::strlen(v) < 4 && v[0] == '0');
    }();
    return on;
}

double luminanceSum(const float* pixels, std::size_t count, int stride) {
    double sum = 0;
    for (std::size_t p = 0; p < count; ++p) {
        const float* c = pixels + p * stride;
        const double l = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
        // One NaN or infinite pixel would spoil the whole sum, so such pixels and negative ones
        // add nothing.
        if (std::isfinite(l) && l > 0) sum += l;
    }
    return sum;
}

std::mutex loadMutex;
int loadState = 0;  // 0 unknown, 1 loaded, 2 not loaded

}  // namespace

// The first attempt decides for the process: a failed load is remembered as 2 and not tried again.
bool ensureOidnLoaded() {
    std::lock_guard<std::mutex> lock(loadMutex);
    if (loadState == 0) {
        const OidnApi* api = oidn_library::loadFromFolder(executableFolder());
        loadState = api ? 1 : 2;
        if (api && !oidn_library::current()) oidn_library::setCurrent(api);
    }
    return loadState == 1;
}

// Width sits in the top 32 bits, height in the next 28, quality + 1 in the low 4. For 1920x1080 at
// quality 0 the low half is 1080 * 16 + 1 = 17281. The + 1 keeps keys for qualities 0 to 2 from
// being 0, the "nothing set up" value.
std::uint64_t warmupKeyOf(std::int32_t width, std::int32_t height, std::int32_t quality) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(width)) << 32) |
           ((static_cast<std::uint64_t>(static_cast<std::uint32_t>(height)) % (1ull << 28)) << 4) |
           static_cast<std::uint64_t>(quality + 1);
}

// The request only borrows the planes and the cancel flag, so the job and its buffers must outlive
// the run.
OidnFilterRequest filterRequest(const Job& job, std::int32_t maxMemoryMB) {
    OidnFilterRequest r;
    r.width = job.width;
    r.height = job.height;
    r.color = job.colour;
    r.albedo = job.albedo;
    r.normal = job.normal;
    r.hdr = true;
    r.inputScale = 0;
    r.quality = job.quality == 2 ? 2 : job.quality == 1 ? 1 : 0;
    r.cleanAux = true;
    r.cancel = job.cancel.get();
    r.maxMemoryMB = maxMemoryMB;
    return r;
}

// The caller must own the holder and must not hold state.mutex, which is locked here for
// deviceText. Every early return leaves result.ok false.
void runJob(Job& job, OidnContext& oidn, std::uint64_t& warmupKey, Result& result, Controller::Impl& state) {
    std::string chooserMessage;
    // A device left by another controller is reported once by this one, as no creation line will
    // be written for it.
    if (oidn.hasDevice() && !state.deviceLogged) {
        state.deviceLogged = true;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.deviceText = oidn.deviceDescription();
        }
        log_stream::writeLine("IDLE DENOISE device=" + oidn.deviceDescription() + " reused");
    }
    if (!oidn.hasDevice()) {
        state.deviceLogged = true;
        double ms = 0;
        if (oidn.chooseDevice(0, true, chooserMessage, &ms)) {
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                state.deviceText = oidn.deviceDescription();
            }
            log_stream::writeLine("IDLE DENOISE device=" + oidn.deviceDescription() + " init_ms=" +
                                  std::to_string(static_cast<long long>(ms + 0.5)) +
                                  (chooserMessage.empty() ? "" : " note=" + chooserMessage));
        } else {
            state.deviceUnavailable = true;
            std::lock_guard<std::mutex> lock(state.mutex);
            state.deviceText = "unavailable: " + chooserMessage;
        }
    }
    const std::uint64_t key = warmupKeyOf(job.width, job.height, job.quality);
    std::vector<float> zeroColour, zeroGuides;
    if (job.warmup) {
        // On a CPU device a warm-up would only cost time.
        if (oidn.deviceKind() == 2) return;
        if (key == warmupKey) {
            log_stream::writeLine("IDLE DENOISE warm-up reused");
            return;
        }
        const std::size_t pixels = static_cast<std::size_t>(job.width) * static_cast<std::size_t>(job.height);
        zeroColour.assign(pixels * 4, 0.0f);
        // Albedo takes the first half and normal the second. Both vectors are declared outside
        // this block because the job points into them until runFilter returns.
        zeroGuides.assign(pixels * 8, 0.0f);
        job.colour = zeroColour.data();
        job.albedo = zeroGuides.data();
        job.normal = zeroGuides.data() + pixels * 4;
    }
    if (!oidn.hasDevice() || !job.colour) {
        result.error = chooserMessage.empty() ? "OIDN device unavailable" : chooserMessage;
        return;
    }
    const OidnFilterRequest r = filterRequest(job, state.maxMemoryMB);
    OidnTimings t;
    std::string error;
    result.ok = oidn.runFilter(r, result.pixels, &t, &error);
    const std::size_t pixels = static_cast<std::size_t>(job.width) * static_cast<std::size_t>(job.height);
    if (result.ok && energyMatchEnabled() && result.pixels.size() == pixels * 3) {
        // The denoised image keeps the input's brightness (within 0.9 to 1.3).
        const double inSum = luminanceSum(job.colour, pixels, 4);
        const double outSum = luminanceSum(result.pixels.data(), pixels, 3);
        double gain = 1;
        // Sums of 1050 in and 1000 out give 1.05; 2000 in and 1000 out would give 2 and are held
        // at 1.3. A black input or output keeps 1, which also avoids dividing by zero.
        if (outSum > 1e-12 && inSum > 0) gain = std::clamp(inSum / outSum, 0.9, 1.3);
        result.energyGain = static_cast<float>(gain);
        if (gain != 1)
            for (float& v : result.pixels) v = static_cast<float>(v * gain);
    }
    result.error = error;
    result.oidnMs = t.prefilterMs + t.executeMs;
    result.jobMs = t.totalMs;
    result.setupMs = t.setupMs;
    // A failed run commits nothing reliable; a cancelled one keeps its filters.
    warmupKey = !result.ok && error != "cancelled" ? 0 : key;
}

// Holding the shared pointer by value keeps the state alive until the thread returns.
void workerMain(std::shared_ptr<Controller::Impl> state) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);  // below normal, best effort
    Controller::Impl& s = *state;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.cv.wait(lock, [&] { return s.stop || s.pendingJob || s.releaseDeviceRequested || s.releaseFiltersRequested; });
        // Stop is tested first, so a job or release still pending is dropped.
        if (s.stop) return;
        // A pending job goes before a release; the release flags stay set and are served on a
        // later pass.
        if (s.pendingJob || !(s.releaseDeviceRequested || s.releaseFiltersRequested)) {
            Job job = std::move(*s.pendingJob);
            // Moving from the optional leaves it engaged; without the reset the same job would run
            // again.
            s.pendingJob.reset();
            s.running = true;
            // Set under the same lock that takes the job, so no thread can see the job gone and
            // its copy not yet begun.
            s.copyingInput = !job.warmup;
            lock.unlock();
            // The planes live in the renderer's readback: copied first, then the UI may reuse it.
            std::vector<float> colour, guides;
            if (!job.warmup) {
                const std::size_t pixels = static_cast<std::size_t>(job.width) * static_cast<std::size_t>(job.height);
                colour.assign(job.colour, job.colour + pixels * 4);
                guides.assign(job.albedo, job.albedo + pixels * 4);
                guides.insert(guides.end(), job.normal, job.normal + pixels * 4);
                // Pointers are taken only after the insert, which may move the guides buffer.
                job.colour = colour.data();
                job.albedo = guides.data();
                job.normal = guides.data() + pixels * 4;
                {
                    std::lock_guard<std::mutex> copied(s.mutex);
                    s.copyingInput = false;
                }
                s.cv.notify_all();
            }
            Result result;
            result.epoch = job.epoch;
            result.samples = job.samples;
            // Called without s.mutex, as it may wait for another controller's whole denoise.
            SharedDevice& holder = takeHolder();
            runJob(job, holder.oidn, holder.warmupKey, result, s);
            giveHolderBack(holder);
            if (job.warmup) {
                if (result.ok)
                    log_stream::writeLine("IDLE DENOISE warm-up setup_ms=" + log_stream::formatDefault(result.setupMs) +
                                          " total_ms=" + log_stream::formatDefault(result.jobMs));
                // The output of a warm-up is discarded, so an empty result with ok false is
                // published instead.
                result = Result{};
            }
            lock.lock();
            // Cleared under the same lock that publishes the result, so a waiter sees both changes
            // together.
            s.running = false;
            s.result = std::move(result);
            s.cv.notify_all();
            continue;
        }
        const bool device = s.releaseDeviceRequested;
        // Cleared before unlocking, so a request made during the release survives for the next
        // pass. If both were set, the device release serves them together.
        s.releaseDeviceRequested = s.releaseFiltersRequested = false;
        s.releasing = true;
        lock.unlock();
        // Started before takeHolder, so the logged time includes waiting for the holder.
        const auto start = std::chrono::steady_clock::now();
        SharedDevice& holder = takeHolder();
        if (device) holder.oidn.releaseDevice();
        else holder.oidn.releaseResources();
        holder.warmupKey = 0;
        giveHolderBack(holder);
        log_stream::writeLine(std::string("IDLE DENOISE memory released=") + (device ? "device" : "filters") + " ms=" +
                              std::to_string(static_cast<long long>(
                                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() + 0.5)));
        lock.lock();
        s.releasing = false;
        if (device) s.deviceText = "released";
        s.cv.notify_all();
    }
}

bool releaseSharedDevice(std::int64_t waitMs) {
    SharedDevice& h = sharedDevice();
    const auto now = std::chrono::steady_clock::now();
    // Zero or less tests busy once without waiting. The cap of 2^40 ms, about 1.1e18 ns, keeps the
    // deadline from overflowing a 64-bit nanosecond count.
    const auto deadline = waitMs <= 0 ? now : now + std::chrono::milliseconds(std::min<std::int64_t>(waitMs, 1ll << 40));
    std::unique_lock<std::mutex> lock(h.mutex);
    if (!h.cv.wait_until(lock, deadline, [&] { return !h.busy; })) {
        lock.unlock();
        log_stream::writeLine("IDLE DENOISE shared device busy (a worker is still in OIDN): not released");
        return false;
    }
    // Claimed under the lock that saw it free, so no worker can slip in before the device is
    // released.
    h.busy = true;
    lock.unlock();
    h.oidn.releaseDevice();
    h.warmupKey = 0;
    giveHolderBack(h);
    return true;
}

bool sharedDeviceHasDevice() {
    SharedDevice& h = sharedDevice();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.oidn.hasDevice();
}

}  // namespace idle_denoise

namespace idle_denoise {

void useIdleOidnForTests(const OidnApi* api) {
    {
        std::lock_guard<std::mutex> lock(loadMutex);
        // Presets the outcome, so ensureOidnLoaded reports it without looking in the executable's
        // folder.
        loadState = api ? 1 : 2;
    }
    SharedDevice& h = sharedDevice();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.oidn = OidnContext::create(api);
    h.warmupKey = 0;
    h.gpuSelection = gpuSelectionNow();
}

}  // namespace idle_denoise
