/*
 * Fills the frame constant block from the gathered inputs, then derives smaller records from it.
 * buildFrameConstants has to run first, because the DLSS and FSR input records and the pre-pass
 * copy all read a finished block. The two input records share their first 37 words through
 * inputHead and differ in the tuning words after them. The only state kept between calls is the
 * set of guide options, read from the environment once.
 */
#include "renderer/frame/constants.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using namespace frame_contract;

// Mirrors the digits of i in the given base about the radix point, lowest digit first. For i = 6
// in base 2 (110) it sums 0 + 0.25 + 0.125 = 0.375. Zero gives 0.
double radicalInverse(std::uint32_t i, std::uint32_t base) {
    double inverse = 1.0 / base, value = 0, scale = inverse;
    while (i > 0) {
        value += static_cast<double>(i % base) * scale;
        i /= base;
        scale *= inverse;
    }
    return value;
}

std::uint32_t bits(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

// Only the first character counts, so an unset variable is on and "0.5" is off.
bool optionOn(const char* name) {
    const char* value = std::getenv(name);
    return !(value && value[0] == '0');
}

}  // namespace

// Index 2 is the first jittered frame: i = 1 gives 1/2 and 1/3, hence (0, -0.167).
std::array<float, 2> haltonJitter(std::uint32_t frameIndex) {
    if (frameIndex <= 1) return {0, 0};
    const std::uint32_t i = frameIndex - 1;
    return {static_cast<float>(radicalInverse(i, 2) - 0.5), static_cast<float>(radicalInverse(i, 3) - 0.5)};
}

std::uint32_t cursorPixelAtTraceSize(std::uint32_t cursor, std::uint32_t outputWidth, std::uint32_t outputHeight,
                                     std::uint32_t traceWidth, std::uint32_t traceHeight) {
    if (cursor == kNoCursorPixel || outputWidth == 0 || outputHeight == 0) return cursor;
    // The cursor packs x in the low 16 bits and y in the high 16. x = 960 of 1920 becomes 640 at
    // trace width 1280; the min keeps a cursor past the output edge on the last pixel.
    const std::uint32_t x = std::min(traceWidth - 1, (cursor & 0xFFFFu) * traceWidth / outputWidth);
    const std::uint32_t y = std::min(traceHeight - 1, (cursor >> 16) * traceHeight / outputHeight);
    return (y << 16) | x;
}

const GuideOptions& guideOptions() {
    static const GuideOptions options{optionOn("HALCYTE_RR_TEXTURE_DETAIL"), optionOn("HALCYTE_RR_STABLE_GUIDES"),
                                      optionOn("HALCYTE_RR_MIRROR_GUIDES")};
    return options;
}

FrameConstants buildFrameConstants(const FrameConstantsInputs& in) {
    FrameConstants c;
    // Fields that the branches below skip, such as rrDetailRatio, guideMode and clipperBlock, must
    // read as zero.
    std::memset(&c, 0, sizeof c);
    c.camera = in.camera;
    const std::uint32_t traceWidth = in.camera.width, traceHeight = in.camera.height;
    c.sampleCount = in.sampleCount;
    c.cursorPixel = in.dlss ? cursorPixelAtTraceSize(in.cursorPixel, in.outputWidth, in.outputHeight, traceWidth,
                                                     traceHeight)
                            : in.cursorPixel;
    c.selectionId = in.selectionId;
    c.frameIndex = in.frameIndex;
    c.denoiserMode = in.denoiserMode;
    c.movingInstance = in.movingInstance;
    if (in.fsr) {
        c.jitterX = -in.fsrJitter[0];
        c.jitterY = -in.fsrJitter[1];
    } else {
        const std::array<float, 2> jitter = haltonJitter(in.frameIndex);
        c.jitterX = jitter[0];
        c.jitterY = jitter[1];
    }
    std::memcpy(c.movingDelta, in.movingDelta, sizeof c.movingDelta);
    c.motionStepValue = in.motionStepValue;
    // Without a valid previous matrix the current one stands in, and the same condition raises
    // kHistoryReset below.
    const Matrix4& reprojection = in.previousViewProjectionValid ? in.previousViewProjection : in.viewProjection;
    std::memcpy(c.reprojection, reprojection.m, sizeof c.reprojection);
    c.flags = ((in.historyReset || in.softReset || !in.previousViewProjectionValid || in.traceSizeChanged) ? kHistoryReset : 0u) |
              (in.cameraChanged ? kCameraChanged : 0u) | (in.objectMoved ? kObjectMoved : 0u) |
              ((!in.temporalResolve || in.fsr) ? kTemporalResolveOff : 0u) | (in.bilinearStretch ? kBilinearStretch : 0u);
    if (in.dlss) {
        // The ratio stays 0 at full size; 1280 of 1920 gives 0.667.
        if (in.textureDetail && traceWidth < in.outputWidth)
            c.rrDetailRatio = static_cast<float>(traceWidth) / static_cast<float>(in.outputWidth);
        c.guideMode = (in.mirrorGuides ? 2u : 0u) | (in.stableGuides ? 1u : 0u);
    }
    if (in.clipperBlock) std::memcpy(c.clipperBlock, in.clipperBlock, sizeof c.clipperBlock);
    return c;
}

namespace {

// Words 0 to 36, shared by the DLSS and FSR input constants.
template <std::size_t N>
void inputHead(std::array<std::uint32_t, N>& words, const FrameConstants& c) {
    for (int i = 0; i < 16; ++i) words[i] = bits(c.reprojection[i]);
    // The camera must fill exactly words 16 to 31, since movingDelta follows at 32.
    std::memcpy(&words[16], &c.camera, sizeof c.camera);  // eye, lensScale, forward, aspect, right, w, up, h
    for (int i = 0; i < 3; ++i) words[32 + i] = bits(c.movingDelta[i]);
    words[35] = c.movingInstance;
    // Odd frames carry the pixel count, 921600 at 1280 x 720, and even frames 0.
    words[36] = (c.frameIndex & 1u) ? c.camera.width * c.camera.height : 0u;
}

}  // namespace

std::array<std::uint32_t, 44> dlssInputConstants(const FrameConstants& c, float motionStep) {
    // Words 41 and 42 are not assigned below and stay zero.
    std::array<std::uint32_t, 44> words{};
    inputHead(words, c);
    words[37] = bits(0.01f);
    words[38] = bits(5000.0f);
    words[39] = 11;
    words[40] = bits(65504.0f);
    words[43] = bits(motionStep);
    return words;
}

std::array<std::uint32_t, 40> fsrInputConstants(const FrameConstants& c) {
    std::array<std::uint32_t, 40> words{};
    inputHead(words, c);
    words[37] = bits(0.1f);
    words[38] = bits(0.8f);
    words[39] = 1;
    return words;
}

FrameConstants prepassConstants(const FrameConstants& c, std::uint32_t passCounter) {
    FrameConstants copy = c;
    copy.sampleCount = 1;
    copy.cursorPixel = kNoCursorPixel;
    copy.denoiserMode = 0;
    // The counter's low 16 bits vary under a fixed upper half, so the index repeats after 65536
    // passes. Jitter and flags stay those of the source block.
    copy.frameIndex = 0x7E570000u | (passCounter & 0xFFFFu);
    return copy;
}
