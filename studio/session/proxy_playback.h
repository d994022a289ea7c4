#pragma once
// The timeline's times for animated proxies while the studio plays: one helper per scene
// folder, started on the first time handed on while the timeline's host animation drives
// proxy frames, never otherwise. One request is in flight at a time with the newest time
// waiting behind it, and answers are polled without holding up the loop.

#include "batch/proxy_animation_process.h"

#include <cstdint>
#include <filesystem>
#include <optional>

class Renderer;

namespace studio {

class ProxyPlayback {
public:
    explicit ProxyPlayback(std::filesystem::path program) : helper_(std::move(program)) {}

    // A time the timeline was applied at, for the scene in `sceneFolder`.
    void handOn(const std::filesystem::path& sceneFolder, double time);
    // Takes the answer to the request in flight, when it came, and sends the waiting time.
    // Applies each answer through `apply`; answers nothing when no helper runs.
    template <typename Apply>
    void poll(Apply&& apply);

    const batch::ProxyAnimationProcess& helper() const { return helper_; }

private:
    std::optional<nlohmann::json> takeAnswer();
    void sendWaiting();

    batch::ProxyAnimationProcess helper_;
    std::optional<double> waiting_;
    std::uint64_t inFlight_ = 0;
    double inFlightTime_ = 0.0;
};

template <typename Apply>
void ProxyPlayback::poll(Apply&& apply) {
    const double time = inFlightTime_;
    if (std::optional<nlohmann::json> answer = takeAnswer()) apply(*answer, time);
    sendWaiting();
}

// Once per loop iteration: the time the timeline left, handed to the scene's proxy helper
// when the panel timeline's host animation drives proxy frames; answers swap proxy meshes.
void handOnAnimationTime(Renderer& renderer);

}  // namespace studio
