#pragma once
// Hooks the transform gizmo up to the studio: its viewport subclass and command handler once
// the shell has a viewport, and its scene callbacks once the renderer holds a scene.

#include <filesystem>

#include "platform/wl/wl_types.h"
#include "scene/scene_objects.h"

class Renderer;

void hookUpViewportGizmo(wl::WindowHandle viewport);
// Binds the scene for the gizmo: its objects model (the owners file next to the scene, else one
// object per mesh) for a scene of `instanceCount` instances, and the renderer's instance calls.
void bindStudioGizmoScene(Renderer& renderer, SceneObjects model, std::size_t instanceCount);
// Unbinds when the session's renderer goes.
void unbindStudioGizmoScene();
