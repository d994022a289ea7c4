// The clip kernels read each instance's clipper bits (the low 8 bits of its hit-group word):
// a clipper restricted to an instance list cuts only the instances whose bit for the
// clipper's slot is set, so an "include" list cuts the listed instance and an "exclude"
// list leaves it whole.
#include <gtest/gtest.h>

#include "path_fixture.h"

namespace {

using namespace path_test;

class ClipBits : public PathRender {
protected:
    // A closed box seen from the front; the instance carries `bits`. One clipper in `slot`
    // (restricted to its instance list when `restricted`), the plane y = 0 facing the camera
    // with a red cap. True when the centre shows the red cap (the front half was cut away).
    bool cutAt(std::uint32_t bits, std::uint32_t slot, bool restricted) {
        Scene s;
        Mesh m;
        box(m, {-1, -1, -1}, {1, 1, 1}, 0, false);
        s.meshes = {m};
        Instance i;
        i.contribution = bits;
        s.instances = {i};
        s.uniformEnvironment({1, 1, 1});
        s.width = s.height = 8;
        s.camera.eye = {0, -4, 0};
        s.settings[lighting::word::pathDepth] = 2;
        build(s);
        std::uint32_t block[frame_contract::kClipperBlockWords] = {};
        block[0] = 1, block[1] = restricted ? 0x9 : 0x1, block[2] = 3;
        block[4] = restricted ? 0x9 : 0x1, block[5] = 1, block[6] = 0, block[7] = bitsOf(1.0f);
        block[8] = bitsOf(0.8f), block[9] = bitsOf(0.1f), block[10] = bitsOf(0.1f), block[11] = slot;
        block[12] = bitsOf(0.0f), block[13] = bitsOf(-1.0f), block[14] = bitsOf(0.0f), block[15] = bitsOf(0.0f);
        clipperBlock.assign(block, block + frame_contract::kClipperBlockWords);
        const std::vector<float> image = render("ray-ld-clip.dxil", 4);
        const std::size_t centre = 4 * (4 * 8 + 4);
        return image[centre] > 3 * image[centre + 1];
    }
};

TEST_F(ClipBits, ARestrictedClipperCutsOnlyInstancesWithItsBit) {
    const struct {
        std::uint32_t bits, slot;
        bool restricted, cut;
    } cases[] = {
        {0x00, 0, false, true},   // every instance: the bits do not matter
        {0x01, 0, true, true},    // included (or not excluded): cut
        {0x00, 0, true, false},   // left out of an include list, or excluded: whole
        {0x04, 2, true, true},    // the clipper's slot picks the bit
        {0xFB, 2, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cutAt(c.bits, c.slot, c.restricted), c.cut) << c.bits << " slot " << c.slot;
}

}  // namespace
