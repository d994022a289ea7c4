/*
 * Answers the panel's questions from one stored binding and the lister built over it. Binding
 * replaces both together, so they belong to the same scene. Without a camera list there is no
 * lister, and the lookups give null, none or an empty list.
 */
#include "ui/cameras/saved_cameras.h"

namespace cameras {
namespace {

SavedCamerasBinding g_binding;
std::vector<CameraGroup> g_noGroups;  // the lister's groups while the studio lends none
std::optional<CameraLister> g_lister;

}  // namespace

void bindSavedCameras(const SavedCamerasBinding& binding) {
    g_binding = binding;
    g_noGroups.clear();
    // Comes after the binding is stored, because the new lister is built from it.
    recreateCameraLister();
}

CameraLister* recreateCameraLister() {
    // Ends the old lister, so a pointer taken from cameraLister before this call must be fetched
    // again.
    g_lister.reset();
    if (!g_binding.cameras) return nullptr;
    g_lister.emplace(*g_binding.cameras, g_binding.groups ? *g_binding.groups : g_noGroups);
    g_lister->sceneStates = g_binding.sceneStates;
    return &*g_lister;
}

const std::vector<CameraBookmark>& savedCameras() {
    static const std::vector<CameraBookmark> none;
    return g_binding.cameras ? *g_binding.cameras : none;
}

CameraBookmark* savedCamera(std::size_t index) {
    if (!g_binding.cameras || index >= g_binding.cameras->size()) return nullptr;
    return &(*g_binding.cameras)[index];
}

std::vector<CameraBookmark>* boundSavedCameras() { return g_binding.cameras; }

const SavedCamerasBinding& savedCamerasBinding() { return g_binding; }

std::string boundHostDisplayName() { return g_binding.hostDisplayName ? g_binding.hostDisplayName() : std::string("the host"); }

void showBoundStatus(const std::string& text) {
    if (g_binding.setStatus) g_binding.setStatus(text);
}

CameraLister* cameraLister() { return g_lister ? &*g_lister : nullptr; }

std::optional<std::size_t> activeCard() {
    if (!g_lister) return std::nullopt;
    return g_lister->activeIndex();
}

}  // namespace cameras
