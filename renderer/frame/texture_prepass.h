#pragma once
// The texture pre-pass of a final frame: before its first sample, the frame is traced again
// and again so that the texture streamer and the texture service load what it shows, until
// loading settles. The streamer and the service come with texture streaming; the pre-pass
// asks of them only what these interfaces hold.

#include <cstdint>
#include <functional>
#include <string>

class PrepassStreamer {
public:
    virtual ~PrepassStreamer() = default;
    virtual void recordFeedbackCopy() = 0;
    // Turns the feedback into jobs; the number of loads it started.
    virtual std::uint32_t processFeedback(bool firstCall) = 0;
    virtual void finishFrame() = 0;
    virtual bool hasQueuedJobs() = 0;
    virtual void uploadResidency() = 0;  // without a byte limit
    // No queued, running or finished-but-untaken work.
    virtual bool isDrained() = 0;
    virtual std::uint64_t requestedBytes() = 0;  // what the last feedback asked for
    virtual std::uint64_t residentBytes() = 0;
    virtual std::string stats() = 0;
};

class PrepassService {
public:
    virtual ~PrepassService() = default;
    virtual void recordFeedbackCopy() = 0;
    virtual void beginFrame() = 0;
    virtual std::uint32_t scheduledLoads() = 0;
    // Waits up to `budgetMs` for staged jobs; false when the wait timed out.
    virtual bool pump(double budgetMs) = 0;
    virtual std::string stats() = 0;
};

// The frame's own steps the pre-pass runs between the texture work.
struct PrepassSteps {
    std::function<void()> tracePass;      // upload the pass's constants and trace them (banded as a final frame)
    std::function<void()> submitAndWait;
    std::function<void()> resetList;      // a fresh command list with timestamps 0 and 1
    std::function<void()> applyBindings;  // the trace bindings again
    std::function<double()> nowMs;
};

struct PrepassResult {
    std::uint32_t passes = 0, drains = 0;
    std::uint64_t loads = 0;
};

// Passes until (two passes without loads and at least four), or (a streamer, at least six
// passes, and its last request below a hundredth of what is resident), or 24 passes; logs
// "TEXTURE STREAMING prepass frames=…".
PrepassResult runTexturePrepass(PrepassStreamer* streamer, PrepassService* service, const PrepassSteps& steps);
