/*
 * Sets at opening whether a scene counts as complete, and completes it later when only its writer
 * held it back. Opening records the folder and the writer's state in a SceneReadiness, which the
 * caller keeps and hands to each poll. The poll acts once, on the first call that finds the writer
 * ended.
 */
#include "studio/session/scene_readiness.h"

#include "app/process/log_stream.h"
#include "studio/session/background.h"
#include "studio/session/shell.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/materials/material_issues_report.h"
#include "ui/queue/render_workspace.h"

namespace studio {

SceneReadiness openSceneReadiness(const std::filesystem::path& scenePath, bool attached, bool direct) {
    SceneReadiness r;
    r.folder = scenePath.parent_path();
    r.attached = attached;
    // A direct scene does not ask about a writer, so polling returns at once for it and leaves it
    // incomplete.
    r.writerRunning = !direct && isSessionWriterPending(r.folder);
    render_queue::setSceneComplete(!attached && !direct && !r.writerRunning);
    log_stream::Line("SCENE COMPLETE")
        .field("complete", render_queue::isSceneComplete() ? 1 : 0)
        .field("attached", attached ? 1 : 0)
        .field("direct", direct ? 1 : 0)
        .field("writer", r.writerRunning ? 1 : 0)
        .write();
    // A scene held back only by its writer gets 0 here, not the preview cap of 64.
    setSampleCap(attached || direct ? kPreviewSampleCap : 0);
    leaveSampleLimitIdle();
    // The scene loader reports no warnings of its own yet: the issues are the file's.
    if (render_queue::isSceneComplete())
        materials::loadMaterialIssues(r.folder, {});
    else
        materials::setMaterialIssuesPending();
    return r;
}

void pollSceneReadiness(SceneReadiness& r, StudioShell& shell) {
    if (!r.writerRunning || isSessionWriterPending(r.folder)) return;
    r.writerRunning = false;
    // The writer is no longer pending, so a timeout of 0 just collects its result.
    const std::optional<session_writer::WriteResult> result = waitForSessionWriter(r.folder, 0);
    if (result && !result->error.empty()) {
        shell.setStatusMessage("Halcyte could not write this scene's files (" + result->error +
                               "): Save scene, Publish and batch renders are not available for it.");
        log_stream::Line("SCENE COMPLETE").field("complete", 0).text("writer_error", result->error).write();
        // Completeness stays false as set at the opening, and the material issues stay pending.
        return;
    }
    render_queue::setSceneComplete(!r.attached);
    log_stream::Line("SCENE COMPLETE").field("complete", r.attached ? 0 : 1).field("writer", 0).write();
    if (!r.attached) materials::loadMaterialIssues(r.folder, {});
}

}  // namespace studio
