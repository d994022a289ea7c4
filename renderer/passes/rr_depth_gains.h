#pragma once
// The depth match of the Ray Reconstruction energy correction: per path depth, the energy
// ratios the correction measured on viewport frames are summed, and a converged still frame's
// mean brightness pulls each depth's gain halfway toward still mean / measured ratio. The
// gains stay within 0.95 .. 1.8; a depth needs three measured frames before it moves.

#include <cstddef>
#include <cstdint>
#include <string>

struct RrDepthGains {
    static constexpr std::uint32_t kDepths = 9;  // path depths 0..8
    float gain[kDepths] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    double sum[kDepths] = {};
    std::uint32_t count[kDepths] = {};

    // Every gain back to 1, every sum and count to 0 (the depth match switched off).
    void reset();
    // The sums and counts to 0, the gains kept (the camera moved).
    void clearStatistics();
    // One read-back frame: x and y are the cells' first and second components summed. A
    // non-positive y, a non-finite x or ratio, or a depth past 8 adds nothing.
    void addFrame(std::uint32_t depth, double x, double y);
    // Moves the gains of depths below depthCount that have more than two frames; answers how
    // many changed.
    std::uint32_t update(double stillMean, std::uint32_t depthCount);
};

// The mean luminance of still-frame records of `stride` floats (red, green and blue first)
// over the records whose colour is finite; negative channels count as 0. False when no
// record qualifies.
bool rrStillMean(const float* records, std::size_t floats, std::size_t stride, double& mean);

// A still frame's part: its mean (exposed by 2^exposure, clamped to ±30 EV) must exceed
// 0.005 to be compared; the gains are updated and, when any changed, the "RR DEPTH MATCH"
// line is returned (empty otherwise).
std::string rrDepthMatch(RrDepthGains& gains, const float* records, std::size_t floats, std::uint32_t depthCount,
                         float exposure);
