#include "ui/queue/render_workspace.h"

namespace render_queue {
namespace {

bool g_sceneComplete = false;

}  // namespace

bool isSceneComplete() { return g_sceneComplete; }
void setSceneComplete(bool complete) { g_sceneComplete = complete; }

ControlRenderState& controlRenderState() {
    static ControlRenderState state;
    return state;
}

// No final render runs inside the studio yet.
ControlRenderProgress controlRenderProgress() { return {}; }

}  // namespace render_queue
