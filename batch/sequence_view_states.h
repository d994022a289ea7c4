#pragma once
// The view states of a sequence: per frame, the named scene states resolved over a working
// copy of the project, optionally blended from another state, and applied to the renderer
// when they differ from the previous frame's.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records/studio_project.h"
#include "batch/scene_state_resolution.h"
#include "batch/sequence_setup.h"
#include "batch/view_state_moves.h"
#include "scene/scene_objects.h"

class Renderer;

namespace batch {

// Two resolved states blended by mix: lighting, lights and materials interpolated, the
// object layout of the nearer side, the parts of both.
ResolvedSceneState blendResolvedStates(const ResolvedSceneState& from, const ResolvedSceneState& to, double mix);

class ViewStateTracker {
public:
    // `owners` (may be null: no object is then hidden) find the instances of hidden objects.
    ViewStateTracker(const StudioProject& project, const std::vector<SequenceViewState>& states,
                     const SceneObjects* owners);

    // Reads "viewState", "viewStateFrom" and "viewStateMix" of the frame object, resolves and
    // applies a changed selection and prints its "SEQUENCE VIEW STATE" line. Throws "Invalid
    // sequence frame viewState" or "Invalid sequence frame viewStateMix / viewStateFrom".
    void select(const nlohmann::json& frame, std::size_t index, Renderer& renderer);

    const StudioProject& project() const { return working_; }

private:
    ResolvedSceneState resolve(int state, std::vector<std::string>& missing) const;
    void applyStateMaterials(Renderer& renderer, std::vector<MaterialOverride> overrides) const;
    // Shows and hides instances so that exactly the listed objects' instances are hidden.
    void applyHiddenObjects(Renderer& renderer, const std::vector<std::string>& keys);

    const StudioProject& base_;
    const std::vector<SequenceViewState>& states_;
    const SceneObjects* owners_;
    StudioProject working_;
    std::vector<bool> hidden_;  // per instance, as last applied
    ObjectPoses poses_;
    bool selected_ = false;
    int state_ = -1, from_ = -1;
    double mix_ = 1;
};

}  // namespace batch
