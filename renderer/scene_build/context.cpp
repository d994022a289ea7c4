/*
 * Holds one context per thread, which the setters fill and the scene build reads, so the slots
 * themselves need no lock. A value set on one thread is not seen on another: the setters must run
 * on the thread that will build.
 */
#include "renderer/scene_build/context.h"

#include <stdexcept>

namespace {

struct BuildContext {
    std::shared_ptr<BlasDonor> donor;
    bool computeKeys = false;
    std::shared_ptr<BuildCancelFlag> cancel;
    std::shared_ptr<texture_streaming::Streamer> streamer;
};

BuildContext& context() {
    thread_local BuildContext c;
    return c;
}

}  // namespace

void setBuildHandoff(std::shared_ptr<BlasDonor> donor, bool computeKeys) {
    context().donor = std::move(donor);
    context().computeKeys = computeKeys;
}

void setBuildCancelToken(std::shared_ptr<BuildCancelFlag> token) { context().cancel = std::move(token); }

void setBuildContextSlot(std::shared_ptr<texture_streaming::Streamer> streamer) {
    context().streamer = std::move(streamer);
}

// Without a token the call simply returns. The load can be relaxed because the test uses nothing
// but the flag's own value.
void throwIfBuildCancelled() {
    const auto& cancel = context().cancel;
    if (cancel && cancel->load(std::memory_order_relaxed) != 0)
        throw std::runtime_error("background build cancelled");
}

std::shared_ptr<BlasDonor> buildContextDonor() { return context().donor; }

// Clearing the flag keeps a later build on this thread from computing keys unless a new hand-off
// asks for them.
bool takeBuildComputeKeys() {
    const bool keys = context().computeKeys;
    context().computeKeys = false;
    return keys;
}

// A second take returns null until the slot is filled again.
std::shared_ptr<texture_streaming::Streamer> takeBuildContextSlot() { return std::move(context().streamer); }

bool buildContextSlotFilled() { return static_cast<bool>(context().streamer); }
