// Offline project validation and editing: `project validate`, `project set`, and the
// named-camera selection that the offline render shares.
#include "cli/cli_json.h"
#include "cli/cli_main.h"  // circle: cli_main runs this command, which answers through cli_main's helpers
#include "platform/os/ascii_text.h"
#include "scene/asset.h"

#include "app/process/number_text.h"
#include "scene/instance_transform_rule.h"
#include "storage/project_file.h"
#include "storage/project_json.h"
#include "ui/camera_depth_of_field.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace cli_main {

namespace {

using cli_protocol::jsonQuote;

// Inclusive limits for the output size stored with a camera. validateProject applies them to each
// side, after letting 0 x 0 through as unset.
constexpr std::uint32_t kMinOutputSide = 16;
constexpr std::uint32_t kMaxOutputSide = 8192;
constexpr const char* kLightingPrefix = "lighting.";

// The length test keeps the index inside the eight characters of ".pstudio". Folding just A to Z
// makes the result independent of the locale: ".PStudio" passes, ".pstudio2" fails on length.
bool isPstudio(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    if (extension.size() != 8) return false;
    for (std::size_t i = 0; i < extension.size(); ++i) {
        char c = extension[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ".pstudio"[i]) return false;
    }
    return true;
}

bool sideInRange(std::uint32_t side) { return side >= kMinOutputSide && side <= kMaxOutputSide; }

std::string stringArray(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ',';
        out += jsonQuote(texts[i]);
    }
    return out + "]";
}

// Reads one lighting value into the project's block through the project file's own
// lighting reader, so its ranges decide.
void assignLighting(StudioProject& project, const nlohmann::json& lightingKeys, const std::string& key,
                    std::string_view value) {
    // The caller has checked that the key is longer than the prefix, so the name is never empty
    // here.
    const std::string name = key.substr(std::string_view(kLightingPrefix).size());
    const auto member = lightingKeys.find(name);
    // A member that exists but holds something other than a number is answered like a missing one,
    // so text and flags cannot be set this way.
    if (member == lightingKeys.end() || !member->is_number()) {
        throw Failure(kExitFailed, "not_found",
                      "unknown or non-numeric lighting key '" + name + "' (project settings lists them)");
    }
    // Infinities and NaN are refused because JSON has no form for them; the dump below would write
    // null instead.
    const std::optional<double> number = number_text::wholeDouble(value);
    if (!number || !std::isfinite(*number)) throw Failure(kExitUsage, "bad_args", "'" + key + "' needs a number");
    // Hands over an object with the one member, so the edit depends on the reader leaving the
    // absent lighting values as they are.
    nlohmann::json single = nlohmann::json::object();
    single[name] = *number;
    storage::readLightingJson(single.dump(), project.lighting);
}

// The scene's instances that a render skips for their transforms.
void noteSkippedInstances(const Asset& scene, const std::filesystem::path& sceneFile,
                          std::vector<std::string>& warnings) {
    // A null result means the transform is usable. The index in the warning counts from 0 in the
    // scene's own order.
    for (std::size_t i = 0; i < scene.instances.size(); ++i)
        if (const char* fault = instanceTransformFault(&scene.instances[i].transform[0][0]))
            warnings.push_back("instance " + std::to_string(i) + " of " + sceneFile.filename().string() +
                               " is skipped by renders: " + fault);
}

}  // namespace

// Copies a bookmark's view into the project's current state, as if that camera had been chosen.
// The change is in memory alone; the caller decides whether to save or render it.
void applyNamedCamera(StudioProject& project, std::string_view name) {
    const CameraBookmark* chosen = nullptr;
    for (const CameraBookmark& camera : project.cameras) {
        // Letter case is ignored and the first match wins, so of two cameras named "Front" and
        // "front" the earlier one in the list is taken.
        if (ascii_text::equalsIgnoringCase(camera.name, name)) {
            chosen = &camera;
            break;
        }
    }
    if (!chosen) {
        std::string names;
        for (const CameraBookmark& camera : project.cameras) {
            if (!names.empty()) names += ", ";
            names += camera.name;
        }
        throw Failure(kExitFailed, "not_found", "no camera named '" + std::string(name) + "' (cameras: " + names + ")");
    }
    const CameraBookmark camera = *chosen;
    project.camera = camera.camera;
    // Must follow the copy of the view above, which would bring the bookmark's own flag back.
    project.camera.explicitView = false;
    project.lighting[lighting::word::fieldOfView] = camera.fieldOfView;
    // A bookmark without a lens or depth of field leaves the project's present settings in force,
    // unlike the field of view, which is replaced in each case.
    if (camera.hasLens) applyCameraLens(camera.lens, project.lighting);
    if (camera.hasDepthOfField) copyDepthOfFieldTo(camera.depthOfField, project.lighting);
    // The size is taken as a pair: a bookmark with 1920 x 0 leaves both of the project's sides
    // alone.
    if (camera.outputWidth != 0 && camera.outputHeight != 0) {
        project.outputWidth = camera.outputWidth;
        project.outputHeight = camera.outputHeight;
    }
}

// Reports standard exceptions from loading as entries in the answer instead of passing them on, so
// a broken project still yields a JSON result. Findings are collected, not stopped at the first
// one.
std::string validateProject(const std::filesystem::path& projectPath, bool& valid) {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    try {
        const StudioProject project = storage::loadStudioProject(projectPath);
        for (const CameraBookmark& camera : project.cameras) {
            // Raises a warning rather than an error, so such a view does not make the project
            // invalid.
            if (!sanitizeCameraState(camera.camera)) {
                warnings.push_back("camera '" + camera.name + "' has a view the studio cannot save");
            }
            const bool unset = camera.outputWidth == 0 && camera.outputHeight == 0;
            // One zero side is not "unset": 0 x 1080 is an error because 0 is below 16, while 16 x
            // 8192 passes.
            if (!unset && (!sideInRange(camera.outputWidth) || !sideInRange(camera.outputHeight))) {
                errors.push_back("camera '" + camera.name + "' has an invalid output size");
            }
        }
        // Anything under these names counts as present, a folder included.
        const std::filesystem::path sceneFolder = project.scenePath.parent_path();
        for (const char* file : {"materials.bin", "lights.bin"}) {
            // The error_code form does not throw for a failed lookup, so an unreachable folder
            // gives a warning and the checks go on.
            std::error_code error;
            const std::filesystem::file_status status = std::filesystem::status(sceneFolder / file, error);
            if (error || !std::filesystem::exists(status)) {
                warnings.push_back(std::string("the scene folder has no ") + file);
            }
        }
        // The scene's files as a render reads them: each readable, whole by its sizes and
        // counts, and consistent with the others; the render would refuse with the same sentence.
        try {
            // Building the Asset is what reads and checks the scene; a failure becomes an error
            // beside the findings gathered so far.
            const Asset scene(project.scenePath);
            noteSkippedInstances(scene, project.scenePath, warnings);
        } catch (const std::exception& error) {
            errors.push_back(error.what());
        }
    } catch (const std::exception& error) {
        errors.push_back(error.what());
    }
    // Warnings have no say here: a project with missing side files but no errors is valid.
    valid = errors.empty();
    return "{\"file\":" + cli_protocol::jsonQuotePath(projectPath) + ",\"valid\":" + (valid ? "true" : "false") +
           ",\"errors\":" + stringArray(errors) + ",\"warnings\":" + stringArray(warnings) + "}";
}

// Applies the assignments to a loaded copy and writes once at the end, so a bad assignment
// anywhere in the list leaves the target file untouched.
std::string setProjectValues(const cli_protocol::Parsed& parsed, const std::filesystem::path& projectPath) {
    // Everything that the words alone decide is checked before the project is read.
    const bool toOutput = parsed.hasOption("output");
    const bool inPlace = parsed.hasOption("in-place");
    // Equal flags mean that both options or neither were given. Past this test, not being in place
    // implies that --output is there, which the lookup below relies on.
    if (toOutput == inPlace) throw Failure(kExitUsage, "bad_args", "give --output <file.pstudio> or --in-place");
    const std::filesystem::path target =
        inPlace ? projectPath
                : std::filesystem::absolute(std::filesystem::path(parsed.options.at("output"))).lexically_normal();
    if (!isPstudio(target)) throw Failure(kExitUsage, "bad_args", "the output must be a .pstudio file");
    if (parsed.listItems.empty()) {
        throw Failure(kExitUsage, "bad_args", "give at least one key=value (width=, height=, camera=, lighting.<key>=)");
    }

    StudioProject project = loadProject(projectPath);
    // The lighting keys that exist: the numeric members the project file writes.
    const nlohmann::json document = nlohmann::json::parse(projectDocument(projectPath, project));
    // The list comes from the project serialized again, not from the text on disk, so a key that
    // an older file lacks can still be set if the writer puts it out.
    const nlohmann::json lightingKeys = document.at("lighting");
    if (!lightingKeys.is_object()) throw std::runtime_error("The project document has no lighting object.");

    std::vector<std::string> changed;
    // Assignments run in the order given, and later ones win. "camera=Front width=800" ends with
    // width 800; the other way round, a size stored with Front replaces the 800.
    for (const std::string& assignment : parsed.listItems) {
        const std::size_t equals = assignment.find('=');
        // The first equals sign splits the text, so "camera=A=B" names the camera "A=B". An empty
        // key is refused; an empty value goes on to the handling of its key.
        if (equals == std::string::npos || equals == 0) {
            throw Failure(kExitUsage, "bad_args", "'" + assignment + "' is not key=value");
        }
        const std::string key = assignment.substr(0, equals);
        const std::string value = assignment.substr(equals + 1);
        if (key == "width") {
            project.outputWidth = static_cast<std::uint32_t>(parseOutputSize(value, "width"));
        } else if (key == "height") {
            project.outputHeight = static_cast<std::uint32_t>(parseOutputSize(value, "height"));
        } else if (key == "camera") {
            // The length test sends a bare "lighting." to the unknown-key answer.
            applyNamedCamera(project, value);
        } else if (key.size() > std::string_view(kLightingPrefix).size() && key.rfind(kLightingPrefix, 0) == 0) {
            // A Failure passes through with its own exit code and kind; other exceptions, such as
            // one from the lighting reader, become a plain "failed".
            try {
                assignLighting(project, lightingKeys, key, value);
            } catch (const Failure&) {
                throw;
            } catch (const std::exception& error) {
                throw Failure(kExitFailed, "failed", error.what());
            }
        } else {
            throw Failure(kExitUsage, "bad_args", "unknown key '" + key + "' (width, height, camera, lighting.<key>)");
        }
        changed.push_back(key);
    }
    // Checked after the loop because width and height arrive as separate assignments. Giving
    // width=800 alone is refused if the project's height is still 0.
    if ((project.outputWidth == 0) != (project.outputHeight == 0)) {
        throw Failure(kExitUsage, "bad_args", "set both width and height (or both 0)");
    }

    std::vector<std::string> saveWarnings;
    try {
        storage::writeStudioProjectFile(target, project, saveWarnings);
    } catch (const std::exception& error) {
        throw Failure(kExitFailed, "failed", error.what());
    }
    for (const std::string& warning : saveWarnings) {
        writeErrorLine("Halcyte cli: warning: " + warning);
    }
    // The changed list holds the keys in the order applied, and a key given twice appears twice.
    return "{\"file\":" + cli_protocol::jsonQuotePath(target) + ",\"changed\":" + stringArray(changed) + "}";
}

}  // namespace cli_main
