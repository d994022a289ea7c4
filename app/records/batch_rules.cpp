/*
 * Checks the options of one batch run against each other and words the first conflict found as a
 * message; an empty string means that no rule is broken. The rules run in a fixed order and stop
 * at the first violation, so their order decides which message the user sees, and later rules can
 * rely on what earlier ones have ruled out. Most rules pass a list of flags and names to one
 * helper, which picks the option to blame.
 */
#include "app/records/batch_rules.h"

#include "app/records/output_options.h"

#include <initializer_list>
#include <string_view>

namespace {

struct Given {
    bool given;
    std::string_view name;
};

// The name of the first option that was given, or empty.
std::string firstGiven(std::initializer_list<Given> options) {
    // List order sets the priority: with both --nrd and --wavefront given, a list that starts with
    // --nrd names that one. The name is copied, so the result does not depend on the views in the
    // list.
    for (const Given& option : options) {
        if (option.given) return std::string(option.name);
    }
    return {};
}

std::string doesNotCombine(std::string_view what, const std::string& other) {
    return std::string(what) + " does not combine with " + other;
}

}  // namespace

std::string combinationRuleViolation(const BatchOptions& o) {
    const bool motion = !o.cameraMotion.empty();
    const bool upscale = o.upscaleFactor != 0.0f;
    const bool motionReference = o.motionReferenceSamples != 0;
    const bool performance = o.performance != 0;
    // Sample density counts as adaptive even without a threshold, so its conflicts with other
    // options are reported before the missing threshold is.
    const bool adaptive = o.outputOptions.noiseThreshold > 0.0f || o.outputOptions.sampleDensity;
    // Picks the spelling for messages only; the rules themselves test `o.nrd`, so a raw run is
    // expected to have both flags set.
    const std::string_view nrd = o.nrdRaw ? "--nrd-raw" : "--nrd";
    const std::string_view cameraMotion = o.cameraMotion;
    std::string other;

    // Adaptive sampling and regions need the ordinary final-frame road.
    if (adaptive || o.region) {
        other = firstGiven({{o.nrd, nrd}, {o.wavefront, "--wavefront"}, {motion, cameraMotion},
                            {performance, "--performance"}, {upscale, "--upscale-factor"},
                            {o.verifyPost, "--verify-post"}, {o.verifyInstanceTransforms, "--verify-instance-transforms"},
                            {motionReference, "--motion-reference-samples"}});
        // When adaptive sampling and a region are both given, the message names adaptive sampling.
        if (!other.empty()) return doesNotCombine(adaptive ? "Adaptive sampling" : "--region", other);
    }
    if (o.outputOptions.sampleDensity && !(o.outputOptions.noiseThreshold > 0.0f)) {
        return "--sample-density needs a --noise-threshold above 0";
    }
    // Regions and adaptive sampling are absent from this list because the first block already
    // rejects them together with upscaling.
    if (upscale) {
        other = firstGiven({{o.nrd, nrd}, {o.wavefront, "--wavefront"}, {motion, cameraMotion},
                            {performance, "--performance"}, {o.verifyPost, "--verify-post"},
                            {o.verifyInstanceTransforms, "--verify-instance-transforms"},
                            {o.sampleSequenceStart != 0, "--sample-sequence-start"},
                            {!o.auxOutput.empty(), "--aux-output"}, {!o.frames.empty(), "--frames"},
                            {motionReference, "--motion-reference-samples"}});
        if (!other.empty()) return doesNotCombine("--upscale-factor", other);
    }
    if (!o.elements.empty() || hasCustomOutputOptions(o.outputOptions)) {
        other = firstGiven({{o.wavefront, "--wavefront"}, {motion, cameraMotion}, {o.verifyPost, "--verify-post"},
                            {o.verifyInstanceTransforms, "--verify-instance-transforms"},
                            {performance, "--performance"}});
        if (!other.empty()) {
            return doesNotCombine(!o.elements.empty() ? "--elements" : "An output option other than adaptive sampling",
                                  other);
        }
    }
    if (o.serve || o.timeLimit > 0.0 || !o.sequence.empty()) {
        other = firstGiven({{motion, cameraMotion}, {o.verifyPost, "--verify-post"},
                            {o.verifyInstanceTransforms, "--verify-instance-transforms"},
                            {!o.profile.empty(), "--profile"}, {!o.frames.empty(), "--frames"},
                            {!o.nrdCapture.empty(), "--nrd-capture"},
                            {o.sampleSequenceStart != 0, "--sample-sequence-start"},
                            {!o.emitterDiagnostics.empty(), "--emitter-diagnostics"}});
        // Cannot come back empty, since the enclosing condition tests the same three options. With
        // --serve and --time-limit both given, --serve is named.
        const std::string what = firstGiven({{o.serve, "--serve"}, {o.timeLimit > 0.0, "--time-limit"},
                                             {!o.sequence.empty(), "--sequence"}});
        if (!other.empty()) return doesNotCombine(what, other);
    }
    // Camera motion combined with serving, a time limit or a sequence has already been refused
    // above, so adding --profile does not make such a run valid.
    if (motion && o.profile.empty()) return o.cameraMotion + " needs --profile";
    if (!o.nrdCapture.empty() && !o.nrd) return "--nrd-capture needs --nrd or --nrd-raw";
    if (o.nrd && o.wavefront) return std::string(nrd) + " and --wavefront exclude each other";
    // The rule above has already demanded --profile for camera motion, so a motion reference run
    // needs a motion option, --profile and --frames together.
    if (motionReference) {
        if (!motion) return "--motion-reference-samples needs --orbit, --move-tree or --camera-cut";
        if (o.frames.empty()) return "--motion-reference-samples needs --frames";
        other = firstGiven({{o.nrd, nrd}, {o.wavefront, "--wavefront"}, {o.verifyPost, "--verify-post"},
                            {!o.emitterDiagnostics.empty(), "--emitter-diagnostics"}});
        if (!other.empty()) return doesNotCombine("--motion-reference-samples", other);
    }
    if (o.denoiserFrameMs != 0.0f && !o.nrd) return "--denoiser-frame-ms needs --nrd";
    // Temporal resolve is on by default, so a false value is what shows that the option to turn it
    // off was given.
    if (!o.temporalResolve && !o.nrd) return "--no-temporal-resolve needs --nrd";
    if (o.oidn) {
        other = firstGiven({{o.nrd, nrd}, {o.wavefront, "--wavefront"}, {motionReference, "--motion-reference-samples"},
                            {motion, cameraMotion}});
        if (!other.empty()) return doesNotCombine("--oidn", other);
    }
    // Both partners are required and the message names both, whichever is missing: --fsr with
    // --nrd but no --performance gives the same text as --fsr alone.
    if (o.fsr && !(o.nrd && performance)) return "--fsr needs --nrd and --performance";
    // Through this rule --aux-output also inherits the exclusions of --oidn: adding --oidn to a
    // --nrd run only moves the refusal to the block above.
    if (!o.auxOutput.empty() && !o.oidn) return "--aux-output needs --oidn";
    if (!o.instanceTransforms.empty()) {
        other = firstGiven({{motion, cameraMotion}, {o.wavefront, "--wavefront"}, {o.verifyPost, "--verify-post"}});
        if (!other.empty()) return doesNotCombine("--instance-transforms", other);
    }
    if (o.verifyInstanceTransforms && o.instanceTransforms.empty()) {
        return "--verify-instance-transforms needs --instance-transforms";
    }
    return {};
}

// Runs the full check and drops the text, so the yes-or-no answer cannot drift from the message.
bool violatesCombinationRules(const BatchOptions& o) { return !combinationRuleViolation(o).empty(); }

