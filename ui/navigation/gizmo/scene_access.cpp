#include "ui/navigation/gizmo/scene_access.h"

namespace {

std::vector<std::uint32_t>& selection() {
    static std::vector<std::uint32_t> items;
    return items;
}

}  // namespace

SceneAccessCallbacks& gizmoSceneAccess() {
    static SceneAccessCallbacks access;
    return access;
}

const std::vector<std::uint32_t>& selectedObjectItems() { return selection(); }

void selectObjectItem(std::uint32_t item) { selection() = {item}; }

void clearObjectSelection() { selection().clear(); }
