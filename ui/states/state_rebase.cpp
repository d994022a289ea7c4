/*
 * Takes a move made by the host back out of the stored object overrides. The matrix work is done
 * in double and narrowed to float only for the result. States are rebased one by one, and the
 * whole pass counts as a single edit.
 */
#include "ui/states/state_rebase.h"

#include "app/process/log_stream.h"
#include "batch/frame_helpers.h"
#include "batch/transform_helpers.h"
#include "renderer/lights/affine_transform.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/scene_states_edits.h"

namespace {

std::array<double, 12> widen(const Transform3x4& m) {
    std::array<double, 12> d{};
    for (std::size_t i = 0; i < 12; ++i) d[i] = m[i];
    return d;
}

}  // namespace

bool rebaseObjectTransforms(std::vector<ObjectTransformOverride>& list, const std::string& key, const Transform3x4& hostDelta) {
    const std::optional<Affine3x4d> inverse = invertAffine3x4(widen(hostDelta));
    if (!inverse) return false;
    TransformOverrides work;
    work.objects = list;
    work.normalize();
    const Transform3x4* found = work.find(key);
    // Copied out of the container before the set call, which may change what `found` points to.
    // With plain moves along one axis, an override of 5 and a host delta of 2 leave 3; with no
    // override the result is -2.
    const Transform3x4 current = found ? *found : kIdentityTransform;
    work.set(key, batch::toFloatTransform(batch::composeTransforms(widen(current), *inverse)));
    list = std::move(work.objects);
    return true;
}

int rebaseStatesForHostTransform(const std::string& key, const Transform3x4& hostDelta) {
    SceneStateHooks& h = sceneStateHooks();
    SceneStateStore& store = sceneStateStore();
    // These point into the live lists, so they are valid only while no state is added or removed,
    // as within this function.
    std::vector<SceneState*> targets;
    if (h.stateSets)
        for (SceneState& s : h.stateSets().objects) targets.push_back(&s);
    if (h.sceneStates)
        for (SceneState& s : h.sceneStates()) targets.push_back(&s);
    targets.push_back(&store.originalScene);
    targets.push_back(&store.savedScene);
    int count = 0;
    // A state without an override for the key gains one and is counted too.
    for (SceneState* s : targets)
        if (s->objectsPart && s->objectTransforms && rebaseObjectTransforms(*s->objectTransforms, key, hostDelta)) ++count;
    if (count) {
        noteSceneStatesEdited();
        log_stream::writeLine("SCENE STATES REBASE key=" + log_stream::escapeValue(key) + " states=" + std::to_string(count));
    }
    return count;
}
