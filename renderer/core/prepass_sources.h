#pragma once
// What the texture pre-pass of a final frame asks of the texture streamer and the texture
// service: the frame room drives these, the scene-build room adapts its streamer to them.

#include <cstdint>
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
    virtual bool isIdle() = 0;
    virtual std::uint64_t requestedBytes() = 0;  // what the last feedback asked for
    virtual std::uint64_t residentBytes() = 0;
    virtual std::string stats() = 0;
};

class PrepassService {
public:
    virtual ~PrepassService() = default;
    virtual void recordFeedbackCopy() = 0;
    virtual void beginFrame() = 0;
    virtual std::uint32_t jobsScheduled() = 0;
    // Waits up to `budgetMs` for staged jobs; false when the wait timed out.
    virtual bool pump(double budgetMs) = 0;
    virtual std::string stats() = 0;
};
