// The renderer's side of frame generation: a rendered frame presented directly (when the
// presenter of generated frames cannot be made) through the ordinary present target, and the
// checks and diagnostic capture of a job before the presenter takes it.

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "image/imaging_codecs.h"
#include "renderer/renderer.h"
#include "storage/pending_output.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using sgpu::ResourceStates;

// Expects the texture in the Common state and returns it to that state. The copy is submitted and
// waited for before the present list goes out, so the present finds a finished image. Without a
// target or a texture the copy is skipped, but the present list is still submitted.
void Renderer::presentTexture(sgpu::Resource* texture, const char* text) {
    sgpu::Resource* target = ensurePresentTarget();
    if (target && texture) {
        resetCommandList();
        transitionBarrier(target, ResourceStates::Common, ResourceStates::CopyDest);
        transitionBarrier(texture, ResourceStates::Common, ResourceStates::CopySource);
        core_.list->copyResource(target, texture);
        transitionBarrier(texture, ResourceStates::CopySource, ResourceStates::Common);
        transitionBarrier(target, ResourceStates::CopyDest, ResourceStates::Common);
        submitAndWait();
    }
    submitPresentList(text);
}

namespace {

// The process's capture: the folder (read once), the jobs counted so far and the images
// waiting for the last captured job.
struct FrameGenerationCapture {
    // Guards both the job count and the queued images; take it before touching either.
    std::mutex mutex;
    std::uint64_t jobs = 0;
    std::vector<std::pair<std::string, FloatImage>> queued;
};

FrameGenerationCapture& capture() {
    static FrameGenerationCapture state;
    return state;
}

// Both ends are included and jobs count from 1, so exactly two jobs are captured.
constexpr std::uint64_t kFirstCapturedJob = 120, kLastCapturedJob = 121;

// An empty path means that capture is off; an unset value, an empty one and one longer than 260
// characters all give it.
std::filesystem::path captureFolder() {
    const auto value = switches::text("HALCYTE_FG_CAPTURE");
    if (!value || value->empty() || value->size() > 260) return {};
    return *value;
}

}  // namespace

// The next counted job becomes number 1 again, and images still waiting are dropped unwritten.
void resetFrameGenerationCaptureForTests() {
    std::lock_guard<std::mutex> lock(capture().mutex);
    capture().jobs = 0;
    capture().queued.clear();
}

// The capture comes first, whatever the alpha period is. With a period of 3 the alpha check runs
// on jobs 3, 6 and 9; with 0 the counter does not even advance. The last frame of the span is the
// rendered one and those before it are generated.
void Renderer::checkFrameGenerationJob(std::span<sgpu::Resource* const> frames) {
    captureFrameGenerationJob(frames);
    if (core_.alphaCheckPeriod > 0 && ++core_.frameGenerationAlphaJobs % core_.alphaCheckPeriod == 0)
        for (std::size_t i = 0; i < frames.size(); ++i)
            checkPresentAlpha(i + 1 == frames.size() ? "FG rendered" : "FG generated", frames[i],
                              ResourceStates::Common);
    // Window presentation only: there is no composition to fit to the window.
    checkPresentPose("FG job");
}

// A job counts only if it has at least two frames and a capture folder is set, so the numbers can
// lag behind the jobs presented. The lock is held through readback and file writing, which makes a
// concurrent job wait.
void Renderer::captureFrameGenerationJob(std::span<sgpu::Resource* const> frames) {
    if (frames.size() < 2) return;
    const std::filesystem::path folder = captureFolder();
    if (folder.empty()) return;
    FrameGenerationCapture& state = capture();
    std::lock_guard<std::mutex> lock(state.mutex);
    const std::uint64_t job = ++state.jobs;
    if (job < kFirstCapturedJob || job > kLastCapturedJob) return;
    std::filesystem::create_directories(folder);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const sgpu::ResourceDesc desc = frames[i]->getDesc();
        FloatImage image;
        image.width = static_cast<std::uint32_t>(desc.width);
        image.height = desc.height;
        image.channels = 3;
        image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
        // Each texel is read as four bytes, of which the first three are kept: 255 becomes 1.0, 51
        // becomes 0.2, and alpha is dropped.
        readTexture(frames[i], ResourceStates::Common, "Frame generation capture",
                    [&](const std::uint8_t* row, std::uint32_t y) {
                        float* out = &image.pixels[static_cast<std::size_t>(y) * image.width * 3];
                        for (std::uint32_t x = 0; x < image.width; ++x)
                            for (int c = 0; c < 3; ++c) out[x * 3 + c] = row[4 * x + c] / 255.0f;
                    });
        // Job 120 with two frames gives fg-120-0-generated.png and fg-120-1-rendered.png.
        const std::string name = "fg-" + std::to_string(job) + "-" + std::to_string(i) +
                                 (i + 1 == frames.size() ? "-rendered.png" : "-generated.png");
        state.queued.emplace_back(name, std::move(image));
    }
    log_stream::writeLine("FRAME GENERATION capture " + std::to_string(job) + " frames=" + std::to_string(frames.size()));
    // Images of the first captured job stay in memory until the last one, so no PNG is encoded
    // between the two.
    if (job != kLastCapturedJob) return;
    std::vector<std::pair<std::string, FloatImage>> queued = std::move(state.queued);
    // A moved-from vector has an unspecified content; clearing it makes the queue definitely
    // empty.
    state.queued.clear();
    for (const auto& [name, image] : queued) {
        // If writePng throws, commit is not reached for that image, and the images after it are
        // not written either.
        PendingOutput out(folder / name, true);
        writePng(out.temporaryPath(), image, 8);
        out.commit();
    }
}

// With watch mode 0 the counts are dropped here; otherwise they pass on unchanged, including the
// flag that says whether they are valid.
void Renderer::watchPresenterPresents(std::uint32_t lastPresentCount, std::uint32_t statisticsPresentCount, bool valid) {
    if (core_.presentWatch.mode() == 0) return;
    watchPresents(lastPresentCount, statisticsPresentCount, valid);
}
