#pragma once
// The thread's build context: what a background build of the next renderer receives
// besides the scene (the outgoing renderer's BLAS donor, its texture streamer to adopt,
// and a cancel flag the studio can raise from another thread). Each thread has its own;
// the scene build reads it on the thread that constructs the renderer.

#include <atomic>
#include <cstdint>
#include <memory>

struct BlasDonor;
namespace texture_streaming {
class Streamer;
}

// The studio sets it (relaxed) from its own thread; a build that misses a fresh value
// notices it at its next test.
using BuildCancelFlag = std::atomic<std::uint8_t>;

// Stores the donor and whether the build should compute mesh keys, replacing what was there.
void setBuildHandoff(std::shared_ptr<BlasDonor> donor, bool computeKeys);
// Stores the cancel flag; an empty reference clears it.
void setBuildCancelToken(std::shared_ptr<BuildCancelFlag> token);
// Stores the texture streamer that the next texture cache load adopts.
void setBuildContextSlot(std::shared_ptr<texture_streaming::Streamer> streamer);

// Throws "background build cancelled" when this thread's cancel flag is raised.
void throwIfBuildCancelled();

// What the scene build takes: a shared copy of the donor, and the compute-keys flag,
// which is consumed (cleared in the context).
std::shared_ptr<BlasDonor> buildContextDonor();
bool takeBuildComputeKeys();
// The streamer slot's value; the slot is left empty.
std::shared_ptr<texture_streaming::Streamer> takeBuildContextSlot();
// True while the slot holds a streamer.
bool buildContextSlotFilled();
