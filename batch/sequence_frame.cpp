/*
 * Builds a frame record from one JSON object, starting from copies of the project's camera,
 * lighting and automatic exposure, so members the object leaves out keep the project's values. The
 * order of the lighting steps decides conflicts: time, field of view and focus distance are
 * written after the "lighting" object and win over the same value inside it. The record keeps a
 * pointer into the project, which must therefore outlive it.
 */
#include "batch/sequence_frame.h"

#include <cmath>
#include <stdexcept>

#include "batch/motion_blur_reader.h"
#include "batch/scene_inputs.h"
#include "live/delta_parser.h"
#include "storage/project_json.h"

namespace batch {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr double kTimeLimit = 10000000;
constexpr double kFrameLimit = 1000000000;
// Both ranges exclude their upper end: ids 0 to 4095 and 65536 to 196607 are accepted, so 4096 and
// 5000 are refused.
constexpr std::uint32_t kLastSceneLight = 4096;
constexpr std::uint32_t kFirstMaterialCode = 65536, kEndMaterialCodes = 196608;

// Wraps the single value in an object so that it passes through the same reader as a whole
// lighting block.
void applyLightingMember(LightingSettings& lighting, const char* key, const Json& value) {
    Json object = Json::object();
    object[key] = value;
    storage::readLightingJson(object.dump(), lighting);
}

// An existing override keeps its own source; `source` serves new entries only. The reference
// points into the list and may dangle after the next call, which can grow it.
LightOverride& overrideFor(std::vector<LightOverride>& list, std::int32_t id, const std::string& source) {
    for (LightOverride& o : list)
        if (o.id == id) return o;
    LightOverride fresh;
    fresh.id = id;
    fresh.source = source;
    list.push_back(fresh);
    return list.back();
}

}  // namespace

FinalFrame readSequenceFrame(const Json& f, const StudioProject& project, const fs::path& baseFolder) {
    FinalFrame frame;
    frame.camera = project.camera;
    frame.lighting = project.lighting;
    frame.autoExposure = project.autoExposure;
    if (f.contains("camera")) {
        if (!f["camera"].is_object()) throw std::runtime_error("Frame camera must be an object");
        // The reader is given only the frame's values, so this camera replaces the project's,
        // whereas "lighting" below is laid over the project's values.
        frame.camera = storage::readCameraValuesText(f["camera"].dump());
    }
    if (f.contains("lighting")) {
        if (!f["lighting"].is_object()) throw std::runtime_error("Frame lighting must be an object");
        storage::readLightingJson(f["lighting"].dump(), frame.lighting);
    }
    if (f.contains("time")) {
        const double t = f["time"].get<double>();
        // A time of 10000000 or more in either direction, or one that is not finite, is passed
        // over without an error and leaves the cloud time as it was.
        if (std::isfinite(t) && std::fabs(t) < kTimeLimit) {
            frame.time = t;
            frame.lighting[lighting::word::cloudTime] = static_cast<float>(t);
        }
    }
    if (!project.scenePath.empty()) frame.sceneFolder = project.scenePath.parent_path();
    if (f.contains("fieldOfView")) applyLightingMember(frame.lighting, "fieldOfView", f["fieldOfView"]);
    if (f.contains("lights")) {
        // Starts from the project's overrides, so lights the frame does not name keep theirs. Two
        // entries with one id edit the same override, and the later value wins.
        std::vector<LightOverride> list = project.lightOverrides;
        for (const Json& e : f["lights"].get<std::vector<Json>>()) {
            const double id = e.at("id").get<double>();
            // Checked as a double before the cast, so 2.5 or a negative id is refused instead of
            // being cut to a whole number.
            if (!std::isfinite(id) || id < 0 || std::floor(id) != id ||
                !(id < kLastSceneLight || (id >= kFirstMaterialCode && id < kEndMaterialCodes)))
                throw std::runtime_error("Invalid sequence light id");
            const std::string source = e.contains("source") ? e["source"].get<std::string>() : std::string();
            LightOverride& o = overrideFor(list, static_cast<std::int32_t>(id), source);
            // A missing multiplier or enabled flag leaves what the project or an earlier entry
            // set.
            if (e.contains("multiplier")) {
                const double m = e["multiplier"].get<double>();
                if (!std::isfinite(m) || m < 0 || m > 100) throw std::runtime_error("Invalid sequence light multiplier");
                o.multiplier = static_cast<float>(m);
            }
            if (e.contains("enabled")) o.enabled = e["enabled"].get<bool>();
        }
        frame.lightOverrides = std::move(list);
    }
    if (f.contains("autoExposure")) frame.autoExposure = f["autoExposure"].get<bool>();
    if (f.contains("transforms")) {
        const Json& t = f["transforms"];
        // A string names a transforms file, an array holds the entries themselves; a value of
        // another type adds no transforms.
        if (t.is_string()) {
            frame.transforms = readInstanceTransformsFile(readPathMember(f, "transforms", baseFolder), project);
        } else if (t.is_array()) {
            for (const Json& e : t) {
                const double id = e.at("instance").get<double>();
                // 4294967295 is the largest 32-bit index and exact as a double, so the cast below
                // keeps the value.
                if (!std::isfinite(id) || id < 0 || id > 4294967295.0 || std::floor(id) != id)
                    throw std::runtime_error("Invalid sequence instance");
                const Json& m = e.at("worldFromObject");
                if (!m.is_array() || m.size() != 12) throw std::runtime_error("Sequence transforms need 3x4 matrices");
                InstanceTransform it;
                it.instance = static_cast<std::uint32_t>(id);
                for (std::size_t i = 0; i < 12; ++i) {
                    if (!m[i].is_number()) throw std::runtime_error("Sequence transforms need 3x4 matrices");
                    it.worldFromObject[i] = static_cast<float>(m[i].get<double>());
                }
                checkInstanceTransform(it, kAnyInstance);
                frame.transforms.push_back(it);
            }
        }
    }
    if (f.contains("liveLights")) {
        // The live-edit parser expects a whole update, so the lights are wrapped in one and only
        // its lights are taken back.
        Json update = Json::object();
        update["lights"] = f["liveLights"];
        frame.liveLights = parseLiveDelta(update).lights;
    }
    if (f.contains("focusDistance")) {
        const double d = f["focusDistance"].get<double>();
        applyLightingMember(frame.lighting, "dofFocusDistance", d);
    }
    if (f.contains("hostFrame")) frame.hostFrame = readPathMember(f, "hostFrame", baseFolder);
    if (f.contains("motion")) frame.motion = readMotionBlurSpec(f["motion"], baseFolder);
    frame.materialOverrides = &project.materials;
    if (f.contains("output")) frame.output = readPathMember(f, "output", baseFolder);
    // A "linearOutput" that is not a string, such as null, counts as not given.
    if (f.contains("linearOutput") && f["linearOutput"].is_string())
        frame.linearOutput = readPathMember(f, "linearOutput", baseFolder);
    return frame;
}

}  // namespace batch
