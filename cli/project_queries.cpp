// Offline queries on a project file: the shared front (resolving and loading the
// project) and the read-only answers built from the loaded record.
#include "cli/cli_failure.h"
#include "cli/cli_json.h"
#include "cli/project_queries.h"
#include "platform/os/ascii_text.h"

#include "storage/project_file.h"
#include "ui/materials/material_editor_state.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace cli_main {

namespace {

using cli_protocol::jsonNumber;
using cli_protocol::jsonQuote;
using cli_protocol::jsonQuotePath;

// Stand in for a side the project leaves at 0 when its information is reported; they are not
// written into the project.
constexpr std::uint32_t kDefaultOutputWidth = 1920;
constexpr std::uint32_t kDefaultOutputHeight = 1080;

const char* flag(bool value) { return value ? "true" : "false"; }

std::string number(float value) { return jsonNumber(static_cast<double>(value)); }

// "#rrggbb" from the low 24 bits of a colour word.
std::string colourText(std::uint32_t colour) {
    // Eight characters hold the hash sign, six digits and the closing zero. The mask keeps the
    // value to six digits: 0xFF0A0B0C gives "#0a0b0c", its top byte dropped.
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(colour & 0xFFFFFFu));
    return jsonQuote(text);
}

// Joins what the callback returns for each item, so the callback must give complete JSON text,
// quotes included. An empty collection gives "[]".
template <typename Items, typename Write>
std::string jsonArray(const Items& items, Write write) {
    std::string text = "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) text += ',';
        first = false;
        text += write(item);
    }
    return text + "]";
}

// The entries of the scene's material audit, as far as the file can be read.
std::string auditMaterials(const std::filesystem::path& scenePath) {
    // Each entry is a pair of layer number and material name.
    return jsonArray(materials::readMaterialAudit(scenePath), [](const auto& entry) {
        return "{\"layer\":" + std::to_string(entry.first) + ",\"name\":" + jsonQuote(entry.second) + "}";
    });
}

// An entry counts as an animation when it has a sequence path. The samples value is cast so that
// std::to_string gets a plain integer.
std::string renderQueueJson(const RenderQueueEntry& entry) {
    return "{\"name\":" + jsonQuote(entry.name) + ",\"file\":" + jsonQuotePath(entry.job.output) +
           ",\"samples\":" + std::to_string(static_cast<std::uint32_t>(entry.job.samples)) +
           ",\"width\":" + std::to_string(entry.job.width) + ",\"height\":" + std::to_string(entry.job.height) +
           ",\"enabled\":" + flag(entry.enabled) + ",\"animation\":" + flag(!entry.sequencePath.empty()) + "}";
}

}  // namespace

// Turns a reader's exception into a Failure that keeps its sentence, so callers here need no
// handler of their own for a project that cannot be read.
StudioProject loadProject(const std::filesystem::path& projectPath) {
    try {
        return storage::loadStudioProject(projectPath);
    } catch (const std::exception& error) {
        throw Failure(kExitFailed, "failed", error.what());
    }
}

std::filesystem::path resolveProjectPath(const cli_protocol::Parsed& parsed) {
    const auto found = parsed.positionals.find("project");
    const std::string argument = found == parsed.positionals.end() ? std::string() : found->second;
    // Makes the path absolute against the working directory and folds "." and ".." by text alone:
    // from /work, "a/../b.pstudio" becomes "/work/b.pstudio". Symbolic links are not resolved.
    const std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(argument)).lexically_normal();
    // The existence test comes first: a missing document of any kind is "no such project".
    std::error_code error;
    // The error_code form reports a lookup failure as false, so an unreachable path and a folder
    // get the same answer as a missing file.
    if (!std::filesystem::is_regular_file(path, error)) {
        throw Failure(kExitFailed, "not_found", "no such project: " + path.string());
    }
    // Reached by existing files alone, so a wrong extension is a usage error rather than
    // "not_found".
    if (!ascii_text::equalsIgnoringCase(path.extension().string(), ".pstudio")) {
        throw Failure(kExitUsage, "bad_args",
                      "offline project commands read .pstudio projects (.halcyte files: open them in the studio, "
                      "docs/CLI.md)");
    }
    return path;
}

// Summarises one loaded project: cameras and scene states by name, the render queue in full, and
// overrides and viewer lights as counts, whose details the lights and materials queries give.
std::string projectInfoJson(const std::filesystem::path& projectPath) {
    const StudioProject project = loadProject(projectPath);
    std::error_code error;
    // A missing or unreachable scene is reported as false and does not stop the query, since the
    // rest comes from the project record.
    const bool sceneExists = std::filesystem::is_regular_file(project.scenePath, error);
    // A stored size of 0 x 0 is shown as 1920 x 1080 with projectDefault true, so a client can
    // tell the fallback from the same size set on purpose.
    const std::uint32_t width = project.outputWidth ? project.outputWidth : kDefaultOutputWidth;
    const std::uint32_t height = project.outputHeight ? project.outputHeight : kDefaultOutputHeight;
    return "{\"file\":" + jsonQuotePath(projectPath) + ",\"scene\":" + jsonQuotePath(project.scenePath) +
           ",\"sceneExists\":" + flag(sceneExists) + ",\"output\":{\"width\":" + std::to_string(width) +
           ",\"height\":" + std::to_string(height) + ",\"projectDefault\":" + flag(project.outputWidth == 0) +
           "},\"cameras\":" +
           jsonArray(project.cameras, [](const CameraBookmark& c) { return jsonQuote(c.name); }) +
           ",\"sceneStates\":" +
           jsonArray(project.sceneStates, [](const SceneState& s) { return jsonQuote(s.name); }) +
           ",\"materialOverrides\":" + std::to_string(project.materials.size()) +
           ",\"lightOverrides\":" + std::to_string(project.lightOverrides.size()) +
           ",\"viewerLights\":" + std::to_string(project.userLights.size()) +
           ",\"renderQueue\":" + jsonArray(project.renderQueue, renderQueueJson) +
           ",\"viewportDenoiser\":" + flag(project.viewportDenoiser) + ",\"finalOidn\":" +
           flag(project.finalDenoiserOidn) + ",\"exposure\":" + number(project.lighting[lighting::word::exposure]) +
           ",\"fieldOfView\":" + number(project.lighting[lighting::word::fieldOfView]) + "}";
}

// Shared by the bookmarks and the project's current view, so both have the same members and a
// change here reaches both.
std::string cameraViewJson(const CameraState& view) {
    return "{\"azimuth\":" + number(view.azimuth) + ",\"elevation\":" + number(view.elevation) +
           ",\"distance\":" + number(view.distance) + ",\"focus\":[" + number(view.focus.x) + "," +
           number(view.focus.y) + "," + number(view.focus.z) + "],\"roll\":" + number(view.roll) +
           ",\"explicitView\":" + flag(view.explicitView) + "}";
}

// The index is the camera's position in the project's list, from 0, and tells apart cameras with
// equal names. Width and height are given as stored: 0 stays 0 here, unlike in the project
// information.
std::string cameraBookmarkJson(const CameraBookmark& camera, std::size_t index) {
    return "{\"index\":" + std::to_string(index) + ",\"name\":" + jsonQuote(camera.name) +
           ",\"fieldOfView\":" + number(camera.fieldOfView) + ",\"width\":" + std::to_string(camera.outputWidth) +
           ",\"height\":" + std::to_string(camera.outputHeight) + ",\"group\":" + jsonQuote(camera.group) +
           ",\"source\":" + jsonQuote(camera.source) + ",\"sceneState\":" + jsonQuote(camera.sceneState) +
           ",\"hasLens\":" + flag(camera.hasLens) + ",\"hasDof\":" + flag(camera.hasDepthOfField) +
           ",\"hidden\":" + flag(camera.hidden) + ",\"view\":" + cameraViewJson(camera.camera) + "}";
}

std::string projectCamerasJson(const std::filesystem::path& projectPath) {
    const StudioProject project = loadProject(projectPath);
    std::string cameras = "[";
    // Loops by index instead of using jsonArray, whose callback does not receive the position that
    // each bookmark reports.
    for (std::size_t i = 0; i < project.cameras.size(); ++i) {
        if (i) cameras += ',';
        cameras += cameraBookmarkJson(project.cameras[i], i);
    }
    cameras += "]";
    return "{\"cameras\":" + cameras + ",\"currentView\":" + cameraViewJson(project.camera) + "}";
}

std::string projectLightsJson(const std::filesystem::path& projectPath) {
    const StudioProject project = loadProject(projectPath);
    // Overrides refer to a light by id and source and carry a multiplier and tint, while the
    // viewer lights below are the project's own, with power and position. They stay two separate
    // lists.
    const auto overrideJson = [](const LightOverride& o) {
        return "{\"id\":" + std::to_string(static_cast<std::uint32_t>(o.id)) + ",\"source\":" + jsonQuote(o.source) +
               ",\"enabled\":" + flag(o.enabled) + ",\"multiplier\":" + number(o.multiplier) +
               ",\"tint\":" + colourText(o.tint) + "}";
    };
    const auto lightJson = [](const ViewerLight& l) {
        return "{\"name\":" + jsonQuote(l.name) + ",\"enabled\":" + flag(l.enabled) + ",\"power\":" +
               number(l.power) + ",\"position\":[" + number(l.position.x) + "," + number(l.position.y) + "," +
               number(l.position.z) + "]}";
    };
    return "{\"lightOverrides\":" + jsonArray(project.lightOverrides, overrideJson) +
           ",\"viewerLights\":" + jsonArray(project.userLights, lightJson) + "}";
}

std::string projectMaterialsJson(const std::filesystem::path& projectPath) {
    const StudioProject project = loadProject(projectPath);
    // The roughness is given even when overrideRoughness is false, so the two members have to be
    // read together.
    const auto overrideJson = [](const MaterialOverride& m) {
        return "{\"layer\":" + std::to_string(m.layer) + ",\"name\":" + jsonQuote(m.name) +
               ",\"tint\":" + colourText(m.tint) + ",\"roughness\":" + number(m.roughness) +
               ",\"overrideRoughness\":" + flag(m.overrideRoughness) + "}";
    };
    // The materials come from the scene's audit and the overrides from the project. They are not
    // merged; the layer number appears in both for a client to match them.
    return "{\"materials\":" + auditMaterials(project.scenePath) +
           ",\"overrides\":" + jsonArray(project.materials, overrideJson) + "}";
}

// Builds the saved form in memory. setProjectValues reads from it which lighting keys exist, so
// its members must stay those of the real writer. The path is passed on because the serializer
// takes the place of the file as well as the project.
std::string projectDocument(const std::filesystem::path& projectPath, const StudioProject& project) {
    std::vector<std::string> warnings;
    std::string text;
    try {
        // The warnings collected here are dropped; an actual save gathers and prints its own.
        text = storage::serializeStudioProject(project, projectPath, warnings);
    } catch (const std::exception& error) {
        throw Failure(kExitFailed, "failed", error.what());
    }
    // The writer's member order is kept.
    nlohmann::ordered_json document = nlohmann::ordered_json::parse(text);
    if (!document.is_object()) throw std::runtime_error("The project document is not a JSON object.");
    // A document without a cameras array passes unchanged, and erasing a thumbnail that is not
    // there does nothing.
    if (const auto cameras = document.find("cameras"); cameras != document.end() && cameras->is_array()) {
        for (auto& camera : *cameras) {
            if (camera.is_object()) camera.erase("thumbnailPng");
        }
    }
    // The -1 gives compact text on one line, and false leaves non-ASCII characters unescaped. With
    // the replace handler, invalid UTF-8, for instance in a name, becomes the replacement
    // character; the default handler would throw.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace cli_main
