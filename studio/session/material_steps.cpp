/*
 * Carries state between the renderer and the material UI, with one function per session step.
 * Picks are detected by comparing the renderer's selection serial with the last one seen, then
 * offered to the material lister before the material editor. The live-edit path skips the serial
 * check and sends the current selection again. Both paths build the selection and its surface info
 * with the same helpers.
 */
#include "studio/session/material_steps.h"

#include <chrono>
#include <exception>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/texture_services.h"
#include "ui/materials/material_issues_report.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/materials/material_lister.h"

namespace studio {

namespace {

struct Seen {
    const Renderer* renderer = nullptr;
    std::uint64_t serial = 0;
};

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// The renderer's selection record: its words are instance, hit primitive, material layer,
// instance again.
materials::ViewerSelection selectionOf(const FrameDriverState& frame) {
    materials::ViewerSelection selection;
    selection.instance = frame.selection[0];
    // With no instance hit, the layer is forced to none whatever word 2 holds, so testing the
    // layer alone also rules out a miss.
    selection.layer = frame.selection[0] == 0xFFFFFFFFu ? 0xFFFFFFFFu : frame.selection[2];
    selection.distance = frame.selectionDistance;
    return selection;
}

MaterialSurfaceInfo surfaceOf(Renderer& renderer, std::uint32_t layer) {
    // Layer 0 and the none value get default info without asking the renderer; a throwing query
    // ends the same way, so the handler still runs.
    if (layer == 0xFFFFFFFFu || layer == 0) return {};
    try {
        return renderer.materialSurfaceInfo(layer);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

void followViewerSelection(Renderer& renderer) {
    static Seen seen;
    const FrameDriverState& frame = renderer.frameState();
    // A renderer not seen before only sets the baseline: if its serial is 5, nothing is forwarded
    // until it differs from 5.
    if (seen.renderer != &renderer) {
        seen = {&renderer, frame.selectionSerial};
        return;
    }
    if (frame.selectionSerial == seen.serial) return;
    // Stored before any handling, so a pick the lister takes is not offered again next call.
    // Serials moving from 5 to 8 between calls give one handling, with the latest selection.
    seen.serial = frame.selectionSerial;
    const materials::ViewerSelection selection = selectionOf(frame);
    // The material lister takes the answers to its drops first.
    const std::vector<std::uint32_t>& meshes = renderer.instanceToMesh();
    // The bounds test also covers a miss, whose instance 0xFFFFFFFF yields no mesh.
    const std::uint32_t mesh = selection.instance < meshes.size() ? meshes[selection.instance] : 0xFFFFFFFFu;
    if (materials::onViewportPick(selection.instance, mesh, selection.layer)) return;
    const auto start = std::chrono::steady_clock::now();
    const MaterialSurfaceInfo surface = surfaceOf(renderer, selection.layer);
    const double infoMs = msSince(start);
    const auto handlerStart = std::chrono::steady_clock::now();
    materials::handleViewerSelection(selection, surface);
    log_stream::Line("VIEWER SELECTION TIMING")
        .field("info_ms", infoMs)
        .field("panel_ms", msSince(handlerStart))
        .write();
}

void handClayWord(Renderer& renderer) { renderer.setClayFlags(materials::clayWord()); }

void followLiveMaterialEdits(Renderer& renderer) {
    const materials::ViewerSelection selection = selectionOf(renderer.frameState());
    // A picker click still waiting for its answer keeps that answer for itself.
    if (selection.layer == 0xFFFFFFFFu || materials::materialPickClickPending()) return;
    materials::handleViewerSelection(selection, surfaceOf(renderer, selection.layer));
}

void passTextureServiceIssues(Renderer& renderer) {
    const std::vector<texsvc::Issue> entries = renderer.textureServiceEntries();
    // With no entries, the issues list is not called at all.
    if (entries.empty()) return;
    std::vector<materials::TextureFailure> failures;
    failures.reserve(entries.size());
    for (const texsvc::Issue& issue : entries) failures.push_back({issue.path, issue.reason});
    materials::addTextureServiceIssues(failures);
}

}  // namespace studio
