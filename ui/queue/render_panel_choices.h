#pragma once
// The render panel's choices that a project keeps and the texts that follow them: which
// cameras Start renders (the current one, "All cameras" less the cameras left out, or one
// camera group), and the output aspect preset, ratio and lock; with the typed aspect ratio.

#include "app/records/studio_project.h"
#include "ui/queue/high_quality_job.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace render_queue {

// 0 the current camera, 1 "All cameras", 2 the named camera group.
struct CameraSourceChoice {
    int source = 0;
    std::string group;
    std::set<std::string> excluded;  // left out of "All cameras"
};

// The cameras of a group (group names compare without regard to letter case); none for an
// empty name.
std::vector<std::size_t> camerasInGroup(const std::vector<CameraBookmark>& cameras, const std::string& group);
// The cameras "All cameras" renders: every saved camera whose name is not left out.
std::vector<std::size_t> allCamerasSelection(const std::vector<CameraBookmark>& cameras,
                                             const std::set<std::string>& excluded);
// "Hall (3)".
std::string cameraGroupLabel(const CameraGroup& group, std::size_t count);
// The index of the group of that name (letter case ignored); -1 for an empty name or none.
int findCameraGroupIndex(const std::vector<CameraGroup>& groups, const std::string& name);
// A group source whose group no longer exists falls back to the current camera.
void validateCameraSource(CameraSourceChoice& choice, const std::vector<CameraGroup>& groups);
// "Cameras: Current camera  ▾", "Cameras: All cameras (4)  ▾", "Cameras: Hall (3)  ▾"
// (validates the choice first).
std::string cameraSourceButtonText(CameraSourceChoice& choice, const std::vector<CameraBookmark>& cameras,
                                   const std::vector<CameraGroup>& groups);
// The two summary lines for the fields' width and height (validates the choice first).
std::string stillRenderSummary(CameraSourceChoice& choice, const std::vector<CameraBookmark>& cameras,
                               const std::vector<CameraGroup>& groups, std::uint32_t width, std::uint32_t height);

// The project's camera choice and back (names of cameras that no longer exist are dropped,
// the others kept in camera order).
CameraSourceChoice cameraSourceFromProject(const RenderCameras& stored);
RenderCameras cameraSourceForProject(CameraSourceChoice choice, const std::vector<CameraBookmark>& cameras,
                                     const std::vector<CameraGroup>& groups);

// The panel's aspect: preset index (0 custom), ratio (0 none) and lock.
struct PanelAspect {
    int preset = 1;
    double ratio = 16.0 / 9.0;
    bool locked = false;
};
// What the panel takes from a project once its size fields show width x height: a stored
// preset key names the preset (unknown keys: custom), without one a locked ratio is kept.
PanelAspect panelAspectFromProject(const StudioProject& project, std::uint32_t width, std::uint32_t height);
// The preset key (empty for custom), the lock, and the ratio only when it is a locked custom one.
void storePanelAspect(const PanelAspect& aspect, StudioProject& project);

// A typed aspect ratio applied to the width field's number: the ratio (snapped to a preset
// within 0.04 %), the new size and the preset it matches (0 when its ratio is not exactly the
// typed one); none when the text is not a ratio.
struct TypedAspect {
    double ratio = 0;
    std::uint32_t width = 0, height = 0;
    int preset = 0;
};
std::optional<TypedAspect> applyTypedAspect(const std::string& text, std::uint32_t widthField);

// The scene-state choice: -2 each camera's own state, -1 none (keep the current settings),
// 0 or more the state of that name. "Scene state: the camera's own  ▾", "Scene state: NONE  ▾"
// or "Scene state: Dusk  ▾"; a named choice whose state no longer exists becomes -2.
std::string sceneStateButtonText(int& choice, const std::string& name, const std::vector<SceneState>& states);
// A named state composed over the live settings into the job: its lighting replaces the job's
// and the parts it carries (light values, hidden objects, materials, transforms) become the
// job's own. Nothing changes for a name no state has.
void applySceneStateToJob(RenderJobSpec& job, const std::string& name, const std::vector<SceneState>& states,
                          const LiveScene& live);

}  // namespace render_queue
