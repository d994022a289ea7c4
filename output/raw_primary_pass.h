#pragma once
// The raw primary pass: the renderer traces its raw primary view (element 63) sample by
// sample; after each sample the stage reads every pixel's raw record (what the primary ray
// hit first) and counts it on the CPU into the cryptomatte tables, motion vectors, world
// positions, wire colours and mattes of the seven elements that need no shading.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "output/cryptomatte.h"
#include "output/frame_plan.h"

class Renderer;

namespace render_output {

struct RawPassResult {
    ElementIdTable objectIds;    // element 14
    ElementIdTable materialIds;  // element 15
    ElementIdTable assetIds;     // element 16
    std::vector<float> velocity;       // element 17, 4 floats per pixel
    std::vector<float> wireColor;      // element 18
    std::vector<float> worldPosition;  // element 27
    std::vector<float> multimatte;     // element 28
    std::vector<std::int32_t> materialLayers;  // material ID i is materialLayers[i - 1]
    std::uint32_t sampleCount = 0;
};

// The camera of the frame: position, unit forward, right and up, the tangent of half the
// horizontal field of view and the aspect ratio (width / height).
struct CameraBasis {
    std::array<float, 3> position{0, 0, 0}, forward{0, 0, 1}, right{1, 0, 0}, up{0, 1, 0};
    float tanHalfFov = 1, aspect = 1;
    bool valid = false;
};

using Affine = std::array<float, 12>;  // row-major 3 x 4

// The inverse of an affine transform; the identity when the 3 x 3 part is singular.
Affine invertAffine(const Affine& m);

// What the per-sample counting needs, prepared once for a pass.
struct RawPassSetup {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> elements;       // the plan's requested elements
    const ElementScene* scene = nullptr;       // may be null
    std::string multimatte;                    // the option's object names
    CameraBasis camera;
    bool panorama = false;                     // the frame's camera is panoramic
    const PreviousFrame* previous = nullptr;
    // The current world transform of an instance; false when there is none.
    std::function<bool(std::uint32_t instance, Affine& out)> currentTransform;
};

class RawPassAccumulator {
public:
    explicit RawPassAccumulator(const RawPassSetup& setup);
    // Counts one sample: width × height raw records of 4 floats. Rows run in parallel.
    void accumulate(const float* records);
    // The final images after `samples` samples.
    RawPassResult finish(std::uint32_t samples);
    // The bytes one sample reads and writes: records, the requested tables and sums.
    std::uint64_t bytesPerSample() const;
    std::uint32_t multimatteNames() const { return multimatteNames_; }
    std::uint32_t multimatteMatches() const { return multimatteMatches_; }

private:
    struct Instance {
        std::uint32_t objectId = 0;  // object + 1, 0 for none
        std::uint32_t assetId = 0;
        std::int32_t channel = -1;   // multimatte channel
        std::array<float, 3> wire{0, 0, 0};
        bool hasWire = false;
        std::int32_t motion = -1;    // index of its transform pair
    };
    void noteMaterialLayers(const float* records);
    void accumulateRows(const float* records, std::uint32_t firstRow, std::uint32_t endRow);

    RawPassSetup setup_;
    bool objects_ = false, materials_ = false, assets_ = false, velocity_ = false, wire_ = false, world_ = false,
         matte_ = false;
    bool motionValid_ = false;
    RawPassResult result_;
    std::vector<Instance> instances_;
    std::vector<std::pair<Affine, Affine>> motion_;  // (inverse current, previous)
    std::vector<std::pair<std::int32_t, std::uint32_t>> layerIds_;  // sorted (layer, ID)
    std::vector<float> velocitySums_, positionSums_;  // x, y, 0, hits / x, y, z, count
    std::vector<float> wireSums_, matteSums_;         // 4 floats per pixel
    std::uint32_t multimatteNames_ = 0, multimatteMatches_ = 0;
};

// Traces `samples` samples of the raw primary view and counts them; `progress` gets the
// number of samples done after each.
RawPassResult renderRawPrimaryPass(Renderer& renderer, const CameraState& camera, const LightingSettings& lighting,
                                   std::uint32_t samples, const FramePlan& plan,
                                   const std::function<void(std::uint32_t)>& progress);

// The renderer's camera of its last drawn frame.
CameraBasis cameraBasisOf(const Renderer& renderer);

}  // namespace render_output
