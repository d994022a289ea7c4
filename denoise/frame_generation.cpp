/*
 * Decides for each rendered frame whether generated frames go with it and how many. The requested
 * mode comes from the environment or the studio and the supported multiplier from NGX or the
 * earlier probe; both meet in decideFrameGeneration, which keeps its memory between frames in the
 * caller's record. Environment values are held in function statics, so a change after the first
 * call has no effect. The failure text is the one value here guarded by a mutex.
 */
#include "denoise/frame_generation.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "denoise/dlss_rr_viewport.h"
#include "denoise/ngx_runtime.h"
#include "denoise/viewport_denoiser_choice.h"

namespace {

std::mutex failureMutex;
std::string failureText;

// Reads the leading number and ignores what follows it, so "30fps" gives 30. Null, text without a
// leading number and a value out of range give false.
bool parseInt(const char* text, long long& value) {
    if (!text) return false;
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && p != text;
}

}  // namespace

FrameGenerationMode parseFrameGenerationMode(const std::string& text, FrameGenerationMode fallback) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t colon = lower.find(':');
    const std::string word = lower.substr(0, colon);
    // Only the exact word "always" after the colon sets the flag: "3x:always" gives 3 and 1, while
    // "3x" gives 3 and 0. The fallback supplies just the multiplier, never its own always flag.
    const std::string when = colon == std::string::npos ? "" : lower.substr(colon + 1);
    FrameGenerationMode mode;
    if (word == "off" || word == "0" || word == "1") mode.multiplier = 1;
    else if (word == "2" || word == "2x") mode.multiplier = 2;
    else if (word == "3" || word == "3x") mode.multiplier = 3;
    else if (word == "4" || word == "4x") mode.multiplier = 4;
    else mode.multiplier = fallback.multiplier;
    mode.always = when == "always" ? 1 : 0;
    return mode;
}

FrameGenerationMode frameGenerationMode(FrameGenerationMode studioSetting) {
    static const char* value = [] {
        const char* v = std::getenv("HALCYTE_FRAME_GENERATION");
        // Text longer than 32 characters counts as not set. Shorter text that is not understood
        // still overrides the studio's setting and gives multiplier 1.
        return v && std::strlen(v) <= 32 ? v : nullptr;
    }();
    FrameGenerationMode mode = value ? parseFrameGenerationMode(value, FrameGenerationMode{}) : studioSetting;
    if (gpuSafeModeOn()) mode.multiplier = 1;
    return mode;
}

std::int32_t capFrameGenerationSupport(std::int32_t supported, const char* cap) {
    long long value = 0;
    // An unreadable cap changes nothing, and a cap cannot turn an unavailable system into an
    // available one. With 4 supported, a cap of 3 gives 3 and a cap of 1 gives 0; with −1, a cap
    // of 3 gives 3.
    if (!parseInt(cap, value) || supported == 0) return supported;
    if (value < 2) return 0;
    if (supported == -1) return static_cast<std::int32_t>(std::min<long long>(value, 1 << 20));
    return static_cast<std::int32_t>(std::min<long long>(value, supported));
}

std::int32_t supportedFrameGenerationMultiplier() {
    std::int32_t supported;
    if (ngxReady()) {
        const NgxStatus status = cachedNgxStatus();
        // A reported count of 0 is taken as 1, so an available system offers at least 2; a count
        // of 5 is held to 3 and gives 4.
        supported = status.fgAvailable ? 1 + std::clamp<std::int32_t>(static_cast<std::int32_t>(std::max(status.fgMultiFrameCountMax, 1u)), 1, 3) : 0;
    } else {
        supported = dlssRayReconstructionState() == 0 ? 0 : -1;
    }
    static const char* cap = std::getenv("HALCYTE_FRAME_GENERATION_SUPPORT");
    return capFrameGenerationSupport(supported, cap);
}

void setFrameGenerationFailure(const std::string& text) {
    std::lock_guard<std::mutex> lock(failureMutex);
    failureText = text;
}

std::string frameGenerationUnavailableReason() {
    {
        std::lock_guard<std::mutex> lock(failureMutex);
        // A recorded failure hides the status texts until an empty text is set.
        if (!failureText.empty()) return failureText;
    }
    if (ngxReady()) return cachedNgxStatus().fgStatusText;
    if (dlssRayReconstructionState() == 0)
        return "DLSS Frame Generation needs DLSS Ray Reconstruction: " + dlssRayReconstructionStatusText();
    return "DLSS Frame Generation: not probed yet (needs the DLSS Ray Reconstruction viewport denoiser)";
}

std::int32_t frameGenerationMinFps() {
    static const std::int32_t fps = [] {
        long long v = 25;
        if (!parseInt(std::getenv("HALCYTE_FG_MIN_FPS"), v)) v = 25;
        return static_cast<std::int32_t>(std::clamp<long long>(v, 0, 240));
    }();
    return fps;
}

double smoothFrameInterval(double previous, double interval) {
    // Written as a negated range test so that NaN resets to 0 too. Otherwise the value moves a
    // quarter of the way: from 20 with a new interval of 40 it becomes 25.
    if (!(interval > 0 && interval < 150)) return 0;
    return previous <= 0 ? interval : previous + (interval - previous) * 0.25;
}

FrameGenerationDecision decideFrameGeneration(const FrameGenerationMode& mode, const FrameSituation& s,
                                              FrameGenerationRecord& record) {
    FrameGenerationDecision d;
    auto inactive = [&](const char* word) {
        d.stateWord = word;
        record.lastActive = false;
        return d;
    };
    if (mode.multiplier <= 1) return inactive("off");
    if (!s.viewportSession) return inactive("not a viewport session");
    if (s.supportedMultiplier <= 1) return inactive("unsupported");
    if (s.finalRender) return inactive("final render");
    if (!s.rrActive) return inactive("needs DLSS Ray Reconstruction");
    if (s.idle) return inactive("idle");
    if (s.specialFrame) return inactive("special frame");
    // With always set, a resting camera stays eligible until it has been still for 1000 ms.
    if (!s.moving && (mode.always == 0 || s.stillMs >= 1000)) return inactive("still");
    // The 15 percent slack keeps the state from flickering near the limit: at 25 fps it starts at
    // 40 ms or less but continues up to 46 ms. A negative interval passes, while 0 fails unless
    // minFps is 0 or below.
    const double slack = record.lastActive ? 1.15 : 1.0;
    const bool fastEnough = s.movingIntervalMs < 0 || s.minFps <= 0 ||
                            (s.movingIntervalMs != 0 && s.movingIntervalMs <= (1000.0 / s.minFps) * slack);
    if (!fastEnough) return inactive("low frame rate");
    d.active = true;
    if (!record.lastActive || s.cameraCut || s.resetRequested) {
        d.reset = true;
        // A frame that resets the history counts as active but gets no generated frames; these
        // begin with the next active frame.
        d.generatedPerFrame = 0;
        d.stateWord = !record.lastActive ? "starting" : s.cameraCut ? "camera cut" : "history reset";
        ++record.historyResets;
    } else {
        const std::int32_t supported = s.supportedMultiplier < 2 ? 1 : s.supportedMultiplier;
        // The smaller of request and support, less the rendered frame itself: mode 4 with 3
        // supported gives 2.
        d.generatedPerFrame = std::min(supported, std::clamp(mode.multiplier, 1, 4)) - 1;
        d.stateWord = "active";
    }
    ++record.activeFrames;
    record.generatedFrames += static_cast<std::uint64_t>(d.generatedPerFrame);
    record.lastActive = true;
    return d;
}
