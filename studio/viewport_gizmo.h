#pragma once
// Hooks the transform gizmo up to the studio: its viewport subclass and command handler once
// the shell has a viewport, and its scene callbacks once the renderer holds a scene.

#include <filesystem>

#include "platform/wl/wl_types.h"

class Renderer;
struct Asset;

void hookUpViewportGizmo(wl::WindowHandle viewport);
// Binds the scene for the gizmo: its objects model (the owners file next to the scene, else one
// object per mesh) and the renderer's instance calls. Call before the asset is released.
void bindStudioGizmoScene(Renderer& renderer, const Asset& scene, const std::filesystem::path& scenePath);
// Unbinds when the session's renderer goes.
void unbindStudioGizmoScene();
