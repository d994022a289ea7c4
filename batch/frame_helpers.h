#pragma once
// Small numerical and service routines of final frames: composition of affine transforms,
// the key interval of a time, interpolation of positive settings, the samples of an element
// pass, the render size of an upscaled frame, the choice of a writable output location, the
// message pump of long phases, a test of a live snapshot, and a label joiner. (The blend of
// two instance transforms is anim::interpolateTransform3x4, the packing of a sky mode word
// sky::packModeCode.)

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/records/scene_state.h"

struct LiveSnapshot;

namespace batch {

using Transform3x4 = std::array<float, 12>;
using Transform3x4d = std::array<double, 12>;

// a . b (b applied first), in double precision.
Transform3x4d composeTransforms(const Transform3x4d& a, const Transform3x4d& b);

// Divides by the length when it is above 0.
void normalizeVector3(double v[3]);

// The key index and fraction of `time` in an ascending list of key times.
struct KeyInterval {
    std::uint64_t index = 0;
    double fraction = 0;
};
KeyInterval findKeyInterval(const std::vector<double>& keyTimes, double time);
template <typename Key>
KeyInterval findKeyIntervalOf(const std::vector<Key>& keys, double time) {
    std::vector<double> times;
    times.reserve(keys.size());
    for (const Key& k : keys) times.push_back(k.time);
    return findKeyInterval(times, time);
}

// Geometric between two positive values, linear otherwise.
float interpolatePositive(float a, float b, float t);

// The samples of an element's own pass: 0 for the elements without one, at most 256 for
// utility passes (and id 63), the beauty's count for the others.
std::uint32_t elementPassSamples(std::uint32_t element, std::uint32_t samples);

struct UpscalePlanSize {
    std::uint32_t outputWidth = 0, outputHeight = 0;
    std::uint32_t renderWidth = 0, renderHeight = 0;
    float factor = 0;         // 0 when no upscale applies
    double pixelRatio = 1.0;  // output pixels per rendered pixel
};
UpscalePlanSize upscaleRenderSize(std::uint32_t width, std::uint32_t height, float factor);

// Bit n of the mask; false for n of 32 or more.
bool maskHasBit(std::uint32_t mask, std::uint32_t bit);

struct WritableOutput {
    std::filesystem::path path;  // absolute
    bool usedFallback = false;
    std::string reason;          // why the wanted folder failed
};
// The wanted path when its folder can be written, else the same file name in the first
// fallback folder that can; throws "No folder can be written. " with every reason.
WritableOutput chooseWritableOutput(const std::filesystem::path& wanted,
                                    const std::vector<std::filesystem::path>& fallbackFolders);

// Takes and dispatches every waiting message of the calling thread; a quit message throws
// "Batch render interrupted".
void pumpMessagesOrThrow();

// The non-empty parts joined by " · "; with a state list, a part that names no state of it
// is followed by " ?".
std::string joinWithDots(const std::array<std::string, 4>& parts, const std::vector<SceneState>* states = nullptr);

// The snapshot holds additions, material edits, visibility entries or assignment batches.
bool liveSnapshotHasEdits(const LiveSnapshot& snapshot);

}  // namespace batch
