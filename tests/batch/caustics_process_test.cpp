// `--caustics` through `halcyte --render`: a glass ball (IOR 1.5, radius 1) 1.5 above a white
// floor under a sun nearly overhead, seen from 15 degrees above the horizon by an orthographic
// camera, so that the floor under the ball is seen past the glass. With caustics the ball
// focuses the sun into a spot on the floor where the sun line through its centre meets it;
// without them that spot lies in the ball's shadow. A program whose kernel folder lacks the
// photon kernel says so once and saves the frame without caustics.
#include "batch_render_support.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/records/camera_basis.h"
#include "app/records/lighting_words.h"
#include "image/pfm.h"
#include "storage/project_file.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 160, kHeight = 48;
constexpr float kOrthoWidth = 3.0f;
constexpr double kPi = 3.14159265358979;
constexpr double kViewElevation = 15 * kPi / 180, kSunElevation = 89 * kPi / 180;
constexpr std::uint32_t kGlassFace = 0x10000000u;  // the face record's glass flag

// A 10:10:10 shading normal word.
std::uint32_t normalWord(double x, double y, double z) {
    const double l = std::sqrt(x * x + y * y + z * z);
    auto q = [&](double v) { return static_cast<std::uint32_t>(std::lround((v / l * 0.5 + 0.5) * 1023)); };
    return q(x) | q(y) << 10 | q(z) << 20;
}

// The ball (mesh 0, layer 2, glass, smooth normals) over the floor (mesh 1, layer 1, white).
scene_writer::Scene ballOverFloor() {
    scene_writer::Scene s;
    scene_writer::Mesh ball;
    const int rings = 48, segments = 96;
    std::vector<std::array<double, 3>> unit;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j <= segments; ++j) {
            const double theta = kPi * i / rings, phi = 2 * kPi * j / segments;
            unit.push_back({std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)});
            for (double c : unit.back()) ball.positions.push_back(static_cast<float>(c));
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const std::uint32_t a = static_cast<std::uint32_t>(i * (segments + 1) + j), b = a + segments + 1;
            for (const std::array<std::uint32_t, 3>& t : {std::array{a, b, a + 1}, std::array{a + 1, b, b + 1}}) {
                ball.indices.insert(ball.indices.end(), t.begin(), t.end());
                ball.colours.push_back(0xFFFFFFFFu);
                s.faceRecords.insert(s.faceRecords.end(), {0u, 0u, 0u, kGlassFace | 2u});
                for (std::uint32_t v : t) s.normals.push_back(normalWord(unit[v][0], unit[v][1], unit[v][2]));
            }
        }
    scene_writer::Mesh floor;
    floor.positions = {-8, -8, 0, 8, -8, 0, 8, 8, 0, -8, 8, 0};
    floor.indices = {0, 1, 2, 0, 2, 3};
    floor.colours = {0xFFFFFFFFu, 0xFFFFFFFFu};
    for (int f = 0; f < 2; ++f) {
        s.faceRecords.insert(s.faceRecords.end(), {0u, 0u, 0u, 1u});
        s.normals.insert(s.normals.end(), {0u, 0u, 0u});
    }
    s.meshes = {ball, floor};
    scene_writer::Instance ballAt, floorAt;
    ballAt.mesh = 0;
    ballAt.transform[11] = 1.5f;
    floorAt.mesh = 1;
    s.instances = {ballAt, floorAt};
    s.layerCount = 2;
    s.textureSize = 512;
    s.textureTexels.assign(std::size_t(512) * 512 * 2, 0xFFFFFFFFu);
    s.optics = {{1.33f, 1, 1, 1}, {1.33f, 1, 1, 1}, {1.5f, 1, 1, 1}};
    return s;
}

// The green channel of a PFM, top row first.
std::vector<float> readPfmGreen(const fs::path& path) {
    const FloatImage image = readPfm(path);
    EXPECT_EQ(image.width, static_cast<std::uint32_t>(kWidth));
    EXPECT_EQ(image.height, static_cast<std::uint32_t>(kHeight));
    EXPECT_EQ(image.channels, 3u);
    std::vector<float> green(image.pixels.size() / 3);
    for (std::size_t i = 0; i < green.size(); ++i) green[i] = image.pixels[i * 3 + 1];
    return green;
}

struct FloorRegions {
    double spot = 0, sunlit = 0;  // mean green within R/3 of the spot, and on the floor beyond 2 R
};

// Each pixel's point on the floor along its orthographic ray, sorted into the two regions.
FloorRegions floorRegions(const std::vector<float>& green) {
    const CameraBasis basis = cameraBasisFromAngles(0, static_cast<float>(kViewElevation), 0);
    const double distance = 20, half = kOrthoWidth * 0.5, aspect = double(kWidth) / kHeight;
    const double eye[3] = {basis.back.x * distance, basis.back.y * distance, basis.back.z * distance};
    const double forward[3] = {basis.forward.x, basis.forward.y, basis.forward.z};
    const double right[3] = {basis.right.x, basis.right.y, basis.right.z}, up[3] = {basis.up.x, basis.up.y, basis.up.z};
    const double spotX = -std::cos(kSunElevation) / std::sin(kSunElevation) * 1.5;
    double spot = 0, sunlit = 0;
    int spotCount = 0, sunlitCount = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double sx = (x + 0.5) / kWidth * 2 - 1, sy = (y + 0.5) / kHeight * 2 - 1;
            double o[3];
            for (int c = 0; c < 3; ++c) o[c] = eye[c] + right[c] * half * sx - up[c] * half * sy / aspect;
            const double t = -o[2] / forward[2];
            const double rho = std::hypot(o[0] + t * forward[0] - spotX, o[1] + t * forward[1]);
            const double g = green[static_cast<std::size_t>(y) * kWidth + x];
            // Rays that pass the ball's centre within its radius see the ball, not the floor.
            const double toCentre[3] = {0 - o[0], 0 - o[1], 1.5 - o[2]};
            const double along = toCentre[0] * forward[0] + toCentre[1] * forward[1] + toCentre[2] * forward[2];
            const double miss = std::sqrt(std::max(0.0, toCentre[0] * toCentre[0] + toCentre[1] * toCentre[1] +
                                                            toCentre[2] * toCentre[2] - along * along));
            if (miss < 1.05) continue;
            if (rho < 1.0 / 3) spot += g, ++spotCount;
            else if (rho > 2.0) sunlit += g, ++sunlitCount;
        }
    EXPECT_GT(spotCount, 20);
    EXPECT_GT(sunlitCount, 200);
    return {spotCount ? spot / spotCount : 0, sunlitCount ? sunlit / sunlitCount : 0};
}

struct GlassBallScene {
    fs::path folder, project;
    explicit GlassBallScene(const std::string& name) : folder(test_support::freshFolder(name)) {
        scene_writer::writeScene(folder, ballOverFloor());
        project = folder / "ball.pstudio";
        std::ofstream(project) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":160,"height":48,)"
                               << R"("camera":{"azimuth":0,"elevation":0.261799,"distance":20,"focus":[0,0,0],)"
                               << R"("roll":0}})";
        StudioProject p = storage::loadStudioProject(project);
        namespace w = lighting::word;
        p.lighting[w::skyMode] = 1;
        p.lighting[w::environmentIntensity] = 0;
        p.lighting[w::sunIntensity] = 1;
        p.lighting[w::sunElevation] = 89;
        p.lighting[w::sunAzimuth] = 0;
        p.lighting[w::pathDepth] = 2;  // the floor's direct light and the photons
        p.lighting[w::cameraProjection] = 1;
        p.lighting[w::orthoWidth] = kOrthoWidth;
        std::ofstream(project) << storage::serializeStudioProject(p, project);
    }
    test_support::ProcessResult render(const std::string& out, const std::vector<std::string>& more,
                                       const std::string& program = test_support::halcyteBinary()) const {
        std::vector<std::string> args = {"--render", project.string(), (folder / out).string(), "12"};
        args.insert(args.end(), more.begin(), more.end());
        return test_support::runProcess(program, args,
                                        batch_test::renderOptions(test_support::freshFolder("caustics-process-home")));
    }
};

// The program linked into a folder whose kernel folder has no caustic photon kernel.
std::string programWithoutPhotonKernel() {
    const fs::path folder = test_support::freshFolder("caustics-program");
    const fs::path real = fs::canonical(test_support::halcyteBinary());
    fs::create_hard_link(real, folder / real.filename());
    fs::create_directory(folder / "kernels");
    for (const auto& e : fs::directory_iterator(real.parent_path() / "kernels"))
        if (e.path().filename().string().rfind("caustic-photons", 0) != 0)
            fs::create_hard_link(e.path(), folder / "kernels" / e.path().filename());  // modules load from here only
    return (folder / real.filename()).string();
}

}  // namespace

TEST(BatchCaustics, TheOptionFocusesTheSunThroughTheGlassBall) {
    const GlassBallScene scene("batch-caustics");
    const auto plain = scene.render("plain.pfm", {});
    ASSERT_EQ(plain.exitCode, 0) << plain.err << plain.out;
    const auto focused = scene.render("focused.pfm", {"--caustics", "low"});
    ASSERT_EQ(focused.exitCode, 0) << focused.err << focused.out;

    // The kernels and the frame's photon line appear only when caustics are asked for.
    EXPECT_TRUE(test_support::linesStarting(plain.out, "CAUSTICS frame ").empty()) << plain.out;
    EXPECT_TRUE(test_support::linesStarting(plain.out, "CAUSTICS kernels ").empty()) << plain.out;
    EXPECT_EQ(test_support::linesStarting(focused.out, "CAUSTICS kernels ").size(), 1u) << focused.out;
    const auto frames = test_support::linesStarting(focused.out, "CAUSTICS frame active=1 ");
    ASSERT_EQ(frames.size(), 1u) << focused.out;
    EXPECT_NE(frames[0].find(" generators=1 "), std::string::npos) << frames[0];

    // The spot: in the ball's shadow without caustics, brighter than the sunlit floor with them.
    const FloorRegions without = floorRegions(readPfmGreen(scene.folder / "plain.pfm"));
    const FloorRegions with = floorRegions(readPfmGreen(scene.folder / "focused.pfm"));
    EXPECT_LT(without.spot, without.sunlit);
    EXPECT_GT(with.spot, 1.5 * with.sunlit);
    EXPECT_GT(with.spot, 3 * without.spot);
    EXPECT_NEAR(with.sunlit, without.sunlit, 0.05 * without.sunlit);  // the floor elsewhere is as it was
}

TEST(BatchCaustics, AMissingPhotonKernelIsSaidOnceAndTheFrameIsSaved) {
    const GlassBallScene scene("batch-caustics-no-kernel");
    const auto r = scene.render("out.pfm", {"--caustics", "medium"}, programWithoutPhotonKernel());
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(test_support::linesStarting(r.err, "CAUSTICS kernels missing (").size(), 1u) << r.err;
    EXPECT_NE(r.err.find("caustic-photons"), std::string::npos) << r.err;
    EXPECT_TRUE(test_support::linesStarting(r.out, "CAUSTICS frame active=1").empty()) << r.out;
    EXPECT_TRUE(fs::is_regular_file(scene.folder / "out.pfm"));
}
