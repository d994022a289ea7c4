/*
 * Decides what the session loop lets through: a changed section plane to the renderer, a request
 * file in a folder, the read of a folder still being written, and a switch to another project. The
 * tests come before the effects, so a refused plane or project leaves the renderer's plane and the
 * current project as they were. A project switch ends in `result`, which is filled only after the
 * new scene has been read.
 */
#include "studio/session/rules.h"

#include <cmath>
#include <iostream>
#include <system_error>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "studio/session/open_failure.h"
#include "studio/session/owners_prefetch.h"
#include "studio/session/background.h"
#include "studio/session/inputs.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/queue/render_workspace.h"

bool sectionPlaneFinite(const SectionPlane& plane) {
    const auto finite = [](const Vec3d& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    if (!finite(plane.origin) || !finite(plane.normal) || !finite(plane.color) || !std::isfinite(plane.capScale))
        return false;
    for (const ClipperPlane& p : plane.planes)
        if (!std::isfinite(p.nx) || !std::isfinite(p.ny) || !std::isfinite(p.nz) || !std::isfinite(p.d)) return false;
    return true;
}

void pushSectionPlane(Renderer& renderer, const SectionPlane& live, bool& logged) {
    if (live == renderer.sectionPlane()) return;
    if (!sectionPlaneFinite(live)) {
        if (!logged) log_stream::writeLine("SECTION PUSH skipped reason=non-finite");
        logged = true;
        return;
    }
    // Only a pushed finite plane re-arms the log line, so a plane that stays non-finite over many
    // calls writes one line.
    logged = false;
    log_stream::Line("SECTION PUSH").field("present", live.present ? 1 : 0).field("enabled", live.enabled ? 1 : 0).write();
    renderer.setSectionPlane(live);
    // A view resting at its sample limit traces the cut: the plane is not part of what it compares.
    studio::leaveSampleLimitIdle();
}

bool takeLocalOrbitRequest(const std::filesystem::path& folder) {
    std::error_code error;
    // The deletion is itself the test: remove returns true only when it deleted the file. A
    // missing file and a failed deletion both read as no request, and the error code overload
    // reports either without throwing.
    return std::filesystem::remove(folder / "local-orbit.request", error);
}

void waitBeforeReading(const std::filesystem::path& folder) {
    if (!isSessionWriterPending(folder)) return;
    log_stream::writeLine("SESSION WRITER wait before reading " + log_stream::escapeValue(folder.string()));
    waitForSessionWriter(folder, 600000);
}

bool switchToProject(SessionInputs& in, StudioShell& shell, const StudioProject& current, StudioProject requested,
                     std::optional<StudioProject>& result) {
    if (render_queue::renderRunState().highQualityActive) {
        shell.setStatusMessage("Finish or cancel the current render before opening another scene.");
        return false;
    }
    shell.setStatusMessage("Checking scene data...");
    try {
        in.prefetchedScene = std::make_unique<Asset>(requested.scenePath);
    } catch (const std::exception& e) {
        // A throwing constructor leaves the pointer as it was, so the reset drops any scene
        // prefetched earlier.
        in.prefetchedScene.reset();
        shell.setStatusMessage("Scene could not be opened. Current project retained.");
        std::cerr << "SCENE OPEN REJECTED: " << e.what() << std::endl;
        reportStartupFailure(shell.rootWindow(), e.what(), "Open project");
        return false;
    }
    // The owners read while this session ends and the next one builds its renderer.
    startOwnersPrefetch(*in.prefetchedScene, requested.scenePath);
    in.lastSessionProject = current;
    // The saved copy takes the view as it is now, not the camera `current` carries.
    in.lastSessionProject->camera = session_state::liveCamera();
    log_stream::writeLine("SCENE SWITCH requested scene=" + requested.scenePath.string());
    in.liveOpened = false;
    in.injectRendererFailure = false;
    // Moved last, because the prefetch and the log line above still read its scene path.
    result = std::move(requested);
    return true;
}
