// The real-time denoiser in batch renders, driven as a process: without a compose kernel the
// render stops at its load; with one (a test kernel beside a linked copy of the program) the
// capture writes its files and the post verification switches the denoiser off and on.
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

test_support::ProcessResult render(const std::string& program, const std::vector<std::string>& args) {
    static const std::string home = test_support::freshFolder("nrd-batch-home");
    test_support::ProcessOptions options;
    // Full-size frames (the denoiser's batch size): a busy machine can take minutes.
    options.timeout = std::chrono::milliseconds(600000);
    test_support::isolateUserFolders(options, home);
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS", "HALCYTE_SAMPLE_PARITY"};
    std::vector<std::string> argv = {"--render"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::runProcess(program, argv, options);
}

std::size_t countLines(const std::string& text, const std::string& prefix) {
    std::size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
    return n;
}

struct CubeScene {
    fs::path folder, scene;
    // The denoiser runs at the full-HD output only.
    explicit CubeScene(const std::string& name) : folder(test_support::freshFolder(name)) {
        scene_writer::writeScene(folder, scene_writer::makeCubeScene());
        scene = folder / "cubes.pstudio";
        std::ofstream(scene) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":1920,"height":1080,)"
                             << R"("camera":{"azimuth":0.3,"elevation":0.4,"distance":6,"roll":0,"focus":[1.5,0.5,0.5]}})";
    }
};

// The program linked into a folder whose kernel folder has no compose kernel, or (withEmpty) a
// compose kernel that does nothing.
std::string programWithoutCompose(bool withEmpty) {
    const fs::path folder = test_support::freshFolder(withEmpty ? "nrd-program-empty" : "nrd-program");
    const fs::path real = fs::canonical(test_support::halcyteBinary());
    fs::create_hard_link(real, folder / real.filename());
    fs::create_directory(folder / "kernels");
    for (const auto& e : fs::directory_iterator(real.parent_path() / "kernels"))
        if (e.path().filename().string().rfind("ray-nrd-compose", 0) != 0)
            fs::create_hard_link(e.path(), folder / "kernels" / e.path().filename());  // modules load from here only
    if (withEmpty)
        fs::copy_file(real.parent_path() / "kernels" / "test-empty.dxil", folder / "kernels" / "ray-nrd-compose.dxil");
    return (folder / real.filename()).string();
}

std::string programWithCompose() {
    static const std::string program = programWithoutCompose(true);
    return program;
}

// The mean level of a picture and its spread between pixels, as Pillow and numpy read it.
std::pair<double, double> levels(const fs::path& picture) {
    std::istringstream in(peers::python("import sys, numpy\nfrom PIL import Image\n"
                                        "a = numpy.asarray(Image.open(sys.argv[1]).convert('L'), dtype=float)\n"
                                        "print(a.mean(), a.std())\n",
                                        {picture.string()}));
    double mean = 0, spread = 0;
    in >> mean >> spread;
    return {mean, spread};
}

}  // namespace

TEST(BatchNrd, StopsAtTheMissingComposeKernel) {
    CubeScene s("nrd-missing");
    const auto r = render(programWithoutCompose(false), {s.scene.string(), (s.folder / "out.png").string(), "2", "--nrd"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("Cannot open compute shader "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ray-nrd-compose.dxil"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(s.folder / "out.png"));
}

TEST(BatchNrd, CaptureAndSwitchChecksRunWithTheDenoiser) {
    CubeScene s("nrd-render");
    const fs::path capture = s.folder / "capture";
    fs::create_directory(capture);
    const auto r = render(programWithCompose(), {s.scene.string(), (s.folder / "out.png").string(), "1", "--nrd",
                                                 "--nrd-capture", capture.string(), "--verify-post"});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    for (const char* name : {"linear-history.bin", "primary-sun.bin", "primary-sun.json", "resolved-history.bin",
                             "resolved-history.json", "capture.json"})
        EXPECT_TRUE(fs::is_regular_file(capture / name)) << name;
    EXPECT_EQ(fs::file_size(capture / "primary-sun.bin"), 1920u * 1080 * 32);
    EXPECT_EQ(fs::file_size(capture / "resolved-history.bin"), 1920u * 1080 * 64);
    EXPECT_EQ(countLines(r.out, "NRD LIFECYCLE PASS: repeated off/on reset, stale refresh refused, unchanged mode "
                                "preserves history."),
              1u)
        << r.out;
    for (const char* name : {"out.png", "out-toggle-on.png", "out-toggle-off.png", "out-hq-restart-a.png"})
        EXPECT_TRUE(fs::is_regular_file(s.folder / name)) << name;
}

// With the program's own kernels the denoised render writes its picture: the lit cubes, not
// a black or flat field (the denoiser's render test compares the mean with a plain render's).
TEST(BatchNrd, DenoisedRenderWritesItsPicture) {
    CubeScene s("nrd-picture");
    const auto r = render(test_support::halcyteBinary(), {s.scene.string(), (s.folder / "nrd.png").string(), "1", "--nrd"});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    const auto [mean, spread] = levels(s.folder / "nrd.png");
    EXPECT_GT(mean, 10.0);
    EXPECT_GT(spread, 5.0);
}
