#pragma once
// The dispatches of the post stage's bloom, streak-glare and composite passes for an output
// of W x H and the settings shown (the steps of the bloom chain): which kernel, its
// pass constant and its groups of 8 x 8. The renderer records exactly this list; it is a
// plain function so that sizes the renderer never takes (a 1 x 1 output) can be checked.

#include <cstdint>
#include <vector>

#include "app/records/lighting_settings.h"

namespace post_passes {

enum class Kernel { BloomDown, BloomUp, Glare, GlareFft, Composite };

struct Pass {
    Kernel kernel;
    std::uint32_t pass;      // the pass constant (bloom level, glare pass word, 0)
    std::uint32_t groupsX, groupsY;
    friend bool operator==(const Pass&, const Pass&) = default;
};

// Bloom levels: round(log2(W / 1920) when W > 1920, else 0, plus the bloom size word)
// limited to 1..8; 1 without bloom.
int bloomLevels(std::uint32_t width, const LightingSettings& settings);
// Streaks of the streak glare: blades (3..16, doubled when odd, at most 16) in mode 1,
// streaks (1..16) otherwise; passes per streak: the length word limited to 1..5.
int glareStreaks(const LightingSettings& settings);
int glarePasses(const LightingSettings& settings);

// The chain's dispatches in recording order; empty when no effect is on. `fftGlare` says
// the FFT glare runs (one GlareFft entry stands for the convolution's own passes).
std::vector<Pass> bloomChain(std::uint32_t width, std::uint32_t height, const LightingSettings& settings, bool fftGlare);

}  // namespace post_passes
