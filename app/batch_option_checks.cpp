#include "app/command_line.h"

#include "app/records/output_formats.h"

#include <filesystem>
#include <ostream>
#include <stdexcept>

bool violatesCombinationRules(const BatchOptions& o) {
    const bool motion = !o.cameraMotion.empty();
    const bool upscale = o.upscaleFactor != 0.0f;
    const bool motionReference = o.motionReferenceSamples != 0;
    const bool performance = o.performance != 0;
    const bool adaptive = o.outputOptions.noiseThreshold > 0.0f || o.outputOptions.sampleDensity;
    const bool verify = o.verifyPost || o.verifyInstanceTransforms;

    // Adaptive sampling and regions need the ordinary final-frame road.
    if ((adaptive || o.region) &&
        (o.nrd || o.nrdRaw || o.wavefront || motion || performance || upscale || verify || motionReference)) {
        return true;
    }
    if (o.outputOptions.sampleDensity && !(o.outputOptions.noiseThreshold > 0.0f)) return true;
    if (upscale && (o.nrd || o.wavefront || motion || performance || verify || o.sampleSequenceStart != 0 ||
                    !o.auxOutput.empty() || !o.frames.empty() || motionReference)) {
        return true;
    }
    if ((!o.elements.empty() || hasCustomOutputOptions(o.outputOptions)) &&
        (o.wavefront || motion || verify || performance)) {
        return true;
    }
    if ((o.serve || o.timeLimit > 0.0 || !o.sequence.empty()) &&
        (motion || verify || !o.profile.empty() || !o.frames.empty() || !o.nrdCapture.empty() ||
         o.sampleSequenceStart != 0 || !o.emitterDiagnostics.empty())) {
        return true;
    }
    if (motion && o.profile.empty()) return true;
    if (!o.nrdCapture.empty() && !o.nrd) return true;
    if (o.nrd && o.wavefront) return true;
    if (motionReference &&
        (!motion || o.frames.empty() || o.nrd || o.wavefront || o.verifyPost || !o.emitterDiagnostics.empty())) {
        return true;
    }
    if ((o.denoiserFrameMs != 0.0f || !o.temporalResolve) && !o.nrd) return true;
    if (o.oidn && (o.nrd || o.wavefront || motionReference || motion)) return true;
    if (o.fsr && !(o.nrd && performance)) return true;
    if (!o.auxOutput.empty() && !o.oidn) return true;
    if (!o.instanceTransforms.empty() && (motion || o.wavefront || o.verifyPost)) return true;
    if (o.verifyInstanceTransforms && o.instanceTransforms.empty()) return true;
    return false;
}

bool finishOptionChecks(BatchOptions& options, const std::string& outputOptionsText, const std::string* outputPath,
                        std::ostream& err) {
    if (!outputOptionsText.empty()) {
        try {
            options.outputOptions = parseOutputOptions(outputOptionsText);
        } catch (const std::invalid_argument& e) {
            err << "Output options: " << e.what() << '\n';
            err.flush();
            return false;
        }
    }
    const std::uint32_t requested = static_cast<std::uint32_t>(options.outputOptions.bitDepth);
    if (outputPath && requested != 0) {
        std::filesystem::path output(*outputPath);
        ImageFormat format = imageFormatFromExtension(output);
        if (format != ImageFormat::Unknown) {
            std::uint32_t written = effectiveBitDepth(format, requested);
            if (written != requested) {
                err << "Output options: " << requested << "-bit is not available for " << output.extension().string()
                    << " (it would be written " << written << "-bit)\n";
                err.flush();
                return false;
            }
        }
    }
    return !violatesCombinationRules(options);
}
