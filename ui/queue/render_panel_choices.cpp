/*
 * Works out which cameras and which output aspect the render panel uses, and converts both to and
 * from the project's stored form. The camera functions share one CameraSourceChoice:
 * validateCameraSource repairs it against the present groups, and the button text, the summary and
 * the save to the project run it first. The aspect functions read, store or derive a preset index
 * with its ratio. The scene-state functions look a state up by name, one for the button's text and
 * one to compose it into a job.
 */
#include "ui/queue/render_panel_choices.h"

#include "app/records/aspect_presets.h"
#include "batch/scene_state_resolution.h"
#include "platform/os/text_case.h"
#include "ui/cameras/output_size.h"
#include "ui/navigation/panel_helpers.h"

#include <cmath>

namespace render_queue {

std::vector<std::size_t> camerasInGroup(const std::vector<CameraBookmark>& cameras, const std::string& group) {
    std::vector<std::size_t> found;
    // Without this, cameras that have no group would match an empty name.
    if (group.empty()) return found;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (text_case::equalsIgnoringCase(cameras[i].group, group)) found.push_back(i);
    }
    return found;
}

// Returns indices into `cameras`, in their order. Names are compared exactly, letter case
// included, unlike group names; cameras that share an excluded name are all left out.
std::vector<std::size_t> allCamerasSelection(const std::vector<CameraBookmark>& cameras,
                                             const std::set<std::string>& excluded) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (!excluded.contains(cameras[i].name)) found.push_back(i);
    }
    return found;
}

std::string cameraGroupLabel(const CameraGroup& group, std::size_t count) {
    return group.name + " (" + std::to_string(count) + ")";
}

int findCameraGroupIndex(const std::vector<CameraGroup>& groups, const std::string& name) {
    if (name.empty()) return -1;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (text_case::equalsIgnoringCase(groups[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

// Afterwards the source is 0, 1 or 2, and the group is non-empty exactly when the source is 2 and
// names an existing group. Callers rely on this to index the groups without a further check. The
// exclusions are left as they are, whatever the source.
void validateCameraSource(CameraSourceChoice& choice, const std::vector<CameraGroup>& groups) {
    if (choice.source == 2 && findCameraGroupIndex(groups, choice.group) < 0) {
        choice.source = 0;
        choice.group.clear();
    }
    if (choice.source < 0 || choice.source > 2) choice.source = 0;
    if (choice.source != 2) choice.group.clear();
}

std::string cameraSourceButtonText(CameraSourceChoice& choice, const std::vector<CameraBookmark>& cameras,
                                   const std::vector<CameraGroup>& groups) {
    validateCameraSource(choice, groups);
    const char* tail = "  \u25BE";
    if (choice.source == 1) {
        return "Cameras: All cameras (" + std::to_string(allCamerasSelection(cameras, choice.excluded).size()) + ")" + tail;
    }
    if (choice.source == 2) {
        // The index cannot be -1 here: validation has already turned a source with a missing group
        // into 0.
        const CameraGroup& group = groups[static_cast<std::size_t>(findCameraGroupIndex(groups, choice.group))];
        return "Cameras: " + cameraGroupLabel(group, camerasInGroup(cameras, group.name).size()) + tail;
    }
    return std::string("Cameras: Current camera") + tail;
}

std::string stillRenderSummary(CameraSourceChoice& choice, const std::vector<CameraBookmark>& cameras,
                               const std::vector<CameraGroup>& groups, std::uint32_t width, std::uint32_t height) {
    validateCameraSource(choice, groups);
    if (choice.source == 0) {
        return "Still image\r\nCurrent camera  /  " + std::to_string(width) + " x " + std::to_string(height);
    }
    const std::size_t n = choice.source == 1 ? allCamerasSelection(cameras, choice.excluded).size()
                                             : camerasInGroup(cameras, choice.group).size();
    return "Still images: " + std::to_string(n) + (n == 1 ? " camera" : " cameras") +
           "\r\nEach with its own or its group's scene states";
}

// Only the range of the source is checked here. A stored group that no longer exists stays in the
// choice until validateCameraSource runs with the group list.
CameraSourceChoice cameraSourceFromProject(const RenderCameras& stored) {
    CameraSourceChoice choice;
    choice.source = stored.source >= 0 && stored.source <= 2 ? stored.source : 0;
    choice.group = choice.source == 2 ? stored.group : std::string();
    choice.excluded.insert(stored.exclusions.begin(), stored.exclusions.end());
    return choice;
}

// The choice is taken by value, so the validation repairs a copy and the caller's choice stays
// unchanged. Exclusions are stored even when the source is not "All cameras", so they survive a
// switch to another source.
RenderCameras cameraSourceForProject(CameraSourceChoice choice, const std::vector<CameraBookmark>& cameras,
                                     const std::vector<CameraGroup>& groups) {
    validateCameraSource(choice, groups);
    RenderCameras stored;
    stored.source = choice.source;
    stored.group = choice.group;
    for (const CameraBookmark& camera : cameras) {
        if (choice.excluded.contains(camera.name)) stored.exclusions.push_back(camera.name);
    }
    return stored;
}

PanelAspect panelAspectFromProject(const StudioProject& project, std::uint32_t width, std::uint32_t height) {
    PanelAspect aspect;
    // The size gives the starting preset and ratio; a stored key or a locked ratio below may
    // replace them.
    aspect.preset = cameras::aspectPresetIndex(width, height);
    aspect.ratio = aspect.preset > 0 ? aspectPresets[static_cast<std::size_t>(aspect.preset)].aspect
                                     : (height ? static_cast<double>(width) / height : 0.0);
    if (!project.outputAspect.empty()) {
        // The stored key wins over what the size suggests. When it names no preset the ratio comes
        // from the size fields, or is 0 if either is zero.
        aspect.preset = aspectPresetByKey(project.outputAspect);
        aspect.ratio = aspect.preset > 0 ? aspectPresets[static_cast<std::size_t>(aspect.preset)].aspect
                                         : (width && height ? static_cast<double>(width) / height : 0.0);
    } else if (project.outputAspectLock && project.outputAspectRatio > 0) {
        // Only the ratio is replaced; the preset index found from the size stays.
        aspect.ratio = project.outputAspectRatio;
    }
    aspect.locked = project.outputAspectLock;
    return aspect;
}

void storePanelAspect(const PanelAspect& aspect, StudioProject& project) {
    const bool named = aspect.preset >= 1 && aspect.preset <= 10;
    project.outputAspect = named ? aspectPresets[static_cast<std::size_t>(aspect.preset)].shortName : "";
    project.outputAspectLock = aspect.locked;
    // 0 stands for no stored ratio, and panelAspectFromProject takes only a ratio above 0. A named
    // preset needs none, since its key brings the ratio back.
    project.outputAspectRatio = aspect.locked && !named && aspect.ratio > 0 ? aspect.ratio : 0.0;
}

std::optional<TypedAspect> applyTypedAspect(const std::string& text, std::uint32_t widthField) {
    // At most the first 31 characters are read; longer text is cut, not refused.
    const std::optional<double> parsed = navigation::parseAspectRatio(text.substr(0, 31));
    if (!parsed) return std::nullopt;
    TypedAspect typed;
    typed.ratio = cameras::snapAspectRatio(*parsed);
    const double x = typed.ratio;
    // An empty or zero width field starts from 1920; with a ratio of 2 the height candidate is
    // then 960.
    typed.width = widthField == 0 ? 1920 : cameras::clampOutputSize(widthField);
    const double candidate = typed.width / x;
    if (candidate < cameras::kMinOutputSide || candidate > cameras::kMaxOutputSide) {
        // When the height would leave the allowed range it is pinned to the nearer limit and the
        // width is worked out again from it. Pinning the height alone would lose the typed ratio.
        typed.height = candidate < cameras::kMinOutputSide ? cameras::kMinOutputSide : cameras::kMaxOutputSide;
        typed.width = cameras::clampEvenOutputSize(typed.height * x);
    } else {
        typed.height = cameras::clampEvenOutputSize(candidate);
    }
    typed.preset = cameras::aspectPresetIndex(typed.width, typed.height);
    // The size is rounded, so it can match a preset whose ratio differs slightly from the typed
    // one. The exact comparison works because snapping has already put a near ratio on the
    // preset's own value.
    if (typed.preset > 0 && aspectPresets[static_cast<std::size_t>(typed.preset)].aspect != x) typed.preset = 0;
    return typed;
}

// A choice of 0 or more is looked up by `name`, not used as an index, so reordering the states
// does not change what is chosen. `choice` is written only when that name is gone.
std::string sceneStateButtonText(int& choice, const std::string& name, const std::vector<SceneState>& states) {
    const char* tail = "  \u25BE";
    if (choice == -1) return std::string("Scene state: NONE") + tail;
    if (choice >= 0) {
        if (batch::findStateByName(states, name) >= 0) return "Scene state: " + name + tail;
        choice = -2;
    }
    return std::string("Scene state: the camera's own") + tail;
}

void applySceneStateToJob(RenderJobSpec& job, const std::string& name, const std::vector<SceneState>& states,
                          const LiveScene& live) {
    if (batch::findStateByName(states, name) < 0) return;
    const batch::ResolvedSceneState r = batch::resolveSceneStates({name, "", "", ""}, states, live.lighting, live.lights, nullptr);
    // The lighting is replaced whenever the state exists. The other parts are written only when
    // the state carries them, so the job otherwise keeps the values it came with.
    job.lighting = r.lighting;
    if (r.appliedParts & batch::kLightsPart) job.lightOverrides = r.lightOverrides;
    if (r.hiddenObjects) job.hiddenObjects = r.hiddenObjects;
    if (r.materialOverrides) job.materialOverrides = r.materialOverrides;
    if (r.objectTransforms || r.lightTransforms) {
        // The job's transforms are replaced as a whole, so they start from the live ones. A state
        // that moves only objects then keeps the live light transforms, and the reverse.
        TransformOverrides transforms = live.transforms;
        if (r.objectTransforms) transforms.objects = *r.objectTransforms;
        if (r.lightTransforms) transforms.lights = *r.lightTransforms;
        job.transformOverrides = transforms;
    }
}

}  // namespace render_queue
