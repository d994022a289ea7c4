// The trace bench's kernel module: the path tracer's Sobol kernel as the program ships it,
// and the same kernel with its ray queries recorded on the way to the device, so that
// Embree can be timed on exactly the rays the path tracer traced. The recorded kernel also
// times the phases of every bounce (the integrator's phase hooks, read with the time-stamp
// counter), leaving out the recording itself; the shipped kernel's hooks compile away.
// Built into a kernel folder of its own (bin/kernels-bench); the program never loads it.

#include <x86intrin.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "kernels/frame/trace_entry.h"

HALCYTE_KERNEL uint32_t sgpu_module_abi_version() { return SGPU_KERNEL_ABI_VERSION; }

namespace {

// One recorded ray: origin, tMin, direction, tMax, and its kind (0 closest incoherent,
// 1 closest coherent, 2 occlusion).
struct RecordedRay {
    float origin[3];
    float tMin;
    float direction[3];
    float tMax;
    std::uint32_t kind;
};

// Thread-nanoseconds the recorded kernel spent inside the device's ray queries.
std::atomic<std::uint64_t> queryNanoseconds{0};
struct QueryTimer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~QueryTimer() {
        queryNanoseconds += static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    }
};

// Time-stamp counter ticks per phase of the recorded kernel, over every thread; one more
// slot for the recording, which no phase counts.
constexpr std::uint32_t kRecording = path::kPhaseCount;
std::atomic<std::uint64_t> phaseTicks[path::kPhaseCount + 1];

// A thread's phase clock: the phase it is in and when it entered it.
struct PhaseClock {
    std::uint64_t ticks[path::kPhaseCount + 1] = {};
    std::uint64_t since = 0;
    std::uint32_t current = 0;

    void enter(std::uint32_t phase) {
        const std::uint64_t now = __rdtsc();
        ticks[current] += now - since;
        since = now;
        current = phase;
    }
    void start() {
        since = __rdtsc();
        current = static_cast<std::uint32_t>(path::Phase::kOther);
    }
    void flush() {
        enter(current);
        for (std::uint32_t k = 0; k <= path::kPhaseCount; ++k) {
            phaseTicks[k] += ticks[k];
            ticks[k] = 0;
        }
    }
};
thread_local PhaseClock phaseClock;

struct TimedHooks : path::NoHooks {
    static void phase(path::Phase p) { phaseClock.enter(static_cast<std::uint32_t>(p)); }
};

// Leaves the recording out of the phase it interrupts.
struct RecordingPause {
    std::uint32_t resume = phaseClock.current;
    RecordingPause() { phaseClock.enter(kRecording); }
    ~RecordingPause() { phaseClock.enter(resume); }
};

std::mutex logsMutex;
std::vector<std::vector<RecordedRay>*> logs;
const SgpuHost* device = nullptr;

std::vector<RecordedRay>& threadLog() {
    thread_local std::vector<RecordedRay>* log = nullptr;
    if (!log) {
        log = new std::vector<RecordedRay>();
        std::lock_guard<std::mutex> lock(logsMutex);
        logs.push_back(log);
    }
    return *log;
}

void record(const SgpuRayBatch* b, std::uint32_t kind) {
    RecordingPause pause;
    auto& log = threadLog();
    for (std::uint32_t i = 0; i < b->count; ++i) {
        const SgpuRay& r = b->rays[i];
        log.push_back({{r.origin[0], r.origin[1], r.origin[2]}, r.tMin, {r.direction[0], r.direction[1], r.direction[2]}, r.tMax, kind});
    }
}
void record(const SgpuRay* r, std::uint32_t kind) {
    RecordingPause pause;
    threadLog().push_back({{r->origin[0], r->origin[1], r->origin[2]},
                           r->tMin,
                           {r->direction[0], r->direction[1], r->direction[2]},
                           r->tMax,
                           kind});
}

std::uint64_t tracedRays(const SgpuView* a, const SgpuRayBatch* b, const SgpuQuery* q, SgpuHit* h) {
    record(b, b->coherence == SGPU_RAYS_COHERENT ? 1u : 0u);
    QueryTimer timer;
    return device->traceRays(a, b, q, h);
}
std::uint64_t occludedRays(const SgpuView* a, const SgpuRayBatch* b, const SgpuQuery* q, SgpuHit* h) {
    record(b, 2u);
    QueryTimer timer;
    return device->occludedRays(a, b, q, h);
}
int tracedRay(const SgpuView* a, const SgpuRay* r, const SgpuQuery* q, SgpuHit* h) {
    record(r, 0u);
    QueryTimer timer;
    return device->traceRay(a, r, q, h);
}
int occludedRay(const SgpuView* a, const SgpuRay* r, const SgpuQuery* q, SgpuHit* h) {
    record(r, 2u);
    QueryTimer timer;
    return device->occluded(a, r, q, h);
}

}  // namespace

TRACE_ENTRY(trace_ld, trace_entry::LD)

HALCYTE_KERNEL void trace_ld_recorded(const SgpuDispatch* d, const SgpuGroupRange* g) {
    device = d->host;
    SgpuHost host = *d->host;
    host.traceRays = tracedRays;
    host.occludedRays = occludedRays;
    host.traceRay = tracedRay;
    host.occluded = occludedRay;
    SgpuDispatch copy = *d;
    copy.host = &host;
    phaseClock.start();
    path::Frame frame;
    path::setUpFrame<trace_entry::LD>(&copy, frame);
    path::Integrator<trace_entry::LD, TimedHooks> integrator(frame);
    integrator.run(&copy, g);
    phaseClock.flush();
}

// Moves every thread's recorded rays into `out` (36 bytes each) and returns their number;
// with a null `out`, returns the number only.
HALCYTE_KERNEL std::uint64_t trace_bench_take_rays(void* out) {
    std::lock_guard<std::mutex> lock(logsMutex);
    std::uint64_t n = 0;
    for (auto* log : logs) {
        if (out) std::memcpy(static_cast<RecordedRay*>(out) + n, log->data(), log->size() * sizeof(RecordedRay));
        n += log->size();
        if (out) log->clear();
    }
    return n;
}

// The recorded kernel's time-stamp counter ticks in each phase (path::Phase order, then
// the recording), from zero again after each call.
HALCYTE_KERNEL void trace_bench_take_phase_ticks(std::uint64_t* out) {
    for (std::uint32_t k = 0; k <= path::kPhaseCount; ++k) out[k] = phaseTicks[k].exchange(0);
}

// Thread-seconds the recorded kernel has spent inside the device's ray queries, from zero
// again after each call.
HALCYTE_KERNEL double trace_bench_take_query_seconds() { return static_cast<double>(queryNanoseconds.exchange(0)) * 1e-9; }
