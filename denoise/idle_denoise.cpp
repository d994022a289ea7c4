/*
 * Decides when a resting view is denoised, hands captured images to a worker thread and fades the
 * results in. arm judges whether the idle denoise is due and passes on a waiting capture request;
 * update tracks the epoch, takes a finished result, advances the fade and then looks for the next
 * capture. The queued job, the result, the cancel flag and the release requests are shared with
 * the worker under one mutex, and one condition variable wakes both sides. A memory rule, run from
 * arm and from update, creates and releases the OIDN memory as the view rests or moves.
 */
#include "denoise/idle_denoise.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/process/log_stream.h"
#include "denoise/idle_denoise_state.h"
#include "denoise/oidn_api.h"

namespace idle_denoise {
namespace {

// Off until setSlowFadeAllowed turns it on. It is atomic, so setting and reading it need no lock.
std::atomic<bool> slowFadeAllowed{false};

double msBetween(TimePoint later, TimePoint earlier) {
    return std::chrono::duration<double, std::milli>(later - earlier).count();
}

// Adding a half before truncating rounds non-negative times to the nearest integer: 12.6 becomes
// 13.
long long rounded(double ms) { return static_cast<long long>(ms + 0.5); }

std::string number(double v) { return log_stream::formatDefault(v); }

// A switch read once into a small buffer: its first character, or 0 when unset or too long.
char firstCharacter(const char* name, std::size_t buffer) {
    const char* value = std::getenv(name);
    if (!value || std::strlen(value) >= buffer) return 0;
    return value[0];
}

// The largest milestone not above n; 0 below the first.
std::uint32_t milestoneAtMost(std::uint32_t n) {
    std::uint32_t best = 0;
    // Steps up the milestones while they fit: 50 gives 48. The test for 0 ends the loop when there
    // is no further milestone.
    for (std::uint32_t m = nextSampleMilestone(0); m != 0 && m <= n; m = nextSampleMilestone(m)) best = m;
    return best;
}

const char* qualityWord(std::int32_t quality) { return quality == 2 ? "fast" : quality == 1 ? "balanced" : "high"; }

}  // namespace

Settings settingsFromEnvironment() {
    Settings s;
    if (const char* v = std::getenv("HALCYTE_IDLE_FIRST_SAMPLES"); v && std::strlen(v) < 8)
        s.firstSamples = static_cast<std::int32_t>(std::clamp(std::atol(v), 0L, 4L));
    // An unset, overlong or unknown word gives balanced (1). Higher numbers mean faster and
    // rougher filtering, which the std::max calls further down build on.
    const char* q = std::getenv("HALCYTE_IDLE_FIRST_QUALITY");
    const std::string quality = q && std::strlen(q) < 16 ? q : "";
    s.firstQuality = quality == "high" ? 0 : quality == "fast" ? 2 : 1;
    return s;
}

Settings& idleDenoiseSettings() {
    // The environment is read on the first call. Later calls return the same object by reference,
    // so a caller's changes persist.
    static Settings settings = settingsFromEnvironment();
    return settings;
}

void setSlowFadeAllowed(bool allowed) { slowFadeAllowed = allowed; }
bool slowFadeEnabled() {
    // Unset counts as on, and a value starting with 0 switches it off. The answer is kept from the
    // first call, so changing the environment later has no effect.
    static const bool on = firstCharacter("HALCYTE_IDLE_SLOW_FADE", 4) != '0';
    return on && slowFadeAllowed.load();
}
bool detailHoldEnabled() {
    static const bool on = firstCharacter("HALCYTE_IDLE_DETAIL_HOLD", 4) != '0';
    return on;
}
bool progressiveEnabled() {
    static const bool on = firstCharacter("HALCYTE_IDLE_PROGRESSIVE", 4) != '0';
    return on;
}

// The first milestone strictly above n: 16 gives 32. Past the table each step is half as large
// again, so 2048 leads to 3072 and then 4608. A return of 0 means there is no further milestone.
std::uint32_t nextSampleMilestone(std::uint32_t n) {
    static const std::uint32_t table[] = {4, 8, 16, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048};
    for (std::uint32_t m : table)
        if (m > n) return m;
    std::uint32_t m = 2048;
    while (m <= n) {
        // The product is formed in 64 bits, so the limit is tested before the value is narrowed
        // and cannot wrap round to a small number.
        const std::uint64_t next = static_cast<std::uint64_t>(m / 2) * 3;
        if (next > 715827882u) return 0;
        m = static_cast<std::uint32_t>(next);
    }
    return m;
}

double fadeDurationMs(double base, float energy, bool slow) {
    const double x = std::fabs(static_cast<double>(energy));
    if (!slow || x < 0.015) return base;
    // Bigger brightness steps fade longer. With a base of 300 ms, an energy of 0.03 gives 0.03 /
    // 0.02 × 1000 = 1500 ms, and from 0.06 on the result stays at 3000 ms.
    return std::min(std::max(x / 0.02 * 1000.0, base), 3000.0);
}

// --- The state's own steps ----------------------------------------------------------------------

void Controller::Impl::cancelCurrent() {
    std::lock_guard<std::mutex> lock(mutex);
    // A job still queued is dropped, while one already taken is told to stop through the flag it
    // shares. This does not wait for the worker, so a result may still arrive; update's epoch
    // check discards it.
    pendingJob.reset();
    if (cancel) cancel->store(1);
}

void Controller::Impl::ensureWorker() {
    // The thread is started on first use, so a controller that needs no denoising work has none.
    if (worker.joinable()) return;
    worker = std::thread(workerMain, self.lock());  // the worker holds its own reference
}

void Controller::Impl::submitJob(Job job) {
    ensureWorker();
    memoryState = 2;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A new job needs the device and filters, so release requests not yet carried out are
        // withdrawn.
        releaseDeviceRequested = releaseFiltersRequested = false;
        // Each job gets its own flag. Reusing the old one would either start this job cancelled
        // or, if cleared, revive the job that was told to stop.
        cancel = std::make_shared<std::atomic<unsigned char>>(0);
        job.cancel = cancel;
        pendingJob = std::move(job);
    }
    cv.notify_all();
}

// Moves the memory between 0 (device released), 1 (filters released) and 2 (in use). The worker
// does the releasing later, but memoryState takes the new value at once, so a repeated request
// returns at the first test.
void Controller::Impl::setMemoryState(int target, const char* reason, std::int32_t width, std::int32_t height) {
    if (target == memoryState) return;
    const int old = memoryState;
    if (target == 0 || target == 1) {
        ensureWorker();
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Work in progress is cancelled along with the request, since it would hold on to the
            // memory being released.
            pendingJob.reset();
            if (cancel) cancel->store(1);
            (target == 0 ? releaseDeviceRequested : releaseFiltersRequested) = true;
        }
        cv.notify_all();
        memoryState = target;
        memoryCreated = false;
    } else if (old == 1) {
        // Coming from 1 the device was not asked to go, so the state alone changes and no warm-up
        // job is queued. Coming from 0, the branch below queues one.
        memoryState = 2;
        memoryCreated = true;
    } else {
        Job warmup;
        warmup.width = width;
        warmup.height = height;
        // Before the first capture of an epoch the larger number, the faster quality, is chosen.
        // submitCapture follows the same rule, so the warm-up prepares the quality the first real
        // job will use.
        warmup.quality = lastCaptureSamples != 0 ? settings.quality : std::max(settings.firstQuality, settings.quality);
        warmup.warmup = true;
        submitJob(warmup);
        memoryCreated = true;
    }
    log_stream::writeLine(std::string("IDLE DENOISE memory ") + (target == 2 ? "create" : "release") + " from=" +
                          std::to_string(old) + " to=" + std::to_string(target) + " reason=" + reason);
}

// --- Controller ---------------------------------------------------------------------------------

Controller::Controller() = default;
Controller::Controller(Controller&&) noexcept = default;
Controller& Controller::operator=(Controller&&) noexcept = default;
Controller::~Controller() {
    // A moved-from controller has no impl_ and nothing to stop.
    if (impl_) shutdown();
}

Controller Controller::create(Clock clock) {
    Controller c;
    c.impl_ = std::make_shared<Impl>();
    Impl& s = *c.impl_;
    // The state keeps a reference to itself so that ensureWorker can give the thread shared
    // ownership.
    s.self = c.impl_;
    s.clock = std::move(clock);
    s.keep = firstCharacter("HALCYTE_OIDN_KEEP", 16) == '1';
    if (const char* v = std::getenv("HALCYTE_OIDN_RELEASE_MS"); v && std::strlen(v) < 16)
        s.releaseMs = std::max(std::strtod(v, nullptr), 0.0);
    if (const char* v = std::getenv("HALCYTE_IDLE_OIDN_MAX_MB"); v && std::strlen(v) < 16)
        s.maxMemoryMB = static_cast<std::int32_t>(std::max(std::atol(v), 0L));
    return c;
}

int Controller::memoryState() const { return impl_ ? impl_->memoryState : 0; }

void Controller::configure(const Settings& settings) {
    Impl& s = *impl_;
    const bool disabling = s.settings.enabled && !settings.enabled;
    s.settings = settings;
    // Work is needed only on the change from enabled to disabled; other changes just take effect
    // on later calls.
    if (!disabling) return;
    s.cancelCurrent();
    s.showing = false;
    s.ensureWorker();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // The request is set after cancelCurrent has emptied the queue, so no older job remains to
        // be run before the release.
        s.releaseDeviceRequested = true;
    }
    s.memoryCreated = false;
    s.memoryState = 0;
    s.cv.notify_all();
}

void Controller::setSessionFlags(bool minimised, bool vramPressure, bool vramHeadroom) {
    impl_->minimised = minimised;
    impl_->vramPressure = vramPressure;
    impl_->vramHeadroom = vramHeadroom;
}

void Controller::setAllowed(bool allowed) { impl_->allowed = allowed; }

namespace {

// The memory rule: the state the OIDN memory should move to, applied at once.
void applyMemoryRule(Controller::Impl& s, bool due, bool mayCreate, RendererPort& renderer) {
    const double nowMs = s.nowMs();
    // With keep set, memory is created once creation is allowed, and this rule does not release
    // it, even when minimised or short of video memory.
    if (s.keep) {
        s.notIdleSinceMs = -1;
        if (s.memoryState == 0 && mayCreate) s.setMemoryState(2, "start", renderer.width(), renderer.height());
    } else if ((s.minimised || s.vramPressure) && s.memoryState != 0) {
        // A value of -1 means the not-idle timer is stopped. This case comes before the due test,
        // so minimising or memory pressure wins over a due denoise.
        s.notIdleSinceMs = -1;
        s.setMemoryState(0, s.minimised ? "minimised" : "vram-pressure", renderer.width(), renderer.height());
    } else if (due) {
        s.notIdleSinceMs = -1;
        if (s.memoryState != 2 && mayCreate && s.vramHeadroom && !s.minimised && !s.vramPressure)
            s.setMemoryState(2, "idle-due", renderer.width(), renderer.height());
    } else {
        // The timer starts on the first call that is not due, and the filters go once it has run
        // for releaseMs. A short movement therefore does not cost a rebuild, and the device is
        // kept for a quicker return.
        if (s.notIdleSinceMs < 0) s.notIdleSinceMs = nowMs;
        if (s.memoryState == 2 && nowMs - s.notIdleSinceMs >= s.releaseMs)
            s.setMemoryState(1, "interaction", renderer.width(), renderer.height());
    }
}

}  // namespace

bool Controller::arm(RendererPort& renderer, bool wanted, bool restsAfterFrame) {
    Impl& s = *impl_;
    const TimePoint now = s.now();
    // The library is loaded only once the idle denoise is on: switched off, it is never needed.
    bool possible = wanted && s.settings.enabled && ensureOidnLoaded() && !s.deviceUnavailable.load();
    // Taken before the limits below narrow possible, because applyMemoryRule tests minimised,
    // pressure and headroom itself.
    const bool mayCreate = possible && s.allowed;
    if (!s.keep) {
        if (s.minimised || s.vramPressure) possible = false;
        if (s.memoryState != 2 && !s.vramHeadroom) possible = false;
    }
    // An epoch already running stays due without a new delay. Otherwise the view must have been
    // still for delayMs, or be known to rest after this frame. With a delay of 500 ms, 400 ms of
    // stillness is not enough.
    const bool due = s.settings.enabled && possible &&
                     (s.currentEpoch != 0 ||
                      (s.stillValid && (restsAfterFrame || msBetween(now, s.stillSince) >= s.settings.delayMs)));
    s.idleDue = due;
    applyMemoryRule(s, due, mayCreate, renderer);
    renderer.setIdleArmed(due);
    if (!due) {
        // A request left from before the movement is dropped, or it would capture a view that no
        // longer rests.
        s.captureRequested = false;
        return false;
    }
    // update sets this request while the loop is not idle, and the next due frame passes it to the
    // renderer once. The time is kept so that captureMs covers the wait for the images.
    if (s.captureRequested) {
        renderer.setIdleCaptureRequested(true);
        s.captureRequestedAt = now;
        s.captureRequested = false;
    }
    return true;
}

void Controller::update(RendererPort& renderer, const LightingSettings& lighting, bool idle) {
    Impl& s = *impl_;
    const TimePoint now = s.now();
    // The idle path applies the memory rule here too, with the due state found by the last arm, so
    // release timing continues to advance.
    if (idle) {
        const bool mayCreate = s.settings.enabled && s.allowed && ensureOidnLoaded() && !s.deviceUnavailable.load();
        applyMemoryRule(s, s.idleDue, mayCreate, renderer);
    }
    const bool active = renderer.idleActive();
    const std::uint64_t e = renderer.idleEpoch();
    const std::uint32_t n = renderer.sampleCount();
    const bool textureOnly = !idle && renderer.textureRestart();

    std::uint64_t ended = 0;
    bool entered = false;
    if (!active) {
        if (s.currentEpoch != 0) s.stillSince = now;
        ended = s.currentEpoch;
        s.currentEpoch = 0;
        s.lastCaptureSamples = 0;
        // Stillness restarts when accumulation starts over, seen as a count of at most 1 or below
        // the previous one. Going from 40 to 41 keeps the clock running, while 40 to 1 resets it.
        // A restart caused by textures alone does not count as movement.
        if (!s.stillValid || ((n <= 1 || n < s.lastSamples) && !textureOnly)) {
            s.stillSince = now;
            s.stillValid = true;
        }
        s.lastSamples = n;
    } else if (e != s.currentEpoch) {
        // One epoch can replace another without an inactive frame between them. The old one is
        // then ended, but entered stays false, so enteredAt keeps the time of the first.
        ended = s.currentEpoch;
        entered = s.currentEpoch == 0;
        s.currentEpoch = e;
        s.lastCaptureSamples = 0;
        if (entered) s.enteredAt = now;
        s.lastSamples = n;
    } else {
        // If the count falls within an epoch, the capture mark falls with it. After a capture at
        // 64 and a drop to 20 the mark becomes 16, so the next capture is due at 32 instead of 96.
        if (n < s.lastSamples) s.lastCaptureSamples = std::min(s.lastCaptureSamples, milestoneAtMost(n));
        s.lastSamples = n;
    }
    if (ended != 0) {
        s.cancelCurrent();
        if (s.showing && renderer.idleActive()) {
            try {
                // Completes the interrupted blend so the picture is not left half faded. A failure
                // here is ignored because the fade is being given up anyway.
                renderer.presentIdleBlend(1.0f);
            } catch (...) {
            }
        }
        s.showing = false;
        const std::string reason = renderer.idleRestartReason();
        log_stream::writeLine("IDLE DENOISE cancel epoch=" + std::to_string(ended) + " shown_samples=" +
                              std::to_string(s.shownSamples) + " reason=" + (reason.empty() ? "unknown" : reason));
        s.shownEpoch = 0;
        s.shownSamples = 0;
    }
    if (entered)
        log_stream::writeLine("IDLE DENOISE enter epoch=" + std::to_string(e) +
                              " still_ms=" + std::to_string(rounded(msBetween(now, s.stillSince))));

    std::optional<Result> result;
    std::string deviceText;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        result = std::move(s.result);
        // A moved-from optional still counts as holding a value. Without the reset, the check
        // before the next capture would keep seeing a result and block further jobs.
        s.result.reset();
        deviceText = s.deviceText;
    }
    // Results with epoch 0 belong to no view and are taken without being shown.
    if (result && result->epoch != 0) {
        const Result& r = *result;
        if (!r.ok) {
            if (r.error != "cancelled") log_stream::writeLine("IDLE DENOISE job failed: " + r.error);
        } else if (r.epoch != s.currentEpoch || !renderer.idleActive() || e != s.currentEpoch) {
            log_stream::writeLine("IDLE DENOISE stale result dropped epoch=" + std::to_string(r.epoch) +
                                  " current=" + std::to_string(s.currentEpoch));
        } else {
            // Show it: the fade starts from what is on screen.
            const TimePoint t0 = now;
            const bool slow = slowFadeEnabled(), progressive = progressiveEnabled();
            // The floors let the renderer refuse a first result that is too dark or has lost too
            // much detail. The energy floor applies below 32 samples; -1e9 switches it off, which
            // the test of > -1 further down recognises.
            const float energyFloor = slow && !idle && s.shownSamples == 0 && r.samples < 32 ? -0.03f : -1e9f;
            const float detailFloor =
                !progressive && detailHoldEnabled() && !idle && s.shownSamples == 0 && r.samples < 64 ? 0.85f : 0.0f;
            const bool continueFade = progressive && s.showing;
            bool shown = false;
            try {
                shown = renderer.applyIdleDenoised(r.pixels, r.epoch, lighting, energyFloor, detailFloor, continueFade);
            } catch (const std::exception& ex) {
                log_stream::writeLine(std::string("IDLE DENOISE show failed: ") + ex.what());
            }
            const ApplyMetrics m = renderer.applyMetrics();
            if (!shown) {
                // A refusal is logged here only when one of the floors explains it.
                if ((energyFloor > -1 && energyFloor > m.energy) || detailFloor > m.detailRatio)
                    log_stream::writeLine("IDLE DENOISE held samples=" + std::to_string(r.samples) + " step=" +
                                          number(m.energy) + " detail=" + number(m.detailRatio) +
                                          " detail_shown=" + std::to_string(rounded(m.detailShown)));
            } else {
                s.showing = true;
                s.fadeStart = now;
                s.fadeSamples = r.samples;
                s.uiBlendMs = 0;
                s.blendSteps = 0;
                const double base = s.settings.fadeMs;
                const double slowMs = fadeDurationMs(base, m.energy, slow);
                // The measured change sets the fade length at 200 ms per unit, so a change of 8
                // asks for 1600 ms.
                const double changeMs = m.change * 200.0;
                double duration;
                // The first progressive fade lasts 1000 to 2500 ms, or longer if the slow fade
                // asks for more. Its end is remembered, and later results do not move it.
                if (progressive && s.shownSamples == 0) {
                    duration = std::max(std::clamp(changeMs, 1000.0, 2500.0), slowMs);
                    s.fadeEnd = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double, std::milli>(duration));
                } else if (progressive) {
                    const double remaining = msBetween(s.fadeEnd, now);
                    duration = std::max(std::min(changeMs, 2500.0), slowMs);
                    // While the first fade is still due to run, a later result may not end sooner.
                    // With a change of 2 (400 ms), 900 ms remaining and a base of 300 ms, the new
                    // fade takes 900 ms, provided slowMs is no longer.
                    if (remaining > 0) duration = std::max(duration, std::max(remaining, base));
                } else {
                    duration = slowMs;
                    if (detailHoldEnabled() && s.shownSamples == 0)
                        duration = std::max({slowMs, 1000.0, m.detailRatio < 0.92f ? 1500.0 : 0.0});
                }
                s.fadeDurationMs = duration;
                s.shownEpoch = r.epoch;
                // Set after the floors and the duration are worked out, since both use a
                // shownSamples of 0 to recognise the first result of an epoch.
                s.shownSamples = r.samples;
                log_stream::writeLine(
                    "IDLE DENOISE shown samples=" + std::to_string(r.samples) + " oidn_ms=" +
                    std::to_string(rounded(r.oidnMs)) + " job_ms=" + std::to_string(rounded(r.jobMs)) +
                    " capture_to_show_ms=" + std::to_string(rounded(msBetween(now, s.captureAt))) +
                    " since_still_ms=" + std::to_string(rounded(msBetween(now, s.stillSince))) +
                    " since_enter_ms=" + std::to_string(rounded(msBetween(now, s.enteredAt))) + " device=" + deviceText +
                    " quality=" + qualityWord(s.settings.quality) + " ui_show_ms=" +
                    std::to_string(rounded(msBetween(s.now(), t0))) + " capture_ms=" + std::to_string(rounded(s.captureMs)) +
                    " step=" + number(m.energy) + " detail=" + number(m.detailRatio) +
                    " detail_shown=" + std::to_string(rounded(m.detailShown)) + " change=" + number(m.change) +
                    " fade_ms=" + std::to_string(rounded(duration)) + " energy=" + number(r.energyGain));
            }
        }
    }

    // The fade step.
    if (s.showing) {
        // A duration of 0 counts as finished at once, which also avoids dividing by zero.
        const double t = s.fadeDurationMs > 0 ? msBetween(now, s.fadeStart) / s.fadeDurationMs : 1.0;
        bool presented = false;
        const TimePoint before = s.now();
        try {
            presented = renderer.presentIdleBlend(static_cast<float>(t));
        } catch (const std::exception& ex) {
            log_stream::writeLine(std::string("IDLE DENOISE blend failed: ") + ex.what());
        }
        s.uiBlendMs += msBetween(s.now(), before);
        ++s.blendSteps;
        // The fade ends when its time is up or the renderer declines to present. Only a presented
        // last step is logged as clean.
        if (!presented || t >= 1.0) {
            s.showing = false;
            if (presented)
                log_stream::writeLine("IDLE DENOISE clean samples=" + std::to_string(s.fadeSamples) +
                                      " since_still_ms=" + std::to_string(rounded(msBetween(now, s.stillSince))) +
                                      " blend_steps=" + std::to_string(s.blendSteps) +
                                      " ui_blend_ms=" + std::to_string(rounded(s.uiBlendMs)));
        }
    }

    auto submitCapture = [&](const Capture& c, TimePoint t0) {
        // The old mark is kept before it is overwritten because it decides the quality: 0 means
        // this is the epoch's first capture, which gets the faster setting.
        const std::uint32_t old = s.lastCaptureSamples;
        s.lastCaptureSamples = c.samples;
        s.captureAt = now;
        s.captureMs = msBetween(now, t0);
        Job job;
        job.colour = c.colour;
        job.albedo = c.albedo;
        job.normal = c.normal;
        job.width = c.width;
        job.height = c.height;
        job.samples = c.samples;
        job.epoch = c.epoch;
        job.quality = old != 0 ? s.settings.quality : std::max(s.settings.firstQuality, s.settings.quality);
        s.submitJob(job);
    };
    // Images requested through arm arrive here in a later update. They are used only if their
    // epoch is still current, since the view may have moved in between.
    const Capture pending = renderer.takePendingCapture();
    if (pending.hasImages() && pending.epoch == s.currentEpoch && renderer.idleActive())
        submitCapture(pending, s.captureRequestedAt);

    // Without progressive mode a running fade finishes before the next capture is considered.
    if (s.showing && !progressiveEnabled()) return;
    if (!renderer.idleActive() || e != s.currentEpoch || s.currentEpoch == 0) return;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // One job is in flight at a time. A result that arrived since the check above also blocks,
        // so it is shown before newer images are submitted.
        if (s.running || s.pendingJob || s.result) return;
    }
    const std::uint32_t threshold = s.lastCaptureSamples == 0 && s.settings.firstSamples != 0
                                        ? static_cast<std::uint32_t>(s.settings.firstSamples)
                                        : nextSampleMilestone(s.lastCaptureSamples);
    // When idle, a single sample beyond the last capture is enough; otherwise the count must reach
    // the threshold. With firstSamples at 0 the first threshold is the milestone 4, and after a
    // capture at 4 it is 8.
    const bool captureDue = (threshold != 0 && n >= threshold) || (idle && n > s.lastCaptureSamples);
    if (!captureDue) return;
    // An epoch entered before the delay (by the frame after which the view rests) is first
    // denoised once the view has been still for the delay.
    if (s.lastCaptureSamples == 0 && s.stillValid && msBetween(now, s.stillSince) < s.settings.delayMs) return;
    if (!idle) {
        // Outside the idle path the capture is left to the next rendered frame, through arm. The
        // idle path below captures directly.
        s.captureRequested = true;
        return;
    }
    try {
        const Capture c = renderer.captureIdleImages();
        if (c.hasImages()) submitCapture(c, now);
    } catch (const std::exception& ex) {
        log_stream::writeLine(std::string("IDLE DENOISE capture failed: ") + ex.what());
    }
}

// A result not yet taken by update counts as busy, as does a running fade.
bool Controller::isBusy() {
    Impl& s = *impl_;
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.showing || s.running || s.pendingJob || s.result;
}

// Stops the job and the fade. Without releaseMemory the OIDN memory stays for a quick resumption;
// with it the worker is asked to release the device.
void Controller::suspend(bool releaseMemory) {
    Impl& s = *impl_;
    s.cancelCurrent();
    s.showing = false;
    if (!releaseMemory) return;
    s.ensureWorker();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.releaseDeviceRequested = true;
    }
    s.memoryCreated = false;
    s.memoryState = 0;
    s.cv.notify_all();
}

void Controller::waitUntilInputCopied() {
    Impl& s = *impl_;
    std::unique_lock<std::mutex> lock(s.mutex);
    // This wait has no time limit. The predicate is tested under the mutex, so a wake-up meant for
    // another waiter does not end it early.
    s.cv.wait(lock, [&] { return !s.copyingInput; });
}

bool Controller::waitForWorker(std::chrono::milliseconds timeout) {
    Impl& s = *impl_;
    std::unique_lock<std::mutex> lock(s.mutex);
    // Waits for queued work and releases as well as running ones. It returns false if the timeout
    // passes first.
    return s.cv.wait_for(lock, timeout, [&] {
        return !s.running && !s.releasing && !s.pendingJob && !s.releaseDeviceRequested && !s.releaseFiltersRequested;
    });
}

std::string Controller::statusText() {
    if (!impl_) return "off";
    Impl& s = *impl_;
    // Tested before ensureOidnLoaded, so asking for the status of a disabled denoiser does not
    // load the library.
    if (!s.settings.enabled) return "off";
    if (!ensureOidnLoaded() || s.deviceUnavailable.load()) return "unavailable";
    if (s.currentEpoch != 0) return "idle:" + std::to_string(s.shownSamples);
    return "waiting";
}

void Controller::shutdown() {
    if (!impl_) return;
    Impl& s = *impl_;
    bool stopped = true;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // going to sleep.
        s.stop = true;
        s.pendingJob.reset();
        if (s.cancel) s.cancel->store(1);
        s.cv.notify_all();
        if (s.worker.joinable()) {
            // The input copy is awaited without a limit, since the images may go away after
            // shutdown. The filter run that follows gets two seconds to react to the cancel flag.
            s.cv.wait(lock, [&] { return !s.copyingInput; });
            stopped = s.cv.wait_for(lock, std::chrono::seconds(2), [&] { return !s.running; });
        }
    }
    s.cv.notify_all();
    if (s.worker.joinable()) {
        // The join happens after the lock is released, because the worker needs the mutex to leave
        // its loop.
        if (stopped) {
            s.worker.join();
        } else {
            log_stream::writeLine("IDLE DENOISE worker still in OIDN at teardown: detached");
            // A detached worker can finish on its own because its shared reference keeps the state
            // alive after impl_ is reset.
            s.worker.detach();
        }
    }
    impl_.reset();
}

}  // namespace idle_denoise
