// Clipper bits set by assignClipperMasks reach the picture: a clipper with an "include" list
// cuts away only the listed instance, one with an "exclude" list only the others.
#include "live/clipper_masks.h"

#include <gtest/gtest.h>

#include "renderer/frame/clippers.h"
#include "renderer/frame_test_support.h"

namespace {

const std::filesystem::path kRay = std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil";

// Which instance the camera rays towards the left and the right quad see.
std::pair<std::uint32_t, std::uint32_t> seen(ClipperListMode mode) {
    tiny_scene::Builder s;
    const std::uint32_t quad = s.quad(1.0f);
    s.place(quad, tiny_scene::translation(-1.5f, 0, -4));
    s.place(quad, tiny_scene::translation(1.5f, 0, -4));
    auto asset = s.take();
    // Everything beyond z = -3 is cut away, for the instances the list lets the clipper cut.
    SectionPlane clipper;
    clipper.present = true;
    clipper.origin = {0, 0, -3};
    clipper.normal = {0, 0, -1};
    clipper.caps = false;
    clipper.listMode = static_cast<std::uint32_t>(mode);
    clipper.instances = {{0, 1}};
    assignClipperMasks({clipper}, asset->instances);
    Renderer r(0, *asset, kRay, 32, 16);
    r.setClipperList({clipper}, true);
    const auto pixels = frame_test::traceFrame(r);

    return {frame_test::at(pixels, 32, 11, 8).instanceId, frame_test::at(pixels, 32, 20, 8).instanceId};
}

}  // namespace

TEST(ClipperPicture, IncludeAndExcludeListsCutTheirInstances) {
    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    EXPECT_EQ(seen(ClipperListMode::Every), std::make_pair(kNone, kNone));
    EXPECT_EQ(seen(ClipperListMode::Include), std::make_pair(kNone, 1u));
    EXPECT_EQ(seen(ClipperListMode::Exclude), std::make_pair(0u, kNone));
}
