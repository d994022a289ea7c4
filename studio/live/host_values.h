#pragma once
// The parts of a live update that change the studio's own values rather than the scene:
// the host's environment values, its camera list and its clippers. Each is read in the
// update's check step (a refusal there changes nothing) and applied in its applying pass.

#include <optional>
#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "renderer/frame/clippers.h"

class Renderer;
class StudioShell;
struct LiveDelta;

// What the check step read and the applying pass takes.
struct CheckedHostValues {
    std::optional<std::vector<CameraBookmark>> cameras;
    std::optional<std::vector<Clipper>> clippers;
};

// Reads the environment values onto a copy of the live settings, the camera list and the
// clippers; throws the first refusal.
CheckedHostValues checkHostValues(const LiveDelta& delta);

// The environment values, less the studio's post-processing keys, become the live settings
// (no undo step); the shell's panels show them.
void applyHostEnvironment(const std::string& delta, StudioShell& shell);

// The host's cameras join the camera cards; the status line says how many.
void applyHostCameraList(std::vector<CameraBookmark> list, StudioShell& shell);

// The host's clippers merged into the renderer's list (the studio keeps which objects each
// one cuts).
void applyHostClippers(Renderer& renderer, const std::vector<Clipper>& fromHost);
