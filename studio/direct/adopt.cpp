/*
 * Moves a Direct session from its streamed scene to the prepared one while keeping the renderer.
 * adoptDirectRefine checks the conditions, then calls adopt when the materials came with the
 * stream, or refine to load them from the prepared folder. Calling answerSwitch is the dividing
 * line: a refusal before it returns 0, and a completion that fails after it in refine returns 2.
 * Both successful paths end in handOver, which retires the ingest.
 */
#include "studio/direct/adopt.h"

#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "gpu/device_lost.h"
#include "live/clipper_masks.h"
#include "live/ingest/session.h"
#include "renderer/renderer.h"
#include "services/problem_report_step.h"
#include "studio/direct/complete.h"
#include "studio/direct/face_table.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }
std::string ms(double v) { return std::to_string(static_cast<long long>(v)); }

// A link counts as present even when its target is missing; a path that cannot be examined counts
// as absent.
bool present(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// Always answers 0, so a caller can log the reason and refuse in one return statement.
int refuse(const std::string& reason) {
    log_stream::writeLine("DIRECT REFINE refused: " + reason + " (the scene is opened from its files)");
    return 0;
}

// A failure is logged and not passed on, because both callers have answered the switch by then and
// carry on without the kept picture.
void keepShell(const DirectSwitch& s, const char* failure) {
    if (!s.keepShellFrame) return;
    try {
        s.keepShellFrame();
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string(failure) + e.what());
    }
}

// The session's renderer and the asset go to the next session; the stream is over.
void handOver(DirectContext& c, const DirectSwitch& s, std::unique_ptr<Asset> asset) {
    if (s.handOver) s.handOver(std::move(asset));
    c.ingest.retire();
    if (c.activity) c.activity("");
}

int adopt(DirectContext& c, const DirectSwitch& s, const StudioProject& project, int seq) {
    const Clock::time_point t0 = Clock::now();
    const std::filesystem::path folder = project.scenePath.parent_path();
    // Tested again here because adoptDirectRefine branches to this function before its own test.
    if (present(folder / "progressive.json")) return refuse("a preview, not the final scene");
    // Clippers are refused on this path alone; refine can still assign their masks while it
    // completes the scene.
    if (!project.clippers.empty()) return refuse("the final scene has clippers, which the stream scene did not get");
    try {
        // A throw from this check becomes a refusal, which is still possible as the switch has not
        // been answered.
        checkSessionOwners(folder, c.state.keptTables);
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    if (s.answerSwitch) s.answerSwitch();
    keepShell(s, "DIRECT ADOPT KEEP SHELL failed: ");
    c.renderer.releasePresentation();
    const scene_ingest::WholeScene& kept = c.state.keptTables;
    log_stream::Line("DIRECT REFINE done (adopted: the materials came with the stream)")
        .field("seq", seq)
        .text("scene", project.scenePath.string())
        .field("models", kept.meshes.size())
        .field("faces", kept.faces)
        .field("instances", kept.instances)
        .field("ms", static_cast<long long>(msSince(t0)))
        .field("unix_ms", log_stream::unixMs())
        .write();
    handOver(c, s, std::move(c.state.streamAsset));
    return 1;
}

// Builds a new asset from the streamed geometry and the folder's materials, then completes it in
// the running renderer.
int refine(DirectContext& c, const DirectSwitch& s, const StudioProject& project, int seq) {
    const Clock::time_point t0 = Clock::now();
    const std::filesystem::path folder = project.scenePath.parent_path();
    problem_report::setStep("refining the streamed scene with its materials (Live Link Direct)");
    scene_ingest::WholeScene scene;
    std::unique_ptr<Asset> asset;
    try {
        scene = settledWholeScene(c);
        if (c.activity) c.activity("Live Link  \xC2\xB7  loading the materials (the view stays)");
        auto work = [&] { asset = buildDirectRefineAsset(folder, scene, c.ingest); };
        // The work captures locals by reference and asset is used right after, so runWorker has to
        // return after the work has finished.
        if (c.runWorker)
            c.runWorker(work);
        else
            work();
        // The throw lands in the handler below and becomes a refusal, before the switch is
        // answered.
        if (asset->materialVersion >= 5)
            throw std::runtime_error("the session's materials are of another generation than the stream's normals");
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    // From here on a failure can no longer be answered with 0, as the studio would then answer the
    // host a second time.
    if (s.answerSwitch) s.answerSwitch();
    const double tablesMs = msSince(t0);
    keepShell(s, "DIRECT REFINE KEEP SHELL failed: ");
    DirectCompletion done;
    try {
        DirectCompletionLabels labels{"direct-refine", "DIRECT REFINE host-hidden instances not hidden: ", {}};
        // Set when there are clippers, so that their masks are assigned to the new asset's
        // instances during completion.
        if (!project.clippers.empty())
            labels.beforeEnd = [&](Asset& a) { assignClipperMasks(project.clippers, a.instances); };
        done = completeDirectScene(c, *asset, 1, scene, s.offline, labels);
    } catch (const gpu::DeviceLost&) {
        throw;
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("DIRECT REFINE failed: ") + e.what() + " (the scene is opened from its files)");
        // The picture kept above was meant for a successful switch and is dropped again before the
        // scene is loaded from its files.
        if (s.dropShellFrame) s.dropShellFrame();
        return 2;
    }
    c.renderer.releasePresentation();
    log_stream::Line("DIRECT REFINE done")
        .field("seq", seq)
        .text("scene", project.scenePath.string())
        .field("models", scene.meshes.size())
        .field("faces", scene.faces)
        .field("instances", scene.instances)
        .field("tables_ms", ms(tablesMs))
        .field("patch_ms", ms(done.patchMs))
        .field("asset_ms", ms(done.assetMs))
        .field("end_ms", ms(done.endMs))
        .field("ms", ms(msSince(t0)))
        .field("host_hidden", done.hostHidden)
        .field("unix_ms", log_stream::unixMs())
        .write();
    // The writer is given the ingest before handOver retires it.
    startSessionWriter(folder, c.ingest);
    handOver(c, s, std::move(asset));
    return 1;
}

}  // namespace

int adoptDirectRefine(DirectContext& c, const DirectSwitch& s, const StudioProject& project, int seq) {
    // These cases return 0 without a log line, unlike the refusals below, which give a reason.
    if (!s.directSession || c.level < 2 || s.highQualityRender || !s.keepShell) return 0;
    // Decided before the progress test, since adopt works from the kept tables and needs no file
    // of materials.
    if (c.state.materialsDone) return adopt(c, s, project, seq);
    const scene_ingest::IngestProgress p = c.ingest.progress();
    // A failed stream reports its own reason; an unfinished or retired one gets the general text.
    if (!p.whole || p.failed || p.retired) return refuse(p.failed ? p.failure : "the stream's geometry is not whole");
    const std::filesystem::path folder = project.scenePath.parent_path();
    if (present(folder / "progressive.json")) return refuse("a preview, not the final scene");
    if (!present(folder / "materials.bin")) return refuse("the session has no materials.bin");
    if (present(folder / "face-uv2.bin"))
        return refuse("the scene has a second UV set (face-uv2.bin), which the stream does not carry");
    return refine(c, s, project, seq);
}
