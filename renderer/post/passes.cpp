// The bloom, streak-glare and composite dispatches of the post stage.

#include "renderer/post/passes.h"

#include <algorithm>
#include <cmath>

#include "kernels/post/post_contract.h"

namespace post_passes {

namespace {

namespace lw = lighting::word;
using post_contract::halfSide;

bool on(float word) { return word >= 0.5f; }

// Nearest integer, halves away from zero (as std::round).
int rnd(float v) { return static_cast<int>(std::round(v)); }

// Rounds up so a partial group still covers the edge: 8 texels give 1 group, 9 give 2.
std::uint32_t groups8(std::uint32_t n) { return (n + 7) / 8; }

}  // namespace

// The width offset keeps the glow's share of the picture steady: 3840 is one doubling above 1920,
// so a size word of 5 gives 6 levels. Narrower outputs get no negative offset.
int bloomLevels(std::uint32_t width, const LightingSettings& settings) {
    if (!on(settings[lw::bloomEnabled])) return 1;
    const float levelOffset = width > 1920 ? std::log2(static_cast<float>(width) / 1920.0f) : 0.0f;
    return std::clamp(rnd(levelOffset + settings[lw::bloomSize]), 1, 8);
}

// An odd blade count doubles before the cap: 5 blades give 10 streaks, 6 stay 6, and 9 would give
// 18 but stop at 16.
int glareStreaks(const LightingSettings& settings) {
    const float mode = settings[lw::glareMode];
    if (mode >= 0.5f && mode < 1.5f) {
        const int blades = std::clamp(rnd(settings[lw::glareBlades]), 3, 16);
        return blades % 2 ? std::min(16, blades * 2) : blades;
    }
    return std::clamp(rnd(settings[lw::glareStreaks]), 1, 16);
}

int glarePasses(const LightingSettings& settings) { return std::clamp(rnd(settings[lw::glareLength]), 1, 5); }

// Builds the list in dependency order: down passes, up passes, glare, then the composite last.
// With bloom at 3 levels and 1920 x 1080, the sides are 960 x 540, 480 x 270 and 240 x 135,
// recorded as down 1, 2, 3 and up 2, 1.
std::vector<Pass> bloomChain(std::uint32_t W, std::uint32_t H, const LightingSettings& settings, bool fftGlare) {
    std::vector<Pass> out;
    const bool bloom = on(settings[lw::bloomEnabled]), glare = on(settings[lw::glareEnabled]);
    // Chromatic aberration or sharpening alone passes this test and yields just the composite
    // entry.
    if (!bloom && !glare && !(settings[lw::chromaticAberration] > 0) && !(settings[lw::sharpenAmount] > 0)) return out;
    fftGlare = fftGlare && glare;
    const int levels = bloomLevels(W, settings);
    // Streak glare without bloom still gets one down pass, because bloomLevels returns 1 then. FFT
    // glare without bloom gets none.
    if (bloom || (glare && !fftGlare)) {
        // Level j is the output halved j times; a side never drops below 1.
        std::vector<std::uint32_t> w(static_cast<std::size_t>(levels) + 1, W), h(w.size(), H);
        for (int j = 1; j <= levels; ++j) {
            w[j] = halfSide(w[j - 1]);
            h[j] = halfSide(h[j - 1]);
            out.push_back({Kernel::BloomDown, static_cast<std::uint32_t>(j), groups8(w[j]), groups8(h[j])});
        }
        // Starts one above the coarsest level, which has nothing smaller to take from; a single
        // level therefore has no up pass.
        if (bloom)
            for (int j = levels - 1; j >= 1; --j)
                out.push_back({Kernel::BloomUp, static_cast<std::uint32_t>(j), groups8(w[j]), groups8(h[j])});
    }
    if (fftGlare) {
        out.push_back({Kernel::GlareFft, 0, 0, 0});
    } else if (glare) {
        const int streaks = glareStreaks(settings), passes = glarePasses(settings);
        const std::uint32_t hw = std::max(1u, (W + 1) / 2), hh = std::max(1u, (H + 1) / 2);
        // The passes of one streak stay consecutive, since the streak is the outer loop: 6 streaks
        // of 3 passes make 18 entries.
        for (int s = 0; s < streaks; ++s)
            for (int k = 0; k < passes; ++k)
                out.push_back({Kernel::Glare,
                               post_contract::glarePass(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(k),
                                                        static_cast<std::uint32_t>(passes)),
                               groups8(hw), groups8(hh)});
    }
    out.push_back({Kernel::Composite, 0, groups8(W), groups8(H)});
    return out;
}

}  // namespace post_passes
