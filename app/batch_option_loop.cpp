#include "app/command_line.h"

#include "app/number_text.h"
#include "renderer/render_switches.h"
#include "textures/texture_settings.h"

#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>

namespace {

constexpr std::uint64_t kMiB = 1048576;

struct LoopState {
    BatchOptions& options;
    std::string& outputOptionsText;
    std::set<std::string_view> seen;  // "once" keys already used
};

using Apply = bool (*)(LoopState&, std::string_view option, std::string_view value);

struct OptionRule {
    std::string_view name;
    bool takesValue;
    // Options sharing a key may appear once together; empty: the option may repeat.
    std::string_view onceKey;
    Apply apply;
};

std::optional<std::uint64_t> wholeInRange(std::string_view value, std::uint64_t low, std::uint64_t high) {
    auto number = number_text::wholeDigits(value);
    if (!number || *number < low || *number > high) return std::nullopt;
    return number;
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

bool setFlag(bool& flag) {
    flag = true;
    return true;
}

bool setText(std::string& member, std::string_view value) {
    member = std::string(value);
    return true;
}

bool append(LoopState& s, std::string_view item) {
    s.outputOptionsText += ';';
    s.outputOptionsText += item;
    return true;
}

bool appendKeyValue(LoopState& s, std::string_view key, std::string_view value) {
    return append(s, std::string(key) + "=" + std::string(value));
}

const OptionRule kRules[] = {
    {"--caustics", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         if (value == "off") s.options.caustics = -1;
         else if (value == "low") s.options.caustics = 0;
         else if (value == "medium" || value == "on") s.options.caustics = 1;
         else if (value == "high") s.options.caustics = 2;
         else return false;
         return true;
     }},
    {"--sampler", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         if (value == "sobol") setSamplerMode(1);
         else if (value == "legacy") setSamplerMode(0);
         else return false;
         return true;
     }},
    {"--deep-nee", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         if (value.size() != 1 || value[0] < '0' || value[0] > '7') return false;
         setDeepNeeLevel(static_cast<std::uint32_t>(value[0] - '0'));
         return true;
     }},
    {"--profile", true, "--profile", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setText(s.options.profile, value); }},
    {"--light-cache", false, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setFlag(s.options.lightCache); }},
    {"--quality-level", true, "--quality-level", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         s.options.qualityLevel = parseQualityLevelWord(value);
         return s.options.qualityLevel != 0;
     }},
    {"--performance", true, "--performance", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         if (value != "1" && value != "2") return false;
         s.options.performance = value[0] - '0';
         return true;
     }},
    {"--orbit", false, "camera-motion", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setText(s.options.cameraMotion, option); }},
    {"--move-tree", false, "camera-motion", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setText(s.options.cameraMotion, option); }},
    {"--camera-cut", false, "camera-motion", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setText(s.options.cameraMotion, option); }},
    {"--motion-reference-samples", true, "--motion-reference-samples", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         auto n = wholeInRange(value, 1, 1024);
         if (!n) return false;
         s.options.motionReferenceSamples = static_cast<std::int32_t>(*n);
         return true;
     }},
    {"--emitter-diagnostics", true, "--emitter-diagnostics", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setText(s.options.emitterDiagnostics, value); }},
    {"--no-shadow-cull", false, "--no-shadow-cull", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         s.options.shadowCull = false;
         return true;
     }},
    {"--shadow-face-cull", false, "--shadow-face-cull", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setFlag(s.options.shadowFaceCull); }},
    {"--no-temporal-resolve", false, "--no-temporal-resolve", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         s.options.temporalResolve = false;
         return true;
     }},
    {"--denoiser-frame-ms", true, "--denoiser-frame-ms", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         auto ms = number_text::wholeDouble(value);
         if (!ms || !std::isfinite(*ms) || *ms < 0.1 || *ms > 1000.0) return false;
         s.options.denoiserFrameMs = static_cast<float>(*ms);
         return true;
     }},
    {"--transparent-shadows", false, "--transparent-shadows", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setFlag(s.options.transparentShadows); }},
    {"--emitter-nee", false, "--emitter-nee", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setFlag(s.options.emitterNee); }},
    {"--wavefront", false, "--wavefront", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setFlag(s.options.wavefront); }},
    {"--nrd", false, "--nrd", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setFlag(s.options.nrd); }},
    {"--nrd-raw", false, "--nrd-raw", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         if (s.seen.count("--nrd")) return false;
         s.options.nrd = true;
         return setFlag(s.options.nrdRaw);
     }},
    {"--oidn", false, "--oidn", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setFlag(s.options.oidn); }},
    {"--aux-output", true, "--aux-output", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setText(s.options.auxOutput, value); }},
    {"--fsr", false, "--fsr", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setFlag(s.options.fsr); }},
    {"--auto-exposure", false, "--auto-exposure", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setFlag(s.options.autoExposure); }},
    {"--nrd-capture", true, "--nrd-capture", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setText(s.options.nrdCapture, value); }},
    {"--frames", true, "--frames", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setText(s.options.frames, value); }},
    {"--texture-filtering", false, "--texture-filtering", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setFlag(s.options.textureFiltering); }},
    {"--linear-output", true, "--linear-output", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setText(s.options.linearOutput, value); }},
    {"--lighting-preset", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setText(s.options.lightingPreset, value); }},
    {"--cloud-style", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setText(s.options.cloudStyle, value); }},
    {"--verify-post", false, "--verify-post", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setFlag(s.options.verifyPost); }},
    {"--post-benchmark", true, "--post-benchmark", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         s.options.postBenchmark = std::clamp(number_text::leadingInteger(value), 0, 100000);
         return s.options.postBenchmark != 0;
     }},
    {"--instance-transforms", true, "--instance-transforms", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setText(s.options.instanceTransforms, value); }},
    {"--live-snapshot", true, "--live-snapshot", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setText(s.options.liveSnapshot, value); }},
    {"--save-fallback", false, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setFlag(s.options.saveFallback); }},
    {"--stop-file", true, "--stop-file", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setText(s.options.stopFile, value); }},
    {"--verify-instance-transforms", false, "--verify-instance-transforms", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         return setFlag(s.options.verifyInstanceTransforms);
     }},
    {"--output-size", true, "output-size", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         auto size = parseResolution(value);
         if (!size) return false;
         s.options.outputWidth = size->width;
         s.options.outputHeight = size->height;
         return true;
     }},
    {"--resolution", true, "output-size", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         return parseStrictSize(value, s.options.outputWidth, s.options.outputHeight);
     }},
    // Once while the factor is 0: "0" switches upscaling off and counts as not given.
    {"--upscale-factor", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         if (s.options.upscaleFactor != 0.0f) return false;
         return parseUpscaleFactor(value, s.options.upscaleFactor);
     }},
    {"--upscale-method", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         auto method = parseUpscaleMethod(value);
         if (!method) return false;
         s.options.upscaleMethod = *method;
         return true;
     }},
    {"--upscale-guide-samples", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         auto n = wholeInRange(value, 1, 1024);
         if (!n) return false;
         s.options.upscaleGuideSamples = static_cast<std::int32_t>(*n);
         return true;
     }},
    {"--upscale-temporal", false, "--upscale-temporal", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setFlag(s.options.upscaleTemporal); }},
    {"--upscale-phases", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         auto n = wholeInRange(value, 1, 256);
         if (!n) return false;
         s.options.upscalePhases = static_cast<std::int32_t>(*n);
         return true;
     }},
    {"--time-limit", true, "--time-limit", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         auto seconds = number_text::wholeDouble(value);
         if (!seconds || !std::isfinite(*seconds) || *seconds <= 0.0 || *seconds > 86400.0) return false;
         s.options.timeLimit = *seconds;
         return true;
     }},
    {"--progress", false, "--progress", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setFlag(s.options.progress); }},
    {"--serve", false, "--serve", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setFlag(s.options.serve); }},
    {"--host-frames", true, "--host-frames", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         s.options.hostFramesGiven = true;
         return setText(s.options.hostFrames, value);
     }},
    {"--sequence", true, "--sequence", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return setText(s.options.sequence, value); }},
    {"--elements", true, "--elements", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         try {
             s.options.elements = parseRenderElements(value);
         } catch (const std::invalid_argument&) {
             return false;
         }
         return !s.options.elements.empty();
     }},
    {"--region", true, "--region", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         s.options.region = parseRegion(value);
         return s.options.region.has_value();
     }},
    {"--path-depth", true, "--path-depth", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         s.options.pathDepth = number_text::leadingInteger(value);
         return s.options.pathDepth >= 1 && s.options.pathDepth <= 8;
     }},
    {"--texture-budget", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         auto mib = number_text::wholeDigits(value);
         if (!mib || (*mib != 0 && (*mib < 64 || *mib > 1048576))) return false;
         setTextureBudgetBytes(*mib * kMiB);
         return true;
     }},
    {"--max-texture-size", true, "--max-texture-size", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         std::int32_t size = number_text::leadingInteger(value);
         if (size != 512 && size != 1024 && size != 2048 && size != 4096 && size != 8192) return false;
         setMaxTextureSize(static_cast<std::uint32_t>(size));
         return true;
     }},
    {"--texture-streaming", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         if (value == "on") setTextureStreamingMode(0);
         else if (value == "off") setTextureStreamingMode(1);
         else return false;
         return true;
     }},
    {"--sample-sequence-start", true, "--sample-sequence-start", [](LoopState& s, std::string_view option, std::string_view value) -> bool {
         auto n = wholeInRange(value, 1, 1000000000);
         if (!n) return false;
         s.options.sampleSequenceStart = static_cast<std::uint32_t>(*n);
         return true;
     }},
    // Shortcuts into the output-options text; parseOutputOptions checks their values later.
    {"--output-options", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return append(s, value); }},
    {"--multilayer-exr", false, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return append(s, "multilayer=1"); }},
    {"--noise-threshold", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return appendKeyValue(s, "noise", value); }},
    {"--adaptive-min-samples", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return appendKeyValue(s, "noisemin", value); }},
    {"--sample-density", false, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return append(s, "density=1"); }},
    {"--save-noisy", false, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return append(s, "noisy=1"); }},
    {"--element-movies", false, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return append(s, "elementvideo=1"); }},
    {"--bit-depth", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return appendKeyValue(s, "depth", value); }},
    {"--jpeg-quality", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return appendKeyValue(s, "jpeg", value); }},
    {"--exr-compression", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return appendKeyValue(s, "exr", value); }},
    {"--alpha", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return appendKeyValue(s, "alpha", value); }},
    {"--element-format", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return appendKeyValue(s, "elementformat", value); }},
    {"--name-pattern", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return appendKeyValue(s, "pattern", value); }},
    {"--frame-padding", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return appendKeyValue(s, "padding", value); }},
    {"--video-codec", true, "", [](LoopState& s, std::string_view option, std::string_view value) -> bool { return appendKeyValue(s, "video", value); }},
};

const OptionRule* findRule(std::string_view name) {
    for (const OptionRule& rule : kRules) {
        if (rule.name == name) return &rule;
    }
    return nullptr;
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
    LoopState state{options, outputOptionsText, {}};
    for (std::size_t i = first; i < arguments.size();) {
        const OptionRule* rule = findRule(arguments[i]);
        if (!rule) return false;
        if (rule->takesValue && i + 1 >= arguments.size()) return false;
        if (!rule->onceKey.empty() && state.seen.count(rule->onceKey)) return false;
        std::string_view value = rule->takesValue ? std::string_view(arguments[i + 1]) : std::string_view();
        if (!rule->apply(state, rule->name, value)) return false;
        if (!rule->onceKey.empty()) state.seen.insert(rule->onceKey);
        i += rule->takesValue ? 2 : 1;
    }
    return true;
}
