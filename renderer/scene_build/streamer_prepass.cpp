#include "renderer/scene_build/streamer_prepass.h"

void StreamerPrepass::recordFeedbackCopy() { streamer_->recordFeedbackCopy(list_()); }
std::uint32_t StreamerPrepass::processFeedback(bool firstCall) {
    streamer_->processFeedback(firstCall);
    return streamer_->jobsQueued();
}
void StreamerPrepass::finishFrame() { streamer_->finishFrame(); }
bool StreamerPrepass::hasQueuedJobs() { return streamer_->hasQueuedJobs(); }
void StreamerPrepass::uploadResidency() { streamer_->uploadResidency(list_(), ~0ull); }
bool StreamerPrepass::isIdle() { return streamer_->isIdle(); }
// The bytes of the loads the last feedback read queued, not the whole set the streamer
// wants resident: once everything asked for is resident that set equals the resident bytes,
// and the pre-pass could then never stop on a trickle of small loads before its 24th pass.
std::uint64_t StreamerPrepass::requestedBytes() { return streamer_->bytesQueued(); }
std::uint64_t StreamerPrepass::residentBytes() { return streamer_->snapshotStats().residentBytes; }
std::string StreamerPrepass::stats() { return streamer_->logStats(); }
