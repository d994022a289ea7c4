// Emitter sampling asked for on the command line of a batch render: the sample interior
// samples its lamp shade and leaves its counters, counted and consistent, in a JSON file
// Python reads, and a scene whose moving instance glows is refused with nothing saved.
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The sample's project: its camera stands in the room (rendered bare, the scene's default
// view shows only the sky, and no path meets the shade).
const fs::path kSample = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior" / "interior.pstudio";

test_support::ProcessResult renderNee(const std::vector<std::string>& args) {
    static const std::string home = test_support::freshFolder("emitter-nee-home");
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    test_support::isolateUserFolders(options, home);
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS", "HALCYTE_SAMPLE_PARITY", "HALCYTE_RENDER_FALLBACK_DIR"};
    std::vector<std::string> argv = {"--render"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::runProcess(test_support::halcyteBinary(), argv, options);
}

std::size_t countLines(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
}

// Prints the format, the counter keys in order, the number of values and whether every
// value is a whole number of at least 0.
constexpr const char* kSummarise = R"PY(
import json, sys
d = json.load(open(sys.argv[1]))
values = list(d['counters'].values()) + d['blocked_by_layer']
values += [v for kind in d['shadow_stats'].values() for v in kind.values()] + list(d['occluder_check'].values())
print(d['format'], ','.join(d['counters']), len(values), all(isinstance(v, int) and v >= 0 for v in values))
)PY";

// Prints whether the kernels counted and the counts add up: every step of an emitter sample
// at most the one before, the blocked rays split by their blockers, the emitter's shadow
// rays in its shadow statistics. (The ceiling light casts no shadows: its flags are 0.)
constexpr const char* kConsistent = R"PY(
import json, sys
d = json.load(open(sys.argv[1]))
c = d['counters']
e = d['shadow_stats']['emitter']
funnel = [c[k] for k in ('attempts', 'geometric_candidates', 'supported_directions', 'nonzero_weights')]
print(c['attempts'] > 0, c['visible'] > 0, all(a >= b for a, b in zip(funnel, funnel[1:])),
      c['nonzero_weights'] >= c['visible'] + c['blocked'],
      c['blocked'] == c['blocked_glass'] + c['blocked_opaque'] + c['blocker_not_found'],
      sum(d['blocked_by_layer']) == c['blocked_glass'] + c['blocked_opaque'],
      e['rays'] == c['visible'] + c['blocked'])
)PY";

}  // namespace

TEST(EmitterNeeProcess, TheSampleSamplesItsShadeAndSavesItsCounters) {
    const fs::path folder = test_support::freshFolder("emitter-nee-sample");
    const fs::path image = folder / "out.png", counters = folder / "counters.json";
    const auto r = renderNee({kSample.string(), image.string(), "4", "--resolution", "64x36", "--emitter-nee",
                           "--emitter-diagnostics", counters.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    // The shade, a 0.3 m box of its own, is the only emitter.
    EXPECT_EQ(countLines(r.out, "EMITTER NEE triangles=12 total_world_area=0.54 skipped_area=0"), 1u) << r.out;
    EXPECT_TRUE(fs::is_regular_file(image));
    EXPECT_EQ(peers::python(kSummarise, {counters.string()}),
              "K4EmitterDiagnostics attempts,geometric_candidates,supported_directions,nonzero_weights,visible,blocked,"
              "blocked_glass,blocked_opaque,blocker_not_found,crossed_glass_candidates,shadow_traversal_limit,"
              "suppressed_refracted_emitter_hits,suppressed_refracted_environment_hits 68 True\n");
    EXPECT_EQ(peers::python(kConsistent, {counters.string()}), "True True True True True True True\n");
}

TEST(EmitterNeeProcess, AGlowingMovingInstanceIsRefusedWithNothingSaved) {
    const fs::path folder = test_support::freshFolder("emitter-nee-moving");
    scene_writer::Scene scene = scene_writer::makeCubeScene();  // instance 1 is the moving instance
    scene.emission.assign(scene.layerCount + 1, {});
    for (std::size_t row = 1; row < scene.emission.size(); ++row)
        scene.emission[row] = {scene_writer::floatBits(2.0f), scene_writer::floatBits(2.0f), scene_writer::floatBits(2.0f),
                               1u};
    scene_writer::writeScene(folder, scene);
    const fs::path image = folder / "out.png";

    // Asked for on the command line, the refusal ends the render.
    const auto asked = renderNee({(folder / "scene.pgr").string(), image.string(), "4", "--resolution", "64x36",
                               "--emitter-nee", "--emitter-diagnostics", (folder / "counters.json").string()});
    EXPECT_EQ(asked.exitCode, 1) << asked.out;
    EXPECT_NE(asked.err.find("Emitter sampling does not yet support the Live Link moving emitter"), std::string::npos)
        << asked.err;
    EXPECT_FALSE(fs::exists(image));
    EXPECT_FALSE(fs::exists(folder / "counters.json"));

    // Not asked for, the scene renders without it.
    const auto plain = renderNee({(folder / "scene.pgr").string(), image.string(), "4", "--resolution", "64x36"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_NE(plain.out.find("GLASS SHADOWS off: "), std::string::npos) << plain.out;
    EXPECT_TRUE(fs::is_regular_file(image));
}
