#pragma once
// What the batch driver hands to render_output::saveFrame: the plan of the frame's files,
// the hooks it may install, the record of every extra file written, and the layers file
// that collects the channels of a multi-layer output. Plan and hooks are borrowed for one
// saveFrame call.

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/viewer_light.h"
#include "image/exr.h"
#include "output/output_targets.h"

namespace render_output {

// Object, asset and material names of the scene and the objects' wire colours, built by
// the batch renderer from the prepared scene's owner and audit files.
struct ElementScene {
    std::vector<std::string> objectNames;       // UTF-8
    std::vector<std::string> assetNames;        // UTF-8
    std::vector<std::int32_t> instanceObject;   // per scene instance: index into objectNames
    std::vector<std::int32_t> instanceAsset;    // per scene instance: index into assetNames
    std::vector<std::uint32_t> objectColors;    // per object: 0xRRGGBB, or 0xFFFFFFFF for none
    std::map<std::uint32_t, std::string> materialNames;  // by material layer id
};

// The camera and instance transforms of the previous frame of a sequence (velocity element).
struct PreviousFrame {
    bool valid = false;
    std::array<float, 3> position{0, 0, 0};
    std::array<float, 3> forward{0, 0, 0};
    std::array<float, 3> right{0, 0, 0};
    std::array<float, 3> up{0, 0, 0};
    float tanHalfFov = 1;  // tangent of half the horizontal field of view
    float aspect = 1;      // width / height
    bool cameraValid = false;
    std::map<std::uint32_t, std::array<float, 12>> instanceTransforms;  // row-major 3 x 4
};

struct FramePlan {
    Settings settings;
    std::vector<std::uint32_t> elements;  // requested render elements (element table ids)
    std::filesystem::path outputPath;
    // The path of an extra output ("noisy", "layers", an element, a light-select output).
    std::function<std::filesystem::path(std::string_view name, const std::string& extension)> elementPath;
    // The path of an extra 8-bit PNG copy of an element; an empty path means no copy.
    std::function<std::filesystem::path(std::string_view name)> elementFramePath;
    std::shared_ptr<const ElementScene> elementScene;
    PreviousFrame previousFrame;
    std::vector<LightOverride> lightOverrides;
    std::vector<ViewerLight> viewerLights;
    WriteFunction writeOutput;
    std::uint32_t beautyElementMask = 0;  // bit e: element e was accumulated in the beauty pass
    std::map<std::uint32_t, std::vector<float>> beautyElementImages;
};

struct FrameHooks {
    std::function<bool(std::string& error)> denoise;
    std::function<void()> exposure;
    std::function<void()> rawLinearOutput;
    std::function<void(double fraction, std::string_view name, std::uint32_t sample)> progress;
    // colour W × H × 4 in, guides in (may be empty), result W × H × 3 out.
    std::function<bool(const std::vector<float>& colour, const std::vector<float>& guides, std::vector<float>& result,
                       std::string& error)>
        denoiseElement;
    // Around the pass of an element traced on its own (not taken from the beauty pass):
    // before it is selected, and after its samples were traced.
    std::function<void(std::uint32_t element)> beforeElementPass, afterElementPass;
};

struct SavedFile {
    std::string name;  // element key, "noisy", "layers", a light-select name or a "_denoised" name
    std::filesystem::path path;
    std::uint32_t samples = 0;
};

// The channels of one multi-layer OpenEXR file. Planes live in a deque, so a plane never
// moves once stored and the channel list may point into it.
struct LayersFile {
    std::vector<ExrChannel> channels;
    std::deque<std::vector<float>> planes;
    std::vector<ExrAttribute> attributes;

    // plane[i] = image[4i + component], clamped below at 0 unless keepNegative, times the
    // alpha clamped to 0..1 when one is given; appended as a half channel.
    void addLayerChannel(const std::string& name, const std::vector<float>& image, std::uint32_t width,
                         std::uint32_t height, std::uint32_t component, bool keepNegative,
                         const std::vector<float>* alpha = nullptr);
    // Stores a ready plane and appends its channel.
    void addPlane(const std::string& name, std::vector<float> plane, bool rawFloat);
};

// Dispatches the calling thread's window messages; a quit message ends the frame with
// "Batch render interrupted".
void pumpFrameMessages();

}  // namespace render_output
