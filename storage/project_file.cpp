/*
 * Turns a project file into a StudioProject and back. Loading checks the size and nesting, parses
 * the JSON, checks format and version, resolves the scene file and then reads the sections, with
 * the project path put in front of parse and section errors. Saving builds the complete text first
 * and then swaps it in through a temporary file. Save functions called without a warnings list
 * leave theirs in a thread-local one, so takeProjectSaveWarnings has to run on the thread that
 * saved.
 */
#include "storage/project_file.h"

#include "storage/path_text.h"
#include "storage/pending_output.h"
#include "storage/project_json.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace storage {
namespace fs = std::filesystem;
namespace {

using namespace project_json;

// Holds the warnings of this thread's latest save made without a list of its own; serializing
// clears it first, so warnings of two saves do not mix.
thread_local std::vector<std::string> lastSaveWarnings;

// Real projects nest a dozen levels; a text nested far deeper is refused before the
// parser builds a tree of it.
constexpr int kMaxNesting = 256;

// Counts open brackets in one pass without recursion, so the check itself cannot run out of stack.
// The 256th open level passes and the 257th fails. Whether brackets match is left to the parser,
// which runs next.
void checkNesting(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) fail("Project file is not valid JSON (nested too deeply)");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// Relative text counts from the project's folder: "../scene.bin" in /work/a/p.json gives
// /work/scene.bin. An override replaces that result as it stands, yet it must still name an
// existing regular file.
fs::path resolveScene(const std::string& text, const fs::path& projectPath, const std::optional<fs::path>& sceneOverride) {
    fs::path scene = pathFromText(text);
    if (!isAbsolutePathText(text)) scene = projectPath.parent_path() / scene;
    scene = fs::absolute(scene).lexically_normal();
    if (sceneOverride) scene = *sceneOverride;
    // With an error code the check does not throw, so a scene that cannot be examined gets the
    // same message as a missing one.
    std::error_code ec;
    if (!fs::is_regular_file(scene, ec)) {
        fail("Project scene cache is missing: " + scene.string() + " (named by the project " + projectPath.string() +
             "; export the scene again)");
    }
    return scene;
}

void readCamera(const Json& root, StudioProject& project) {
    const Json* camera = find(root, "camera");
    if (!camera || !camera->is_object()) {
        project.frameSceneOnOpen = true;
        return;
    }
    // The presence of frameScene counts, not its value, and a focus or eye beside it wins. This is
    // the form serializeStudioProject writes when it has no usable camera.
    if (find(*camera, "frameScene") && !find(*camera, "focus") && !find(*camera, "eye")) {
        project.frameSceneOnOpen = true;
        return;
    }
    project.camera = readCameraValues(*camera);
}

// Light profiles named relative to the project become absolute: "ies/a.ies" in /work/p.json turns
// into /work/ies/a.ies. Empty and already absolute names stay untouched.
void makeIesPathsAbsolute(StudioProject& project, const fs::path& projectPath) {
    for (ViewerLight& light : project.userLights) {
        if (light.ies.empty() || isAbsolutePathText(light.ies)) continue;
        light.ies = (fs::absolute(projectPath).parent_path() / pathFromText(light.ies)).lexically_normal().string();
    }
}

// Every section after the envelope and the scene.
void readSections(const Json& root, const fs::path& projectPath, StudioProject& project) {
    readCamera(root, project);
    static const Json emptyObject = Json::object();
    const Json* lightingObject = find(root, "lighting");
    // A missing section still goes through the reader as an empty object, so the lighting defaults
    // come from readLightingObject and not from the StudioProject.
    project.lighting = readLightingObject(lightingObject ? *lightingObject : emptyObject);
    // Once the lighting is read, a default bloom value looks like a stored one, so the presence of
    // the key is recorded separately.
    project.lightingHasBloomSetting = lightingObject && find(*lightingObject, "bloomEnabled");
    project.viewportDenoiser = readBool(root, "viewportDenoiser", project.viewportDenoiser);

    if (const Json* queue = find(root, "renderQueue")) project.renderQueue = readRenderQueue(*queue, projectPath);
    if (const Json* cameras = find(root, "cameras")) project.cameras = readSavedCameras(*cameras);
    if (const Json* groups = find(root, "cameraGroups")) project.cameraGroups = readCameraGroups(*groups);
    // Takes both the groups and the cameras, so it has to come after the two reads above; it runs
    // even when their keys are missing.
    collectCameraBoundNames(project.cameraGroups, project.cameras);
    if (const Json* renderCameras = find(root, "renderCameras")) project.renderCameras = readRenderCameras(*renderCameras);

    if (const Json* materials = find(root, "materials")) project.materials = readMaterialOverrides(*materials);
    if (const Json* viewerMaterials = find(root, "viewerMaterials")) project.viewerMaterials = readViewerMaterials(*viewerMaterials);
    if (const Json* assignments = find(root, "materialAssignments")) {
        project.materialAssignments = readMaterialAssignments(*assignments);
    }
    if (const Json* clay = find(root, "clay")) project.clay = readClayOptions(*clay);
    if (const Json* objects = find(root, "objects")) readObjects(*objects, project);
    if (const Json* transforms = find(root, "transforms")) project.transforms = readTransformOverrides(*transforms);
    if (const Json* lights = find(root, "lights")) project.lightOverrides = readLightOverrides(*lights);
    if (const Json* userLights = find(root, "userLights")) {
        project.userLights = readViewerLights(*userLights);
        makeIesPathsAbsolute(project, projectPath);
    }

    readViewportOptions(root, project);
    readClippers(root, project);
    readOutputAndExposureOptions(root, project);
    if (const Json* sun = find(root, "sunLocation")) readSunLocation(*sun, project.sunLocation);
    project.cameraEnvironments = readBool(root, "cameraEnvironments", project.cameraEnvironments);
    readSceneStates(root, project);
    readTransitionAnimationMotion(root, project);
}

// " at line L, column C" for a byte offset of the text.
std::string textPlace(std::string_view text, std::size_t byte) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < text.size() && i + 1 < byte; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// " (what the parser met)": the parser's own words without its tag and place ("invalid
// literal; last read: 'tru,'").
std::string parseFault(const Json::parse_error& error) {
    std::string what = error.what();
    const std::size_t place = what.find("parse error");
    const std::size_t colon = what.find(": ", place == std::string::npos ? 0 : place);
    if (colon == std::string::npos) return {};
    what.erase(0, colon + 2);
    if (what.rfind("syntax error", 0) == 0) {
        const std::size_t dash = what.find(" - ");
        if (dash != std::string::npos) what.erase(0, dash + 3);
    }
    return what.empty() ? std::string() : " (" + what + ")";
}

// " at <key>" for the place the reader stands at, or nothing when it is not known.
std::string atKey(bool whole = false) {
    const std::string path = currentKeyPath(whole);
    return path.empty() ? std::string() : " at " + path;
}

// What a JSON value of the wrong type is, in words ("expected a number, found a string").
std::string typeFault(const Json::exception& error) {
    const std::string what = error.what();
    constexpr std::string_view kMust = "type must be ";
    constexpr std::string_view kBut = ", but is ";
    const std::size_t must = what.find(kMust);
    const std::size_t but = what.find(kBut);
    if (must != std::string::npos && but != std::string::npos && but > must) {
        const std::string expected = what.substr(must + kMust.size(), but - must - kMust.size());
        const std::string found = what.substr(but + kBut.size());
        return "expected " + withArticle(expected) + ", found " + withArticle(found);
    }
    return "a value of the wrong type";
}

}  // namespace

StudioProject loadStudioProject(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A missing file is left to the next check, which has its own message. Other failures, such as
    // a folder that may not be searched, are thrown with the system's reason.
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("status", path, ec);
    if (!fs::is_regular_file(status)) fail("Cannot open project: " + path.string() + " (file not found)");
    // The size is tested before reading, so an oversized file is not pulled into memory.
    // parseStudioProject tests it again because it can be called with text from elsewhere.
    const std::uintmax_t size = fs::file_size(path);
    if (size > kProjectFileSizeCap) fail("Project file exceeds 32 megabytes: " + path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("Cannot open project: " + path.string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("Cannot open project: " + path.string());
    return parseStudioProject(text, path, std::nullopt);
}

StudioProject parseStudioProject(std::string_view text, const fs::path& projectPath, const std::optional<fs::path>& sceneOverride) {
    if (text.size() > kProjectFileSizeCap) fail("Project file exceeds 32 megabytes: " + projectPath.string());
    // Drops a UTF-8 byte order mark. From here on the parser and textPlace both see the shortened
    // text, so the byte offset in a parse error fits it.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::string lead = "Cannot read project " + projectPath.string() + ": ";
    Json root;
    try {
        // Has to run before the parse, which would otherwise build the deep tree first. Its
        // failure is a plain runtime error and lands in the second handler, where no line and
        // column are added.
        checkNesting(text);
        root = Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& error) {
        throw std::runtime_error(lead + "not valid JSON" + textPlace(text, error.byte) + parseFault(error));
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(lead + error.what());
    }
    std::error_code folderError;
    // An empty project path, or one that cannot be made absolute, gives an empty folder here
    // instead of an exception.
    const fs::path projectFolder = projectPath.empty() ? fs::path() : fs::absolute(projectPath, folderError).parent_path();
    // Created after root and before the reads, so it exists during both located calls and is
    // destroyed before root.
    ProjectReadPlace place(root, folderError ? fs::path() : projectFolder);
    // A failure while reading names the key it happened at; the scene's own check names the
    // files itself.
    const auto located = [&](const auto& read) {
        // The order of the handlers matters: filesystem and JSON exceptions both derive from
        // std::exception, so the general handler would swallow them if it came first.
        try {
            read();
        } catch (const fs::filesystem_error&) {
            throw;
        } catch (const Json::exception& error) {
            throw std::runtime_error(lead + typeFault(error) + atKey(true));
        } catch (const std::exception& error) {
            throw std::runtime_error(lead + error.what() + atKey());
        }
    };
    StudioProject project;
    std::string sceneText;
    located([&] {
        asObject(root);
        // Both members are fetched before either is judged, so a missing version is reported ahead
        // of a wrong format. Versions 1 and 2 are accepted; 1.5 is refused.
        const Json& version = member(root, "version");
        const Json& format = member(root, "format");
        if (format.get<std::string>() != kProjectFormatTag) failAt(format, "Unsupported project format");
        const double number = asNumber(version);
        if (number != 1.0 && number != 2.0) failAt(version, "Unsupported project format");
        sceneText = member(root, "scene").get<std::string>();
    });
    // Resolved before the sections are read, so a project whose scene is gone fails early.
    project.scenePath = resolveScene(sceneText, projectPath, sceneOverride);
    located([&] { readSections(root, projectPath, project); });
    project.projectFilePath = fs::absolute(projectPath);
    return project;
}

// Problems are handled in two ways: an unusable current view costs only that value and adds a
// warning, while an invalid clipper or output size ends the whole save through fail. Since the
// list is cleared at the start, the caller finds only this call's warnings in it.
std::string serializeStudioProject(const StudioProject& p, const fs::path& projectPath, std::vector<std::string>& warnings) {
    warnings.clear();
    const WriteContext context{projectPath, warnings};
    Json root = Json::object();
    root["format"] = kProjectFormatTag;
    root["version"] = kProjectFormatVersion;
    root["scene"] = projectRelativeText(p.scenePath, projectPath);

    // An invalid camera is replaced by the frameScene form that readCamera understands. The
    // warning is added only when framing was not already asked for, because otherwise no view is
    // lost.
    if (p.frameSceneOnOpen || !sanitizeCameraState(p.camera)) {
        if (!p.frameSceneOnOpen) {
            warnings.push_back("The current view could not be saved (invalid camera); the file frames the scene when opened.");
        }
        root["camera"] = Json{{"frameScene", true}};
    } else {
        root["camera"] = writeCameraValues(p.camera);
    }
    root["lighting"] = writeLightingJson(p.lighting);
    root["viewportDenoiser"] = p.viewportDenoiser;
    root["renderQueue"] = writeRenderQueue(p.renderQueue, context);
    root["cameras"] = writeSavedCameras(p.cameras, warnings);
    // A null from one of these writers means there is nothing to store, and the key is left out.
    if (Json groups = writeCameraGroups(p.cameraGroups, p.cameras); !groups.is_null()) root["cameraGroups"] = std::move(groups);
    if (Json cameras = writeRenderCameras(p.renderCameras); !cameras.is_null()) root["renderCameras"] = std::move(cameras);
    root["materials"] = writeMaterialOverrides(p.materials);
    if (!p.viewerMaterials.empty()) root["viewerMaterials"] = writeViewerMaterials(p.viewerMaterials);
    if (!p.materialAssignments.empty()) root["materialAssignments"] = writeMaterialAssignments(p.materialAssignments);
    if (!(p.clay == ClayOptions{})) root["clay"] = writeClayOptions(p.clay);
    if (Json objects = writeObjects(p); !objects.is_null()) root["objects"] = std::move(objects);
    if (!p.transforms.objects.empty() || !p.transforms.lights.empty()) root["transforms"] = writeTransformOverrides(p.transforms);
    root["lights"] = writeLightOverrides(p.lightOverrides, warnings);
    if (!p.userLights.empty()) root["userLights"] = writeViewerLights(p.userLights);
    writeSceneStates(root, p);
    writeViewportKeys(root, p);
    if (!p.cameraClipping) root["cameraClipping"] = false;
    if (!p.clippers.empty()) {
        // Too many clippers stop the save instead of being cut off, so none is lost silently.
        if (p.clippers.size() > kMaxClippers) fail("Cannot save invalid clipper: At most 8 clippers");
        Json clippers = Json::array();
        for (const SectionPlane& clipper : p.clippers) clippers.push_back(writeClipper(clipper, true));
        root["clippers"] = std::move(clippers);
    }
    if (p.sectionPlane.present) root["sectionPlane"] = writeClipper(p.sectionPlane, false);
    writeCausticsKey(root, p);
    writeOutputSize(root, p.outputWidth, p.outputHeight);
    writeOutputAspectKeys(root, p);
    writeExposureKeys(root, p);
    root["sunLocation"] = writeSunLocation(p.sunLocation);
    // Only false is written. Without the key readSections keeps the value a new StudioProject
    // starts with, so changing that default would change how existing files open.
    if (!p.cameraEnvironments) root["cameraEnvironments"] = false;
    writeTransitionAnimationMotion(root, p);
    // dump() throws on a string that is not valid UTF-8, so such a project fails here before any
    // file is opened.
    return root.dump();
}

std::string serializeStudioProject(const StudioProject& project, const fs::path& projectPath) {
    return serializeStudioProject(project, projectPath, lastSaveWarnings);
}

void writeStudioProjectFile(const fs::path& projectPath, const StudioProject& project, std::vector<std::string>& warnings) {
    // The whole text exists before anything touches the disk.
    const std::string text = serializeStudioProject(project, projectPath, warnings);
    // A new file gets 0644, and an existing one passes its permissions on to its replacement. The
    // mask strips the file type: 0100600 becomes 0600.
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(projectPath.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // The text goes to a reserved temporary file beside the project and replaces it by one
    // rename; any failure on the way removes the temporary file and leaves the project as it was.
    PendingOutput out(projectPath, true);
    // There is no O_CREAT, so the temporary file must already exist when it is opened;
    // PendingOutput reserves it.
    int fd = ::open(out.temporaryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Write " + projectPath.string());
    ::fchmod(fd, mode);
    size_t done = 0;
    int error = 0;
    // write() may take only part of the text, so each round continues after the bytes already
    // accepted: if 4096 of 10000 went out, the next call starts at 4096 with 5904 left. An
    // interrupted call is repeated, and any other error ends the loop.
    while (done < text.size() && !error) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        else done += static_cast<size_t>(n);
    }
    // The descriptor is closed even after a failed write. Closing can itself report a delayed
    // write error, which counts unless an earlier one is already held.
    if (::close(fd) != 0 && !error) error = errno;
    // Thrown before commit(), so an incomplete text does not replace the project.
    if (error) throw std::system_error(error, std::generic_category(), "Write " + projectPath.string());
    out.commit();
}

void writeStudioProjectFile(const fs::path& projectPath, const StudioProject& project) {
    writeStudioProjectFile(projectPath, project, lastSaveWarnings);
}

// The swap empties the stored list, so a second call without a save in between returns nothing.
std::vector<std::string> takeProjectSaveWarnings() {
    std::vector<std::string> warnings;
    warnings.swap(lastSaveWarnings);
    return warnings;
}

}  // namespace storage
