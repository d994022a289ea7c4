#include "ui/documents/settings_apply.h"

#include "app/process/log_stream.h"
#include "package/package_error.h"
#include "storage/document_files.h"
#include "storage/host_settings.h"
#include "ui/documents/current_document.h"
#include "ui/documents/document_services.h"
#include "ui/documents/document_texts.h"
#include "ui/documents/document_errors.h"
#include "ui/documents/scene_extraction.h"
#include "ui/materials/scene_material_names.h"
#include "ui/states/undo_brackets.h"
#include "ui/themed_dialog/themed_message_box.h"

#include <algorithm>
#include <chrono>

namespace documents {
namespace fs = std::filesystem;
namespace {

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

OpenSceneNames openSceneNames() {
    const DocumentHooks& hooks = documentHooks();
    return hooks.sceneNames ? hooks.sceneNames() : OpenSceneNames{};
}

std::int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

void showStatus(const std::string& text) {
    if (documentHooks().statusMessage) documentHooks().statusMessage(text);
}

}  // namespace

const char* applyModeWord(ApplyMode mode) {
    return mode == ApplyMode::Config ? "config" : mode == ApplyMode::Auto ? "auto" : "open";
}

const char* applyModeCaption(ApplyMode mode) {
    return mode == ApplyMode::Config ? "Open scene config only" : mode == ApplyMode::Auto ? "" : "Open";
}

std::optional<std::string> resolveSceneMaterialName(const std::string& name, const OpenSceneNames& scene) {
    return materials::matchSceneMaterialName(name, scene.materialNames);
}

void matchSettingsToOpenScene(StudioProject& project, SettingsMatchReport& report, const OpenSceneNames& scene) {
    std::vector<LightOverride> lights;
    for (LightOverride& light : project.lightOverrides) {
        if (!light.source.empty() && scene.lightRows && contains(*scene.lightRows, light.source))
            lights.push_back(std::move(light));
        else
            report.missingLights.push_back(light.source.empty() ? "light #" + std::to_string(light.id) : light.source);
    }
    project.lightOverrides = std::move(lights);

    std::vector<MaterialOverride> materials;
    for (MaterialOverride& material : project.materials) {
        bool keep = false;
        if (!material.name.empty()) {
            const std::optional<std::string> resolved = resolveSceneMaterialName(material.name, scene);
            if (resolved) {
                // The override lands on the open scene's layer of that name, not on the layer
                // the other export gave it.
                material.name = *resolved;
                const auto at = std::find(scene.materialNames.begin(), scene.materialNames.end(), *resolved);
                const auto index = static_cast<std::size_t>(at - scene.materialNames.begin());
                if (index < scene.materialLayers.size()) material.layer = scene.materialLayers[index];
            }
            keep = resolved.has_value() ||
                   std::any_of(project.viewerMaterials.begin(), project.viewerMaterials.end(),
                               [&](const material_lister::ViewerMaterial& v) { return v.name == material.name; });
        }
        if (keep) materials.push_back(std::move(material));
        else report.missingMaterials.push_back(material.name.empty() ? "material layer " + std::to_string(material.layer)
                                                                     : material.name);
    }
    project.materials = std::move(materials);

    // A host camera of the other scene is kept as the user's own card: the next host camera
    // list of this scene must not take it for one of its own and remove it.
    for (CameraBookmark& camera : project.cameras) {
        if (camera.source.empty() || contains(scene.cameraSources, camera.source)) continue;
        report.foreignCameras.push_back(camera.name);
        camera.source.clear();
        camera.hostId.clear();
    }

    if (!project.transforms.lights.empty()) {
        project.transforms.lights.clear();
        report.movedLightsDropped = true;
    }
    const HostAnimation& host = project.animation.host;
    if (!host.cameras.empty() || !host.instances.empty() || !host.lights.empty() || !host.environment.empty()) {
        project.animation.host = HostAnimation{};
        report.hostAnimationDropped = true;
    }
}

std::string settingsReportText(const std::string& fileName, const std::string& stamp, bool sameScene,
                               const SettingsMatchReport& report) {
    std::string text = "Settings from " + fileName + " (" + stamp + ") were applied to this scene.\n\n";
    if (sameScene) {
        text += "Saved with this scene: everything applied.\n";
    } else {
        text += "Matched by name: " + std::to_string(report.lights) + " light override(s), " +
                std::to_string(report.materials) + " material override(s); " + std::to_string(report.cameras) +
                " camera(s).\n";
        const std::pair<const char*, const std::vector<std::string>*> lists[] = {
            {"\nLights not in this scene (skipped): ", &report.missingLights},
            {"\nMaterials not in this scene (skipped): ", &report.missingMaterials},
            {"\nCameras from the other scene (kept as viewer cameras): ", &report.foreignCameras}};
        for (const auto& [heading, names] : lists)
            if (!names->empty()) text += heading + formatNameList(*names) + "\n";
        if (report.movedLightsDropped) text += "\nMoved scene lights were not applied (they belong to the other scene).\n";
        if (report.hostAnimationDropped) text += "\nHost animation was not applied (it belongs to the other scene).\n";
    }
    return text + "\nUndo: Edit > Undo (Ctrl+Z).";
}

bool applySettingsToOpenScene(const fs::path& path, ApplyMode mode) {
    const auto started = std::chrono::steady_clock::now();
    const DocumentHooks& hooks = documentHooks();
    bool bracketOpen = false;
    try {
        const fs::path openScene = hooks.openScenePath ? hooks.openScenePath() : fs::path();
        const storage::OpenedSettingsFile opened =
            storage::readDocumentSettings(path, openScene, settingsExtractionFolder(path));
        const storage::HostBindings bindings = storage::readHostBindings(openScene.parent_path());
        const bool sameScene = sameFile(opened.sceneReference, openScene) ||
                               (!bindings.sceneKey.empty() && bindings.sceneKey == opened.document.manifest.sourceSceneKey);
        StudioProject project = opened.project;
        SettingsMatchReport report;
        if (!sameScene) matchSettingsToOpenScene(project, report, openSceneNames());
        report.lights = static_cast<std::uint32_t>(project.lightOverrides.size());
        report.materials = static_cast<std::uint32_t>(project.materials.size());
        report.cameras = static_cast<std::uint32_t>(project.cameras.size());

        beginUndoStep(mode == ApplyMode::Auto ? "Apply saved settings" : "Apply settings", false, 0);
        bracketOpen = true;
        if (hooks.applyProject) hooks.applyProject(project);
        bracketOpen = false;
        endUndoStep();

        if (opened.document.kind == storage::DocumentKind::Settings)
            setCurrentDocument(path, storage::DocumentKind::Settings, openScene);
        else
            addRecentFile(path);
        log_stream::Line("HALCYTE APPLY")
            .field("mode", applyModeWord(mode))
            .field("kind", storage::documentKindName(opened.document.kind))
            .field("same_scene", sameScene ? 1 : 0)
            .field("lights", report.lights)
            .field("materials", report.materials)
            .field("cameras", report.cameras)
            .field("missing_lights", report.missingLights.size())
            .field("missing_materials", report.missingMaterials.size())
            .field("foreign_cameras", report.foreignCameras.size())
            .field("ms", elapsedMs(started))
            .text("file", path.string())
            .write();

        const std::string fileName = path.filename().string();
        const std::string stamp = lastWriteStamp(path);
        if (mode == ApplyMode::Auto) {
            showStatus("Applied settings from " + fileName + ", " + stamp + ".  Undo: Ctrl+Z");
            return true;
        }
        const bool unmatched = !report.missingLights.empty() || !report.missingMaterials.empty() ||
                               !report.foreignCameras.empty() || report.movedLightsDropped || report.hostAnimationDropped;
        showStatus("Settings applied from " + fileName + (unmatched ? " (some items did not match this scene)" : ""));
        if (mode == ApplyMode::Config || unmatched) {
            const std::string text = settingsReportText(fileName, stamp, sameScene, report);
            themedMessageBox(hooks.mainWindow ? hooks.mainWindow() : 0, text.c_str(), applyModeCaption(mode),
                             wl::MB_ICONINFORMATION);
        }
        return true;
    } catch (const std::exception& e) {
        if (bracketOpen) endUndoStep();
        log_stream::Line("HALCYTE APPLY failed:").raw(" " + log_stream::escapeValue(e.what())).text("file", path.string()).write();
        if (mode == ApplyMode::Auto)
            showStatus(std::string("Saved settings for this file could not be applied: ") + e.what());
        else
            showOpenError(applyModeCaption(mode), "The settings could not be applied:\n\n" + packageErrorText(e));
        return false;
    }
}

}  // namespace documents
