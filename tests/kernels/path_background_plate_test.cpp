// The background plate in the trace kernels: camera rays that leave the scene see the plate
// the renderer binds at heap slot 28, placed over the frame by fit, flip, offset and scale and
// scaled by the background intensity; outside it they see the flat background colour, and
// the object and the reflections keep their own light.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "path_fixture.h"

namespace path_test {
namespace {

namespace lw = lighting::word;

// The plate: four vertical stripes, red, green, blue and white from left to right, at full
// level in the top half and a quarter of it in the bottom half.
constexpr std::uint32_t kPlateWidth = 64, kPlateHeight = 36;
V3 plateColour(std::uint32_t x, std::uint32_t y) {
    const V3 stripes[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    return stripes[x * 4 / kPlateWidth] * (y < kPlateHeight / 2 ? 1.0f : 0.25f);
}
const V3 kRed{1, 0, 0}, kGreen{0, 1, 0}, kBlue{0, 0, 1}, kWhite{1, 1, 1};
V3 quarter(V3 c) { return c * 0.25f; }
const V3 kFlat{0.1f, 0.3f, 0.2f};  // the background colour

class PathBackgroundPlate : public PathRender {
protected:
    // Uploads the plate and writes its view into slot 28 (the renderer's base 16 + 12).
    void bindPlate() {
        HeapProperties props;
        ASSERT_EQ(device->createCommittedResource(props, HeapFlags::None,
                                                  ResourceDesc::texture2D(Format::R16G16B16A16_FLOAT, kPlateWidth, kPlateHeight, 1, 1),
                                                  ResourceStates::CopyDest, nullptr, plate.put()),
                  hr::Ok);
        PlacedSubresourceFootprint f;
        std::uint32_t rows = 0;
        std::uint64_t total = 0;
        device->getCopyableFootprints(plate->getDesc(), 0, 1, 0, &f, &rows, nullptr, &total);
        std::vector<std::uint8_t> staging(total, 0);
        for (std::uint32_t y = 0; y < kPlateHeight; ++y)
            for (std::uint32_t x = 0; x < kPlateWidth; ++x) {
                const V3 c = plateColour(x, y);
                const std::uint16_t h[4] = {halfOf(c.x), halfOf(c.y), halfOf(c.z), halfOf(1.0f)};
                std::memcpy(&staging[y * f.footprint.rowPitch + x * 8], h, 8);
            }
        Ref<Resource> up = data(staging);
        TextureCopyLocation dst{plate.get(), TextureCopyType::SubresourceIndex, 0, {}},
            src{up.get(), TextureCopyType::PlacedFootprint, 0, f};
        list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
        ResourceBarrier b = ResourceBarrier::transition(plate.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
        list->resourceBarrier(1, &b);
        submit();
        ShaderResourceViewDesc v;
        v.format = Format::R16G16B16A16_FLOAT;
        v.viewDimension = SrvDimension::Texture2D;
        v.mipLevels = 1;
        device->createShaderResourceView(plate.get(), &v, slot(gpu::kDescriptorBase + 12));
    }

    static void overrideBackground(Scene& s, float type) {
        s.settings[lw::backgroundOverride] = 1;
        s.settings[lw::backgroundIntensity] = 1;
        s.settings[lw::backgroundRed] = kFlat.x;
        s.settings[lw::backgroundGreen] = kFlat.y;
        s.settings[lw::backgroundBlue] = kFlat.z;
        s.settings[lw::backplateMode] = type;
        s.settings[lw::backplatePath] = 1;
    }

    Ref<Resource> plate;
};

// A square frame with nothing in view but the background (one quad behind the camera).
Scene emptySquare() {
    Scene s;
    Mesh m;
    m.quad({-1, -20, -1}, {1, -20, -1}, {1, -20, 1}, {-1, -20, 1}, 1);
    s.meshes = {m};
    s.instances = {Instance{}};
    s.rows.push_back(Row{});
    s.uniformEnvironment({0.5f, 0.5f, 0.5f});
    s.width = s.height = 32;
    return s;
}

struct Placement {
    const char* name;
    float fit, flip, offsetX, offsetY, scale, intensity;
    // Pixels of the 32 x 32 frame and the colour each shows.
    std::vector<std::pair<std::array<std::uint32_t, 2>, V3>> pixels;
};

TEST_F(PathBackgroundPlate, FitFlipOffsetAndScalePlaceThePlateInTheFrame) {
    // Frame positions of the columns and rows used below (pixel centres): 3 -> 0.11, 12 -> 0.39,
    // 19 -> 0.61, 28 -> 0.89 (and 0 -> 0.02, 31 -> 0.98) of the frame; no pixel chosen lies
    // across an edge of a stripe, a half or the plate.
    const std::vector<Placement> table = {
        {"stretch", 2, 0, 0, 0, 1, 1,
         {{{3, 3}, kRed}, {{12, 3}, kGreen}, {{19, 3}, kBlue}, {{28, 3}, kWhite}, {{3, 28}, quarter(kRed)},
          {{28, 28}, quarter(kWhite)}}},
        // Fill keeps the plate's 16:9 on the square frame: the middle 56 % of its width shows.
        {"fill", 0, 0, 0, 0, 1, 1,
         {{{0, 3}, kRed}, {{3, 3}, kGreen}, {{12, 3}, kGreen}, {{19, 3}, kBlue}, {{28, 3}, kBlue}, {{31, 3}, kWhite},
          {{12, 28}, quarter(kGreen)}}},
        // Fit lies inside the frame, 56 % of its height: above and below, the flat colour.
        {"fit", 1, 0, 0, 0, 1, 1,
         {{{3, 3}, kFlat}, {{28, 28}, kFlat}, {{3, 12}, kRed}, {{28, 12}, kWhite}, {{3, 21}, quarter(kRed)},
          {{19, 21}, quarter(kBlue)}}},
        {"flip horizontally", 2, 1, 0, 0, 1, 1,
         {{{3, 3}, kWhite}, {{12, 3}, kBlue}, {{28, 3}, kRed}, {{3, 28}, quarter(kWhite)}}},
        {"flip vertically", 2, 2, 0, 0, 1, 1, {{{3, 3}, quarter(kRed)}, {{3, 28}, kRed}, {{28, 28}, kWhite}}},
        {"flip both", 2, 3, 0, 0, 1, 1, {{{3, 3}, quarter(kWhite)}, {{28, 28}, kRed}}},
        // A quarter frame width to the right: the left quarter is bare, red starts there.
        {"offset right", 2, 0, 0.25f, 0, 1, 1, {{{3, 3}, kFlat}, {{12, 3}, kRed}, {{19, 3}, kGreen}, {{28, 3}, kBlue}}},
        // A quarter frame height up: the bottom quarter is bare.
        {"offset up", 2, 0, 0, 0.25f, 1, 1, {{{3, 3}, kRed}, {{3, 12}, quarter(kRed)}, {{3, 19}, quarter(kRed)}, {{3, 28}, kFlat}}},
        {"offset left and down", 2, 0, -0.5f, -0.5f, 1, 1, {{{3, 3}, kFlat}, {{28, 28}, kFlat}, {{3, 28}, kBlue}}},
        // Half the size about the centre: the plate spans 0.25 .. 0.75 of the frame.
        {"scale", 2, 0, 0, 0, 0.5f, 1, {{{3, 3}, kFlat}, {{28, 3}, kFlat}, {{10, 10}, kRed}, {{17, 10}, kBlue}, {{17, 19}, quarter(kBlue)}}},
        // The intensity scales the plate and the flat colour alike.
        {"intensity", 1, 0, 0, 0, 1, 4, {{{3, 3}, kFlat * 4.0f}, {{12, 12}, kGreen * 4.0f}}},
    };
    Scene s = emptySquare();
    overrideBackground(s, 1);
    build(s);
    bindPlate();
    for (const std::string kernel : {"ray-ld.dxil", "ray.dxil", "test-path-step.dxil"})
        for (const Placement& p : table) {
            scene.settings[lw::backplateFit] = p.fit;
            scene.settings[lw::backplateFlip] = p.flip;
            scene.settings[lw::backplateOffsetX] = p.offsetX;
            scene.settings[lw::backplateOffsetY] = p.offsetY;
            scene.settings[lw::backplateScale] = p.scale;
            scene.settings[lw::backgroundIntensity] = p.intensity;
            const std::vector<float> img = render(kernel, 4);
            for (const auto& [at, want] : p.pixels) {
                const float* c = &img[4 * (at[1] * scene.width + at[0])];
                EXPECT_NEAR(c[0], want.x, 1e-3f) << kernel << " " << p.name << " pixel " << at[0] << "," << at[1];
                EXPECT_NEAR(c[1], want.y, 1e-3f) << kernel << " " << p.name << " pixel " << at[0] << "," << at[1];
                EXPECT_NEAR(c[2], want.z, 1e-3f) << kernel << " " << p.name << " pixel " << at[0] << "," << at[1];
            }
        }
}

// A diffuse sphere and a mirror sphere under a grey sky: with the plate behind them, every pixel
// that meets them keeps the value it has without any override (the plate neither lights them
// nor shows in the mirror), and only the pixels that see past them change. With the type set
// to Color the plate still bound is not read.
TEST_F(PathBackgroundPlate, TheObjectsAndTheirReflectionsKeepTheEnvironment) {
    Scene s;
    Mesh diffuse, mirror;
    sphere(diffuse, {-1.1f, 0, 0}, 0.9f, 1, 16, 32);
    sphere(mirror, {1.1f, 0, 0}, 0.9f, 2, 16, 32);
    s.meshes = {diffuse, mirror};
    s.instances = {Instance{0}, Instance{1}};
    s.rows = {Row{}, Row{}, Row{}.reflection(trace_layout::kReflectionOn)};
    s.uniformEnvironment({0.5f, 0.5f, 0.5f});
    s.width = 48;
    s.height = 32;
    s.settings[lw::pathDepth] = 3;
    s.settings[lw::backplateFit] = 2;
    build(s);
    bindPlate();
    const std::vector<float> plain = render("ray-ld.dxil", 8);
    const std::vector<frame_contract::HitRecord> hitsOf = hitRecords();
    overrideBackground(scene, 1);
    const std::vector<float> withPlate = render("ray-ld.dxil", 8);
    overrideBackground(scene, 0);
    const std::vector<float> withColour = render("ray-ld.dxil", 8);

    // Pixels whose neighbours all met the scene, or all missed it (the records keep the last
    // sample's hit; a pixel on an outline takes some of each), inside the frame's border.
    auto all = [&](std::uint32_t x, std::uint32_t y, bool hit) {
        if (x == 0 || y == 0 || x + 1 == s.width || y + 1 == s.height) return false;
        for (std::uint32_t v = y - 1; v <= y + 1; ++v)
            for (std::uint32_t u = x - 1; u <= x + 1; ++u)
                if ((hitsOf[v * s.width + u].distance >= 0) != hit) return false;
        return true;
    };
    std::size_t object = 0, background = 0;
    for (std::size_t p = 0; p < hitsOf.size(); ++p) {
        const std::uint32_t x = static_cast<std::uint32_t>(p % s.width), y = static_cast<std::uint32_t>(p / s.width);
        if (all(x, y, true)) {
            ++object;
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(withPlate[4 * p + c], plain[4 * p + c]) << "pixel " << x << "," << y;
                EXPECT_EQ(withColour[4 * p + c], plain[4 * p + c]) << "pixel " << x << "," << y;
            }
        } else if (all(x, y, false)) {
            ++background;
            // Stretched over 48 x 32: the plate's stripe and half under the pixel's centre.
            const V3 want = plateColour((x * 2 + 1) * kPlateWidth / (2 * s.width), (y * 2 + 1) * kPlateHeight / (2 * s.height));
            // (Pixels beside a stripe's edge or the halves' edge blend the two.)
            if (x % 12 != 0 && x % 12 != 11 && y != 15 && y != 16) {
                EXPECT_NEAR(withPlate[4 * p], want.x, 1e-3f) << "pixel " << x << "," << y;
                EXPECT_NEAR(withPlate[4 * p + 1], want.y, 1e-3f) << "pixel " << x << "," << y;
                EXPECT_NEAR(withPlate[4 * p + 2], want.z, 1e-3f) << "pixel " << x << "," << y;
            }
            EXPECT_NEAR(withColour[4 * p], kFlat.x, 1e-6f) << "pixel " << x << "," << y;
            EXPECT_NEAR(withColour[4 * p + 1], kFlat.y, 1e-6f) << "pixel " << x << "," << y;
            EXPECT_NEAR(withColour[4 * p + 2], kFlat.z, 1e-6f) << "pixel " << x << "," << y;
        }
    }
    EXPECT_GT(object, 200u);
    EXPECT_GT(background, 200u);
}

}  // namespace
}  // namespace path_test
