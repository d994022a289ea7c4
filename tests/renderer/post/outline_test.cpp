// The selection outline: drawn only on the selected instance's silhouette band (checked
// against a CPU cast with Embree of the same scene and camera), toward the outline colour,
// re-presented without a new mask when only its strength changes, drawn on what the viewer
// selects, and left out with a report when its kernel is missing.
#include <gtest/gtest.h>

#include <embree3/rtcore.h>

#include <cmath>
#include <filesystem>

#include "renderer/frame_test_support.h"
#include "support/process_driver.h"

namespace {

using namespace frame_test;
namespace fs = std::filesystem;

// The renderer, the CPU mask and the readback loops share this size; pixels are indexed as y *
// kWidth + x, so a renderer of another size would no longer line up with the mask.
constexpr int kWidth = 96, kHeight = 64;

// The order of the place calls matters: the sphere becomes instance 0 and the wall instance 1, and
// the tests select and compare by these numbers. The wall lies 4 units behind the sphere's centre
// and reaches 20 units to each side, enough to fill the 50 degree view.
std::unique_ptr<Asset> sphereBeforeAWall() {
    tiny_scene::Builder s;
    addSphere(s, 1.0f, 16, 32);
    addSquare(s, 20);
    place(s, 0, {0.3f, 0.2f, -5});
    place(s, 1, {0, 0, -9});
    return s.take();
}

// Which pixels show the sphere, from the outline camera's rays cast on the CPU.
std::vector<int> cpuMask(const Asset& asset, const OutlineState& o) {
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    // Each instance becomes a geometry of its own with its vertices already in world space, so
    // Embree needs no instancing and a hit's geomID is the instance index.
    for (std::size_t i = 0; i < asset.instances.size(); ++i) {
        const AssetMesh& m = asset.meshes[asset.instances[i].instanceId()];
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, m.vertexCount));
        const auto& t = asset.instances[i].transform;
        for (std::uint32_t k = 0; k < m.vertexCount; ++k) {
            const float* p = &asset.positions[(m.firstVertex + k) * 3];
            // The transform is three rows of four with the translation in the last column: the
            // sphere's local point (0, 0, 1) lands at (0.3, 0.2, -4).
            for (int r = 0; r < 3; ++r) v[k * 3 + r] = t[r][0] * p[0] + t[r][1] * p[1] + t[r][2] * p[2] + t[r][3];
        }
        auto* idx = static_cast<std::uint32_t*>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, m.triangleCount));
        // The indices are copied unchanged because they count from the mesh's first vertex, which
        // is vertex 0 of the buffer filled above.
        for (std::uint32_t k = 0; k < m.triangleCount * 3; ++k) idx[k] = asset.indices[m.firstTriangle * 3 + k];
        rtcCommitGeometry(g);
        rtcAttachGeometryByID(scene, g, static_cast<unsigned>(i));
        // The scene holds its own reference after the attach, so the local one can go here.
        rtcReleaseGeometry(g);
    }
    // The commit builds the structure the rays traverse, so it has to follow the last attach and
    // precede the first cast.
    rtcCommitScene(scene);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    std::vector<int> mask(kWidth * kHeight, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Rays go through pixel centres: x = 0 gives u = 0.5 / 96, about 0.0052.
            const float u = (x + 0.5f) / kWidth, v = (y + 0.5f) / kHeight;
            RTCRayHit rh{};
            float d[3];
            // Rows 3 to 5 of the camera hold the direction as a base plus a step along u and one
            // along v; rows 0 to 2 hold the origin the same way. The direction stays unnormalised,
            // which only scales the hit distance, and that is not used.
            for (int k = 0; k < 3; ++k) d[k] = o.camera[3][k] + u * o.camera[4][k] + v * o.camera[5][k];
            rh.ray.org_x = o.camera[0][0] + u * o.camera[1][0] + v * o.camera[2][0];
            rh.ray.org_y = o.camera[0][1] + u * o.camera[1][1] + v * o.camera[2][1];
            rh.ray.org_z = o.camera[0][2] + u * o.camera[1][2] + v * o.camera[2][2];
            rh.ray.dir_x = d[0];
            rh.ray.dir_y = d[1];
            rh.ray.dir_z = d[2];
            rh.ray.tfar = 1e30f;
            rh.ray.mask = 0xFFFFFFFFu;
            // Embree leaves this field alone on a miss. The zero from the initialiser would then
            // read as a hit on geometry 0, the sphere.
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
            // Only the nearest hit counts, so wall pixels and misses both give 0.
            mask[y * kWidth + x] = rh.hit.geomID == 0 ? 1 : 0;
        }
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    return mask;
}

// A pixel is on the band when any of its eight neighbours has the other mask value, so both sides
// of the edge belong to it: in a row 0 0 1 1 the two middle pixels do. Clamping repeats the border
// pixels, so the picture's edge alone makes no band.
bool onBand(const std::vector<int>& mask, int x, int y) {
    const int centre = mask[y * kWidth + x];
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int qx = std::clamp(x + dx, 0, kWidth - 1), qy = std::clamp(y + dy, 0, kHeight - 1);
            if (mask[qy * kWidth + qx] != centre) return true;
        }
    return false;
}

}  // namespace

TEST(SelectionOutline, OnlyTheSilhouetteBandMovesTowardTheOutlineColour) {
    const std::unique_ptr<Asset> asset = sphereBeforeAWall();
    Renderer r(42, *asset, kernelFolder() / "ray.dxil", kWidth, kHeight);
    LightingSettings s = verticalFov(50, kWidth, kHeight);
    s[lighting::word::spatialFilter] = 0;
    r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, s);
    EXPECT_FALSE(r.presentSelectionOutline());  // nothing selected, nothing drawn
    r.setOutlineSelection(0, 1, {});
    r.setOutlineStrength(1.0f);
    ASSERT_TRUE(r.isOutlineReady());
    EXPECT_TRUE(r.presentSelectionOutline());
    EXPECT_EQ(r.outline().maskDispatches, 1u);
    const std::vector<std::uint8_t> shown = r.readPresentedPixels(), display = r.readImagePixels();
    // The rays use the camera held in the outline state, so the CPU mask is cast from the view the
    // outline was given.
    const std::vector<int> mask = cpuMask(*asset, r.outline());
    int band = 0, changedOnBand = 0, changedOff = 0;
    const int orange[3] = {13, 125, 232};  // blue, green, red
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 4;
            // The fourth byte of each pixel is left out of the comparison.
            const bool changed = shown[i] != display[i] || shown[i + 1] != display[i + 1] || shown[i + 2] != display[i + 2];
            const bool onIt = onBand(mask, x, y);
            band += onIt;
            if (changed && onIt) ++changedOnBand;
            if (changed && !onIt) ++changedOff;
            if (changed)
                for (int c = 0; c < 3; ++c) {
                    // At strength 1 a pixel moves nine tenths of the way to the outline colour: a
                    // blue of 100 becomes 100 + lround(-78.3) = 22. The tolerance of 1 allows for
                    // different rounding.
                    const int want = display[i + c] + static_cast<int>(std::lround((orange[c] - display[i + c]) * 0.9));
                    EXPECT_NEAR(shown[i + c], want, 1) << x << "," << y;
                }
        }
    // Without this floor an empty band would meet the lower limit below with 0 >= 0.
    EXPECT_GT(band, 40);
    // Pixels whose centre ray grazes the sphere may fall either way on the two sides.
    EXPECT_GE(changedOnBand, band * 95 / 100);
    // Both limits use integer division: a band of 150 pixels needs at least 142 changed on it and
    // allows at most 3 off it.
    EXPECT_LE(changedOff, band / 50);
    // A new strength redraws from the same mask, once.
    r.setOutlineStrength(0.5f);
    EXPECT_TRUE(r.presentSelectionOutline());
    EXPECT_FALSE(r.presentSelectionOutline());
    // The count is still 1, so the redraw at the new strength ran no second mask pass.
    EXPECT_EQ(r.outline().maskDispatches, 1u);
    // Deselecting shows the plain picture once.
    r.setOutlineSelection(-1, 0, {});
    EXPECT_TRUE(r.presentSelectionOutline());
    EXPECT_FALSE(r.presentSelectionOutline());
    EXPECT_EQ(r.readPresentedPixels(), r.readImagePixels());
    r.waitIdle();
}

// What the viewer selects (a pick, the object list's runs) is what the outline draws; clearing
// the selection takes the outline away.
TEST(SelectionOutline, TheRenderersSelectionIsWhatItOutlines) {
    const std::unique_ptr<Asset> asset = sphereBeforeAWall();
    Renderer r(42, *asset, kernelFolder() / "ray.dxil", kWidth, kHeight);
    LightingSettings s = verticalFov(50, kWidth, kHeight);
    s[lighting::word::spatialFilter] = 0;
    r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, s);
    r.setOutlineStrength(1.0f);
    r.setOutlineSelection(0, 1, {});
    ASSERT_TRUE(r.presentSelectionOutline());
    const std::vector<std::uint8_t> sphere = r.readPresentedPixels();
    // The reference must differ from the plain picture, or the later match with it would not prove
    // that an outline was drawn.
    ASSERT_NE(sphere, r.readImagePixels());
    r.setOutlineSelection(-1, 0, {});
    ASSERT_TRUE(r.presentSelectionOutline());

    r.selectInstances(0, 1);
    EXPECT_EQ(r.outline().primaryFirst, 0);
    EXPECT_EQ(r.outline().primaryCount, 1u);
    EXPECT_TRUE(r.presentSelectionOutline());
    EXPECT_EQ(r.readPresentedPixels(), sphere);
    // The first range given becomes the primary one and the rest go to the further list, in the
    // order passed and not sorted by instance.
    r.selectInstanceRanges({{1, 1}, {0, 1}});
    EXPECT_EQ(r.outline().primaryFirst, 1);
    ASSERT_EQ(r.outline().further.size(), 1u);
    EXPECT_EQ(r.outline().further[0].first, 0u);
    EXPECT_TRUE(r.presentSelectionOutline());
    EXPECT_NE(r.readPresentedPixels(), sphere);
    r.clearSelection();
    EXPECT_EQ(r.outline().primaryFirst, -1);
    EXPECT_TRUE(r.presentSelectionOutline());
    EXPECT_EQ(r.readPresentedPixels(), r.readImagePixels());
    // An invalid first index with a count of 0 ends as no selection, reported as -1.
    r.selectInstances(0xFFFFFFFFu, 0);
    EXPECT_EQ(r.outline().primaryFirst, -1);
    r.waitIdle();
}

TEST(SelectionOutline, AMissingKernelLeavesThePlainCopyAndSaysWhy) {
    // The kernel is removed from a private copy, so the folder the other tests load from stays
    // complete.
    const fs::path folder = test_support::freshFolder("outline-kernels");
    fs::copy(kernelFolder(), folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove(folder / "selection-outline-mask.dxil");
    const std::unique_ptr<Asset> asset = sphereBeforeAWall();
    // The capture starts before the renderer exists, so the count of one covers construction as
    // well as presentation.
    LogCapture log;
    Renderer r(42, *asset, folder / "ray.dxil", kWidth, kHeight);
    r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, verticalFov(50, kWidth, kHeight));
    r.setOutlineSelection(0, 1, {});
    r.setOutlineStrength(1.0f);
    r.presentSelectionOutline();
    EXPECT_EQ(log.count("SELECTION OUTLINE unavailable: selection-outline-mask.dxil is missing next to the viewer"), 1u);
    EXPECT_EQ(r.readPresentedPixels(), r.readImagePixels());
    r.waitIdle();
}

TEST(SelectionOutline, InstanceBoundsAreTheMeshBoxesThroughTheTransformsOfVisibleInstances) {
    const auto asset = sphereBeforeAWall();
    Renderer r(0, *asset, kernelFolder() / "ray.dxil", 32, 32);
    const auto sphere = r.instanceBounds({{0, 1}});
    ASSERT_TRUE(sphere.has_value());
    // A box is the three minima followed by the three maxima. With centre (0.3, 0.2, -5) and
    // radius 1, x runs from -0.7 to 1.3; the tolerance leaves room for the sphere being a triangle
    // mesh.
    const float sphereWant[6] = {-0.7f, -0.8f, -6, 1.3f, 1.2f, -4};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR((*sphere)[k], sphereWant[k], 0.02f) << k;
    const auto both = r.instanceBounds({{1, 1}, {0, 1}});
    ASSERT_TRUE(both.has_value());
    // The wall sets every side except the largest z, which is the sphere's front at -5 + 1 = -4.
    const float bothWant[6] = {-20, -20, -9, 20, 20, -4};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR((*both)[k], bothWant[k], 0.02f) << k;
    // Past the last instance, an empty range and the "none" primary give no box.
    EXPECT_FALSE(r.instanceBounds({{2, 5}}).has_value());
    EXPECT_FALSE(r.instanceBounds({{0, 0}}).has_value());
    EXPECT_FALSE(r.instanceBounds({{0xFFFFFFFFu, 1}}).has_value());
    // A hidden instance counts no more.
    r.setInstanceHidden(0, true);
    EXPECT_FALSE(r.instanceBounds({{0, 1}}).has_value());
    const auto wall = r.instanceBounds({{0, 2}});
    ASSERT_TRUE(wall.has_value());
    // Element 5 is the largest z. It falls from -4 to the wall's -9 although the range still
    // includes the hidden sphere.
    EXPECT_NEAR((*wall)[5], -9, 1e-5f);
}

// Many sets in one pass: each set's box and the box of all are what instanceBounds gives.
TEST(SelectionOutline, InstanceBoundsBySlotEqualTheBoundsOfEachSet) {
    // The first argument names a set for each instance, the second is the number of sets. The
    // result has one box per set, then the box of all. An instance whose number equals the set
    // count is in no set but still counts in that last box.
    const auto asset = sphereBeforeAWall();
    Renderer r(0, *asset, kernelFolder() / "ray.dxil", 32, 32);
    using Boxes = std::vector<std::optional<std::array<float, 6>>>;
    // Sphere in set 1, wall in none; then the wall in set 0 with a third set left empty.
    EXPECT_EQ(r.instanceBoundsBySlot({1, 2}, 2), (Boxes{std::nullopt, r.instanceBounds({{0, 1}}), r.instanceBounds({{0, 2}})}));
    EXPECT_EQ(r.instanceBoundsBySlot({1, 0}, 3),
              (Boxes{r.instanceBounds({{1, 1}}), r.instanceBounds({{0, 1}}), std::nullopt, r.instanceBounds({{0, 2}})}));
    // Only the first two of the four entries have an instance, so the single set and the total are
    // the same box.
    EXPECT_EQ(r.instanceBoundsBySlot({0, 0, 0, 0}, 1), (Boxes{r.instanceBounds({{0, 2}}), r.instanceBounds({{0, 2}})}))
        << "instances past the scene count in nothing";
    r.setInstanceHidden(0, true);
    // With the sphere hidden its set has no box, and the total shrinks to the wall.
    EXPECT_EQ(r.instanceBoundsBySlot({0, 1}, 2), (Boxes{std::nullopt, r.instanceBounds({{1, 1}}), r.instanceBounds({{1, 1}})}));
    EXPECT_EQ(r.instanceBoundsBySlot({0, 1}, 2, true),
              (Boxes{r.instanceBounds({{0, 1}}, true), r.instanceBounds({{1, 1}}, true), r.instanceBounds({{0, 2}}, true)}));
}
