#pragma once
// One final frame: everything the final-frame renderer needs to render and save it. The
// sequence renderer, the serve loop and the batch still road each build one per frame.

#include <array>
#include <cstdint>
#include <limits>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "app/records/material_override.h"
#include "app/records/output_options.h"
#include "app/records/render_elements.h"
#include "app/records/viewer_light.h"
#include "live/edit_records.h"
#include "renderer/core/instance_transform.h"

namespace batch {

// One key of a motion track: a time on the shutter line (0 is the frame's own instant), an
// optional camera view, the host's time there and the instances' transforms, sorted by id.
struct MotionKey {
    double time = 0;
    bool hasView = false;
    std::array<double, 3> eye{0, 0, 0};
    std::array<double, 3> forward{0, 1, 0};
    std::array<double, 3> up{0, 0, 1};
    double fieldOfView = 45;
    double hostTime = std::numeric_limits<double>::quiet_NaN();
    std::vector<InstanceTransform> transforms;
};

// A host frame file and the host time it shows.
struct MotionBlurHostFrame {
    double frame = 0;
    std::filesystem::path file;
};

// Motion blur of a frame: active with at least two keys and close later than open.
struct MotionBlurSpec {
    double open = 0, close = 0;
    std::vector<MotionKey> keys;
    std::vector<MotionBlurHostFrame> hostFrames;
    bool active() const { return keys.size() >= 2 && close > open; }
};

// The default view of a final frame.
inline CameraState defaultFinalFrameCamera() {
    CameraState c;
    c.azimuth = 0.29145679f;
    c.elevation = 0.44663629f;
    c.distance = 11.59f;
    c.focus = {-23.2073f, 7.60983f, 81.743f};
    return c;
}

struct FinalFrame {
    CameraState camera = defaultFinalFrameCamera();
    LightingSettings lighting;
    bool autoExposure = false;
    std::uint32_t samples = 256;  // 1..1,000,000
    double timeLimit = 0;         // seconds, 0 none, at most 86,400
    std::vector<InstanceTransform> transforms;
    std::optional<std::vector<LightOverride>> lightOverrides;  // absent: the renderer's lights stay
    std::vector<LiveLightEdit> liveLights;
    std::filesystem::path hostFrame;
    std::optional<double> time;
    std::filesystem::path sceneFolder;
    const std::vector<MaterialOverride>* materialOverrides = nullptr;  // not owned
    std::filesystem::path output;
    std::filesystem::path linearOutput;
    RenderElementList elements;
    OutputOptions outputOptions;
    std::function<std::filesystem::path(std::string_view element, std::string_view extension)> elementPath;
    std::function<std::filesystem::path(std::string_view element)> elementFramePath;
    // Told of every file the frame wrote (beauty, elements, frame copies), once it is in place.
    std::function<void(const std::filesystem::path&)> fileWritten;
    MotionBlurSpec motion;
    std::int64_t frame = 0;
};

}  // namespace batch
