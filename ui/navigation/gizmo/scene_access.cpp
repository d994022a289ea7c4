/*
 * Keeps the single shared record, created with empty callbacks on first use.
 */
#include "ui/navigation/gizmo/scene_access.h"

SceneAccessCallbacks& gizmoSceneAccess() {
    static SceneAccessCallbacks access;
    return access;
}
