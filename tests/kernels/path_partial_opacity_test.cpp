// Partial opacity: a black cut-out sheet whose record carries an opacity o (flag 0x400, word
// 59) passes 1 - o of the light behind it, within noise, to camera rays, to light samples of a
// directional light (with and without the glass-shadow walk) and to an area light met by light
// samples and by scattered rays alike (emitter sampling on and off).
#include <gtest/gtest.h>

#include <cmath>

#include "bsdf_record_fixture.h"
#include "kernels/path/partial_opacity.h"
#include "path_fixture.h"

namespace {

using namespace path_test;
using namespace trace_layout;

constexpr float kOpacities[] = {0.0f, 0.3f, 0.7f, 1.0f};

double meanGreen(const std::vector<float>& image) {
    double sum = 0;
    for (std::size_t p = 0; p < image.size(); p += 4) sum += image[p + 1];
    return sum / static_cast<double>(image.size() / 4);
}

class PartialOpacity : public PathRender {
protected:
    // The black sheet z = `height` over [-3, 3]^2 on row `row`, cut-out, facing up; its record
    // holds the opacity.
    static void addSheet(Scene& s, float height, float opacity) {
        Mesh sheet;
        sheet.quad({-3, -3, height}, {3, -3, height}, {3, 3, height}, {-3, 3, height}, 2 | kFaceCutout, 0xFF000000u);
        s.meshes.push_back(sheet);
        s.instances.push_back(Instance{static_cast<std::uint32_t>(s.meshes.size() - 1)});
        s.rows.resize(3);
        attach(s, 2, Record{path::bsdf_record::kPartialOpacity, {{path::bsdf_record::kPartialOpacityWord, opacity}}});
    }
};

TEST_F(PartialOpacity, CameraRaysPassTheSheetAsOftenAsItIsClear) {
    // An emitter of radiance 1 at z = 0 seen straight down through the sheet at z = 5.
    for (const float o : kOpacities) {
        Scene s;
        Mesh lamp;
        lamp.quad({-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, 3, 0}, 1);
        s.meshes = {lamp};
        s.instances = {Instance{0}};
        s.rows.push_back(Row{}.emission({1, 1, 1}));
        s.emitterSampling = false;
        addSheet(s, 5, o);
        s.lookDownOrthographic({0, 0, 10}, 4);
        build(s);
        for (const char* kernel : {"ray-ld.dxil", "ray.dxil"})
            EXPECT_NEAR(meanGreen(render(kernel, 64)), 1.0 - o, 0.015) << kernel << " opacity " << o;
    }
}

TEST_F(PartialOpacity, LightSamplesPassTheSheetAsOftenAsCameraRaysDo) {
    // A white floor lit straight down by a directional light of irradiance 2 through the sheet
    // at z = 5, seen from below the sheet: the floor shows (1 - o) 2 / pi.
    for (const float o : kOpacities) {
        Scene s = litPlane(3, 1, {0, 0, 1}, 2);
        addSheet(s, 5, o);
        s.lookDownOrthographic({0, 0, 3}, 4);
        build(s);
        const double open = 2 / M_PI;
        for (const char* kernel : {"ray-ld.dxil", "ray-shadow-ld.dxil", "ray-ld-oct.dxil"})
            EXPECT_NEAR(meanGreen(render(kernel, 64)), (1.0 - o) * open, 0.015 * open) << kernel << " opacity " << o;
    }
}

TEST_F(PartialOpacity, AnAreaLightReachesThroughTheSheetAlikeBySamplesAndByScatteredRays) {
    // A white floor under a lamp of radiance 4 at z = 6 facing down, the sheet at z = 5
    // between them; the camera looks at the floor from below the sheet. Light samples (emitter
    // sampling on) and scattered rays alone (off) both find 1 - o of the open floor's light.
    double open[2] = {0, 0};
    for (const float o : kOpacities) {
        for (int sampled = 0; sampled < 2; ++sampled) {
            Scene s;
            Mesh floor, lamp;
            floor.quad({-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, 3, 0}, 0);
            lamp.quad({-2, -2, 6}, {-2, 2, 6}, {2, 2, 6}, {2, -2, 6}, 1);
            s.meshes = {floor, lamp};
            s.instances = {Instance{0}, Instance{1}};
            s.rows.push_back(Row{}.emission({4, 4, 4}));
            s.emitterSampling = sampled == 1;
            s.environmentSampling = false;
            s.settings[lighting::word::pathDepth] = 2;
            addSheet(s, 5, o);
            s.lookDownOrthographic({0, 0, 3}, 2);
            build(s);
            const double mean = meanGreen(render("ray-ld.dxil", sampled ? 64 : 256));
            if (o == 0.0f) {
                open[sampled] = mean;
                ASSERT_GT(mean, 0.2) << sampled;
                continue;
            }
            EXPECT_NEAR(mean / open[sampled], 1.0 - o, 0.03) << "emitter sampling " << sampled << " opacity " << o;
        }
    }
    // Both ways see the same open floor.
    EXPECT_NEAR(open[0], open[1], 0.03 * open[1]);
}

TEST(PartialOpacityWord, IsReadOnlyWithItsFlagAndHeldToZeroToOne) {
    // Rows 1-4 point at records 0-3 behind the five rows: flag 0x400 with 0.25; the word
    // without the flag; 1.5; a value that is not a number.
    std::vector<std::uint32_t> words(5 * kRowWords, 0u);
    const float values[] = {0.25f, 0.25f, 1.5f, std::nanf("")};
    const std::uint32_t flags[] = {path::bsdf_record::kPartialOpacity, path::bsdf_record::kBase,
                                   path::bsdf_record::kPartialOpacity, path::bsdf_record::kPartialOpacity};
    for (std::uint32_t k = 0; k < 4; ++k) {
        const std::uint32_t position = static_cast<std::uint32_t>(words.size() / 4);
        words[(k + 1) * kRowWords + row::kReflectionFlags] = position << 10;
        std::vector<std::uint32_t> record(64, 0u);
        record[0] = flags[k];
        record[path::bsdf_record::kPartialOpacityWord] = shading::bitsOf(values[k]);
        words.insert(words.end(), record.begin(), record.end());
    }
    SgpuView view{};
    view.data = reinterpret_cast<std::uint8_t*>(words.data());
    view.size = words.size() * 4;
    path::MaterialTables t;
    t.rows = &view;
    const float expected[] = {1.0f, 0.25f, 1.0f, 1.0f, 1.0f};
    for (std::uint32_t r = 0; r < 5; ++r) EXPECT_EQ(path::layerOpacity(t, r), expected[r]) << r;
}

}  // namespace
