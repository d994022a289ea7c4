/*
 * Turns the view-state fields of one sequence frame into renderer calls, sending a part only when
 * it differs from what is already applied. Control enters at select, which checks the frame's
 * values, lets resolve build the state over the project's own settings, and blends it with a
 * second state when the frame asks for one. The working project copy and the per-instance hidden
 * flags are the memory of what the renderer shows. Every comparison is made against them, so they
 * are updated after the calls they describe.
 */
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

// An absent key gives the fallback unchecked, which is how a missing viewState becomes -1 although
// its lowest is 0. The value is tested as a double before the cast: with count 3 and lowest 0, 2
// and 2.0 pass, while 2.5, 3, -1, a string or a number beyond int range throw the given sentence.
int wholeIndex(const Json& frame, const char* key, int fallback, int lowest, int count, const char* sentence) {
    if (!frame.contains(key)) return fallback;
    const Json& v = frame[key];
    const double d = v.is_number() ? v.get<double>() : std::nan("");
    if (!std::isfinite(d) || std::floor(d) != d || d < lowest || d >= count) throw std::runtime_error(sentence);
    return static_cast<int>(d);
}

}  // namespace

// Takes the overrides by value because it rewrites their layers before handing them on. An
// override without a name, or with one the project's viewer materials lack, keeps the layer it
// came with.
void ViewStateTracker::applyStateMaterials(Renderer& renderer, std::vector<MaterialOverride> overrides) const {
    // Overrides naming a project viewer material target its layer, as the project's own do.
    for (MaterialOverride& o : overrides)
        for (std::size_t i = 0; i < base_.viewerMaterials.size(); ++i)
            if (!o.name.empty() && base_.viewerMaterials[i].name == o.name) {
                // The layer follows the position in the list: the third viewer material gets
                // viewerLayerBase() + 2. The first match wins when a name occurs twice.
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
    // A side without materials counts as an empty list. With none on either side the field stays
    // unset, so select falls back to the project's own overrides.
    if (from.materialOverrides || to.materialOverrides)
        out.materialOverrides = interpolateMaterialOverrides(from.materialOverrides.value_or(std::vector<MaterialOverride>{}),
                                                             to.materialOverrides.value_or(std::vector<MaterialOverride>{}), t);
    out.appliedParts = from.appliedParts | to.appliedParts;
    return out;
}

// Project and states are kept by reference and must outlive the tracker; working_ is a copy of its
// own that select edits.
ViewStateTracker::ViewStateTracker(const StudioProject& project, const std::vector<SequenceViewState>& states,
                                   const SceneObjects* owners)
    : base_(project), states_(states), owners_(owners), working_(project), poses_(owners, project.transforms.objects) {
    // Nothing is hidden yet: the scene was loaded whole for the view states.
    working_.hiddenObjects.clear();
}

// Builds the wanted flags from scratch and sends only the instances whose flag changed, so showing
// and hiding take the same path.
void ViewStateTracker::applyHiddenObjects(Renderer& renderer, const std::vector<std::string>& keys) {
    if (!owners_) return;
    std::vector<bool> wanted(owners_->instanceCount, false);
    for (const std::string& key : keys) {
        const int item = owners_->findItem(key);
        if (item < 0) continue;
        for (const InstanceRange& r : owners_->items[static_cast<std::size_t>(item)].ranges)
            for (std::uint64_t i = r.first; i < std::uint64_t(r.first) + r.count && i < wanted.size(); ++i)
                wanted[static_cast<std::size_t>(i)] = true;
    }
    // On the first call hidden_ is empty and grows with false, which means every instance starts
    // as visible.
    hidden_.resize(wanted.size(), false);
    std::vector<LiveVisibilityEdit> edits;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (wanted[i] != hidden_[i]) edits.push_back({static_cast<std::uint32_t>(i), !wanted[i]});
    // The renderer takes at most 4,096 instances per batch; every batch is checked first.
    constexpr std::size_t kChunk = 4096;
    // Pass 0 sends all batches with the check flag, pass 1 sends them again without it. 10,000
    // edits go out as 4,096, 4,096 and 1,808 each time, so a batch that fails its check by
    // throwing does so before the first one is applied.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t at = 0; at < edits.size(); at += kChunk) {
            const auto first = edits.begin() + static_cast<std::ptrdiff_t>(at);
            const auto last = edits.begin() + static_cast<std::ptrdiff_t>(std::min(edits.size(), at + kChunk));
            renderer.applyLiveVisibility(std::vector<LiveVisibilityEdit>(first, last), pass == 0);
        }
    hidden_ = std::move(wanted);
}

ResolvedSceneState ViewStateTracker::resolve(int state, std::vector<std::string>& missing) const {
    // The project itself, chosen by -1. The optional parts stay unset, so select takes them from
    // the project.
    if (state < 0) {
        ResolvedSceneState r;
        r.lighting = base_.lighting;
        r.lightOverrides = base_.lightOverrides;
        return r;
    }
    const SequenceViewState& v = states_[static_cast<std::size_t>(state)];
    ResolvedSceneState r =
        resolveSceneStates(v.names, base_.sceneStates, base_.lighting, base_.lightOverrides, &missing);
    // The state's own look lies over what its named states say, as a camera's look lies over
    // the camera's scene states.
    if (v.environment) {
        copyAnimatedLightingFields(v.environment->lighting, v.environment->sun, r.lighting, nullptr);
        r.appliedParts |= kEnvironmentPart;
    }
    if (v.post) {
        copyPostSettings(*v.post, r.lighting);
        r.appliedParts |= kPostPart;
    }
    return r;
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
    // selected_ is needed because the initial members equal a frame without any view-state key;
    // without it the first such frame would be skipped and the project's hidden objects would stay
    // visible.
    if (selected_ && state == state_ && from == from_ && mix == mix_) return;
    std::vector<std::string> missing;
    ResolvedSceneState r = resolve(state, missing);
    // A viewStateFrom of -1 that is written out blends from the project, while an absent one means
    // no blend, whatever the mix. At mix 1 the target stands alone and the second resolve is
    // saved.
    const bool blended = frame.contains("viewStateFrom") && mix < 1;
    if (blended) r = blendResolvedStates(resolve(from, missing), r, mix);
    // A state's transform overrides replace the project's (a state without them keeps those).
    const std::vector<ObjectTransformOverride> objects = r.objectTransforms.value_or(base_.transforms.objects);
    const std::vector<LightTransformOverride> lights = r.lightTransforms.value_or(base_.transforms.lights);
    if (lights != working_.transforms.lights) {
        LightTransformSet set;
        for (const LightTransformOverride& o : lights) set[o.id] = o.delta;
        renderer.applyLightTransforms(set);
    }
    // Must come before the two assignments below, which overwrite the old values compared here. It
    // also runs when only the lights changed, as the call takes their count.
    if (objects != working_.transforms.objects || lights != working_.transforms.lights)
        poses_.apply(renderer, objects, lights.size());
    working_.transforms.objects = objects;
    working_.transforms.lights = lights;
    // A state without an objects part leaves the project's hidden objects hidden.
    const std::vector<std::string> hidden = r.hiddenObjects.value_or(base_.hiddenObjects);
    if (!selected_ || hidden != working_.hiddenObjects) applyHiddenObjects(renderer, hidden);
    working_.hiddenObjects = hidden;
    // A state without a materials part leaves the project's own overrides in force.
    const std::vector<MaterialOverride> materials = r.materialOverrides.value_or(base_.materials);
    if (materials != working_.materials) applyStateMaterials(renderer, materials);
    working_.materials = materials;
    // The lighting makes no renderer call here; it is read from the working copy through
    // project().
    working_.lighting = r.lighting;
    if (r.lightOverrides != working_.lightOverrides || !selected_) {
        renderer.applyLightOverrides(r.lightOverrides, false);
        appliedLightOverrides() = r.lightOverrides;
    }
    working_.lightOverrides = r.lightOverrides;
    // The selection is recorded after the renderer calls, so if one of them throws, the same
    // selection is tried again and not skipped as unchanged.
    selected_ = true;
    state_ = state;
    from_ = from;
    mix_ = mix;
    const std::string label =
        state < 0 ? "(project)" : joinWithDots(states_[static_cast<std::size_t>(state)].names, &base_.sceneStates);
    log_stream::writeLine("SEQUENCE VIEW STATE frame=" + std::to_string(index) + " state=" + std::to_string(state) +
                          " label=" + log_stream::escapeValue(label) + " parts=" + std::to_string(r.appliedParts) +
                          " hidden=" + std::to_string(hidden.size()) +
                          " materials=" + std::to_string(materials.size()) +
                          " missing=" + std::to_string(missing.size()) +
                          " blend_from=" + std::to_string(blended ? from : -1) +
                          " mix=" + log_stream::formatDefault(mix));
}

}  // namespace batch
