#pragma once
// The pictures that material overrides and live material edits are compared by: frames of a
// renderer looking down -z from the origin under a grey background, the root mean square of
// two pictures' green differences, and the three pictures of a material written in the
// scene's own record, the same material given on a running renderer, and the scene without
// it, with the noise of the first.
#include <cmath>
#include <vector>

#include "renderer/frame_test_support.h"

namespace override_pictures {

inline std::vector<frame_contract::LinearPixel> picture(Renderer& r, int frames) {
    const LightingSettings settings = frame_test::greyBackground(40, r.width(), r.height());
    const CameraState camera = frame_test::explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    for (int k = 0; k < frames; ++k) r.draw(camera, Vec3f{0, 0, 0}, settings);
    return r.readLinearImage();
}

// Root mean square of the green channel's differences.
inline double rmsDifference(const std::vector<frame_contract::LinearPixel>& a,
                            const std::vector<frame_contract::LinearPixel>& b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += (a[i].rgba[1] - b[i].rgba[1]) * double(a[i].rgba[1] - b[i].rgba[1]);
    return std::sqrt(s / double(a.size()));
}

// 256 frames each; the noise is the running mean of the own scene's next frames' samples
// less the first half.
struct OwnGivenPlain {
    std::vector<frame_contract::LinearPixel> own, given, plain;
    double noise = 0;
};

inline OwnGivenPlain renderOwnGivenPlain(Renderer& own, Renderer& given, Renderer& plain) {
    constexpr int kFrames = 256;
    OwnGivenPlain p{picture(own, kFrames), picture(given, kFrames), picture(plain, kFrames)};
    auto ownAgain = picture(own, kFrames);
    for (std::size_t i = 0; i < ownAgain.size(); ++i)
        for (int c = 0; c < 4; ++c) ownAgain[i].rgba[c] = 2 * ownAgain[i].rgba[c] - p.own[i].rgba[c];
    p.noise = rmsDifference(p.own, ownAgain);
    return p;
}

}  // namespace override_pictures
