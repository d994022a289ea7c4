/*
 * Applies what the host sends live: batches of transforms, camera and delta taken from the link,
 * and frame states arriving as text. Both paths run the renderer's calls in check mode first,
 * where a `true` argument means test only, and then repeat them to make the change inside a motion
 * step. The interface, the journal and the timeline are told along the way, so the order of calls
 * matters. A refused batch is answered to the host here, whereas a refused frame state throws to
 * the caller.
 */
#include "studio/live/apply.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "app/process/log_stream.h"
#include "live/host_frame_material_log.h"
#include "live/host_frame_state.h"
#include "live/host_link/conflicts.h"
#include "live/link/host_view.h"
#include "live/edit_journal.h"
#include "live/link/session.h"
#include "live/material_apply.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/instance_transform_checks.h"
#include "studio/live/host_values.h"
#include "studio/live/journal.h"
#include "studio/session/material_steps.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "ui/lighting/lightmix/light_mix_tab.h"
#include "ui/navigation/gizmo/writeback_pump.h"
#include "ui/lighting/detached_tabs.h"
#include "ui/cameras/host_view_follow.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/lighting/environment_source_state.h"
#include "ui/objects/live_add_bundle.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_writeback.h"
#include "ui/timeline/host_animation.h"
#include "ui/timeline/timeline_apply.h"

namespace {

// Instances the host moved take the timeline's next value for them again.
void forgetTimelineTransforms(const std::vector<InstanceTransform>& transforms) {
    std::vector<std::uint32_t> moved;
    moved.reserve(transforms.size());
    for (const InstanceTransform& t : transforms) moved.push_back(t.instance);
    timeline::forgetAppliedTransforms(moved);
}

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Changes nothing, so both paths can call it ahead of their first edit. A batch without moves is
// accepted at once.
void checkTransforms(Renderer& renderer, const std::vector<InstanceTransform>& transforms) {
    if (transforms.empty()) return;
    distinctInstanceIds(transforms);
    renderer.checkLiveTransforms(transforms);
}

// Every list of the delta is checked before anything changes.
CheckedHostValues checkDelta(Renderer& renderer, const LiveDelta& d) {
    // The final `true` in these calls asks for the check alone. A refusal throws here, before
    // applyDelta has touched the renderer, so one bad list stops the whole delta.
    applyLiveMaterials(renderer, d.materials, true);
    if (!d.assignments.empty()) renderer.applyLiveAssignments(d.assignments, true);
    if (!d.addBundles.empty()) renderer.applyLiveAdditions(d.addBundles, true, nullptr, nullptr, d.addHidden);
    if (!d.lights.empty()) renderer.applyLiveLights(d.lights, true);
    if (d.lightLinks) renderer.setLightLinks(*d.lightLinks, true);
    if (!d.visibility.empty()) renderer.applyLiveVisibility(d.visibility, true);
    if (d.environmentMap) renderer.loadLiveEnvironment(*d.environmentMap, true);
    // The result carries the camera list and the clippers, which finishDelta applies later.
    return checkHostValues(d);
}

void applyAdditions(LiveLinkSession& link, Renderer& renderer, const LiveDelta& d, std::int32_t seq) {
    std::uint32_t first = 0, count = 0;
    // Fills `first` and `count` with the range the new instances received. The journal, the object
    // list and the answer to the host all use it, so this call must come first.
    renderer.applyLiveAdditions(d.addBundles, false, &first, &count, d.addHidden);
    recordLiveAddition(sessionLiveJournal(), {d.addBundles, d.addHidden, first, count, d.retire});
    applyLiveAddBundle(d.addBundles, first, count);
    std::vector<lightmix::LiveLightMaterial> lightMaterials;
    // The layer is capped before it becomes signed: 0xFFFFFFFF turns into 2147483647 instead of a
    // negative number.
    for (const LiveLightMaterial& m : renderer.liveLightMaterials())
        lightMaterials.push_back({{m.red, m.green, m.blue}, m.name, static_cast<std::int32_t>(std::min<std::uint32_t>(m.layer, 0x7FFFFFFF))});
    lightmix::feedLiveLightMaterials(lightMaterials);
    std::vector<std::pair<std::string, std::uint32_t>> layers;
    for (const AddedMaterial& m : renderer.addedMaterials()) layers.emplace_back(m.name, m.layer);
    // Matched to the host's request by `seq`. The list names all the materials the renderer
    // reports as added, while the one below takes only the layers not yet collected.
    link.setAddResult(seq, static_cast<std::int32_t>(first), static_cast<std::int32_t>(count), std::move(layers));
    // The material editor learns the new layers once the host has its answer.
    std::vector<std::pair<std::string, std::uint32_t>> created;
    for (AddedMaterial& m : renderer.takeAddedMaterialLayers()) created.emplace_back(std::move(m.name), m.layer);
    materials::addLiveMaterialLayers(created);
}

// First half of a delta: materials, assignments, then additions. The caller applies the transforms
// after it, and finishDelta does the rest.
void applyDelta(LiveLinkSession& link, Renderer& renderer, const LiveDelta& d, std::int32_t seq) {
    if (!d.materials.empty()) {
        // Must run before the edits are applied, while the renderer can still report each surface
        // as it was before this delta.
        materials::learnHostEditedSurfaces(d.materials, [&renderer](std::uint32_t layer) { return renderer.materialSurfaceInfo(layer); });
        applyLiveMaterials(renderer, d.materials, false);
        // The host's values settle the editor's write-backs; the studio's overrides go on top again.
        materials::applyHostMaterialEdits(d.materials);
        renderer.applyMaterialOverrides(materials::materialEditor().overrides, false);
    }
    if (!d.assignments.empty()) {
        renderer.applyLiveAssignments(d.assignments, false);
        // The editor gets the same pairs of instance and layer, so its own assignments can be
        // settled against what the host sent.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> echo;
        for (const LiveAssignment& a : d.assignments) echo.emplace_back(a.instance, a.layer);
        materials::applyMaterialAssignEcho(echo);
    }
    if (!d.addBundles.empty()) applyAdditions(link, renderer, d, seq);
}

// Second half of a delta, run after the transforms. It takes `checked` by mutable reference
// because the camera list is moved out of it, so it can be used only once.
void finishDelta(Renderer& renderer, StudioShell& shell, const LiveDelta& d, CheckedHostValues& checked) {
    // The renderer's record of each light the update sends whole, as it was before it.
    std::map<std::uint32_t, SceneLight> before;
    // Has to finish before the lights are applied below, which overwrites these values. An id
    // outside the list gets no entry: with 5 lights, ids 0 to 4 are kept and id 5 later answers
    // null. A repeated id keeps its first copy, which is the same value.
    for (const LiveLightEdit& e : d.lights) {
        const std::vector<SceneLight>& lights = renderer.lights().sceneLights;
        if (e.record && e.id < lights.size()) before.emplace(e.id, lights[e.id]);
    }
    if (!d.lights.empty()) {
        renderer.applyLiveLights(d.lights, false);
        lightmix::feedLiveLights(d.lights);
    }
    if (d.lightLinks) renderer.setLightLinks(*d.lightLinks, false);
    if (!d.visibility.empty()) renderer.applyLiveVisibility(d.visibility, false);
    if (!d.retire.empty()) renderer.retireLiveInstances(d.retire);
    // Values the timeline keys are held back until the timeline stops animating them.
    if (!d.environment.empty()) applyHostEnvironment(timeline::applyLivePrecedence(d.environment), shell);
    if (d.environmentMap) renderer.loadLiveEnvironment(*d.environmentMap, false);
    if (checked.cameras) applyHostCameraList(std::move(*checked.cameras), shell);
    if (checked.clippers) applyHostClippers(renderer, *checked.clippers);
    // Comes last, when the update is in place, and compares it with the light values saved above.
    // The pointers handed out lead into `before` and are good only during this call.
    host_link::noteViewerLiveConflicts(host_link::mergeState(), host_link::mergeHooks(), d,
                                       [&before](std::uint32_t id) -> const LiveLightValue* {
                                           const auto it = before.find(id);
                                           return it == before.end() ? nullptr : &it->second;
                                       });
}

// Changes `transforms` in place, so the caller must use the list only after this call. Of the
// lights, only those sent with a whole record are passed on; an edit of single values is left out.
void foldGizmoEchoes(std::vector<InstanceTransform>& transforms, const std::optional<LiveDelta>& delta) {
    applyHostTransformEcho(transforms);
    std::vector<std::uint32_t> placed;
    if (delta)
        for (const LiveLightEdit& edit : delta->lights)
            if (edit.record) placed.push_back(edit.id);
    if (!placed.empty()) applyHostLightTransforms(placed);
}

// The host's view: followed through the camera cards while a scene's cards are bound, else
// taken as it comes.
void applyHostCamera(const LiveCameraPose& pose) {
    const HostView view = hostViewFromParsedCamera(pose);
    const CameraState state = cameraStateFromHostView(view);
    // While the timeline has camera keys or shots the host's camera waits.
    if (!timeline::applyLiveCameraPrecedence(state, view.fieldOfView)) return;
    // Without bound camera cards the pose goes straight into the session's camera. With them, the
    // cards decide, and the demo orbit stops only if they took the view.
    if (!cameras::savedCamerasBinding().view) {
        session_state::liveCamera() = state;
        session_state::stopDemoOrbit();
        return;
    }
    if (cameras::applyHostView(state, view)) session_state::stopDemoOrbit();
}

std::string hostUpdateHint(const std::string& error) {
    // The hint is added only when the error itself speaks of updating the scene; other errors
    // stand alone in the status bar.
    if (error.find("Update Scene") == std::string::npos) return {};
    return " \u2014 click Update Scene in the 3ds Max / Blender toolbar (full re-export, for changes Live Link cannot "
           "sync live).";
}

}  // namespace

// Takes one pending update from the link and applies it whole or answers it with a refusal. True
// means that scene content changed. False covers no update, a refused one, and one that changed
// only the view, the camera list or environment values, even though those were applied.
bool applyLiveUpdate(LiveLinkSession& link, Renderer& renderer, StudioShell& shell, std::int32_t& seqRef) {
    std::optional<std::vector<InstanceTransform>> taken = link.takeTransforms();
    // No value means that nothing is pending. An empty list is different: it is an update without
    // moves, which may still carry a camera or a delta.
    if (!taken) return false;
    std::vector<InstanceTransform> transforms = std::move(*taken);
    const std::optional<LiveCameraPose> camera = link.takeCamera();
    std::optional<LiveDelta> delta = link.takeDelta();
    // Detached tabs keep their parts aside, and a host map waits while the studio owns the sky.
    if (delta) {
        // The host's echoes of material write-backs are the studio's own values: they settle
        // even while the Materials tab is detached.
        std::vector<LiveMaterialEdit> echoes;
        // The echoes are lifted out before the detached tabs set their parts aside, and put back
        // afterwards. Otherwise they would be held back with the tab's other changes.
        if (tabLocks()[2].detached) echoes = materials::takeWritebackEchoes(delta->materials);
        bufferDetachedTabChanges(*delta);
        delta->materials.insert(delta->materials.end(), echoes.begin(), echoes.end());
        if (delta->environmentMap && !keepHostEnvironmentMapAside(delta->environmentMap->string()))
            delta->environmentMap.reset();
    }
    // The host's echoes of the studio's write-backs fold into the overrides first, so the
    // renderer gets the transforms with the overrides on top.
    foldGizmoEchoes(transforms, delta);
    // A copy, because a refusal sets `seqRef` to -1 while the answer to the host still needs the
    // number.
    const std::int32_t seq = seqRef;
    const Clock::time_point start = Clock::now();
    std::string error;
    bool sceneEdited = !transforms.empty();
    renderer.beginMotionStep();
    // Any refusal, of a delta or of transforms alone, goes back to the host: a move the
    // renderer cannot make must not end the studio.
    try {
        // Transforms and delta are both checked before either is applied, so a bad move also stops
        // the delta that came with it.
        checkTransforms(renderer, transforms);
        CheckedHostValues checked;
        if (delta) checked = checkDelta(renderer, *delta);
        if (delta)
            sceneEdited = sceneEdited || !delta->materials.empty() || !delta->assignments.empty() ||
                          !delta->addBundles.empty() || !delta->lights.empty() || delta->lightLinks ||
                          !delta->visibility.empty() || !delta->retire.empty() || delta->environmentMap ||
                          checked.clippers;
        if (delta) applyDelta(link, renderer, *delta, seq);
        // The transforms already hold the studio's overrides, folded in above, so the renderer
        // never gets the host's bare values first.
        if (!transforms.empty()) renderer.applyInstanceTransforms(transforms);
        if (delta) {
            finishDelta(renderer, shell, *delta, checked);
            log_stream::Line("LIVE APPLY")
                .field("seq", seq)
                .field("materials", delta->materials.size())
                .field("assign", delta->assignments.size())
                .field("lights", delta->lights.size())
                .field("visibility", delta->visibility.size())
                .field("environment", !delta->environment.empty())
                .field("environment_map", delta->environmentMap.has_value())
                .field("cameras", !delta->cameras.empty())
                .field("transforms", transforms.size())
                .field("ms", msSince(start))
                .write();
        }
        if (camera) applyHostCamera(*camera);
        link.noteTransformsApplied(seq);
        // Reached only when all the steps above succeeded, so a refused update does not get here.
        recordLiveEdits(sessionLiveJournal(), transforms, delta ? &*delta : nullptr);
        forgetTimelineTransforms(transforms);
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Reached on success and refusal alike, since the handler above keeps the error as text
    // instead of passing it on; the step begun earlier is therefore closed either way.
    renderer.endMotionStep();
    if (error.empty() && delta && !delta->materials.empty()) studio::followLiveMaterialEdits(renderer);
    if (error.empty()) return sceneEdited;
    link.resolveRejection(seq, error);
    seqRef = -1;
    shell.setStatusMessage("Live Link: " + error + hostUpdateHint(error));
    return false;
}

// Applies one frame state to the live view. Unlike applyLiveUpdate it lets errors reach the
// caller, which has to answer the host.
void applyAnimationPart(Renderer& renderer, const std::string& text) {
    // Parsed without exceptions: malformed text gives a value that is not an object and is
    // ignored, like a message without a frame state.
    const nlohmann::json part = nlohmann::json::parse(text, nullptr, false);
    if (!part.is_object() || !part.contains("frameState")) return;
    const Clock::time_point start = Clock::now();
    // The parser can ask the renderer how many vertices an instance has, to hold the sent mesh
    // data against it.
    const HostFrameState state = parseHostFrameState(text, [&](std::uint32_t instance) {
        return static_cast<int>(renderer.deformVertexCount(instance));
    });
    std::vector<std::string> refused;
    // Material edits are treated more gently than the rest: refused ones are collected for the
    // log, and only the returned list is used from here on.
    const std::vector<LiveMaterialEdit> materials = applyMaterialEditsLeniently(renderer, state.materials, &refused);
    logSkippedHostFrameMaterials(refused);
    // A dry run of meshes, materials, visibility and transforms. It stands before beginMotionStep,
    // so a refusal here leaves no step open.
    renderer.applyHostDeformation(state.meshes, true);
    applyLiveMaterials(renderer, materials, true);
    renderer.applyLiveVisibility(state.visibility, true);
    checkTransforms(renderer, state.transforms);
    // The motion step closes whatever happens inside it.
    renderer.beginMotionStep();
    try {
        renderer.applyHostDeformation(state.meshes, false);
        if (!state.transforms.empty()) renderer.applyInstanceTransforms(state.transforms);
        if (!materials.empty()) applyLiveMaterials(renderer, materials, false);
        renderer.applyLiveVisibility(state.visibility, false);
    } catch (...) {
        // Both calls repeat the normal ending below, because the rethrow skips it; without them
        // the motion step would stay open after a failed frame.
        renderer.closeMotionStep();
        renderer.endMotionStep();
        throw;
    }
    renderer.closeMotionStep();
    renderer.endMotionStep();
    if (!materials.empty()) studio::followLiveMaterialEdits(renderer);
    std::size_t vertices = 0, payload = 0;
    for (const HostMeshDeform& m : state.meshes) {
        // Positions are flat x, y, z triples, so 3000 values count as 1000 vertices.
        vertices += m.positions.size() / 3;
        payload += m.payloadBytes;
    }
    const DeformStats stats = renderer.deformStats();
    char line[512];
    // snprintf cuts the line at the buffer's size instead of overrunning it. total_ms starts after
    // the first parse of the text, so that parse is not part of it.
    std::snprintf(line, sizeof line,
                  "HOST FRAME APPLY id=%llu frame=%.6g meshes=%zu vertices=%zu payload_bytes=%zu request_bytes=%zu "
                  "materials=%zu visibility=%zu deform_ms=%.3f normals_ms=%.3f gpu_ms=%.3f total_ms=%.3f refits=%llu "
                  "rebuilds=%llu",
                  static_cast<unsigned long long>(state.id), state.frame, state.meshes.size(), vertices, payload,
                  text.size(), materials.size(), state.visibility.size(), stats.lastTotalMs, stats.lastNormalsMs,
                  stats.lastGpuMs, msSince(start), static_cast<unsigned long long>(stats.refits),
                  static_cast<unsigned long long>(stats.rebuilds));
    log_stream::writeLine(line);
}
