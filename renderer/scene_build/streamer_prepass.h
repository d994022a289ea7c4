#pragma once
// A renderer's tiled streamer as a final frame's texture pre-pass sees it, recording on the
// renderer's command list.

#include <functional>

#include "renderer/core/prepass_sources.h"
#include "renderer/scene_build/texture_services.h"

class StreamerPrepass final : public PrepassStreamer {
public:
    StreamerPrepass(texture_streaming::Streamer* streamer, std::function<sgpu::CommandList*()> list)
        : streamer_(streamer), list_(std::move(list)) {}
    texture_streaming::Streamer* streamer() const { return streamer_; }
    void recordFeedbackCopy() override;
    std::uint32_t processFeedback(bool firstCall) override;
    void finishFrame() override;
    bool hasQueuedJobs() override;
    void uploadResidency() override;
    bool isIdle() override;
    std::uint64_t requestedBytes() override;
    std::uint64_t residentBytes() override;
    std::string stats() override;

private:
    texture_streaming::Streamer* streamer_;
    std::function<sgpu::CommandList*()> list_;
};
