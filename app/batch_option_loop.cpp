#include "app/command_line.h"

#include "app/process/number_text.h"
#include "renderer/render_switches.h"
#include "renderer/texture_settings.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace {

constexpr std::uint64_t kMiB = 1048576;

struct OptionRule {
    std::string_view name;
    bool takesValue;
    // Options that share a key may appear once together; empty: the option may repeat.
    std::string_view onceKey;
};

constexpr OptionRule kRules[] = {
    {"--caustics", true, ""},
    {"--sampler", true, ""},
    {"--deep-nee", true, ""},
    {"--profile", true, "--profile"},
    {"--light-cache", false, ""},
    {"--quality-level", true, "--quality-level"},
    {"--performance", true, "--performance"},
    {"--orbit", false, "camera-motion"},
    {"--move-tree", false, "camera-motion"},
    {"--camera-cut", false, "camera-motion"},
    {"--motion-reference-samples", true, "--motion-reference-samples"},
    {"--emitter-diagnostics", true, "--emitter-diagnostics"},
    {"--no-shadow-cull", false, "--no-shadow-cull"},
    {"--shadow-face-cull", false, "--shadow-face-cull"},
    {"--no-temporal-resolve", false, "--no-temporal-resolve"},
    {"--denoiser-frame-ms", true, "--denoiser-frame-ms"},
    {"--transparent-shadows", false, "--transparent-shadows"},
    {"--emitter-nee", false, "--emitter-nee"},
    {"--wavefront", false, "--wavefront"},
    {"--nrd", false, "--nrd"},
    {"--nrd-raw", false, "--nrd-raw"},
    {"--oidn", false, "--oidn"},
    {"--aux-output", true, "--aux-output"},
    {"--fsr", false, "--fsr"},
    {"--auto-exposure", false, "--auto-exposure"},
    {"--nrd-capture", true, "--nrd-capture"},
    {"--frames", true, "--frames"},
    {"--texture-filtering", false, "--texture-filtering"},
    {"--linear-output", true, "--linear-output"},
    {"--lighting-preset", true, ""},
    {"--cloud-style", true, ""},
    {"--verify-post", false, "--verify-post"},
    {"--post-benchmark", true, "--post-benchmark"},
    {"--instance-transforms", true, "--instance-transforms"},
    {"--live-snapshot", true, "--live-snapshot"},
    {"--save-fallback", false, ""},
    {"--stop-file", true, "--stop-file"},
    {"--verify-instance-transforms", false, "--verify-instance-transforms"},
    {"--output-size", true, "output-size"},
    {"--resolution", true, "output-size"},
    {"--upscale-factor", true, ""},  // once while the factor is 0, checked when applied
    {"--upscale-method", true, ""},
    {"--upscale-guide-samples", true, ""},
    {"--upscale-temporal", false, "--upscale-temporal"},
    {"--upscale-phases", true, ""},
    {"--time-limit", true, "--time-limit"},
    {"--progress", false, "--progress"},
    {"--serve", false, "--serve"},
    {"--host-frames", true, "--host-frames"},
    {"--sequence", true, "--sequence"},
    {"--elements", true, "--elements"},
    {"--region", true, "--region"},
    {"--path-depth", true, "--path-depth"},
    {"--texture-budget", true, ""},
    {"--max-texture-size", true, "--max-texture-size"},
    {"--texture-streaming", true, ""},
    {"--sample-sequence-start", true, "--sample-sequence-start"},
    // Shortcuts into the output-options text: they may repeat, parseOutputOptions
    // checks their values after the loop.
    {"--output-options", true, ""},
    {"--multilayer-exr", false, ""},
    {"--noise-threshold", true, ""},
    {"--adaptive-min-samples", true, ""},
    {"--sample-density", false, ""},
    {"--save-noisy", false, ""},
    {"--element-movies", false, ""},
    {"--bit-depth", true, ""},
    {"--jpeg-quality", true, ""},
    {"--exr-compression", true, ""},
    {"--alpha", true, ""},
    {"--element-format", true, ""},
    {"--name-pattern", true, ""},
    {"--frame-padding", true, ""},
    {"--video-codec", true, ""},
};

struct ShortcutKey {
    std::string_view option;
    std::string_view key;
};

constexpr ShortcutKey kShortcutKeys[] = {
    {"--noise-threshold", "noise"},   {"--adaptive-min-samples", "noisemin"}, {"--bit-depth", "depth"},
    {"--jpeg-quality", "jpeg"},       {"--exr-compression", "exr"},           {"--alpha", "alpha"},
    {"--element-format", "elementformat"}, {"--name-pattern", "pattern"},     {"--frame-padding", "padding"},
    {"--video-codec", "video"},
};

constexpr ShortcutKey kShortcutFlags[] = {
    {"--multilayer-exr", "multilayer=1"}, {"--sample-density", "density=1"},
    {"--save-noisy", "noisy=1"},          {"--element-movies", "elementvideo=1"},
};

const OptionRule* findRule(std::string_view name) {
    for (const OptionRule& rule : kRules) {
        if (rule.name == name) return &rule;
    }
    return nullptr;
}

std::optional<std::uint64_t> wholeInRange(std::string_view value, std::uint64_t low, std::uint64_t high) {
    auto number = number_text::wholeDigits(value);
    if (!number || *number < low || *number > high) return std::nullopt;
    return number;
}

template <typename T>
bool setWhole(T& member, std::string_view value, std::uint64_t low, std::uint64_t high) {
    auto number = wholeInRange(value, low, high);
    if (number) member = static_cast<T>(*number);
    return number.has_value();
}

// A strict "WxH" (x or X), digits only, each side 16..8192.
bool parseStrictSize(std::string_view value, std::uint32_t& width, std::uint32_t& height) {
    std::size_t at = value.find_first_of("xX");
    if (at == std::string_view::npos) return false;
    auto w = wholeInRange(value.substr(0, at), 16, 8192);
    auto h = wholeInRange(value.substr(at + 1), 16, 8192);
    if (!w || !h) return false;
    width = static_cast<std::uint32_t>(*w);
    height = static_cast<std::uint32_t>(*h);
    return true;
}

// A whole C-syntax number, finite, above `low` (or equal to it when included), at most `high`.
bool readSeconds(std::string_view value, double low, bool lowIncluded, double high, double& out) {
    auto number = number_text::wholeDouble(value);
    if (!number || !std::isfinite(*number) || *number > high) return false;
    if (lowIncluded ? *number < low : *number <= low) return false;
    out = *number;
    return true;
}

bool setCaustics(BatchOptions& o, std::string_view value) {
    if (value == "off") o.caustics = -1;
    else if (value == "low") o.caustics = 0;
    else if (value == "medium" || value == "on") o.caustics = 1;
    else if (value == "high") o.caustics = 2;
    else return false;
    return true;
}

bool setProcessSwitch(std::string_view option, std::string_view value) {
    if (option == "--sampler") {
        if (value != "sobol" && value != "legacy") return false;
        setSamplerMode(value == "sobol" ? 1 : 0);
    } else if (option == "--deep-nee") {
        if (value.size() != 1 || value[0] < '0' || value[0] > '7') return false;
        setDeepNeeLevel(static_cast<std::uint32_t>(value[0] - '0'));
    } else if (option == "--texture-budget") {
        auto mib = number_text::wholeDigits(value);
        if (!mib || (*mib != 0 && (*mib < 64 || *mib > 1048576))) return false;
        setTextureBudgetBytes(*mib * kMiB);
    } else if (option == "--max-texture-size") {
        std::int32_t size = number_text::leadingInteger(value);
        if (size != 512 && size != 1024 && size != 2048 && size != 4096 && size != 8192) return false;
        setMaxTextureSize(static_cast<std::uint32_t>(size));
    } else {  // --texture-streaming
        if (value != "on" && value != "off") return false;
        setTextureStreamingMode(value == "on" ? 0 : 1);
    }
    return true;
}

// Applies one recognised option with its value; false when the value is rejected.
bool applyOption(BatchOptions& o, std::string& outputText, const std::set<std::string_view>& seen,
                 std::string_view option, std::string_view value) {
    const std::string text(value);
    if (option == "--caustics") return setCaustics(o, value);
    if (option == "--sampler" || option == "--deep-nee" || option == "--texture-budget" ||
        option == "--max-texture-size" || option == "--texture-streaming") {
        return setProcessSwitch(option, value);
    }
    if (option == "--quality-level") {
        o.qualityLevel = parseQualityLevelWord(value);
        return o.qualityLevel != 0;
    }
    if (option == "--performance") {
        if (value != "1" && value != "2") return false;
        o.performance = value[0] - '0';
        return true;
    }
    if (option == "--orbit" || option == "--move-tree" || option == "--camera-cut") {
        o.cameraMotion = std::string(option);
        return true;
    }
    if (option == "--motion-reference-samples") return setWhole(o.motionReferenceSamples, value, 1, 1024);
    if (option == "--denoiser-frame-ms") {
        double ms = 0;
        if (!readSeconds(value, 0.1, true, 1000.0, ms)) return false;
        o.denoiserFrameMs = static_cast<float>(ms);
        return true;
    }
    if (option == "--time-limit") return readSeconds(value, 0.0, false, 86400.0, o.timeLimit);
    if (option == "--nrd-raw") {
        if (seen.count("--nrd")) return false;
        o.nrd = o.nrdRaw = true;
        return true;
    }
    if (option == "--post-benchmark") {
        o.postBenchmark = std::clamp(number_text::leadingInteger(value), 0, 100000);
        return o.postBenchmark != 0;
    }
    if (option == "--output-size") {
        auto size = parseResolution(value);
        if (!size) return false;
        o.outputWidth = size->width;
        o.outputHeight = size->height;
        return true;
    }
    if (option == "--resolution") return parseStrictSize(value, o.outputWidth, o.outputHeight);
    // "0" switches upscaling off and still counts as not given.
    if (option == "--upscale-factor") return o.upscaleFactor == 0.0f && parseUpscaleFactor(value, o.upscaleFactor);
    if (option == "--upscale-method") {
        auto method = parseUpscaleMethod(value);
        if (method) o.upscaleMethod = *method;
        return method.has_value();
    }
    if (option == "--upscale-guide-samples") return setWhole(o.upscaleGuideSamples, value, 1, 1024);
    if (option == "--upscale-phases") return setWhole(o.upscalePhases, value, 1, 256);
    if (option == "--sample-sequence-start") return setWhole(o.sampleSequenceStart, value, 1, 1000000000);
    if (option == "--path-depth") {
        o.pathDepth = number_text::leadingInteger(value);
        return o.pathDepth >= 1 && o.pathDepth <= 8;
    }
    if (option == "--elements") {
        try {
            o.elements = parseRenderElements(value);
        } catch (const std::invalid_argument&) {
            return false;
        }
        return !o.elements.empty();
    }
    if (option == "--region") {
        o.region = parseRegion(value);
        return o.region.has_value();
    }

    // Switches without a value.
    bool* flag = option == "--light-cache"                  ? &o.lightCache
                 : option == "--shadow-face-cull"           ? &o.shadowFaceCull
                 : option == "--transparent-shadows"        ? &o.transparentShadows
                 : option == "--emitter-nee"                ? &o.emitterNee
                 : option == "--wavefront"                  ? &o.wavefront
                 : option == "--nrd"                        ? &o.nrd
                 : option == "--oidn"                       ? &o.oidn
                 : option == "--fsr"                        ? &o.fsr
                 : option == "--auto-exposure"              ? &o.autoExposure
                 : option == "--texture-filtering"          ? &o.textureFiltering
                 : option == "--verify-post"                ? &o.verifyPost
                 : option == "--save-fallback"              ? &o.saveFallback
                 : option == "--verify-instance-transforms" ? &o.verifyInstanceTransforms
                 : option == "--upscale-temporal"           ? &o.upscaleTemporal
                 : option == "--progress"                   ? &o.progress
                 : option == "--serve"                      ? &o.serve
                                                            : nullptr;
    if (flag) {
        *flag = true;
        return true;
    }
    if (option == "--no-shadow-cull" || option == "--no-temporal-resolve") {
        (option == "--no-shadow-cull" ? o.shadowCull : o.temporalResolve) = false;
        return true;
    }

    // Options that keep their value as given.
    std::string* path = option == "--profile"               ? &o.profile
                        : option == "--emitter-diagnostics" ? &o.emitterDiagnostics
                        : option == "--aux-output"          ? &o.auxOutput
                        : option == "--nrd-capture"         ? &o.nrdCapture
                        : option == "--frames"              ? &o.frames
                        : option == "--linear-output"       ? &o.linearOutput
                        : option == "--lighting-preset"     ? &o.lightingPreset
                        : option == "--cloud-style"         ? &o.cloudStyle
                        : option == "--instance-transforms" ? &o.instanceTransforms
                        : option == "--live-snapshot"       ? &o.liveSnapshot
                        : option == "--stop-file"           ? &o.stopFile
                        : option == "--host-frames"         ? &o.hostFrames
                        : option == "--sequence"            ? &o.sequence
                                                            : nullptr;
    if (path) {
        *path = text;
        if (option == "--host-frames") o.hostFramesGiven = true;
        return true;
    }

    // Shortcuts append ";key=value" (or ";key=1") to the output-options text.
    if (option == "--output-options") {
        outputText += ";" + text;
        return true;
    }
    for (const ShortcutKey& s : kShortcutKeys) {
        if (s.option == option) {
            outputText += ";" + std::string(s.key) + "=" + text;
            return true;
        }
    }
    for (const ShortcutKey& s : kShortcutFlags) {
        if (s.option == option) {
            outputText += ";" + std::string(s.key);
            return true;
        }
    }
    throw std::logic_error("Batch option without an effect: " + std::string(option));
}

}  // namespace

bool parseUpscaleFactor(std::string_view textValue, float& factor) {
    if (!textValue.empty() && (textValue.back() == 'x' || textValue.back() == 'X')) textValue.remove_suffix(1);
    auto value = number_text::wholeDouble(textValue);
    if (!value) return false;
    if (*value == 0.0) {
        factor = 0.0f;
        return true;
    }
    float single = static_cast<float>(*value);
    if (!std::isfinite(single) || single < 1.25f || single > 4.0f) return false;
    factor = single;
    return true;
}

void resetProcessRenderSwitches() {
    setSamplerMode(1);
    setDeepNeeLevel(initialDeepNeeLevel());
    setMaxTextureSize(0);
    setTextureBudgetBytes(0);
    setTextureStreamingMode(0);
}

bool parseBatchOptions(const std::vector<std::string>& arguments, std::size_t first, BatchOptions& options,
                       std::string& outputOptionsText) {
    std::set<std::string_view> seen;  // "once" keys already used
    for (std::size_t i = first; i < arguments.size();) {
        const OptionRule* rule = findRule(arguments[i]);
        if (!rule) return false;
        if (rule->takesValue && i + 1 >= arguments.size()) return false;
        if (!rule->onceKey.empty() && seen.count(rule->onceKey)) return false;
        std::string_view value = rule->takesValue ? std::string_view(arguments[i + 1]) : std::string_view();
        if (!applyOption(options, outputOptionsText, seen, rule->name, value)) return false;
        if (!rule->onceKey.empty()) seen.insert(rule->onceKey);
        i += rule->takesValue ? 2 : 1;
    }
    return true;
}
