/*
 * Renders the export's cover and camera thumbnails through served render runs and records which
 * succeeded. Below kCombinedPassLimit cameras, a wanted cover and the thumbnails share one run at
 * cover size, and the thumbnails are scaled down afterwards. Otherwise the thumbnails render at
 * their own size first and the cover follows in a second run. ExportRenders is the shared state:
 * its base is the progress reached so far, and each pass moves it on when it ends. Single failures
 * are tolerated, but an export in which every wanted picture failed throws.
 */
#include "package/export/export_renders.h"

#include "app/process/log_stream.h"
#include "package/export/render_project.h"
#include "package/export/thumbnail_downscale.h"

#include <algorithm>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kCoverWidth = 1280, kCoverHeight = 720;
// The share of progress given to loading the scene once.
constexpr double kSetupWeight = 30;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

double renderSetupWeight(bool coverWanted, std::size_t cameras) {
    // Separate passes load the scene twice, which makes 60; a single pass makes 30. The condition
    // must match the choice of passes in runExportRenders.
    if (coverWanted && cameras >= kCombinedPassLimit) return 2 * kSetupWeight;
    return coverWanted || cameras > 0 ? kSetupWeight : 0;
}

double renderCoverWeight(bool coverWanted, double coverSeconds) {
    // A limit of 10 seconds gives 20, and one of 0.5 counts as 1 and gives 11.
    return coverWanted ? std::max(coverSeconds, 1.0) + 10 : 0;
}

double renderCameraWeight(bool coverWanted, std::size_t cameras) {
    // The larger figure is for a thumbnail rendered at cover size, the smaller for one at
    // thumbnail size. runThumbnailPass uses the same two numbers, so change them together.
    return coverWanted && cameras < kCombinedPassLimit ? 2.7 : 0.15;
}

// With hasCover set, the cover must be the only job passed in. The thumbnails are appended after
// it, and results and progress are read by that position.
void runThumbnailPass(ExportRenders& r, bool fullSize, std::vector<ServedFrame> jobs, bool hasCover) {
    const PlayerExportOptions& options = *r.options;
    ServeRenderOptions child;
    if (fullSize) {
        child = {kCoverWidth, kCoverHeight, false};
    } else {
        child = {options.thumbnailWidth, options.thumbnailHeight, true};
    }
    for (std::size_t i = 0; i < r.cameras.size(); ++i) {
        // Files are numbered by position in r.cameras, whereas r.thumbnails and r.rendered are
        // indexed by the project's camera number, which r.cameras[i] holds.
        const std::string name = "thumb-" + std::to_string(i);
        ServedFrame frame;
        frame.project =
            writeRenderProject(r.workFolder, name, projectForCamera(*r.project, r.project->cameras[r.cameras[i]]));
        // A full-size image goes to the work folder to be scaled down later; a small one is
        // written straight to its final place.
        frame.output = fullSize ? r.workFolder / (name + "-full.png") : r.thumbnails[r.cameras[i]];
        frame.samples = options.thumbnailSamples;
        jobs.push_back(frame);
    }
    const double weight = fullSize ? 2.7 : 0.15;
    const std::size_t count = r.cameras.size();
    const std::string prefix = hasCover ? "Cover: " : "Thumbnails: ";
    const double coverShare = hasCover ? r.coverWeight : 0;

    bool renderingStarted = false;
    ServeCalls calls;
    calls.cancelled = r.cancelled;
    // With a cover, frame 0 is the cover and frame 2 is thumbnail 2. Without one, frame 0 is
    // thumbnail 1 but only reports loading, and frame 1 shows as thumbnail 2. For a cover share of
    // 20, the start of thumbnail 2 reports base + 30 + 20 + 2.7.
    calls.frameStart = [&](std::size_t n) {
        if (n == 0) {
            r.overall(r.base, hasCover ? "Cover: loading the scene" : "Thumbnails: loading the scene");
            return;
        }
        // The first thumbnail starts when the cover frame is over, so the time so far covers
        // loading plus cover.
        if (hasCover && n == 1)
            log_stream::writeLine("EXPORT TIMING load+cover seconds=" + log_stream::formatDouble(secondsSince(r.start)));
        const std::size_t m = hasCover ? n : n + 1;
        r.overall(r.base + kSetupWeight + coverShare + static_cast<double>(m - 1) * weight,
                  "Thumbnails " + std::to_string(m) + "/" + std::to_string(count));
    };
    calls.status = [&](const std::string& word) {
        const bool relevant = word == "rendering" || word == "denoising" || word == "preparing shaders";
        // Once rendering has begun, other words such as loading messages are dropped, so the
        // display does not fall back to an earlier stage.
        if (renderingStarted && !relevant) return;
        if (word == "rendering" || word == "denoising") renderingStarted = true;
        std::string shown = renderingStarted && word == "preparing shaders" ? "rendering (preparing shaders first)" : word;
        if (hasCover && word == "rendering")
            shown += " (up to " + std::to_string(static_cast<long long>(options.coverSeconds)) + " s)";
        r.overall(renderingStarted ? r.base + kSetupWeight : r.base, prefix + shown);
    };

    // The callbacks refer to local variables of this function, so they must not be kept beyond
    // this call.
    const std::vector<bool> done = renderServedFramesWithRetry(r.program, jobs, r.workFolder, child, calls);
    if (hasCover && done[0]) r.coverFile = r.packageFolder / "cover.png";
    for (std::size_t j = 0; j < count; ++j) {
        // Skips the cover's slot: with a cover, camera j has its result at j + 1.
        const std::size_t k = (hasCover ? 1 : 0) + j;
        if (!done[k]) continue;
        const std::size_t camera = r.cameras[j];
        // A full-size frame counts as rendered only if scaling it down succeeds too.
        r.rendered[camera] = fullSize ? downscaleToPng(jobs[k].output, r.thumbnails[camera], options.thumbnailWidth,
                                                       options.thumbnailHeight)
                                      : true;
    }
    // Added whether or not frames failed, so the next pass starts its progress from the planned
    // end of this one.
    r.base += kSetupWeight + coverShare + static_cast<double>(count) * weight;
}

void runExportRenders(ExportRenders& r) {
    const PlayerExportOptions& options = *r.options;
    r.start = Clock::now();
    // One entry for each project camera, including those not asked for, which stay false.
    r.rendered.assign(r.project->cameras.size(), false);
    std::vector<ServedFrame> coverJobs;
    if (r.coverWanted) {
        // A negative home camera means none is set, and the project is then rendered as it stands.
        const StudioProject coverProject =
            r.homeCamera >= 0 ? projectForCamera(*r.project, r.project->cameras[static_cast<std::size_t>(r.homeCamera)])
                              : *r.project;
        ServedFrame cover;
        cover.project = writeRenderProject(r.workFolder, "cover", coverProject);
        cover.output = r.packageFolder / "cover.png";
        cover.samples = options.coverSamples;
        cover.timeLimit = options.coverSeconds;
        coverJobs.push_back(cover);
    }
    const bool combined = r.coverWanted && r.cameras.size() < kCombinedPassLimit;
    if (combined) {
        runThumbnailPass(r, true, coverJobs, true);
    } else {
        if (!r.cameras.empty()) runThumbnailPass(r, false, {}, false);
        if (r.coverWanted) {
            // Checked between the two passes, so a cancelled export does not start loading the
            // scene again.
            if (r.cancelled()) throw std::runtime_error(kExportCancelledText);
            ServeCalls calls;
            calls.cancelled = r.cancelled;
            calls.frameStart = [&r](std::size_t) { r.overall(r.base, "Cover: loading the scene"); };
            calls.status = [&r](const std::string& word) { r.overall(r.base, "Cover: " + word); };
            const std::vector<bool> done = renderServedFramesWithRetry(r.program, coverJobs, r.workFolder,
                                                                       {kCoverWidth, kCoverHeight, false}, calls);
            if (done[0]) r.coverFile = r.packageFolder / "cover.png";
            r.base += r.coverWeight;
            log_stream::writeLine("EXPORT TIMING cover pass done seconds=" + log_stream::formatDouble(secondsSince(r.start)));
        }
    }
    // The file itself is checked as well. Clearing the path afterwards makes an empty coverFile
    // mean that there is no cover.
    const bool haveCover = !r.coverFile.empty() && isRegularFile(r.coverFile);
    if (!haveCover) r.coverFile.clear();
    const std::size_t good = static_cast<std::size_t>(std::count(r.rendered.begin(), r.rendered.end(), true));
    // Two passes only when the cover and the thumbnails were both wanted but not combined.
    const int passes = combined || r.cameras.empty() || !r.coverWanted ? 1 : 2;
    log_stream::writeLine("EXPORT TIMING renders seconds=" + log_stream::formatDouble(secondsSince(r.start)) +
                          " passes=" + std::to_string(passes) + " cover=" +
                          (haveCover ? "ok" : r.coverWanted ? "failed" : "off") + " thumbnails=" + std::to_string(good) +
                          "/" + std::to_string(r.cameras.size()));
    // A package whose every asked-for picture failed is not what was asked for: the reasons
    // are in the render lines above, and the target stays as it was.
    const bool anyWanted = r.coverWanted || !r.cameras.empty();
    // One good picture is enough to go on. An export that asked for no pictures never fails here.
    if (anyWanted && !haveCover && good == 0) {
        const std::string thumbnails = std::to_string(r.cameras.size()) + (r.cameras.size() == 1 ? " thumbnail" : " thumbnails");
        // With a cover and three cameras this reads "the cover and 3 thumbnails"; with one camera
        // and no cover, "1 thumbnail".
        const std::string failed = !r.coverWanted ? thumbnails : r.cameras.empty() ? "the cover" : "the cover and " + thumbnails;
        throw std::runtime_error("Every render of the export failed (" + failed + "); nothing was replaced.");
    }
}
