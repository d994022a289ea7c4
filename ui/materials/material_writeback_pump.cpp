// The write-back pump, once per studio loop iteration: follows the linked state, sends the
// queued host messages, reads the host's answers into texts and keeps what the host did not
// take, asks for the surfaces of edited layers it has not seen and recounts the changes.
#include <algorithm>
#include <chrono>
#include <exception>

#include "app/process/log_stream.h"
#include "app/process/process_clock.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/materials/material_editor_refresh.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_override_access.h"
#include "ui/materials/material_overrides.h"
#include "ui/materials/material_writeback.h"
#include "ui/materials/viewer_materials.h"
#include "ui/scope_guards.h"
#include "ui/states/undo_brackets.h"

namespace materials {

namespace {

// Least gap between two surface queries: one sent at 1000 ms holds back the next until 1100 ms.
constexpr auto kSurfaceQueryEvery = std::chrono::milliseconds(100);

void materialWritebackPumpStatus(const std::string& text) {
    if (const auto& set = materialEditorHost().setStatus) set(text);
}

// Runs when the linked state flips, in either direction. Bookkeeping and queued messages belong to
// the connection that ended or to none, so both are dropped before anything new is stored.
void followLinkedState(bool linked) {
    MaterialEditorState& e = materialEditor();
    MaterialWritebackState& w = materialWriteback();
    e.linked = linked;
    e.hostSync.clear();
    e.queuedHostMessages.clear();
    if (linked) {
        // Must follow the clear above: the surfaces the editor already holds become the baselines
        // its changes are measured against.
        for (const auto& [layer, surface] : e.surfaces) e.hostSync.storeBaseline(layer, surface);
        w.line = linkedWritebackText();
        w.lineHost = writebackHostName();
        // Queued before the pump reaches sendQueued, so the question can leave in the same pass.
        if (isSelectedMaterialEditable())
            e.queuedHostMessages.push_back(e.hostSync.makeMaterialQuery(e.selectedLayer, currentMaterialOverride().name));
    } else {
        w.line = kNotLinkedWritebackText;
        w.lineHost.clear();
    }
    refreshMaterialEditorControls();
}

void sendQueued(const HostSender& send) {
    MaterialEditorState& e = materialEditor();
    // Emptying the shared queue first means a message queued during a send waits for the next
    // pass, and a failed batch is not sent again.
    std::vector<HostMessage> queue = std::exchange(e.queuedHostMessages, {});
    for (std::size_t i = 0; i < queue.size(); ++i) {
        try {
            send(queue[i].id, queue[i].text);
        } catch (const std::exception& error) {
            // Unsent requests will get no answer, so they stop being awaited: if index 1 of 4
            // throws, entries 1 to 3 are erased while 0 stays pending.
            for (std::size_t j = i; j < queue.size(); ++j) e.hostSync.pending.erase(queue[j].id);
            materialWritebackPumpStatus("Material write-back: Write-back failed: " + std::string(error.what()));
            return;
        }
    }
}

// The host took the coat and refraction glossiness; it never echoes them, so they leave the
// override at once and the host is asked for its new values.
void dropUnechoedValues(const HostMaterialAnswer& a) {
    MaterialEditorState& e = materialEditor();
    beginUnrecordedChange();
    PreChangeSnapshotGuard unrecorded;
    // The override may be gone by the time the answer arrives; publishing and the new query go
    // ahead regardless.
    if (MaterialOverride* o = overrideOf(a.layer)) {
        clearOverrideValues(*o, value_bit::refractionGlossiness | value_bit::coat);
        removeIfUnedited(a.layer);
    }
    publishOverrides();
    // Answers are handled after sendQueued, so this query leaves in the pump's next pass.
    e.queuedHostMessages.push_back(e.hostSync.makeMaterialQuery(a.layer, rawName(a.layer)));
}

// The host wrote only the intensity: the colour stays a studio override.
void keepEmissionColour(const HostMaterialAnswer& a) {
    MaterialEditorState& e = materialEditor();
    MaterialHostSync& sync = e.hostSync;
    {
        // The enclosing braces end the guard's life right after publishing, before the bookkeeping
        // for the echo below.
        beginUnrecordedChange();
        PreChangeSnapshotGuard unrecorded;
        const auto colour = sync.keptEmission.find(a.layer);
        // The colour is restored only once the layer is no longer in emissionKeptLayers; until
        // then the override is left alone.
        if (!sync.emissionKeptLayers.contains(a.layer) && colour != sync.keptEmission.end()) {
            MaterialOverride* o = overrideOf(a.layer);
            // With no override left for the layer, a new one is made to carry just the colour.
            if (!o) {
                MaterialOverride fresh;
                fresh.layer = a.layer;
                fresh.name = rawName(a.layer);
                e.overrides.push_back(fresh);
                // Taken after push_back, which may move the elements and invalidate earlier
                // pointers into the list.
                o = &e.overrides.back();
            }
            const Vec3f kept{colour->second[0], colour->second[1], colour->second[2]};
            // Skips the write when the override already holds this colour and no intensity.
            // Otherwise the intensity is reset, since the host has taken that part.
            if (!(o->emission && *o->emission == kept && !o->emissionIntensity)) {
                o->emission = kept;
                o->emissionIntensity.reset();
            }
        }
        publishOverrides();
    }
    const bool waiting = sync.emissionKeptLayers.contains(a.layer);
    if (!waiting) {
        const MaterialOverride* o = overrideOf(a.layer);
        const MaterialSurfaceInfo* s = surfaceInfoForLayer(a.layer);
        // Needs both the override and a known surface; if either is absent, the kept emission
        // stays as it was.
        if (o && s) sync.setKeptEmission(*o, *s);
    }
    log_stream::Line("MATERIAL WRITEBACK KEPT COLOR").field("layer", a.layer).field("echo", waiting ? "waiting" : "done").write();
}

// Host details are taken from every answer that carries them, but only write answers go on to
// adjust overrides and the write-back line.
void handleAnswer(const HostMaterialAnswer& a) {
    MaterialEditorState& e = materialEditor();
    MaterialWritebackState& w = materialWriteback();
    log_stream::Line("MATERIAL WRITEBACK RESULT")
        .field("id", a.id)
        .field("layer", a.layer)
        .text("status", a.status)
        .field("query", a.query ? 1 : 0)
        .text("message", a.message)
        .write();
    if (a.host) {
        e.hostInfo[a.layer] = *a.host;
        // An empty or unchanged application name is ignored, so the controls are not refreshed for
        // it.
        if (!a.host->application.empty() && a.host->application != w.hostName) {
            w.hostName = a.host->application;
            refreshMaterialEditorControls();
        }
        if (a.layer == e.selectedLayer) refreshMaterialEditorControls();
    }
    // A query's answer ends here, so it cannot overwrite the text of the last write-back.
    if (a.query) return;
    if (a.status == "applied" && (a.bits & (value_bit::refractionGlossiness | value_bit::coat))) dropUnechoedValues(a);
    if (a.emissionKept) keepEmissionColour(a);
    // Marks the line as an answer: the pump rewrites it only while lineHost names a host.
    w.lineHost.clear();
    const std::string host = writebackHostName();
    if (a.status == "applied") {
        w.line = "Written to " + host + ": " + a.message + " (one undo step; the scene file is not saved).";
    } else {
        // Any status other than "applied" or "kept" is reported as a failure. These two outcomes
        // also reach the status line, while a success shows only in w.line.
        w.line = (a.status == "kept" ? "Kept as a Halcyte override: " : "Write-back failed: ") + a.message;
        materialWritebackPumpStatus("Material write-back: " + w.line);
    }
    refreshMaterialEditorControls(a.layer == e.selectedLayer && (a.status != "applied" || a.emissionKept));
}

void querySurfaceOfEditedLayer() {
    MaterialWritebackState& w = materialWriteback();
    const auto now = process_clock::now();
    if (w.lastSurfaceQuery && now - *w.lastSurfaceQuery < kSurfaceQueryEvery) return;
    for (const MaterialOverride& o : materialEditor().overrides) {
        // The scan starts from the front on each call, so a layer whose surface has not arrived is
        // asked for again once the gap has passed.
        if (!o.isEdited() || isViewerMaterialLayer(o.layer) || surfaceInfoForLayer(o.layer)) continue;
        // The time is set only when a query is really made; a scan that finds nothing does not
        // delay the next one.
        w.lastSurfaceQuery = now;
        requestMaterialLayerQuery(o.layer);
        return;
    }
}

}  // namespace

// The order matters: the host name is stored before the linked text is built from it, a change of
// link clears old messages before any are sent, and the count comes last so that it sees what the
// answers changed. Without the panel's header nothing runs, so the link state and answers of that
// pass are not taken in.
void pumpMaterialWriteback(bool linked, const std::string& hostName, const HostSender& send,
                           const std::vector<std::string>& answers) {
    if (!materialEditorPanel().header) return;
    MaterialEditorState& e = materialEditor();
    MaterialWritebackState& w = materialWriteback();
    if (!hostName.empty()) w.hostName = hostName;
    if (linked != e.linked) followLinkedState(linked);
    // Rewrites the linked explanation when the host's name changes; the text of an answer has an
    // empty lineHost and stays.
    if (linked && !w.lineHost.empty() && w.lineHost != writebackHostName()) {
        w.line = linkedWritebackText();
        w.lineHost = writebackHostName();
        refreshMaterialEditorControls();
    }
    // Replaced on every pass and emptied when unlinked, which is what makes Apply refuse without a
    // connection.
    w.sender = linked ? send : HostSender{};
    if (!linked)
        e.queuedHostMessages.clear();
    else if (send)
        sendQueued(send);
    for (const HostMaterialAnswer& a : e.hostSync.takeAnswers(answers)) handleAnswer(a);
    if (linked) querySurfaceOfEditedLayer();
    const std::size_t count = countMaterialChangesToApply();
    const bool locked = materialEditorLocked();
    // Counting happens on each pass, but the controls are refreshed only when the count or the
    // lock differs from what they last showed.
    if (count != w.changeCount || locked != w.locked) {
        w.changeCount = count;
        w.locked = locked;
        refreshMaterialEditorControls();
    }
}

}  // namespace materials
