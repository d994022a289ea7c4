#pragma once
// Hooks the transform gizmo up to the studio: its viewport subclass and command handler once
// the shell has a viewport, and its scene callbacks once the renderer holds a scene.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/wl/wl_types.h"

class LiveLinkSession;
class Renderer;
struct StudioProject;

// Installs the project's transform overrides (held until the scene is bound), the viewport
// subclass and the command handler.
void hookUpViewportGizmo(wl::WindowHandle viewport, const StudioProject& project);
// Once per loop iteration, after the host exchanges: the host's write-back results and the
// sends that are due (while the host is connected), then a held set and the overlay.
void stepViewportGizmo(LiveLinkSession* link, const std::vector<std::string>& results);
// Right after a frame is presented, before the loop yields: the frame shows every transform
// sent before it, so its latency ends here ("GIZMO FRAME").
void gizmoFramePresented();
// Binds the scene for the gizmo: the Objects tab's current model for a scene of `instanceCount`
// instances, the renderer's instance calls and the session's Live Link connection (none when
// the studio listens for no host).
void bindStudioGizmoScene(Renderer& renderer, std::size_t instanceCount, LiveLinkSession* link);
// Unbinds when the session's renderer goes.
void unbindStudioGizmoScene();
