/*
 * Turns one tick's figures into a single line of key=value pairs, and fills in the figures that
 * come from the renderer. The two functions meet only in the figures record: readRendererStatus
 * overwrites its own share of the fields and leaves the others as the caller set them, while
 * viewerStatusLine just reads the record. The reading therefore has to come before the formatting.
 */
#include "studio/session/status.h"

#include <cstdio>
#include <sstream>

#include "renderer/renderer.h"

namespace {

// Rounds to a set number of decimals, so fixed(59.94, 1) gives "59.9". snprintf cuts the text off
// at the buffer's size instead of writing past it.
std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

}  // namespace

std::string viewerStatusLine(const ViewerStatusFigures& f) {
    std::ostringstream s;
    // Byte counts are shifted right by 20, which rounds down to whole mebibytes: 1572864 bytes
    // print as 1. The yield time gets 0.5 added before the cast, so it rounds to nearest and 2.6
    // ms prints as 3.
    s << "VIEWER STATUS fps=" << fixed(f.fps, 1) << " samples=" << f.samples << " trace_width=" << f.traceWidth
      << " performance=" << f.performance << " render_size=" << f.renderWidth << 'x' << f.renderHeight
      << " trace_size=" << f.traceWidth << 'x' << f.traceHeight << " interactive_resolution=" << f.interactiveResolution
      << " vsync=" << (f.vsync ? 1 : 0) << " upscaler=" << (f.fsr ? "fsr" : "bilinear")
      << " fsr_frame=" << (f.fsrFrame ? 1 : 0) << " auto_ev=" << f.autoEv << " idle_denoise=" << f.idleDenoise
      << " idle_yield_ms=" << static_cast<long long>(f.idleYieldMs + 0.5) << '/' << f.idleYieldCount
      << " presented_fps=" << fixed(f.presentedFps, 1)
      << " fg=0 fg_supported=0 fg_state=off fg_generated=0 fg_skipped=0 fg_resets=0 fg_latency_ms=0.0"
         " fg_gap_ms=0.0 fg_gap_dev_ms=0.0"
      << " adaptive=" << (f.adaptive ? 1 : 0) << " step=" << f.step << " scale=" << fixed(f.scale, 2)
      << " depth_cap=" << f.depthCap << " moving_ms=" << fixed(f.movingMs, 1) << " vram_mb=" << (f.needBytes >> 20)
      << '/' << (f.budgetBytes >> 20) << " nonlocal_mb=" << (f.nonLocalBytes >> 20)
      << " over_budget=" << (f.overBudget ? 1 : 0) << " dlss_released=" << (f.dlssReleased ? 1 : 0)
      << " too_large=" << (f.tooLarge ? 1 : 0);
    return s.str();
}

AdaptiveStatus readRendererStatus(Renderer& renderer, ViewerStatusFigures& f) {
    f.samples = renderer.accumulatedSamples();
    f.renderWidth = renderer.width();
    f.renderHeight = renderer.height();
    f.traceWidth = static_cast<int>(renderer.traceWidth());
    f.traceHeight = static_cast<int>(renderer.traceHeight());
    const ExposureMeterState& exposure = renderer.exposureMeter();
    // With metering off the meter's last value is not reported; the figure becomes 0.
    f.autoEv = exposure.on ? exposure.ev : 0.0;
    AdaptiveStatus status;
    renderer.adaptiveStatus(status);
    f.adaptive = status.adaptive;
    f.step = status.step;
    f.scale = status.scale;
    f.depthCap = status.depthCap;
    f.movingMs = status.frameMs;
    f.needBytes = status.usage;
    f.budgetBytes = status.budget;
    f.nonLocalBytes = status.nonLocalUsage;
    f.overBudget = status.overBudget;
    f.dlssReleased = status.dlssReleased;
    f.tooLarge = status.sceneTooLarge;
    return status;
}
