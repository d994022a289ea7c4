/*
 * Repeats a trace, feedback and load cycle until the textures settle or a pass limit is reached.
 * Feedback is copied in the same submission as the trace, then read on the CPU, and the streamer's
 * jobs are drained before the next pass. Each pass ends with a fresh list and the trace bindings
 * set again, so the caller can go on recording.
 */
#include "renderer/frame/texture_prepass.h"

#include <cmath>

#include "app/process/log_stream.h"

PrepassResult runTexturePrepass(PrepassStreamer* streamer, PrepassService* service, const PrepassSteps& steps) {
    PrepassResult r;
    const double start = steps.nowMs();
    std::uint32_t idlePasses = 0;
    for (;;) {
        steps.tracePass();
        if (streamer) streamer->recordFeedbackCopy();
        if (service) service->recordFeedbackCopy();
        steps.submitAndWait();

        std::uint32_t passLoads = 0;
        if (streamer) passLoads = streamer->processFeedback(true);
        if (service) {
            service->beginFrame();
            passLoads += service->jobsScheduled();
            if (!service->pump(600000)) log_stream::writeLine("TEXSVC prepass wait timed out " + service->stats());
        }
        ++r.passes;
        r.loads += passLoads;
        // Counts passes without loads in a row; one load starts it again at 0.
        idlePasses = passLoads == 0 ? idlePasses + 1 : 0;

        if (streamer) {
            // Drain what the streamer took on, giving up after three rounds without progress.
            std::uint32_t stall = 0;
            for (;;) {
                streamer->finishFrame();
                steps.resetList();
                const bool queued = streamer->hasQueuedJobs();
                streamer->uploadResidency();
                if (streamer->isIdle()) break;
                // Only rounds that are neither idle nor have queued jobs count, and one with jobs
                // sets the count back to 0.
                stall = queued ? 0 : stall + 1;
                if (stall == 3) {
                    log_stream::writeLine("TEXTURE STREAMING prepass drain stalled " + streamer->stats());
                    break;
                }
                steps.submitAndWait();
                streamer->processFeedback(false);
                ++r.drains;
            }
        } else {
            // With a streamer the drain has already reset the list.
            steps.resetList();
        }
        steps.applyBindings();

        // Loads of 5, 0, 0, 0 stop after pass 4, not 3. Without streamer and service nothing
        // loads, so four passes run.
        if ((idlePasses >= 2 && r.passes >= 4) ||
            (streamer && r.passes >= 6 && streamer->requestedBytes() * 100 < streamer->residentBytes()) || r.passes == 24)
            break;
    }
    log_stream::writeLine("TEXTURE STREAMING prepass frames=" + std::to_string(r.passes) + " drains=" +
                          std::to_string(r.drains) + " loads=" + std::to_string(r.loads) + " ms=" +
                          std::to_string(static_cast<long long>(std::floor(steps.nowMs() - start))) + " " +
                          (streamer ? streamer->stats() : std::string("streamer off")) +
                          (service ? " " + service->stats() : std::string()));
    return r;
}
