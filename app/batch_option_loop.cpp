/*
 * Turns the words after the fixed `--render` arguments into settings, driven by one table of
 * rules. parseBatchOptions walks the words from left to right, looks each one up, checks
 * repetition and the presence of a value, and hands it to applyOption. That function writes to
 * BatchOptions, to process-wide render switches, or to a text of output options that is parsed
 * after the loop. A new option therefore needs both a table row and a branch in applyOption.
 * Nothing is rolled back on failure: options applied before the bad word keep their effect. The
 * process-wide switches outlive a BatchOptions, so resetProcessRenderSwitches has to run before
 * each parse in a process that does several runs.
 */
#include "app/command_line.h"

#include "app/process/number_text.h"
#include "renderer/core/render_switches.h"
#include "renderer/scene_build/texture_settings.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace {

constexpr std::uint64_t kMiB = 1048576;

// The views point at string literals, so a rule's name and key stay valid for the whole process;
// parseBatchOptions and batchOptionNames rely on that.
struct OptionRule {
    std::string_view name;
    // When true, the loop takes the next word as the value whatever it looks like: in `--profile
    // --nrd` the word `--nrd` becomes the profile value and does not switch anything on.
    bool takesValue;
    // Options that share a key may appear once together; empty: the option may repeat.
    std::string_view onceKey;
    // What a value must be, for the message that refuses one; empty: any text is taken.
    std::string_view expected;
};

// Names must be unique, because findRule stops at the first match. The `expected` texts only feed
// messages; the limits themselves are enforced in applyOption and its helpers, so a changed limit
// has to be changed in both places.
constexpr OptionRule kRules[] = {
    {"--caustics", true, "", "off, low, medium (or on) or high"},
    {"--sampler", true, "", "sobol or legacy"},
    {"--deep-nee", true, "", "one digit 0 to 7"},
    {"--profile", true, "--profile", ""},
    {"--light-cache", false, "", ""},
    {"--quality-level", true, "--quality-level", "low, medium, high or ultra"},
    {"--performance", true, "--performance", "1 or 2"},
    {"--orbit", false, "camera-motion", ""},
    {"--move-tree", false, "camera-motion", ""},
    {"--camera-cut", false, "camera-motion", ""},
    {"--motion-reference-samples", true, "--motion-reference-samples", "a whole number 1 to 1024"},
    {"--emitter-diagnostics", true, "--emitter-diagnostics", ""},
    {"--no-shadow-cull", false, "--no-shadow-cull", ""},
    {"--shadow-face-cull", false, "--shadow-face-cull", ""},
    {"--no-temporal-resolve", false, "--no-temporal-resolve", ""},
    {"--denoiser-frame-ms", true, "--denoiser-frame-ms", "milliseconds 0.1 to 1000"},
    {"--transparent-shadows", false, "--transparent-shadows", ""},
    {"--emitter-nee", false, "--emitter-nee", ""},
    {"--wavefront", false, "--wavefront", ""},
    {"--nrd", false, "--nrd", ""},
    {"--nrd-raw", false, "--nrd-raw", ""},
    {"--oidn", false, "--oidn", ""},
    {"--aux-output", true, "--aux-output", ""},
    {"--fsr", false, "--fsr", ""},
    {"--auto-exposure", false, "--auto-exposure", ""},
    {"--nrd-capture", true, "--nrd-capture", ""},
    {"--frames", true, "--frames", ""},
    {"--texture-filtering", false, "--texture-filtering", ""},
    {"--linear-output", true, "--linear-output", ""},
    {"--lighting-preset", true, "", ""},
    {"--cloud-style", true, "", ""},
    {"--verify-post", false, "--verify-post", ""},
    {"--post-benchmark", true, "--post-benchmark", "a whole number 1 to 100000"},
    {"--instance-transforms", true, "--instance-transforms", ""},
    {"--live-snapshot", true, "--live-snapshot", ""},
    {"--save-fallback", false, "", ""},
    {"--stop-file", true, "--stop-file", ""},
    {"--verify-instance-transforms", false, "--verify-instance-transforms", ""},
    {"--output-size", true, "output-size", "WxH, each side 16 to 8192"},
    {"--resolution", true, "output-size", "WxH, each side 16 to 8192"},
    // Once while the factor is 0, checked in the loop.
    {"--upscale-factor", true, "", "0 (off) or 1.25 to 4, once"},
    {"--upscale-method", true, "", "auto, guided, lanczos, fsr, dlss-sr or dlss-rr"},
    {"--upscale-guide-samples", true, "", "a whole number 1 to 1024"},
    {"--upscale-temporal", false, "--upscale-temporal", ""},
    {"--upscale-phases", true, "", "a whole number 1 to 256"},
    {"--time-limit", true, "--time-limit", "seconds above 0, at most 86400"},
    {"--progress", false, "--progress", ""},
    {"--serve", false, "--serve", ""},
    {"--host-frames", true, "--host-frames", ""},
    {"--sequence", true, "--sequence", ""},
    {"--elements", true, "--elements", "render element names separated by commas"},
    {"--region", true, "--region", "x0,y0,x1,y1[,crop] with 0 <= x0 < x1 <= 1 and 0 <= y0 < y1 <= 1"},
    {"--path-depth", true, "--path-depth", "a whole number 1 to 8"},
    {"--texture-budget", true, "", "MiB: 0 (automatic) or 64 to 1048576"},
    {"--max-texture-size", true, "--max-texture-size", "512, 1024, 2048, 4096 or 8192"},
    {"--texture-streaming", true, "", "on or off"},
    {"--sample-sequence-start", true, "--sample-sequence-start", "a whole number 1 to 1000000000"},
    // Shortcuts into the output-options text: they may repeat, parseOutputOptions
    // checks their values after the loop.
    {"--output-options", true, "", ""},
    {"--multilayer-exr", false, "", ""},
    {"--noise-threshold", true, "", ""},
    {"--adaptive-min-samples", true, "", ""},
    {"--sample-density", false, "", ""},
    {"--save-noisy", false, "", ""},
    {"--element-movies", false, "", ""},
    {"--bit-depth", true, "", ""},
    {"--jpeg-quality", true, "", ""},
    {"--exr-compression", true, "", ""},
    {"--alpha", true, "", ""},
    {"--element-format", true, "", ""},
    {"--name-pattern", true, "", ""},
    {"--frame-padding", true, "", ""},
    {"--video-codec", true, "", ""},
};

// `key` is a bare key in kShortcutKeys, where the user's value is added, but a complete `key=1`
// pair in kShortcutFlags.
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

// The match is exact and case-sensitive, and null means an unknown word. The pointer refers to the
// static table, so callers may keep it.
const OptionRule* findRule(std::string_view name) {
    for (const OptionRule& rule : kRules) {
        if (rule.name == name) return &rule;
    }
    return nullptr;
}

// Both bounds are included. An empty result covers malformed text as well as a number out of
// range, so callers cannot tell the two apart.
std::optional<std::uint64_t> wholeInRange(std::string_view value, std::uint64_t low, std::uint64_t high) {
    auto number = number_text::wholeDigits(value);
    if (!number || *number < low || *number > high) return std::nullopt;
    return number;
}

// Writes the member only on success, so a refused value leaves the earlier one in place. The cast
// is not checked, so `high` must fit in T.
template <typename T>
bool setWhole(T& member, std::string_view value, std::uint64_t low, std::uint64_t high) {
    auto number = wholeInRange(value, low, high);
    if (number) member = static_cast<T>(*number);
    return number.has_value();
}

// A strict "WxH" (x or X), digits only, each side 16..8192.
bool parseStrictSize(std::string_view value, std::uint32_t& width, std::uint32_t& height) {
    // Splits at the first x only: "1920x1080x2" becomes "1920" and "1080x2", and the second part
    // is refused because it is not digits alone.
    std::size_t at = value.find_first_of("xX");
    if (at == std::string_view::npos) return false;
    auto w = wholeInRange(value.substr(0, at), 16, 8192);
    auto h = wholeInRange(value.substr(at + 1), 16, 8192);
    // Both sides are checked before either is stored, so a bad height cannot leave a new width
    // behind.
    if (!w || !h) return false;
    width = static_cast<std::uint32_t>(*w);
    height = static_cast<std::uint32_t>(*h);
    return true;
}

// A whole C-syntax number, finite, above `low` (or equal to it when included), at most `high`.
bool readSeconds(std::string_view value, double low, bool lowIncluded, double high, double& out) {
    auto number = number_text::wholeDouble(value);
    // The finiteness test is needed for NaN, which compares false with both bounds and would
    // otherwise be accepted.
    if (!number || !std::isfinite(*number) || *number > high) return false;
    // `--denoiser-frame-ms` includes its lower bound, so 0.1 passes; `--time-limit` excludes it,
    // so 0 is refused.
    if (lowIncluded ? *number < low : *number <= low) return false;
    out = *number;
    return true;
}

// Off is -1, one below the lowest level 0, so 0 means "low" and not "disabled". Words are
// case-sensitive, and "on" gives the same level as "medium".
bool setCaustics(BatchOptions& o, std::string_view value) {
    if (value == "off") o.caustics = -1;
    else if (value == "low") o.caustics = 0;
    else if (value == "medium" || value == "on") o.caustics = 1;
    else if (value == "high") o.caustics = 2;
    else return false;
    return true;
}

// The effects go to process-wide setters and not to BatchOptions. The last branch takes whatever
// name is left, so the list of names in applyOption must match the branches here: a name added
// only there would be handled as `--texture-streaming`.
bool setProcessSwitch(std::string_view option, std::string_view value) {
    if (option == "--sampler") {
        if (value != "sobol" && value != "legacy") return false;
        setSamplerMode(value == "sobol" ? 1 : 0);
    } else if (option == "--deep-nee") {
        // The size test comes first so that value[0] is never read from an empty value; it also
        // refuses forms such as "07".
        if (value.size() != 1 || value[0] < '0' || value[0] > '7') return false;
        setDeepNeeLevel(static_cast<std::uint32_t>(value[0] - '0'));
    } else if (option == "--texture-budget") {
        auto mib = number_text::wholeDigits(value);
        // 0 is let through separately from the range, so 1 to 63 are refused while 0 selects the
        // automatic budget.
        if (!mib || (*mib != 0 && (*mib < 64 || *mib > 1048576))) return false;
        // The largest accepted value gives 1048576 * 1048576 = 2^40 bytes, which does not fit in
        // 32 bits.
        setTextureBudgetBytes(*mib * kMiB);
    } else if (option == "--max-texture-size") {
        std::int32_t size = number_text::leadingInteger(value);
        // 0, the value resetProcessRenderSwitches sets, is not accepted here, so an option cannot
        // put the size back to its starting state.
        if (size != 512 && size != 1024 && size != 2048 && size != 4096 && size != 8192) return false;
        setMaxTextureSize(static_cast<std::uint32_t>(size));
    } else {  // --texture-streaming
        if (value != "on" && value != "off") return false;
        // The mode number runs against the word: "on" is 0, which is also the reset value, and
        // "off" is 1.
        setTextureStreamingMode(value == "on" ? 0 : 1);
    }
    return true;
}

// Applies one recognised option with its value; false when the value is rejected, with
// `reason` set when the option's expected form alone would not say why.
bool applyOption(BatchOptions& o, std::string& outputText, std::string_view option, std::string_view value,
                 std::string& reason) {
    const std::string text(value);
    if (option == "--caustics") return setCaustics(o, value);
    if (option == "--sampler" || option == "--deep-nee" || option == "--texture-budget" ||
        option == "--max-texture-size" || option == "--texture-streaming") {
        return setProcessSwitch(option, value);
    }
    if (option == "--quality-level") {
        // The result is stored before it is tested, so a refused word leaves 0 in the options.
        // Callers must not use them after a false return.
        o.qualityLevel = parseQualityLevelWord(value);
        return o.qualityLevel != 0;
    }
    if (option == "--performance") {
        if (value != "1" && value != "2") return false;
        o.performance = value[0] - '0';
        return true;
    }
    if (option == "--orbit" || option == "--move-tree" || option == "--camera-cut") {
        // The option's own name is stored as the motion, dashes included. The shared
        // "camera-motion" key in the table ensures that a second motion option is refused before
        // it can overwrite the first.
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
        // Raw output implies the denoiser itself, so `--nrd-raw` alone sets both members.
        o.nrd = o.nrdRaw = true;
        return true;
    }
    if (option == "--post-benchmark") {
        // Numbers above the limit are lowered, not refused: 250000 becomes 100000. Negative
        // numbers become 0, which the next line refuses.
        o.postBenchmark = std::clamp(number_text::leadingInteger(value), 0, 100000);
        return o.postBenchmark != 0;
    }
    if (option == "--output-size") {
        // `--output-size` and `--resolution` fill the same two members through different parsers,
        // so they need not accept the same spellings. Their common table key keeps both from being
        // given together.
        auto size = parseResolution(value);
        if (!size) return false;
        o.outputWidth = size->width;
        o.outputHeight = size->height;
        return true;
    }
    if (option == "--resolution") return parseStrictSize(value, o.outputWidth, o.outputHeight);
    // "0" switches upscaling off and still counts as not given.
    if (option == "--upscale-factor") return parseUpscaleFactor(value, o.upscaleFactor);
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
            // The parser reports a bad name by throwing. Only std::invalid_argument is turned into
            // a refusal with a reason; other exceptions pass on to the caller.
            o.elements = parseRenderElements(value);
        } catch (const std::invalid_argument& e) {
            reason = std::string(e.what()) + "; --help lists the names";
            return false;
        }
        // A list can parse without an error and still name nothing; that is refused too, with a
        // reason of its own because the expected form would not explain it.
        if (o.elements.empty()) reason = "the list names no element";
        return !o.elements.empty();
    }
    if (option == "--region") {
        // A text that cannot be parsed leaves the member empty, which is also how the refusal is
        // detected.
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
    // Null means that the option is not a plain switch that sets a member to true, and the search
    // goes on below.
    if (flag) {
        *flag = true;
        return true;
    }
    // These two switch something off, so they clear their member and cannot share the lookup
    // above.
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
        // The flag separates a `--host-frames` given with an empty value from one that was not
        // given at all.
        if (option == "--host-frames") o.hostFramesGiven = true;
        return true;
    }

    // Shortcuts append ";key=value" (or ";key=1") to the output-options text.
    if (option == "--output-options") {
        // Each piece brings its own leading separator, so the text starts with ";" and keeps the
        // order of the command line: `--output-options a=b --bit-depth 16` gives ";a=b;depth=16".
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
    // Reached only when a table row has no branch in this function. It throws instead of returning
    // false because false would be reported to the user as a bad value.
    throw std::logic_error("Batch option without an effect: " + std::string(option));
}

// The word as the messages show it: control characters as '?', at most 200 bytes.
std::string printable(std::string_view word) {
    constexpr std::size_t kShown = 200;
    std::string out;
    // The cast matters where char is signed: bytes from 0x80 up would be negative, count as below
    // 0x20 and turn into '?', which would spoil non-ASCII text. The limit counts bytes, not
    // characters.
    for (char c : word.substr(0, kShown)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    if (word.size() > kShown) out += "...";
    return out;
}

// Names the whole group when several options share a key. For `--orbit` the result is "Only one of
// --orbit, --move-tree and --camera-cut may be given, once"; the option given second comes first,
// the others follow in table order.
std::string repeatedOptionMessage(const OptionRule& rule) {
    std::vector<std::string_view> group;
    for (const OptionRule& other : kRules) {
        // The test for an empty key is needed for `--upscale-factor`, which has none: without it,
        // every option that may repeat would be listed as its partner.
        if (!rule.onceKey.empty() && other.onceKey == rule.onceKey && other.name != rule.name) group.push_back(other.name);
    }
    if (group.empty()) return "Option '" + std::string(rule.name) + "' may be given only once";
    std::string names = std::string(rule.name);
    for (std::size_t i = 0; i < group.size(); ++i) {
        names += (i + 1 == group.size() ? " and " : ", ") + std::string(group[i]);
    }
    return "Only one of " + names + " may be given, once";
}

// A reason from applyOption replaces the expected form; the two are not shown together.
std::string rejectedValueMessage(const OptionRule& rule, std::string_view value, const std::string& reason) {
    std::string message = "Invalid value '" + printable(value) + "' for " + std::string(rule.name);
    if (!reason.empty()) return message + " (" + reason + ")";
    if (!rule.expected.empty()) message += " (expected " + std::string(rule.expected) + ")";
    return message;
}

}  // namespace

// Writes `factor` only on success. At most one suffix letter is removed, so "2x" reads as 2 while
// "2xx" leaves "2x" for the number parser.
bool parseUpscaleFactor(std::string_view textValue, float& factor) {
    if (!textValue.empty() && (textValue.back() == 'x' || textValue.back() == 'X')) textValue.remove_suffix(1);
    auto value = number_text::wholeDouble(textValue);
    if (!value) return false;
    // Zero has to be handled before the range test, since it lies below 1.25.
    if (*value == 0.0) {
        factor = 0.0f;
        return true;
    }
    // The range is tested on the narrowed value, the one that is stored: 4.00000001 rounds to 4.0f
    // and is accepted.
    float single = static_cast<float>(*value);
    if (!std::isfinite(single) || single < 1.25f || single > 4.0f) return false;
    factor = single;
    return true;
}

// Covers the same five switches that setProcessSwitch can change. A switch added there must be
// added here as well, or one run's setting would carry over into the next run of the same process.
void resetProcessRenderSwitches() {
    setSamplerMode(1);
    // The starting level is asked for instead of being written here as a constant like the other
    // four.
    setDeepNeeLevel(initialDeepNeeLevel());
    setMaxTextureSize(0);
    setTextureBudgetBytes(0);
    setTextureStreamingMode(0);
}

// The views refer to the table's literals, so they stay valid after the vector is gone.
std::vector<std::string_view> batchOptionNames() {
    std::vector<std::string_view> names;
    for (const OptionRule& rule : kRules) names.push_back(rule.name);
    return names;
}

// An index `first` at or past the end succeeds without changing anything. `error` is written only
// on failure, so text already in it survives a successful parse.
bool parseBatchOptions(const std::vector<std::string>& arguments, std::size_t first, BatchOptions& options,
                       std::string& outputOptionsText, std::string* error) {
    std::string ignored;
    // Binding to a local string when no error is wanted lets the code below assign messages
    // without testing for null.
    std::string& message = error ? *error : ignored;
    std::set<std::string_view> seen;  // "once" keys already used
    for (std::size_t i = first; i < arguments.size();) {
        const std::string& word = arguments[i];
        const OptionRule* rule = findRule(word);
        if (!rule) {
            message = word.starts_with("-") ? "Unknown option '" + printable(word) + "'"
                                            : "Unexpected argument '" + printable(word) + "' (options start with --)";
            return false;
        }
        // This test guards the read of arguments[i + 1] further down. It also comes before the
        // repetition test, so a repeated option at the end without its value is reported as
        // needing a value.
        if (rule->takesValue && i + 1 >= arguments.size()) {
            message = "Option '" + word + "' needs a value";
            if (!rule->expected.empty()) message += " (" + std::string(rule->expected) + ")";
            return false;
        }
        // Repetition is checked before the option is applied, so the second occurrence cannot
        // change the settings.
        if (!rule->onceKey.empty() && seen.count(rule->onceKey)) {
            message = repeatedOptionMessage(*rule);
            return false;
        }
        // "0" switches upscaling off and still counts as not given.
        if (rule->name == "--upscale-factor" && options.upscaleFactor != 0.0f) {
            message = repeatedOptionMessage(*rule);
            return false;
        }
        // Only this order is refused. With `--nrd-raw` first, `seen` holds just its own key, and a
        // later `--nrd` sets a member that is already true.
        if (rule->name == "--nrd-raw" && seen.count("--nrd")) {
            message = "Option '--nrd-raw' cannot follow --nrd";
            return false;
        }
        std::string_view value = rule->takesValue ? std::string_view(arguments[i + 1]) : std::string_view();
        std::string reason;
        if (!applyOption(options, outputOptionsText, rule->name, value, reason)) {
            message = rejectedValueMessage(*rule, value, reason);
            return false;
        }
        if (!rule->onceKey.empty()) seen.insert(rule->onceKey);
        // Steps over the value as well, so that it is not looked up as an option in the next
        // round.
        i += rule->takesValue ? 2 : 1;
    }
    return true;
}
