/*
 * Builds a player package from a project or a bare scene cache. The export gathers the scene's
 * files as a list of items, fills the manifest, and packs a rewritten project copy into a private
 * work folder. It then renders the missing images and hands items and manifest to the file or
 * folder writer. Items may point into the work folder, which therefore has to outlive the writing.
 * Progress goes out as log lines, first by step and then as a share of a total weight that is
 * fixed before the renders start.
 */
#include "package/export/player_export.h"

#include "app/process/log_stream.h"
#include "app/records/studio_project.h"
#include "batch/camera_operations.h"
#include "batch/scene_state_resolution.h"
#include "package/export/asset_collector.h"
#include "package/export/export_renders.h"
#include "package/export/folder_scrub.h"
#include "package/export/package_output.h"
#include "package/export/scene_cache_info.h"
#include "package/export/texture_packing.h"
#include "package/file_routines.h"
#include "package/installed_version.h"
#include "package/relative_path.h"
#include "renderer/sky/presets.h"
#include "storage/host_settings.h"
#include "storage/process_temp_folder.h"
#include "storage/project_file.h"
#include "storage/texture_cache_folder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

using Clock = std::chrono::steady_clock;

// Empty until an export in this process has succeeded.
fs::path& lastWritten() {
    static fs::path path;
    return path;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// A file that cannot be opened reads as an empty string; no error is raised here.
std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string lowerCase(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isPackageFileName(const fs::path& path) {
    const std::string extension = lowerCase(path.extension().string());
    return extension == ".halcyte" || extension == ".k4pkg";
}

// The private work folder of this export, inside the process's own temp folder (0700,
// swept after a crash), removed with everything in it when the export ends.
struct WorkFolder {
    fs::path path;
    WorkFolder() {
        static std::atomic<int> counter{0};
        // The counter keeps several exports of one process apart: player-export-1, then
        // player-export-2.
        path = storage::createProcessTempFolder() / ("player-export-" + std::to_string(++counter));
        std::error_code error;
        fs::remove_all(path, error);
        fs::create_directories(path);
        ::chmod(path.c_str(), 0700);
    }
    // Errors are swallowed because this also runs while an exception is on its way out.
    ~WorkFolder() {
        std::error_code error;
        fs::remove_all(path, error);
    }
};

class Progress {
public:
    // The seconds logged belong to the step that just ended, while the name is that of the next
    // one. The overall line stays at 0 here, as the weights are not known yet.
    void step(const std::string& text) {
        log_stream::writeLine("EXPORT TIMING step_seconds=" + fixed(secondsSince(last_), 2) + " next=" + text);
        log_stream::writeLine("EXPORT OVERALL 0 " + text);
        last_ = Clock::now();
    }
    void overall(double value, double total, const std::string& text) {
        // Cuts off rather than rounds, so 30 of 80 shows 37 and 100 appears only at the full
        // total. A total of zero shows 0.
        const int p = total > 0 ? static_cast<int>(std::clamp(value * 100.0 / total, 0.0, 100.0)) : 0;
        log_stream::writeLine("EXPORT OVERALL " + std::to_string(p) + " " + text);
    }

private:
    Clock::time_point last_ = Clock::now();
};

// Canonical form of a path whose tail may not exist yet: links of the part that exists
// are followed, so a link cannot lead the output into the scene folder.
fs::path canonicalForm(const fs::path& path) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    // When the links cannot be resolved, the path is compared as spelled, with its dots folded.
    return error ? path.lexically_normal() : resolved;
}

// Skips a missing file silently, since a scene need not have every cache.
void addIfPresent(std::vector<PackageItem>& items, const fs::path& folder, const std::string& name) {
    std::error_code error;
    if (fs::is_regular_file(folder / name, error)) items.push_back({folder / name, "scene/" + name, "scene"});
}

std::vector<k4pkg::PackageMood> moodsOf(const StudioProject& project, const PlayerExportOptions& options) {
    std::vector<k4pkg::PackageMood> moods;
    if (options.allStates) {
        for (const SceneState& state : project.sceneStates) moods.push_back({state.name, "sceneState", state.name});
    } else {
        for (const std::string& name : options.states) {
            if (batch::findStateByName(project.sceneStates, name) < 0)
                throw std::runtime_error("The project has no scene state named \"" + name + "\".");
            moods.push_back({name, "sceneState", name});
        }
    }
    for (const std::string& name : options.lightingPresets) {
        const int index = sky::lightingPresetIndex(name);
        if (index < 0) throw std::runtime_error("Unknown lighting preset \"" + name + "\".");
        // The manifest takes the spelling of the built-in table, not the one given in the options.
        const std::string spelled(sky::kBuiltinLightingPresets[static_cast<std::size_t>(index)].name);
        moods.push_back({spelled, "lightingPreset", spelled});
    }
    return moods;
}

// The project copy that goes into the package, its referenced files copied beside it.
void packProject(const StudioProject& loaded, const fs::path& packageFolder, std::vector<PackageItem>& items) {
    // Works on a copy because the loaded project is still needed unchanged for the renders and the
    // manifest's camera list.
    StudioProject copy = loaded;
    const fs::path sceneFolder = packageFolder / "scene";
    copy.scenePath = sceneFolder / loaded.scenePath.filename();
    copy.renderQueue.clear();
    // Each camera keeps the scene states and the look it resolves to, so the player needs no
    // camera group to find them.
    for (CameraBookmark& camera : copy.cameras) {
        cameras::setSceneStates(camera, cameras::resolveCameraSceneStates(camera, loaded.cameraGroups, loaded.sceneStates));
        camera = cameras::copyEffectiveCameraLook(std::move(camera), loaded.cameraGroups, loaded.cameraEnvironments);
    }
    const fs::path projectFile = sceneFolder / "project.pstudio";
    storage::writeStudioProjectFile(projectFile, copy);
    // The written file is read back so that the asset paths can be rewritten in its JSON form; the
    // result then overwrites it.
    Json text = Json::parse(readWhole(projectFile));
    // The scene is the package's own, named before the walk so it is never taken for an asset.
    text["scene"] = loaded.scenePath.filename().string();
    AssetCollector collector;
    collector.folder = sceneFolder / "assets";
    text = collectProjectAssets(collector, text, "project");
    k4pkg::writeBinaryFile(projectFile, text.dump());
    for (const std::string& line : collector.log) log_stream::writeLine("EXPORT " + log_stream::escapeValue(line));
    // In the order the walk found them, which is the order of their log texts.
    for (const std::string& line : collector.log) {
        // The collector's log texts double as the list of packed files, so their wording must
        // match this loop. "packaged a.png -> scene/assets/a.png" yields "assets/a.png", the arrow
        // text being 10 characters long. Searching from the end keeps a source path that contains
        // the same arrow text from splitting the line too early.
        const std::size_t arrow = line.rfind(" -> scene/");
        if (line.rfind("packaged ", 0) != 0 || arrow == std::string::npos) continue;
        const std::string name = line.substr(arrow + 10);
        items.push_back({sceneFolder / name, "scene/" + name, "asset"});
    }
    items.push_back({projectFile, "scene/project.pstudio", "project"});
}

// Leaves the user's scene folder untouched: a JSON file that changes is written into the work
// folder and its item pointed there, while its archive path stays the same. Unchanged files are
// still packed from where they lie.
void scrubSceneJson(std::vector<PackageItem>& items, const fs::path& packageFolder) {
    for (PackageItem& item : items) {
        if (item.role != "scene" || lowerCase(item.source.extension().string()) != ".json") continue;
        const std::string text = readWhole(item.source);
        const std::string scrubbed = scrubFolderNames(text);
        if (scrubbed == text) continue;
        const fs::path copy = packageFolder / "scene" / item.source.filename();
        k4pkg::writeBinaryFile(copy, scrubbed);
        std::error_code error;
        // The copy takes over the original's time, because the package writers record the time of
        // whatever file the item points to.
        fs::last_write_time(copy, fs::last_write_time(item.source, error), error);
        item.source = copy;
    }
}

}  // namespace

fs::path lastWrittenPlayerPackage() { return lastWritten(); }

fs::path exportPlayerPackage(const fs::path& program, const fs::path& projectArgument, const fs::path& outputArgument,
                             const PlayerExportOptions& options) {
    const Clock::time_point start = Clock::now();
    Progress progress;
    progress.step("Reading the project");
    const fs::path projectPath = fs::absolute(projectArgument).lexically_normal();
    std::error_code error;
    if (!fs::is_regular_file(projectPath, error)) throw std::runtime_error("Project not found: " + projectPath.string());
    StudioProject project;
    // Any other extension is taken to be the scene cache itself, and the project keeps its default
    // records.
    if (projectPath.extension() == ".pstudio") {
        project = storage::loadStudioProject(projectPath);
    } else {
        project.scenePath = projectPath;
    }
    project.scenePath = fs::absolute(project.scenePath).lexically_normal();
    if (!fs::is_regular_file(project.scenePath, error))
        throw std::runtime_error("The project's scene cache is missing: " + project.scenePath.string());
    const fs::path sceneFolder = project.scenePath.parent_path();
    progress.step("Reading the scene");
    const SceneCacheInfo info = sceneCacheInfo(project.scenePath);

    // An explicit title wins. A saved scene is otherwise named after its output, so
    // "Villa.halcyte" gives "Villa", and a published one after its project file.
    const std::string title = !options.title.empty() ? options.title
                              : options.saveScene    ? fs::absolute(outputArgument).stem().string()
                                                     : projectPath.stem().string();

    fs::path output = fs::absolute(outputArgument).lexically_normal();
    // An output without a package extension is taken as the folder to write into: "out" with the
    // title "Villa" becomes "out/Villa.halcyte", provided safeFileName keeps the title as it is.
    if (!options.folder && !isPackageFileName(output)) output /= safeFileName(title) + ".halcyte";
    // A folder that already is a package is replaced itself; any other path is taken as the parent
    // of a new folder named after the title.
    if (options.folder && !isPackageFolder(output)) output /= safeFileName(title);
    const fs::path canonicalOutput = canonicalForm(output);
    const fs::path canonicalScene = canonicalForm(sceneFolder);
    // Refuses the project file itself, the scene folder, and anything directly inside that folder.
    // Both sides are compared in canonical form, so a link or a ".." does not hide a match.
    if (canonicalOutput == canonicalForm(projectPath) || canonicalOutput.parent_path() == canonicalScene ||
        canonicalOutput == canonicalScene)
        throw std::runtime_error("Choose an output location outside the scene folder (the source is never modified).");
    fs::create_directories(output.parent_path(), error);

    // The scene cache has to stay at index 0, because the sum of the side files below starts at
    // index 1.
    std::vector<PackageItem> items = {{project.scenePath, "scene/" + project.scenePath.filename().string(), "scene"}};
    for (const char* name : {"materials.bin", "surface-maps.bin", "reflection-maps.bin", "material-optics.bin",
                             "material-reflection.bin", "material-bsdf.bin", "material-emission.bin", "material-shadows.bin",
                             "lights.bin", "environment.bin", "environment-alias.bin", "materials.k4bc", "scene.owners.json",
                             "material-composite.bin", "material-texgraph.bin", "material-audit.json", "light-audit.json",
                             "prepare-version.json", "bindings.json", "material-interior.json", "material-caustics.txt",
                             "reflection-bitmaps.bin", "material-records.bin", "face-uv2.bin"})
        addIfPresent(items, sceneFolder, name);
    // The cache version decides which normals file is packed: from version 5 on it is the oct16
    // one.
    addIfPresent(items, sceneFolder, info.materialCacheVersion >= 5 ? "normals-oct16.bin" : "normals.bin");
    if (fs::is_regular_file(sceneFolder / "material-records.bin", error))
        packSceneTextures(sceneFolder, textureCandidateFolders(sceneFolder), textureCacheFolder(), items);
    // Summed before project, thumbnails and cover join the list, so that the memory estimate
    // further down counts the scene's own files only.
    std::uint64_t sideBytes = 0;
    for (std::size_t i = 1; i < items.size(); ++i) sideBytes += fs::file_size(items[i].source, error);

    // The list of files stays empty here; the package writer fills it as it writes each item.
    k4pkg::PackageManifest manifest;
    manifest.title = title;
    manifest.createdUtc = k4pkg::utcNowText();
    manifest.createdBy = options.saveScene ? "Halcyte Save scene" : "Halcyte Publish for Player";
    manifest.kind = "scene";
    manifest.appVersion = installedVersionText();
    manifest.prepareVersion = storage::readPrepareVersion(sceneFolder);
    const storage::HostBindings bindings = storage::readHostBindings(sceneFolder);
    manifest.sourceHost = bindings.host;
    manifest.sourceDocument = bindings.hostDocument;
    manifest.sourceScene = bindings.hostScene;
    manifest.sourceSceneKey = bindings.sceneKey;
    manifest.defaultQuality = options.quality;
    manifest.resolutionWidth = options.width;
    manifest.resolutionHeight = options.height;
    manifest.saveCamera = options.saveCamera;
    manifest.focalLength = options.focalLength;
    manifest.verticalCorrection = options.verticalCorrection;
    manifest.video = options.video;
    manifest.moveSun = options.moveSun;
    manifest.meshes = info.meshes;
    manifest.instances = info.instances;
    manifest.triangles = info.triangles;
    manifest.instancedTriangles = info.instancedTriangles;
    manifest.textureLayers = info.textureLayers;
    manifest.textureSize = info.textureSize;
    manifest.materialCacheVersion = info.materialCacheVersion;
    // A misspelled state or preset ends the export here, before any time is spent on rendering.
    manifest.moods = moodsOf(project, options);

    progress.step("Packing project files");
    // Must stay alive until the package is written and its bytes are summed, since the project,
    // the thumbnails and other items are read from this folder.
    WorkFolder work;
    const fs::path package = work.path / "package";
    fs::create_directories(package / "scene");
    packProject(project, package, items);

    // Only a published package has its folder names removed; a saved scene keeps the full document
    // name and its JSON files as they are. This runs before the item sizes are summed, so the sums
    // see the replaced files.
    if (!options.saveScene) {
        progress.step("Removing folder names from the package");
        manifest.sourceDocument = withoutFolderNames(manifest.sourceDocument);
        scrubSceneJson(items, package);
    }

    const bool renders = options.render && !options.saveScene;
    std::vector<std::size_t> toRender;
    if (renders)
        for (std::size_t k = 0; k < project.cameras.size(); ++k)
            if (!options.reuseCardImages || project.cameras[k].thumbnailPng.empty()) toRender.push_back(k);
    // A supplied cover rules out a rendered one.
    const bool coverWanted = renders && options.coverRender && options.cover.empty();
    std::uint64_t itemBytes = 0;
    for (const PackageItem& item : items) itemBytes += fs::file_size(item.source, error);
    log_stream::writeLine("EXPORT TIMING step_seconds=" + log_stream::formatDouble(secondsSince(start)) + " next=renders");
    const double coverWeight = renderCoverWeight(coverWanted, options.coverSeconds);
    // One unit of weight per 150 MiB to write, and at least one unit: 600 MiB of items weigh 4.
    const double writeWeight = std::max(static_cast<double>(itemBytes) / 157286400.0, 1.0);
    const double totalWeight = renderSetupWeight(coverWanted, toRender.size()) + 1 +
                               static_cast<double>(toRender.size()) * renderCameraWeight(coverWanted, toRender.size()) +
                               coverWeight + writeWeight;
    // From here on positions are measured against this total. The write takes up its last
    // writeWeight units, so the progress callback near the end of this function must use the same
    // values.
    progress.overall(0, totalWeight, "Packing scene");
    // The first camera whose name begins with "[Home]" wins; -1 stands for none.
    int home = -1;
    for (std::size_t k = 0; k < project.cameras.size() && home < 0; ++k)
        if (project.cameras[k].name.rfind("[Home]", 0) == 0) home = static_cast<int>(k);
    // Has one path per camera, rendered or not, because it is looked up by camera index. Camera 7
    // gets "thumbs/camera-007.png".
    std::vector<fs::path> thumbnails;
    for (std::size_t k = 0; k < project.cameras.size(); ++k) {
        char name[48];
        std::snprintf(name, sizeof name, "thumbs/camera-%03zu.png", k);
        thumbnails.push_back(package / name);
        fs::create_directories(thumbnails.back().parent_path());
    }

    fs::path coverFile;
    if (!options.cover.empty()) {
        const std::string bytes = readWhole(options.cover);
        // The bytes decide the format, not the file's extension, and the name inside the package
        // follows from them.
        const bool png = k4pkg::isPngData(bytes), jpeg = k4pkg::isJpegData(bytes);
        if (!png && !jpeg) throw std::runtime_error("The cover must be a PNG or JPEG image: " + options.cover.string());
        coverFile = package / (png ? "cover.png" : "cover.jpg");
        k4pkg::writeBinaryFile(coverFile, bytes);
    }

    // Cancelling is signalled by the mere existence of a file, whatever it holds; a link to
    // nowhere counts too. An empty path in the options means the export cannot be cancelled this
    // way.
    const auto cancelled = [&options] {
        std::error_code ignored;
        return !options.cancelFile.empty() && fs::exists(fs::symlink_status(options.cancelFile, ignored));
    };
    // Stays all false when nothing is rendered, so the camera loop below can look up every index
    // either way.
    std::vector<bool> rendered(project.cameras.size(), false);
    if (coverWanted || !toRender.empty()) {
        ExportRenders run;
        run.program = program;
        // The run borrows options and project by pointer and progress by reference, so it must not
        // outlive this call.
        run.options = &options;
        run.project = &project;
        run.cameras = toRender;
        run.homeCamera = home;
        run.workFolder = work.path;
        run.packageFolder = package;
        run.thumbnails = thumbnails;
        run.coverWanted = coverWanted;
        run.coverWeight = coverWeight;
        run.overall = [&](double position, const std::string& text) { progress.overall(position, totalWeight, text); };
        run.cancelled = cancelled;
        // Goes in as the supplied cover, or empty, and comes back as the cover to pack, still
        // empty when there is none.
        run.coverFile = coverFile;
        runExportRenders(run);
        coverFile = run.coverFile;
        rendered = run.rendered;
    }

    std::size_t reused = 0;
    std::string homeThumbnail;
    for (std::size_t k = 0; k < project.cameras.size(); ++k) {
        const CameraBookmark& camera = project.cameras[k];
        std::string thumbnail;
        bool has = rendered[k];
        // A fresh render comes first, then the card image stored with the camera. With neither,
        // the camera is listed with an empty thumbnail path and adds no item.
        if (!has && !camera.thumbnailPng.empty()) {
            k4pkg::writeBinaryFile(thumbnails[k],
                                   std::string_view(reinterpret_cast<const char*>(camera.thumbnailPng.data()), camera.thumbnailPng.size()));
            ++reused;
            has = true;
        }
        if (has) {
            thumbnail = k4pkg::relativeProjectPath(thumbnails[k], package).generic_string();
            items.push_back({thumbnails[k], thumbnail, "thumbnail"});
        }
        if (static_cast<int>(k) == home) {
            // Taken before the push below, the list's size is the index this camera is about to
            // get.
            manifest.homeCamera = static_cast<int>(manifest.cameras.size());
            homeThumbnail = thumbnail;
        }
        manifest.cameras.push_back({static_cast<int>(k), camera.name, camera.group, thumbnail});
    }
    log_stream::writeLine("EXPORT TIMING cameras=" + std::to_string(project.cameras.size()) + " reused=" +
                          std::to_string(reused) + " rendered=" + std::to_string(toRender.size()));
    if (coverFile.empty()) {
        // The home camera's thumbnail stands in for the cover. It is already among the items, so
        // none is added; without a home camera or its thumbnail the cover stays empty.
        manifest.cover = homeThumbnail;
    } else {
        manifest.cover = coverFile.filename().string();
        items.push_back({coverFile, manifest.cover, "cover"});
    }

    if (!options.logo.empty()) {
        const std::string bytes = readWhole(options.logo);
        if (!k4pkg::isPngData(bytes)) throw std::runtime_error("The logo must be a PNG image (alpha supported): " + options.logo.string());
        k4pkg::writeBinaryFile(package / "logo.png", bytes);
        manifest.overlay = options.overlay;
        // Set after the overlay is copied from the options, as the copy would overwrite it.
        manifest.overlay.file = "logo.png";
        items.push_back({package / "logo.png", "logo.png", "logo"});
    }

    const double sceneBytes = static_cast<double>(fs::file_size(project.scenePath));
    // A 1 GiB scene without side files at 1920 x 1080 gives 4608 + 949.2 + 128 MiB, so the minimum
    // is 5685. Casting the width first makes the whole product a double, so large sizes cannot
    // overflow an integer.
    const double estimate = sceneBytes * 4.5 + static_cast<double>(sideBytes) * 1.1 +
                            static_cast<double>(options.width) * options.height * 480.0 + 134217728.0;
    manifest.minVramMb = static_cast<std::uint64_t>(estimate / 1048576.0 + 0.5);
    // Half as much again, rounded up to whole GiB: 5685.2 MiB becomes 8527.8 MiB, or 8.33 GiB, and
    // so 9216.
    manifest.recommendedVramMb = static_cast<std::uint64_t>(std::ceil(estimate * 1.5 / 1073741824.0)) * 1024;

    PackageOutputHooks hooks;
    hooks.cancelled = cancelled;
    int lastPercent = -1;
    hooks.progress = [&](std::uint64_t done, std::uint64_t total) {
        const int p = total ? static_cast<int>(done * 100 / total) : 100;
        // Logs only when the whole percent changes, however many items are reported.
        if (p == lastPercent) return;
        lastPercent = p;
        log_stream::writeLine("EXPORT PROGRESS " + std::to_string(p) + "%");
        // Maps the writer's percent onto the tail of the overall line: with a total of 20 and a
        // write weight of 4, 50 percent lands at 18, shown as 90.
        progress.overall(totalWeight - writeWeight + p * writeWeight / 100.0, totalWeight, "Writing file");
    };
    if (options.folder) {
        writePlayerPackageFolder(items, manifest, output, hooks);
    } else {
        writePlayerPackageFile(items, manifest, output, hooks);
    }

    // Adds up the source files, so the manifest is not counted in the files or bytes of the final
    // line.
    std::uint64_t bytes = 0;
    for (const PackageItem& item : items) bytes += fs::file_size(item.source, error);
    log_stream::writeLine("EXPORT DONE kind=scene package=" + log_stream::escapeValue(output.string()) + " files=" +
                          std::to_string(items.size()) + " bytes=" + std::to_string(bytes) + " cameras=" +
                          std::to_string(manifest.cameras.size()) + " moods=" + std::to_string(manifest.moods.size()) +
                          " min_vram_mb=" + std::to_string(manifest.minVramMb) + " seconds=" + fixed(secondsSince(start), 1));
    // Reached only after the writer has returned, so a failed or cancelled export keeps the
    // earlier path.
    lastWritten() = output;
    return output;
}
