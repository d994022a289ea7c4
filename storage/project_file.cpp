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

thread_local std::vector<std::string> lastSaveWarnings;

// Real projects nest a dozen levels; a text nested far deeper is refused before the
// parser builds a tree of it.
constexpr int kMaxNesting = 256;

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

fs::path resolveScene(const std::string& text, const fs::path& projectPath, const std::optional<fs::path>& sceneOverride) {
    fs::path scene = pathFromText(text);
    if (!isAbsolutePathText(text)) scene = projectPath.parent_path() / scene;
    scene = fs::absolute(scene).lexically_normal();
    if (sceneOverride) scene = *sceneOverride;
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
    if (find(*camera, "frameScene") && !find(*camera, "focus") && !find(*camera, "eye")) {
        project.frameSceneOnOpen = true;
        return;
    }
    project.camera = readCameraValues(*camera);
}

void makeIesPathsAbsolute(StudioProject& project, const fs::path& projectPath) {
    for (ViewerLight& light : project.userLights) {
        if (light.ies.empty() || isAbsolutePathText(light.ies)) continue;
        light.ies = (fs::absolute(projectPath).parent_path() / pathFromText(light.ies)).lexically_normal().string();
    }
}

}  // namespace

StudioProject loadStudioProject(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("status", path, ec);
    if (!fs::is_regular_file(status)) fail("Cannot open project: " + path.string() + " (file not found)");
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
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    checkNesting(text);
    const Json root = Json::parse(text.begin(), text.end());
    asObject(root);
    const double version = asNumber(root.at("version"));
    const std::string format = root.at("format").get<std::string>();
    if (format != kProjectFormatTag || (version != 1.0 && version != 2.0)) fail("Unsupported project format");

    StudioProject project;
    project.scenePath = resolveScene(root.at("scene").get<std::string>(), projectPath, sceneOverride);
    readCamera(root, project);
    static const Json emptyObject = Json::object();
    const Json* lightingObject = find(root, "lighting");
    project.lighting = readLightingObject(lightingObject ? *lightingObject : emptyObject);
    project.lightingHasBloomSetting = lightingObject && find(*lightingObject, "bloomEnabled");
    project.viewportDenoiser = readBool(root, "viewportDenoiser", project.viewportDenoiser);

    if (const Json* queue = find(root, "renderQueue")) project.renderQueue = readRenderQueue(*queue, projectPath);
    if (const Json* cameras = find(root, "cameras")) project.cameras = readSavedCameras(*cameras);
    if (const Json* groups = find(root, "cameraGroups")) project.cameraGroups = readCameraGroups(*groups);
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
    project.projectFilePath = fs::absolute(projectPath);
    return project;
}

std::string serializeStudioProject(const StudioProject& p, const fs::path& projectPath, std::vector<std::string>& warnings) {
    warnings.clear();
    const WriteContext context{projectPath, warnings};
    Json root = Json::object();
    root["format"] = kProjectFormatTag;
    root["version"] = kProjectFormatVersion;
    root["scene"] = projectRelativeText(p.scenePath, projectPath);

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
    if (!p.cameraEnvironments) root["cameraEnvironments"] = false;
    writeTransitionAnimationMotion(root, p);
    return root.dump();
}

std::string serializeStudioProject(const StudioProject& project, const fs::path& projectPath) {
    return serializeStudioProject(project, projectPath, lastSaveWarnings);
}

void writeStudioProjectFile(const fs::path& projectPath, const StudioProject& project, std::vector<std::string>& warnings) {
    // The whole text exists before anything touches the disk.
    const std::string text = serializeStudioProject(project, projectPath, warnings);
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(projectPath.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // The text goes to a reserved temporary file beside the project and replaces it by one
    // rename; any failure on the way removes the temporary file and leaves the project as it was.
    PendingOutput out(projectPath, true);
    int fd = ::open(out.temporaryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Write " + projectPath.string());
    ::fchmod(fd, mode);
    size_t done = 0;
    int error = 0;
    while (done < text.size() && !error) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        else done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && !error) error = errno;
    if (error) throw std::system_error(error, std::generic_category(), "Write " + projectPath.string());
    out.commit();
}

void writeStudioProjectFile(const fs::path& projectPath, const StudioProject& project) {
    writeStudioProjectFile(projectPath, project, lastSaveWarnings);
}

std::vector<std::string> takeProjectSaveWarnings() {
    std::vector<std::string> warnings;
    warnings.swap(lastSaveWarnings);
    return warnings;
}

}  // namespace storage
