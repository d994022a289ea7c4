// The batch renderer's self-check modes driven as a process on a small scene: the post
// benchmark's lines, the post verification's history rules, and the instance-transform check
// with its suffix images; a motion test mode refuses the post verification before any check.
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

test_support::ProcessResult renderChecked(const std::vector<std::string>& args) {
    static const std::string home = test_support::freshFolder("self-checks-home");
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(120000);
    test_support::isolateUserFolders(options, home);
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS", "HALCYTE_SAMPLE_PARITY"};
    std::vector<std::string> argv = {"--render"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::runProcess(test_support::halcyteBinary(), argv, options);
}

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two cubes and a project whose camera looks at both.
struct CubeScene {
    fs::path folder, scene;
    explicit CubeScene(const std::string& name) : folder(test_support::freshFolder(name)) {
        scene_writer::writeScene(folder, scene_writer::makeCubeScene());
        scene = folder / "cubes.pstudio";
        std::ofstream(scene) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":32,"height":32,)"
                             << R"("camera":{"azimuth":0.3,"elevation":0.4,"distance":6,"roll":0,"focus":[1.5,0.5,0.5]}})";
    }
};

}  // namespace

TEST(BatchSelfChecks, PostBenchmarkAndVerificationRunAfterTheStillFrame) {
    CubeScene s("self-checks-post");
    const auto r = renderChecked({s.scene.string(), (s.folder / "out.png").string(), "4", "--post-benchmark", "5", "--verify-post"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Ten configurations in their order; at 5 samples each round makes three calls, the first
    // two unrecorded, so ten rounds record ten calls.
    const std::vector<std::string> bench = test_support::linesStarting(r.out, "POST BENCH ");
    const char* names[] = {"classic", "grade",         "grade+lut", "bloom-classic", "full",
                           "spikes-legacy", "lens", "lens-final", "lens+bloom",   "lens-rebuild"};
    ASSERT_EQ(bench.size(), 10u) << r.out;
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(bench[i].rfind(std::string("POST BENCH config=") + names[i] + " size=32x32 median_ms=", 0), 0u)
            << bench[i];
        EXPECT_TRUE(bench[i].ends_with(" calls=10")) << bench[i];
    }
    EXPECT_EQ(test_support::linesStarting(r.out, "POST CHECK PASS: refresh preserves samples").size(), 1u) << r.out;
    EXPECT_EQ(test_support::linesStarting(r.out, "HQ RESTART CAPTURES: ").size(), 1u) << r.out;
    // The checks come after the frame is saved and before the run's last line.
    EXPECT_LT(r.out.find("POST BENCH"), r.out.find("\nSAVED "));
    for (const char* name : {"out.png", "out-post.png", "out-hq-restart-a.png", "out-hq-restart-b.png"})
        EXPECT_TRUE(fs::is_regular_file(s.folder / name)) << name;
    // The colour-only edit is visible in its own image.
    EXPECT_NE(bytesOf(s.folder / "out.png"), bytesOf(s.folder / "out-post.png"));
}

TEST(BatchSelfChecks, InstanceTransformsRefitHoldHistoryAndRestore) {
    CubeScene s("self-checks-transforms");
    std::ofstream(s.folder / "moves.json")
        << R"({"format":"PentraxInstanceTransforms","version":1,"scene":"scene.pgr","transforms":[)"
        << R"({"instance":0,"worldFromObject":[1,0,0,0.3, 0,1,0,0, 0,0,1,0]}]})";
    const auto r = renderChecked({s.scene.string(), (s.folder / "out.png").string(), "4",
                           "--instance-transforms", (s.folder / "moves.json").string(),
                           "--verify-instance-transforms"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test_support::linesStarting(r.out, "TRANSFORM CHECK PASS: refit, identical update, atomic duplicate rejection and "
                                   "restoration.")
                  .size(),
              1u)
        << r.out;
    // The refit moved the cube 0.2 further; the restored frame is the file's pose again.
    const std::string main = bytesOf(s.folder / "out.png"), refit = bytesOf(s.folder / "out-refit.png"),
                      restored = bytesOf(s.folder / "out-restored.png");
    ASSERT_FALSE(refit.empty());
    ASSERT_FALSE(restored.empty());
    EXPECT_NE(refit, restored);
}

TEST(BatchSelfChecks, PostVerificationNeedsAStaticRender) {
    // A motion test mode renders at the full 1920 x 1080 size: one pose is enough.
    CubeScene s("self-checks-orbit");
    const auto r = renderChecked({(s.folder / "scene.pgr").string(), (s.folder / "out.png").string(), "1",
                           "--orbit", "--profile", (s.folder / "timings.csv").string(), "--verify-post"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Post verification needs a static render below the sample limit"), std::string::npos)
        << r.err;
    EXPECT_EQ(test_support::linesStarting(r.out, "POST CHECK PASS").size(), 0u);
}
