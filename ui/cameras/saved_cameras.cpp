#include "ui/cameras/saved_cameras.h"

#include "app/process/log_stream.h"
#include "ui/cameras/card_thumbnails.h"  // circle: activating a card opens its thumbnail request, which reads the saved cameras
#include "ui/states/undo_brackets.h"

#include <optional>
#include <string>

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

const SavedCamerasBinding& savedCamerasBinding() { return g_binding; }

const std::vector<CameraBookmark>& savedCameras() {
    static const std::vector<CameraBookmark> none;
    return g_binding.cameras ? *g_binding.cameras : none;
}

CameraBookmark* savedCamera(std::size_t index) {
    if (!g_binding.cameras || index >= g_binding.cameras->size()) return nullptr;
    return &(*g_binding.cameras)[index];
}

std::vector<CameraBookmark>* boundSavedCameras() { return g_binding.cameras; }

CameraLister* cameraLister() { return g_lister ? &*g_lister : nullptr; }

void rebuildCameraLister() {
    if (g_lister) ++g_lister->rebuilds;
}

bool activateCamera(std::size_t index) {
    const CameraBookmark* saved = savedCamera(index);
    if (!saved || !g_binding.view) return false;
    const std::string label = "Camera " + saved->name;
    beginUndoStep(label.c_str(), true, 0);
    *g_binding.view = saved->camera;
    if (g_binding.fieldOfView) *g_binding.fieldOfView = saved->fieldOfView;
    if (g_lister) g_lister->selected = index;
    endUndoStep();
    log_stream::Line("CAMERA ACTIVATE").field("index", static_cast<unsigned long long>(index)).text("name", saved->name).write();
    armCardThumbnail(index, false);
    return true;
}

}  // namespace cameras
