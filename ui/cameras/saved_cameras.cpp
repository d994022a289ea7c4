#include "ui/cameras/saved_cameras.h"

namespace cameras {
namespace {

SavedCamerasBinding g_binding;
std::optional<CameraLister> g_lister;

}  // namespace

void bindSavedCameras(const SavedCamerasBinding& binding) {
    g_binding = binding;
    if (binding.cameras) {
        g_lister.emplace();
    } else {
        g_lister.reset();
    }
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

CameraLister* cameraLister() { return g_lister ? &*g_lister : nullptr; }

std::optional<std::size_t> activeCard() {
    if (!g_lister || g_lister->selected >= savedCameras().size()) return std::nullopt;
    return static_cast<std::size_t>(g_lister->selected);
}

}  // namespace cameras
