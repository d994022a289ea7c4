// One frame through every save road of `halcyte --render`: the still road, the still road's
// fallback folder, a sequence frame and a served frame write the same bytes in PNG, JPEG and
// OpenEXR, and the full save path (a sequence whose output options are not the defaults)
// the same pixels; save_roads_check.py reads them all with Pillow, OpenEXR and exiftool
// against the raw linear image. Two looks of one project: exposure 1 with a logo on a
// panoramic camera, and exposure 0 with a logo file that is missing.
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

constexpr const char* kSamples = "2";
const std::vector<std::string> kExtensions = {".png", ".jpg", ".exr"};

struct Look {
    const char* name;
    double exposure;
    bool logoFound;  // the logo file exists (else the project names a missing one)
    bool panorama;
};

void PrintTo(const Look& look, std::ostream* out) { *out << look.name; }

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The cube scene, a one-colour logo and a 32 x 16 project with the look's lighting.
fs::path writeProject(const fs::path& folder, const Look& look) {
    scene_writer::writeScene(folder, scene_writer::makeCubeScene());
    const fs::path logo = folder / "logo.png";
    if (look.logoFound)
        peers::python("import sys\nfrom PIL import Image\nImage.new('RGBA', (8, 8), (255, 0, 255, 255)).save(sys.argv[1])\n",
                      {logo.string()});
    nlohmann::json lighting = {{"exposure", look.exposure},   {"watermarkEnabled", 1}, {"watermarkPath", logo.string()},
                               {"watermarkOpacity", 1},       {"watermarkSize", 0.5},  {"watermarkPosition", 8}};
    if (look.panorama) lighting["panoramaMode"] = 1;
    const nlohmann::json project = {
        {"format", "TulvoStudio"}, {"version", 2}, {"scene", "scene.pgr"}, {"width", 32}, {"height", 16},
        {"camera", {{"azimuth", 0.3}, {"elevation", 0.35}, {"distance", 11}, {"focus", {3, 0.5, 0.5}}, {"roll", 0}}},
        {"lighting", lighting}};
    std::ofstream(folder / "p.pstudio") << project.dump();
    return folder / "p.pstudio";
}

test_support::ProcessResult render(const std::vector<std::string>& args, const std::string& input = {},
                                   const std::map<std::string, std::string>& env = {}) {
    static const std::string home = test_support::freshFolder("save-roads-home");
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    options.input = input;
    test_support::isolateUserFolders(options, home);
    for (const auto& [key, value] : env) options.setEnv[key] = value;
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS", "HALCYTE_SAMPLE_PARITY", "HALCYTE_SAMPLE_PARITY_CURVE",
                        "HALCYTE_ELEMENT_PASSES", "HALCYTE_OIDN_PRESTART"};
    std::vector<std::string> argv = {"--render"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::runProcess(test_support::halcyteBinary(), argv, options);
}

// A sequence file of one frame per format, saved as <folder>/out<ext>.
fs::path sequenceFile(const fs::path& path, const fs::path& folder, const std::string& outputOptions) {
    nlohmann::json frames = nlohmann::json::array();
    for (const std::string& extension : kExtensions) frames.push_back({{"output", (folder / ("out" + extension)).string()}});
    nlohmann::json sequence = {{"format", "PentraxSequence"}, {"version", 1}, {"frames", frames}};
    if (!outputOptions.empty()) sequence["outputOptions"] = outputOptions;
    std::ofstream(path) << sequence.dump();
    return path;
}

class SaveRoads : public testing::TestWithParam<Look> {};

}  // namespace

TEST_P(SaveRoads, EveryRoadWritesTheRenderersOwnFile) {
    const Look& look = GetParam();
    const fs::path folder = test_support::freshFolder(std::string("save-roads-") + look.name);
    const fs::path project = writeProject(folder, look);
    // Each run, and whether it saved a PNG or JPEG picture.
    std::vector<std::pair<test_support::ProcessResult, bool>> runs;
    auto run = [&](bool picture, const std::vector<std::string>& args, const std::string& input = {},
                   const std::map<std::string, std::string>& env = {}) {
        runs.emplace_back(render(args, input, env), picture);
        EXPECT_EQ(runs.back().first.exitCode, 0) << runs.back().first.err << runs.back().first.out;
        return runs.back().first;
    };
    // The still road, straight and through its fallback folder (the wanted folder lies under a file).
    std::ofstream(folder / "file") << "x";
    for (const std::string& extension : kExtensions) {
        std::vector<std::string> args = {project.string(), (folder / "still" / ("out" + extension)).string(), kSamples};
        if (extension == ".png") args.insert(args.end(), {"--linear-output", (folder / "raw.pfm").string()});
        run(extension != ".exr", args);
        run(extension != ".exr", {project.string(), (folder / "file" / "sub" / ("out" + extension)).string(), kSamples, "--save-fallback"},
            {}, {{"HALCYTE_RENDER_FALLBACK_DIR", (folder / "fallback").string()}});
    }
    // Sequence frames, then served frames from the same process.
    std::string requests;
    for (const std::string& extension : kExtensions)
        requests += nlohmann::json{{"output", (folder / "serve" / ("out" + extension)).string()}, {"samples", 2}}.dump() +
                    "\n";
    const auto served = run(true, {project.string(), (folder / "x.png").string(), kSamples, "--sequence",
                                   sequenceFile(folder / "plain.json", folder / "sequence", "").string(), "--serve"},
                            requests);
    EXPECT_EQ(test_support::linesStarting(served.out, "FRAME SAVED ").size(), 3u) << served.out;
    // The full save path: the same frames with output options other than the defaults.
    run(true, {project.string(), (folder / "x.png").string(), kSamples, "--sequence",
               sequenceFile(folder / "full.json", folder / "full", "exr=zips").string()});

    // The plain roads agree byte for byte.
    std::vector<std::string> plainFiles;
    for (const std::string& extension : kExtensions) {
        const fs::path first = folder / "still" / ("out" + extension);
        for (const char* road : {"fallback", "sequence", "serve"}) {
            const fs::path other = folder / road / ("out" + extension);
            ASSERT_TRUE(fs::is_regular_file(other)) << other;
            EXPECT_EQ(fileBytes(other), fileBytes(first)) << other << " differs from " << first;
            plainFiles.push_back(other.string());
        }
        plainFiles.push_back(first.string());
    }
    // Each of them against the full save path and the raw linear image.
    std::vector<std::string> args = {std::to_string(look.exposure), look.logoFound ? "1" : "0", look.panorama ? "1" : "0",
                                     (folder / "raw.pfm").string()};
    for (const std::string& extension : kExtensions) args.push_back((folder / "full" / ("out" + extension)).string());
    args.insert(args.end(), plainFiles.begin(), plainFiles.end());
    const std::string report = peers::python(fileBytes(fs::path(HALCYTE_SOURCE_DIR) / "tests/batch/save_roads_check.py"), args);
    EXPECT_EQ(report, "checked 15 files\n");

    // Every process that saved a PNG or JPEG drew the logo or said that it is missing.
    for (const auto& [result, picture] : runs) {
        if (!picture) continue;
        if (look.logoFound)
            EXPECT_FALSE(test_support::linesStarting(result.out, "WATERMARK applied id=").empty()) << result.out;
        else
            EXPECT_NE(result.err.find("Post image disabled: "), std::string::npos) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, SaveRoads,
                         testing::Values(Look{"exposed-logo-panorama", 1.0, true, true},
                                         Look{"plain-missing-logo", 0.0, false, false}),
                         [](const testing::TestParamInfo<Look>& info) {
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });
