/*
 * Starts one final still on behalf of a script. The request is checked against the studio's state,
 * turned into a job, and the shared control render status is reset for it. The job then either
 * waits in renderRunState for the studio loop or goes to a child process, as needsBatchRenderer
 * decides. An empty answer means the render was accepted, not that it has finished.
 */
#include "ui/queue/control_render.h"

#include "app/process/log_stream.h"
#include "app/records/output_formats.h"
#include "platform/os/process_identity.h"
#include "platform/os/utf8_text.h"
#include "ui/queue/high_quality_job.h"
#include "ui/queue/queue_outputs.h"
#include "ui/queue/render_job_child.h"
#include "ui/queue/render_workspace.h"

namespace render_queue {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kDefaultWidth = 1920, kDefaultHeight = 1080;

}  // namespace

std::u16string startControlRender(const ControlRenderRequest& request, const ControlRenderScene& scene) {
    if (scene.fileDialogOpen) return u"busy: a file dialog is open in the studio";
    // A request the loop has not taken yet counts as busy too; otherwise the assignment to
    // highQualityStartRequest below would replace it.
    if (isRenderBusy() || highQualityRequestWaiting()) return u"busy: a render is running";
    if (!scene.sceneOpen) return u"no scene is open";
    // The upper bound also keeps the later cast to a signed 32-bit count in range.
    if (request.samples < 1 || request.samples > 1000000) return u"samples must be 1..1000000";
    if (imageFormatFromExtension(request.output) == ImageFormat::Unknown) {
        return u"the output must be a .png, .jpg, .tif, .exr, .hdr, .pfm, .bmp or .tga file";
    }
    if (!request.output.is_absolute()) return u"the output must be an absolute path";
    fs::path output = request.output.lexically_normal();
    std::error_code error;
    // symlink_status looks at the name itself, so a link whose target is gone still counts as an
    // existing output.
    if (!request.overwrite && fs::exists(fs::symlink_status(output, error))) {
        // Getting the same path back is the sign that no numbered name was free.
        const fs::path numbered = numberedOutputPath(output, renderRunState().queue, kNoExcludedJob);
        if (numbered == output) return u"the output exists and no numbered name is free (pass overwrite)";
        output = numbered;
    }

    RenderJobSpec job;
    job.output = output;
    job.samples = static_cast<std::int32_t>(request.samples);
    job.overwrite = request.overwrite;
    job.camera = scene.live.camera;
    job.lighting = scene.live.lighting;
    std::uint32_t width = static_cast<std::uint32_t>(request.width), height = static_cast<std::uint32_t>(request.height);
    // One zero side replaces both: a request for 640 x 0 renders at the studio's size, not 640
    // wide.
    if (width == 0 || height == 0) {
        width = scene.outputWidth;
        height = scene.outputHeight;
    }
    // At 1920 x 1080 the job's size stays unset, which needsBatchRenderer reads as the project
    // size.
    if (width != kDefaultWidth || height != kDefaultHeight) {
        job.width = width;
        job.height = height;
    }
    job.timeLimit = request.timeLimit;
    job.outputOptions = scene.live.renderOutput;
    // Must follow the copy of the output options: it leaves a noise threshold that is already set
    // alone.
    applyQualityLevel(job);
    RenderQueueEntry entry;
    entry.name = "Still";
    entry.status = "Ready";
    entry.job = job;
    // An empty live scene is enough, because this job carries no hidden objects or overrides to
    // compare with one.
    const bool child = needsBatchRenderer(entry, LiveScene{});
    if (child && !isSceneComplete()) return u"busy: the scene is still being finished (normal / roughness maps, textures)";

    fs::create_directories(output.parent_path(), error);
    ControlRenderStatus& status = controlRenderStatus();
    // Read before the status is reset, so ids keep counting up from one control render to the
    // next.
    const std::uint64_t id = status.id + 1;
    status = ControlRenderStatus{};
    status.id = id;
    status.reportsToControl = true;
    status.controlRenderActive = true;
    status.requested = output.u16string();
    status.samples = request.samples;
    status.startTick = os_process::millisecondsSinceBoot();
    status.child = child;
    log_stream::writeLine("CONTROL RENDER START id=" + std::to_string(id) + " samples=" + std::to_string(request.samples) +
                          " size=" + std::to_string(width) + "x" + std::to_string(height) + " child=" +
                          (child ? "1" : "0") + " file=" + output.string());
    if (!child) {
        renderRunState().highQualityStartRequest = job;
        return {};
    }
    try {
        // The child gets a project copy with this render's size and options, including any
        // threshold the quality level added; the caller's scene stays as it was.
        StudioProject copy = scene.live;
        copy.renderOutput = job.outputOptions;
        copy.outputWidth = width;
        copy.outputHeight = height;
        startRenderJobChild(copy, job);
    } catch (const std::exception& e) {
        // The render never ran: it ends now, so a client waiting for it is answered.
        const std::u16string message = utf8_text::toUtf16(e.what(), utf8_text::Repair::eachSequence);
        status.error = message;
        finishControlRender(false, false, message);
        return u"the render job did not start: " + message;
    }
    return {};
}

}  // namespace render_queue
