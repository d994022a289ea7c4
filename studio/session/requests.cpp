/*
 * Carries out what the user interface has asked for since the last pass, using one shared set of
 * pending requests. Each request is taken out, cleared and then run against the renderer, mostly
 * inside a guarded step. Edits to materials, water and lights are handled apart from requests that
 * read or save the picture. Some picture requests stay pending until the scene is loaded.
 */
#include "studio/session/requests.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "storage/process_temp_folder.h"
#include "studio/session/shell.h"
#include "studio/session/steps.h"
#include "studio/session/ui_requests.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/cameras/card_thumbnails.h"
#include "ui/materials/material_editor_state.h"
#include "ui/states/post/white_balance.h"

void applyEditRequests(Renderer& renderer, StudioShell& shell) {
    StudioUiRequests& requests = studioUiRequests();
    // An edit changes the picture: a viewport resting at its sample limit draws again.
    if (requests.materialOverrides || requests.waterHints || requests.lightOverrides || requests.viewerLights)
        studio::leaveSampleLimitIdle();
    if (auto list = std::move(requests.materialOverrides)) {
        // A moved-from optional still counts as set, so the reset is what clears the request.
        // Doing it before the step also means that a failed request is not repeated on every pass.
        requests.materialOverrides.reset();
        runGuardedStep(SessionStep::MaterialOverrides, shell, [&] { renderer.applyMaterialOverrides(*list, true); });
        // The active card shows the materials: its thumbnail is taken again.
        cameras::refreshActiveCardThumbnail();
    }
    // Comes after the overrides, so a query made in the same pass is answered from the edited
    // materials.
    if (auto layer = requests.materialLayerQuery) {
        requests.materialLayerQuery.reset();
        materials::onLayerSurfaceQueried(*layer, renderer.materialSurfaceInfo(*layer));
    }
    if (auto hints = std::move(requests.waterHints)) {
        requests.waterHints.reset();
        runGuardedStep(SessionStep::MaterialOverrides, shell, [&] { renderer.setWaterHints(std::move(*hints)); });
    }
    if (auto list = std::move(requests.lightOverrides)) {
        requests.lightOverrides.reset();
        runGuardedStep(SessionStep::LightOverrides, shell, [&] { renderer.applyLightOverrides(*list, true); });
    }
    if (auto list = std::move(requests.viewerLights)) {
        requests.viewerLights.reset();
        runGuardedStep(SessionStep::ViewerLights, shell, [&] { renderer.setViewerLights(*list, true); });
    }
}

void logMaterialEditFrame(std::chrono::steady_clock::time_point frameBegin) {
    StudioUiRequests& requests = studioUiRequests();
    const auto edit = requests.materialEditTime;
    if (!edit) return;
    // Cleared at once so that an edit is logged for one frame only.
    requests.materialEditTime.reset();
    const auto end = std::chrono::steady_clock::now();
    const auto ms = [](auto span) { return std::chrono::duration<double, std::milli>(span).count(); };
    // For an edit at 100 ms and a frame from 110 to 130 ms, after_edit_ms is 30 and frame_ms is
    // 20.
    log_stream::Line("MATERIAL EDIT FRAME").field("after_edit_ms", ms(end - *edit)).field("frame_ms", ms(end - frameBegin)).write();
}

void applyPictureRequests(Renderer& renderer, StudioShell& shell, bool loaded) {
    StudioUiRequests& requests = studioUiRequests();
    // Until the scene is loaded the request is left in place and is served by a later pass.
    if (loaded && requests.snapshot) {
        // Made absolute so that the status line and the log name the full location.
        const std::filesystem::path path = std::filesystem::absolute(*requests.snapshot);
        requests.snapshot.reset();
        runGuardedStep(SessionStep::Snapshot, shell, [&] {
            renderer.saveImageFile(path, true);
            shell.setStatusMessage("Viewport snapshot saved: " + path.string());
            log_stream::writeLine("SNAPSHOT SAVED " + path.string());
        });
    }
    // The white-balance picker's click: the linear image around it, 7 x 7 pixels.
    if (const post_panel::WhiteBalancePickRequest pick = post_panel::takeWhiteBalancePickRequest(); pick.pending) {
        runGuardedStep(SessionStep::WbPick, shell, [&] {
            std::array<float, 3> rgb{0, 0, 0};
            // The 3 is the reach on each side of the clicked pixel: 3 + 1 + 3 = 7. The result is
            // passed on even when sampling failed, together with the flag that says so.
            const bool sampled = renderer.sampleLinearColor(pick.x, pick.y, pick.width, pick.height, 3, rgb.data());
            post_panel::whiteBalancePickResult(sampled, rgb);
        });
    }
    if (auto path = std::move(requests.selectionOutline)) {
        requests.selectionOutline.reset();
        runGuardedStep(SessionStep::SelectionOutline, shell, [&] {
            // Saves the frame as presented and, unlike the two snapshots, does not wait for
            // loading.
            renderer.savePresentedFramePng(*path);
            log_stream::writeLine("SELECTION OUTLINE CAPTURED outlined=0");
        });
    }
    if (loaded && requests.historySnapshot) {
        requests.historySnapshot = false;
        // In this process's private temp folder: a shared temp folder would let another user
        // place or read the picture.
        std::filesystem::path path;
        runGuardedStep(SessionStep::HistorySnapshot, shell, [&] {
            // The path is set before saving, so the cleanup below also removes a file left by a
            // save that failed.
            path = storage::createProcessTempFolder() / ("halcyte-viewport-" + std::to_string(::getpid()) + ".png");
            renderer.saveImageFile(path, true);
            // The view has to finish reading the picture before it returns, because the file is
            // deleted right after this step.
            if (historyCompareView()) historyCompareView()(path);
        });
        std::error_code error;
        // An empty path means the temp folder was not obtained. The error_code form reports a
        // failed removal without throwing, and the result is ignored.
        if (!path.empty()) std::filesystem::remove(path, error);
    }
}
