/*
 * Checks a batch job's options and settles its lighting, side inputs and render size before the
 * scene is loaded. renderBatch calls checkBatchRequest first, loads the project, then runs
 * adjustProjectLighting and settleRunShape, which edit the project's lighting in place. A request
 * that cannot be met ends in a runtime_error with one sentence. Camera clipping, caustics and the
 * crop region are also handed to state outside the run, where the renderer's side can read them.
 */
#include "batch/batch_setup.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/process/log_stream.h"
#include "app/records/frame_rules.h"
#include "app/records/render_choices.h"
#include "batch/batch_state.h"
#include "batch/frame_helpers.h"
#include "batch/scene_inputs.h"
#include "platform/os/ascii_text.h"
#include "renderer/core/render_switches.h"
#include "renderer/frame/services.h"
#include "renderer/passes/caustic_state.h"
#include "renderer/sky/cloud_styles.h"
#include "renderer/sky/presets.h"

namespace batch {

namespace fs = std::filesystem;
namespace lw = lighting::word;

namespace {

constexpr std::uint32_t kMaxBatchSamples = 1000000;
constexpr std::uint32_t kMaxDiagnosticSamples = 256;
// Limits the sample count for both motion references and frame capture, where one sample stands
// for one pose or frame.
constexpr std::uint32_t kMaxCaptureFrames = 600;

// Only the path is lowercased, so `extension` must be given in lower case with its dot: "out.EXR"
// matches ".exr".
bool hasExtension(const std::string& path, std::string_view extension) {
    return ascii_text::toLower(fs::path(path).extension().string()) == extension;
}

void refuse(bool condition, const char* sentence) {
    if (condition) throw std::runtime_error(sentence);
}

// Gives paths a form that can be compared as text: "a/../b.csv" and "b.csv" come out equal. Links
// are not resolved, and if the absolute path cannot be formed the path is only tidied lexically.
fs::path normalised(const fs::path& p) {
    std::error_code ec;
    fs::path absolute = fs::absolute(p, ec);
    return ec ? p.lexically_normal() : absolute.lexically_normal();
}

}  // namespace

// The whole text must be one integer: "64 " and "1e3" leave a tail unread and are refused, as is a
// number too large for long long. With diagnostics on, 300 and -5 get the diagnostics message,
// while 0 falls through to the general range check.
std::uint32_t parseBatchSampleCount(std::string_view text, bool emitterDiagnostics) {
    long long value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool whole = !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
    // The diagnostics limit is checked first, also for counts that wrap negative.
    if (emitterDiagnostics && whole && (value > kMaxDiagnosticSamples || value < 0))
        throw std::runtime_error("Emitter diagnostic counters support up to 256 samples at 1080p");
    if (!whole || value < 1 || value > kMaxBatchSamples)
        throw std::runtime_error("Batch sample count must be 1 to 1,000,000");
    return static_cast<std::uint32_t>(value);
}

// The capture folder comes last because it is the one step that changes the disk: a request
// refused earlier leaves no new directory behind.
std::uint32_t checkBatchRequest(const BatchOptions& o, std::string_view sampleText) {
    refuse(o.transparentShadows && !o.emitterNee,
           "Experimental transparent shadows currently requires --emitter-nee");
    if (!o.emitterDiagnostics.empty()) {
        std::error_code ec;
        // symlink_status looks at the link itself, so even a link with a missing target counts as
        // an existing output.
        const bool exists = fs::exists(fs::symlink_status(o.emitterDiagnostics, ec));
        refuse(!o.emitterNee || !hasExtension(o.emitterDiagnostics, ".json") || exists,
               "Emitter diagnostics requires --emitter-nee and a new .json output");
    }
    if (!o.linearOutput.empty())
        refuse(!hasExtension(o.linearOutput, ".pfm") && !hasExtension(o.linearOutput, ".exr"),
               "Linear output requires a .pfm (raw history) or .exr (exposed) filename");
    const std::uint32_t samples = parseBatchSampleCount(sampleText, !o.emitterDiagnostics.empty());
    refuse(o.motionReferenceSamples > 0 && samples > kMaxCaptureFrames, "Motion references support at most 600 poses");
    if (!o.frames.empty()) {
        refuse(samples > kMaxCaptureFrames, "Diagnostic frame capture supports up to 600 frames");
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(o.frames, ec);
        bool ready = false;
        // A plain file at this path matches neither branch, so `ready` stays false and the request
        // is refused.
        if (!fs::exists(status)) ready = fs::create_directories(o.frames, ec) && !ec;
        else if (fs::is_directory(status)) ready = fs::is_empty(o.frames, ec) && !ec;
        refuse(!ready, "Frame capture needs a new or empty directory");
    }
    return samples;
}

void refuseUnbuiltRequests(const BatchOptions&, const StudioProject&) {
    // The trace kernels do not write the guide images yet: they would be saved all zero.
}

void adjustProjectLighting(StudioProject& project, const BatchOptions& o) {
    LightingSettings& L = project.lighting;
    setCameraClippingEnabled(project.cameraClipping);
    // -2 keeps the project's own caustics, -1 turns them off, and 0 or more turns them on at that
    // quality.
    if (o.caustics != -2) {
        project.caustics.enabled = o.caustics >= 0;
        if (o.caustics >= 0) project.caustics.quality = o.caustics;
    }
    // The renderer reads the caustics choice process-wide; a queue's next job sets its own.
    setCausticsSettings(project.caustics);
    if (!project.lightingHasBloomSetting) L[lw::bloomEnabled] = 0;
    if (o.textureFiltering) L[lw::textureFiltering] = 1.0f;
    if (o.pathDepth > 0) L[lw::pathDepth] = static_cast<float>(o.pathDepth);
    else L[lw::pathDepth] = finalRenderWord15Value(L[lw::pathDepth]);
    if (o.qualityLevel != 0) {
        const QualityLevel* level = qualityLevel(o.qualityLevel);
        // The level fills the bounce counts only when all three are below 0.5, which is how unset
        // counts are recognised. A project with 2 diffuse bounces and zeros elsewhere keeps all
        // three values, and the log says "kept".
        const bool set = level && L[lw::diffuseBounces] < 0.5f && L[lw::reflectionBounces] < 0.5f &&
                         L[lw::refractionBounces] < 0.5f;
        if (set) {
            L[lw::diffuseBounces] = level->giBounces;
            L[lw::reflectionBounces] = level->reflectionBounces;
            L[lw::refractionBounces] = level->refractionBounces;
        }
        log_stream::Line("QUALITY LEVEL")
            .raw(" " + qualityLevelName(o.qualityLevel))
            .field("budget", set ? "level" : "kept")
            .field("depth", log_stream::formatDefault(L[lw::pathDepth]))
            .field("gi", log_stream::formatDefault(L[lw::diffuseBounces]))
            .field("reflection", log_stream::formatDefault(L[lw::reflectionBounces]))
            .field("refraction", log_stream::formatDefault(L[lw::refractionBounces]))
            .write();
    }
    if (o.cameraMotion.empty()) L[lw::spatialFilter] = 0;
}

// The order matters. Preset and cloud style edit the lighting first, because the projection mode
// and the crop are derived from it. The sequence is read before the size, which it may supply, and
// the region needs the final size to become pixels.
void settleRunShape(BatchRun& run) {
    BatchOptions& o = run.options;
    LightingSettings& L = run.project.lighting;
    if (!o.lightingPreset.empty()) {
        const int preset = sky::lightingPresetIndex(o.lightingPreset);
        refuse(preset < 0, "Unknown lighting preset");
        const sky::BuiltinLightingPreset& row = sky::kBuiltinLightingPresets[static_cast<std::size_t>(preset)];
        sky::applyLightingPreset(row, L, run.project.sunLocation);
        log_stream::Line("LIGHTING PRESET")
            .raw(" " + std::string(row.name))
            .field("exposure", log_stream::formatDefault(L[lw::exposure]))
            .field("auto_exposure", run.project.autoExposure || o.autoExposure ? 1 : 0)
            .write();
    }
    // Applied after the preset, so where both write the same setting the cloud style's value
    // stands.
    if (!o.cloudStyle.empty()) {
        const int style = sky::cloudStyleIndexByName(o.cloudStyle);
        refuse(style < 0, "Unknown cloud style");
        sky::applyCloudStyle(style, L);
    }
    // Panorama.
    const std::int32_t mode = projectionMode(L);
    if (mode != 0) {
        // Switched off here rather than refused, and ahead of the size check below, which rejects
        // the denoiser at custom sizes: a 4096 x 2048 panorama asked for with it still renders.
        // The change is made in run.options, so the renderer set-up sees it too.
        if (o.nrd) {
            log_stream::writeLine(
                "PANORAMA nrd off: NRD / DLSS-RR are viewport denoisers for perspective cameras (use --oidn)");
            o.nrd = false;
        }
        log_stream::Line("PANORAMA")
            .field("mode", mode)
            .field("stereo", panoramaStereoMode(L))
            .field("eye_distance", log_stream::formatDefault(L[lw::stereoEyeDistance]))
            .write();
    }
    // Profile table.
    if (!o.profile.empty()) {
        const fs::path profile = normalised(o.profile);
        // Ignores case, so names that differ only in case count as the same file and the table
        // cannot replace the job's image or scene.
        auto same = [&](const fs::path& other) {
            return ascii_text::toLower(profile.string()) == ascii_text::toLower(normalised(other).string());
        };
        refuse(!hasExtension(o.profile, ".csv") || same(run.outputPath) || same(run.scenePath),
               "Profile must use a separate CSV output file");
        // Rows go to a temporary file; renderBatch commits it to the target name after the still
        // and its self-checks, so a failed run leaves the target unwritten.
        run.profile = std::make_unique<PendingOutput>(profile, true);
        run.profileStream.open(run.profile->temporaryPath(), std::ios::binary | std::ios::trunc);
        run.profileStream << "frame,samples,gpu_prepare_ms,gpu_trace_ms,gpu_filter_ms,gpu_copy_ms,cpu_record_ms,"
                             "submit_wait_ms,fence_wait_ms,present_ms,frame_ms,gpu_denoise_ms,gpu_resolve_ms,"
                             "core_kernel\n";
    }
    // Side inputs.
    if (!o.instanceTransforms.empty()) run.transforms = readInstanceTransformsFile(o.instanceTransforms, run.project);
    if (!o.sequence.empty()) run.sequence = readSequenceFile(o.sequence);
    // Output size: the option, the sequence's, then the project's (0 meaning 1920 x 1080).
    std::uint32_t w = 0, h = 0;
    // Both options are needed: a width alone is ignored and the sequence or the project decides.
    // In the empty branch below, sequenceSize has already filled w and h.
    if (o.outputWidth && o.outputHeight) {
        w = o.outputWidth;
        h = o.outputHeight;
    } else if (run.sequence && sequenceSize(*run.sequence, w, h)) {
    } else {
        // Each side falls back by itself: a project with width 2560 and height 0 renders at 2560 x
        // 1080.
        w = run.project.outputWidth ? run.project.outputWidth : 1920;
        h = run.project.outputHeight ? run.project.outputHeight : 1080;
    }
    // Judged on the settled size, wherever it came from: a project saved at 1280 x 720 is refused
    // with the wavefront kernels even when no size option was given.
    const bool custom = !(w == 1920 && h == 1080);
    refuse(custom && (o.nrd || o.wavefront || !o.cameraMotion.empty() || o.performance > 0),
           "Custom output sizes support ordinary accumulation (optionally with --oidn) only");
    run.outputWidth = run.width = w;
    run.outputHeight = run.height = h;
    // Copied after the preset and cloud style but before a crop rewrites L, which refers to the
    // project's own lighting.
    run.uncroppedLighting = L;
    // Region.
    if (o.region) {
        const PixelRect r = regionToPixels(*o.region, w, h);
        // x1 and y1 lie one past the region: x0 = 100 and x1 = 740 give 640 columns.
        const std::uint32_t rw = r.x1 - r.x0, rh = r.y1 - r.y0;
        log_stream::writeLine("REGION " + std::to_string(r.x0) + "," + std::to_string(r.y0) + " " + std::to_string(rw) +
                              "x" + std::to_string(rh) + " of " + std::to_string(w) + "x" + std::to_string(h) +
                              (o.region->crop ? " crop" : " full-frame"));
        if (o.region->crop) {
            refuse(rw < 16 || rh < 16, "A crop region must be at least 16 x 16 pixels");
            refuse(mode != 0, "A crop region is not available for panoramic cameras: use a full-frame region");
            CropRegion& crop = cropRegion();
            // Keeps the full size beside the rectangle so the camera can be re-framed for it. Only
            // run.width and run.height shrink; the output size stays whole, and the default
            // camera's aspect ratio is taken from that.
            crop = CropRegion{true, r.x0, r.y0, r.x1, r.y1, w, h};
            L = cropFramedSettings(L, crop);
            run.width = rw;
            run.height = rh;
        } else {
            // Here the render size and lighting stay as they are; prepareSceneAndRenderer passes
            // the rectangle to the renderer.
            run.fullFrameRegion = PixelRegion{r.x0, r.y0, r.x1, r.y1, true};
        }
    }
}

}  // namespace batch
