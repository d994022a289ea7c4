#pragma once
// The renderer of a scene is built on a worker thread while the UI thread keeps pumping and
// shows the elapsed time and the shader warm-up's progress in the status line. Closing the
// studio meanwhile ends the process at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/wl/wl_types.h"

class Asset;
class Renderer;
class StudioShell;

// "Preparing GPU scene...  m:ss", or, with compilations in flight after 2 s and pipelines
// queued, "Optimizing shaders for this GPU (first launch only)...  m:ss  ·  r of q ready".
std::string rendererBuildStatusText(long long seconds, int inFlight, std::size_t ready, std::size_t queued);

// Runs `build` on a worker; rethrows what it threw.
std::unique_ptr<Renderer> buildRendererWithProgress(StudioShell& shell, wl::WindowHandle root,
                                                    const std::function<std::unique_ptr<Renderer>()>& build);

// Emitter sampling and the shadow-glass scenes of a built scene: always for material versions
// 3 and 9, else for a scene with shadow glass or emissive materials, where a failure logs
// "GLASS SHADOWS off: " and the scene renders without them (a lost device passes on).
void enableSceneEmitters(Renderer& renderer, const Asset& asset);
