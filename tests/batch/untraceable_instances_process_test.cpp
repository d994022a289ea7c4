// Instance transforms that cannot be traced (a zero or vanishing scale axis, all zero, NaN,
// 1e30), through the real binary: a render skips such an instance of the scene file with one
// line naming it before any ray is traced, and its picture is the scene's without that
// instance; `cli project validate` names the same instance; a sequence move to such a
// transform is refused with its sentence and a line naming the instance. A mirror is a valid
// transform: it renders and nobody complains.
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

using Transform = std::array<float, 12>;

test_support::ProcessResult run(const std::vector<std::string>& args) {
    static const std::string home = test_support::freshFolder("untraceable-home");
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    test_support::isolateUserFolders(options, home);
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS", "HALCYTE_SAMPLE_PARITY", "HALCYTE_RENDER_FALLBACK_DIR"};
    return test_support::runProcess(test_support::halcyteBinary(), args, options);
}

// The cube scene (instances 0 and 1) with a third cube placed by `extra`, when given.
fs::path writeProject(const std::string& name, const std::optional<Transform>& extra) {
    const fs::path folder = test_support::freshFolder(name);
    scene_writer::Scene scene = scene_writer::makeCubeScene();
    if (extra) scene.instances.push_back({0, *extra});
    scene_writer::writeScene(folder, scene);
    const fs::path project = folder / "small.pstudio";
    std::ofstream(project) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":64,"height":36})";
    return project;
}

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t lineIndex(const std::string& out, const std::string& prefix) {
    std::istringstream in(out);
    std::size_t index = 0;
    for (std::string line; std::getline(in, line); ++index)
        if (line.rfind(prefix, 0) == 0) return index;
    return std::string::npos;
}

constexpr const char* kBudget = "Transform exceeds finite scene coordinate budget";
constexpr const char* kUndersized = "Singular or undersized instance transform";
constexpr const char* kIllConditioned = "Singular or ill-conditioned instance transform";

struct Case {
    const char* name;
    Transform transform;
    const char* reason;  // nullptr: a valid transform that renders
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const Case kCases[] = {
    {"zero axis", {1, 0, 0, 4, 0, 0, 0, 0, 0, 0, 1, 0}, kIllConditioned},
    {"1e-20 axis", {1, 0, 0, 4, 0, 1e-20f, 0, 0, 0, 0, 1, 0}, kIllConditioned},
    {"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kUndersized},
    {"NaN", {kNaN, 0, 0, 4, 0, 1, 0, 0, 0, 0, 1, 0}, kBudget},
    {"1e30", {1e30f, 0, 0, 4, 0, 1e30f, 0, 0, 0, 0, 1e30f, 0}, kBudget},
    {"mirrored", {-1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0}, nullptr},
};

}  // namespace

TEST(UntraceableInstances, ARenderSkipsThemByNameAndValidateNamesThem) {
    const fs::path baseProject = writeProject("untraceable-base", std::nullopt);
    const fs::path baseOut = baseProject.parent_path() / "out.png";
    const auto base = run({"--render", baseProject.string(), baseOut.string(), "4"});
    ASSERT_EQ(base.exitCode, 0) << base.err;
    const std::string basePicture = bytesOf(baseOut);

    for (const Case& c : kCases) {
        const fs::path project = writeProject("untraceable-" + std::string(c.name), c.transform);
        const fs::path out = project.parent_path() / "out.png";
        const auto r = run({"--render", project.string(), out.string(), "4"});
        ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
        const auto skipped = test_support::linesStarting(r.out, "INSTANCE SKIPPED");
        const auto validate = run({"cli", "project", "validate", project.string(), "--json"});
        EXPECT_EQ(validate.exitCode, 0) << c.name << "\n" << validate.err;
        const nlohmann::json warnings = nlohmann::json::parse(validate.out)["result"]["warnings"];
        if (!c.reason) {
            EXPECT_TRUE(skipped.empty()) << c.name;
            EXPECT_NE(bytesOf(out), basePicture) << c.name << ": the mirrored cube is in the picture";
            EXPECT_EQ(warnings, nlohmann::json::array()) << c.name;
            continue;
        }
        EXPECT_EQ(skipped, std::vector<std::string>{"INSTANCE SKIPPED instance=2 reason=" + std::string(c.reason)})
            << c.name;
        // Named before the first frame is traced, and the picture is the scene's without it.
        EXPECT_LT(lineIndex(r.out, "INSTANCE SKIPPED"), lineIndex(r.out, "TEXTURE MEMORY stage=first-frame")) << c.name;
        EXPECT_EQ(bytesOf(out), basePicture) << c.name;
        EXPECT_EQ(warnings, (nlohmann::json{"instance 2 of scene.pgr is skipped by renders: " + std::string(c.reason)}))
            << c.name;
    }
}

TEST(UntraceableInstances, ASequenceMoveToOneIsRefusedNamingTheInstance) {
    const fs::path project = writeProject("untraceable-move", std::nullopt);
    const fs::path folder = project.parent_path();
    for (const Case& c : kCases) {
        // JSON has no NaN: the reader's own tests refuse what stands for one.
        if (!c.reason || std::isnan(c.transform[0])) continue;
        nlohmann::json matrix = nlohmann::json::array();
        for (float v : c.transform) matrix.push_back(v);
        const nlohmann::json sequence = {{"format", "PentraxSequence"},
                                         {"version", 1},
                                         {"frames", {{{"transforms", {{{"instance", 0}, {"worldFromObject", matrix}}}}}}}};
        std::ofstream(folder / "moves.json") << sequence.dump();
        const auto r = run({"--render", project.string(), (folder / "moved.png").string(), "2", "--sequence",
                            (folder / "moves.json").string()});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(test_support::linesStarting(r.out, "TRANSFORM REFUSED"),
                  std::vector<std::string>{"TRANSFORM REFUSED instance=0 reason=" + std::string(c.reason)})
            << c.name;
        EXPECT_TRUE(test_support::linesStarting(r.out, "SEQUENCE FRAME").empty()) << c.name;
    }
}
