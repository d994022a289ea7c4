/*
 * Turns the high-quality panel's text fields into a render job, or into a refusal with a caption
 * and message. It also decides whether a queue entry can render in the studio or needs the batch
 * renderer. buildHighQualityJob checks each field, settles the output name and size, applies the
 * quality level and finally tests the combination of settings. The combination test also serves
 * queue entries, whose animation settings come from a sequence file.
 */
#include "ui/queue/high_quality_job.h"

#include "app/records/batch_rules.h"
#include "app/records/frame_rules.h"
#include "app/records/output_formats.h"
#include "app/records/output_options.h"
#include "ui/queue/queue_outputs.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <strings.h>
#include <system_error>

namespace render_queue {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUpscaleRefusal =
    "AI upscale does not combine with a render region or a noise threshold: switch one of them off.";

// The whole text must be the number: from_chars skips no spaces and takes no plus sign, so " 12",
// "+12" and "12px" all give nothing, as does a value too large for 64 bits.
std::optional<std::int64_t> wholeNumber(const std::string& text) {
    if (text.size() > 31) return std::nullopt;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

std::optional<double> decimalNumber(const std::string& text) {
    if (text.size() > 31 || text.empty()) return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // from_chars also reads "inf" and "nan", which the isfinite test turns away.
    if (error != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> outputSide(const std::string& text) {
    const std::optional<double> value = decimalNumber(text);
    // Whole values in decimal form pass, so "1920.0" and "1e3" are accepted while "1920.5" is not.
    // The range is tested before the cast below.
    if (!value || *value < 16 || *value > 8192 || *value != std::floor(*value)) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

bool acceptedImageExtension(const fs::path& path) {
    std::string e = path.extension().string();
    // Through unsigned char, because tolower is undefined for negative char values.
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* ok : {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".exr", ".hdr", ".pfm", ".bmp", ".tga"}) {
        if (e == ok) return true;
    }
    return false;
}

bool envSet(const char* name) { return std::getenv(name) != nullptr; }

bool dropUpscaleForElements() {
    // Read once and kept for the life of the process; only the exact value "0" turns the drop off.
    static const bool drop = [] {
        const char* value = std::getenv("HALCYTE_UPSCALE_NATIVE_NO_FACTOR");
        return !(value && std::string_view(value) == "0");
    }();
    return drop;
}

HighQualityJobResult refused(const char* caption, std::string message) {
    HighQualityJobResult r;
    r.caption = caption;
    r.message = std::move(message);
    return r;
}

// Takes its list by value, so sorting for a comparison leaves the caller's order alone.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

bool isPng(const fs::path& path) { return ::strcasecmp(path.extension().string().c_str(), ".png") == 0; }

}  // namespace

void applyQualityLevel(RenderJobSpec& job) {
    struct Level {
        std::int32_t samples;
        float threshold;
        std::int32_t minimum;
    };
    static constexpr Level kLevels[] = {{128, 0.07f, 32}, {512, 0.04f, 128}, {1024, 0.02f, 256}, {4096, 0.01f, 1024}};
    // A threshold already chosen wins over the level's.
    if (job.outputOptions.noiseThreshold > 0) return;
    for (const Level& level : kLevels) {
        // Only an exact sample count is a level: 512 gets threshold 0.04 with at least 128
        // samples, while 500 gets neither.
        if (job.samples != level.samples) continue;
        job.outputOptions.noiseThreshold = level.threshold;
        job.outputOptions.adaptiveMinSamples = level.minimum;
    }
}

std::string jobCombinationRefusal(const RenderJobSpec& job) {
    BatchOptions options;
    options.upscaleFactor = job.upscaleFactor;
    options.outputOptions = job.outputOptions;
    options.region = job.region;
    options.elements = job.elements;
    options.timeLimit = job.timeLimit;
    // This rule check alone decides whether to refuse; the lines after it only choose the wording.
    const std::string violation = combinationRuleViolation(options);
    if (violation.empty()) return {};
    const bool adaptive = job.outputOptions.noiseThreshold > 0 || job.outputOptions.sampleDensity;
    if (job.upscaleFactor > 0 && (adaptive || job.region)) return kUpscaleRefusal;
    return "The batch renderer refuses these settings: " + violation + ".";
}

std::string queueEntryCombinationRefusal(const RenderQueueEntry& entry) {
    // A copy, so the values read from the sequence file never reach the queue entry.
    RenderJobSpec job = entry.job;
    if (!entry.sequencePath.empty()) {
        // An animation's child gets no output options or region of the job's own: only
        // what its sequence file says.
        job.outputOptions = OutputOptions{};
        job.region.reset();
        try {
            std::ifstream in(entry.sequencePath, std::ios::binary);
            const nlohmann::json sequence = nlohmann::json::parse(in);
            if (sequence.contains("outputOptions"))
                job.outputOptions = parseOutputOptions(sequence.at("outputOptions").get<std::string>());
            // The job's own factor takes precedence; the file's counts only when the job has none.
            if (!(job.upscaleFactor > 0) && sequence.contains("upscaleFactor"))
                job.upscaleFactor = sequence.at("upscaleFactor").get<float>();
        } catch (const std::exception&) {
            // A sequence file that cannot be read or parsed produces no refusal here.
            return {};
        }
    }
    return jobCombinationRefusal(job);
}

HighQualityJobResult buildHighQualityJob(const HighQualityPanel& panel, const LiveScene& live,
                                         const std::vector<RenderQueueEntry>& queue, bool numberExisting) {
    // The first check that is not met returns at once. Each refusal is a new result, so
    // outputField and logLine reach the caller only together with a job.
    const std::optional<std::int64_t> samples = wholeNumber(panel.samples);
    if (!samples || *samples < 1 || *samples > 1000000) {
        return refused("High-quality render", "Choose a sample count from 1 to 1,000,000.");
    }
    const std::optional<std::uint32_t> width = outputSide(panel.width), height = outputSide(panel.height);
    if (!width || !height) return refused("High-quality render", "Choose a width and height from 16 to 8192 pixels.");
    const std::optional<double> minutes = decimalNumber(panel.timeLimitMinutes);
    if (!minutes || *minutes < 0 || *minutes > 1440) {
        return refused("High-quality render", "Choose a time limit from 0 (off) to 1440 minutes.");
    }

    if (panel.output.empty()) {
        return refused("High-quality output", "Choose an output file (PNG, JPEG, TIFF, EXR...) before starting.");
    }
    fs::path output = normalizeOutputPath(panel.output.substr(0, 32767), live.documentFolder);
    HighQualityJobResult result;
    // Set only when normalizing changed the text, so the panel can show the path really used.
    if (output.string() != panel.output) result.outputField = output.string();
    if (!acceptedImageExtension(output)) {
        return refused("High-quality output",
                       "High-quality output must be a .png, .jpg, .tif, .exr, .hdr, .pfm, .bmp or .tga file.");
    }
    if (output.parent_path().empty() || output.filename().empty() || output.stem().empty()) {
        return refused("High-quality output", "Choose an output file with a folder and a name.");
    }
    std::error_code error;
    // With numberExisting off, an existing file is not looked for here and the path stays as
    // chosen.
    if (numberExisting && !panel.overwrite && fs::exists(fs::symlink_status(output, error))) {
        const fs::path numbered = numberedOutputPath(output, queue, kNoExcludedJob);
        if (numbered == output) {
            return refused("High-quality output",
                           "Output already exists. Choose another filename or enable Overwrite existing file.");
        }
        result.logLine = "RENDER OUTPUT NUMBERED wanted=" + output.string() + " file=" + numbered.string();
        output = numbered;
    }

    RenderJobSpec job;
    job.output = output;
    job.samples = static_cast<std::int32_t>(*samples);
    job.overwrite = panel.overwrite;
    job.camera = live.camera;
    job.lighting = live.lighting;
    std::uint32_t w = *width, h = *height;
    // Preset 5 replaces the typed size with the selected camera's, or 1920 x 1080 without one; the
    // typed fields must still have passed the check above.
    if (panel.sizePreset == 5) {
        w = live.selectedCameraSize ? live.selectedCameraSize->first : 1920;
        h = live.selectedCameraSize ? live.selectedCameraSize->second : 1080;
    }
    // 1920 x 1080 is left unset in the job; needsBatchRenderer treats both forms as the project
    // size.
    if (!(w == 1920 && h == 1080)) {
        job.width = w;
        job.height = h;
    }
    // Minutes to seconds: 1.5 becomes 90.
    job.timeLimit = *minutes * 60.0;
    for (std::uint32_t id = 1; id <= 28; ++id) {
        // Bit n stands for element id n, so a mask of 36 (bits 2 and 5) gives ids 2 and 5. Bits 0
        // and 29 to 31 are ignored.
        if (panel.elementMask & (1u << id)) job.elements.push_back(id);
    }
    job.upscaleFactor = panel.upscaleFactor;
    job.outputOptions = panel.outputOptions;
    job.region = panel.region;

    const bool lightElementsNeedFullSize =
        panel.upscaleFactor > 0 && beautyElementMask(job.elements) != 0 && !envSet("HALCYTE_UPSCALE_WITH_ELEMENTS");
    // With the factor at 0 the job renders at full output size, elements included.
    if (lightElementsNeedFullSize && dropUpscaleForElements()) job.upscaleFactor = 0;
    // A plain upscale gets no quality level, because the threshold it sets would make the
    // combination test below refuse the job: 512 samples at factor 2 keep the panel's own options.
    if (panel.upscaleFactor == 0 || lightElementsNeedFullSize) applyQualityLevel(job);

    // Runs last, since the steps above can still change the factor and the threshold.
    const std::string combination = jobCombinationRefusal(job);
    if (!combination.empty()) return refused("High-quality render", combination);
    result.job = std::move(job);
    return result;
}

// An override the job does not carry follows the live scene and counts as no difference, as does
// one equal to it. Hidden objects compare regardless of order.
bool differsFromLiveScene(const RenderJobSpec& job, const LiveScene& live) {
    if (job.hiddenObjects && sorted(*job.hiddenObjects) != sorted(live.hiddenObjects)) return true;
    if (job.materialOverrides && *job.materialOverrides != live.materials) return true;
    if (job.lightOverrides && *job.lightOverrides != live.lights) return true;
    if (job.transformOverrides && (job.transformOverrides->objects != live.transforms.objects ||
                                   job.transformOverrides->lights != live.transforms.lights)) {
        return true;
    }
    return false;
}

// True at the first setting that needs the batch renderer. False is left for a still PNG at the
// project size, without a time limit, upscale, custom output options or cropped region, whose
// scene matches the live one.
bool needsBatchRenderer(const RenderQueueEntry& entry, const LiveScene& live) {
    const RenderJobSpec& job = entry.job;
    if (differsFromLiveScene(job, live)) return true;
    if (!entry.sequencePath.empty()) return true;
    const bool projectSize = (job.width == 0 && job.height == 0) || (job.width == 1920 && job.height == 1080);
    if (!projectSize || job.timeLimit > 0) return true;
    char passes[16] = {};
    // Copies at most 15 characters and always ends the string; an unset variable leaves it empty.
    if (const char* value = std::getenv("HALCYTE_ELEMENT_PASSES")) std::snprintf(passes, sizeof passes, "%s", value);
    const bool separate = ::strcasecmp(passes, "separate") == 0;
    for (std::uint32_t id : job.elements) {
        // Ids 2 to 6 alone do not require the batch renderer, unless the variable asks for
        // separate passes.
        if (separate || id < 2 || id > 6) return true;
    }
    if (job.upscaleFactor > 0) return true;
    if (hasCustomOutputOptions(job.outputOptions)) return true;
    // A region by itself does not require the batch renderer; one that crops the output does.
    if (job.outputOptions.sampleDensity || (job.region && job.region->crop)) return true;
    return !isPng(job.output);
}

}  // namespace render_queue
