#include "batch/sequence_view_states.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "batch/batch_state.h"
#include "batch/frame_helpers.h"
#include "batch/state_interpolation.h"
#include "renderer/renderer.h"

namespace batch {

using Json = nlohmann::json;

namespace {

int wholeIndex(const Json& frame, const char* key, int fallback, int lowest, int count, const char* sentence) {
    if (!frame.contains(key)) return fallback;
    const Json& v = frame[key];
    const double d = v.is_number() ? v.get<double>() : std::nan("");
    if (!std::isfinite(d) || std::floor(d) != d || d < lowest || d >= count) throw std::runtime_error(sentence);
    return static_cast<int>(d);
}

}  // namespace

void ViewStateTracker::applyStateMaterials(Renderer& renderer, std::vector<MaterialOverride> overrides) const {
    // Overrides naming a project viewer material target its layer, as the project's own do.
    for (MaterialOverride& o : overrides)
        for (std::size_t i = 0; i < base_.viewerMaterials.size(); ++i)
            if (!o.name.empty() && base_.viewerMaterials[i].name == o.name) {
                o.layer = renderer.viewerLayerBase() + static_cast<std::uint32_t>(i);
                break;
            }
    renderer.applyMaterialOverrides(overrides, false);
}

ResolvedSceneState blendResolvedStates(const ResolvedSceneState& from, const ResolvedSceneState& to, double mix) {
    // Below one half the source's object layout holds; lighting, lights and materials blend.
    ResolvedSceneState out = mix < 0.5 ? from : to;
    const float t = static_cast<float>(mix);
    out.lighting = interpolateLightingSettings(from.lighting, to.lighting, t);
    out.lightOverrides = interpolateLightOverrides(from.lightOverrides, to.lightOverrides, t);
    if (from.materialOverrides || to.materialOverrides)
        out.materialOverrides = interpolateMaterialOverrides(from.materialOverrides.value_or(std::vector<MaterialOverride>{}),
                                                             to.materialOverrides.value_or(std::vector<MaterialOverride>{}), t);
    out.appliedParts = from.appliedParts | to.appliedParts;
    return out;
}

ViewStateTracker::ViewStateTracker(const StudioProject& project, const std::vector<SequenceViewState>& states)
    : base_(project), states_(states), working_(project) {}

ResolvedSceneState ViewStateTracker::resolve(int state, std::vector<std::string>& missing) const {
    if (state < 0) {
        ResolvedSceneState r;
        r.lighting = base_.lighting;
        r.lightOverrides = base_.lightOverrides;
        return r;
    }
    const SequenceViewState& v = states_[static_cast<std::size_t>(state)];
    if (v.environment || v.post)
        throw std::runtime_error("Sequence view state environment and post blocks cannot be applied yet: their "
                                 "project readers are not built.");
    return resolveSceneStates(v.names, base_.sceneStates, base_.lighting, base_.lightOverrides, &missing);
}

void ViewStateTracker::select(const Json& frame, std::size_t index, Renderer& renderer) {
    const int count = static_cast<int>(states_.size());
    const int state = wholeIndex(frame, "viewState", -1, 0, count, "Invalid sequence frame viewState");
    const int from =
        wholeIndex(frame, "viewStateFrom", -1, -1, count, "Invalid sequence frame viewStateMix / viewStateFrom");
    double mix = 1;
    if (frame.contains("viewStateMix")) {
        mix = frame["viewStateMix"].is_number() ? frame["viewStateMix"].get<double>() : std::nan("");
        if (!std::isfinite(mix) || mix < 0 || mix > 1)
            throw std::runtime_error("Invalid sequence frame viewStateMix / viewStateFrom");
    }
    if (selected_ && state == state_ && from == from_ && mix == mix_) return;
    std::vector<std::string> missing;
    ResolvedSceneState r = resolve(state, missing);
    const bool blended = frame.contains("viewStateFrom") && mix < 1;
    if (blended) r = blendResolvedStates(resolve(from, missing), r, mix);
    const bool hides = r.hiddenObjects && !r.hiddenObjects->empty();
    const bool moves = (r.objectTransforms && !r.objectTransforms->empty()) ||
                       (r.lightTransforms && !r.lightTransforms->empty());
    if (hides || moves)
        throw std::runtime_error("Sequence view states with hidden or moved objects cannot be applied yet: the live "
                                 "scene updates of the renderer are not built.");
    // A state without a materials part leaves the project's own overrides in force.
    const std::vector<MaterialOverride> materials = r.materialOverrides.value_or(base_.materials);
    if (materials != working_.materials) applyStateMaterials(renderer, materials);
    working_.materials = materials;
    working_.lighting = r.lighting;
    if (r.lightOverrides != working_.lightOverrides || !selected_) {
        renderer.applyLightOverrides(r.lightOverrides, false);
        appliedLightOverrides() = r.lightOverrides;
    }
    working_.lightOverrides = r.lightOverrides;
    selected_ = true;
    state_ = state;
    from_ = from;
    mix_ = mix;
    const std::string label =
        state < 0 ? "(project)" : joinWithDots(states_[static_cast<std::size_t>(state)].names, &base_.sceneStates);
    log_stream::writeLine("SEQUENCE VIEW STATE frame=" + std::to_string(index) + " state=" + std::to_string(state) +
                          " label=" + log_stream::escapeValue(label) + " parts=" + std::to_string(r.appliedParts) +
                          " hidden=0 materials=" + std::to_string(materials.size()) + " missing=" + std::to_string(missing.size()) +
                          " blend_from=" + std::to_string(blended ? from : -1) +
                          " mix=" + log_stream::formatDefault(mix));
}

}  // namespace batch
