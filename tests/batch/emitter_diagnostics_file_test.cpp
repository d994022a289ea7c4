// The emitter diagnostics file: counters filled on the GPU with index-coded values, saved,
// and read back with Python's json module; an existing target is refused untouched.
#include "batch/emitter_diagnostics_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "../renderer/gpu_buffer_io.h"
#include "kernels/lights/light_layout.h"
#include "renderer/renderer.h"
#include "support/tiny_scene.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace light_layout;

// Reads the file with json and prints "key index value" for every counter it holds.
constexpr const char* kReadDiagnostics = R"PY(
import json, sys
d = json.load(open(sys.argv[1]))
assert d['format'] == 'K4EmitterDiagnostics' and d['source_parity_verified'] is False
keys = ['attempts', 'geometric_candidates', 'supported_directions', 'nonzero_weights', 'visible', 'blocked',
        'blocked_glass', 'blocked_opaque', 'blocker_not_found', 'crossed_glass_candidates', 'shadow_traversal_limit',
        'suppressed_refracted_emitter_hits', 'suppressed_refracted_environment_hits']
assert list(d['counters']) == keys
for i, k in enumerate(keys): print(i, d['counters'][k])
for j, v in enumerate(d['blocked_by_layer']): print(16 + j, v)
kinds = ['sun', 'environment', 'local', 'portal', 'emitter', 'other']
fields = ['rays', 'walk', 'walk_opaque', 'walk_visible', 'walk_iterations', 'walk_first_opaque', 'scalar_blocked', 'walk_limit']
assert list(d['shadow_stats']) == kinds
for k, kind in enumerate(kinds):
    assert list(d['shadow_stats'][kind]) == fields
    for j, f in enumerate(fields): print(65552 + 8 * k + j, d['shadow_stats'][kind][f])
print(65600, d['occluder_check']['answered_zero'])
print(65601, d['occluder_check']['walk_got_through'])
)PY";

// One triangle and `rows` material rows.
std::unique_ptr<Asset> oneTriangle(std::size_t rows) {
    // The row count is what the tests vary: with 5 rows the saved file lists 5 layer counters,
    // with 0 the list is empty. The words themselves stay zero.
    tiny_scene::Builder s;
    s.place(s.mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, 0));
    s.asset().materialRows.assign(rows * kMaterialRowWords, 0u);
    return s.take();
}

// Binary mode keeps the bytes as they are on disk, because the tests compare line ends too. A path
// that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(EmitterDiagnosticsFile, EveryCounterLandsUnderItsKey) {
    const fs::path folder = test_support::freshFolder("emitter_diagnostics");
    Renderer r(0, *oneTriangle(5), fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 16, 16);
    // The layer counters start at index 16, one per material row, so five rows take 16 to 20 and
    // the end is 21.
    EXPECT_EQ(r.emitters().counterEnd, 21u);

    // A fresh renderer's counters are zero.
    for (std::uint32_t v : r.readEmitterDiagnostics()) ASSERT_EQ(v, 0u);

    // No two indices share a value and none gives 0, so a counter saved under another's key, or
    // not read back, shows up: index 16 holds 115, index 65552 holds 458867.
    std::vector<std::uint32_t> coded(kDiagnosticCounterWords);
    for (std::uint32_t i = 0; i < coded.size(); ++i) coded[i] = i * 7 + 3;
    gpu_buffer_io::write(r, r.emitters().counters.get(), sgpu::ResourceStates::UnorderedAccess, coded.data(),
                         coded.size() * 4);
    const fs::path path = folder / "diagnostics.json";
    saveEmitterDiagnostics(r, path);

    // The script prints pairs of counter index and value, so each value can be checked from its
    // index alone. The loop ends at the first text that is not a number.
    std::istringstream lines(peers::python(kReadDiagnostics, {path.string()}));
    std::uint32_t index = 0, value = 0, count = 0;
    while (lines >> index >> value) {
        EXPECT_EQ(value, index * 7 + 3) << "counter " << index;
        ++count;
    }
    // 13 named counters, 5 layers, 6 ray kinds of 8 fields and 2 occluder checks make 68. Without
    // this count, output that is empty or cut short would pass the loop.
    EXPECT_EQ(count, 13u + 5u + 48u + 2u);

    // An existing file is not replaced.
    const std::string before = slurp(path);
    // The second save has to throw: FAIL() returns from the test at once, so the checks below run
    // only after a refusal.
    try {
        saveEmitterDiagnostics(r, path);
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("Replace output file"), std::string::npos);
    }
    EXPECT_EQ(slurp(path), before);
    // Counted after both saves, so a leftover of either the successful or the refused one would
    // raise the number above 1.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u);  // no temporary file left behind
}

TEST(EmitterDiagnosticsFile, NoMaterialRowsGiveAnEmptyLayerList) {
    const fs::path folder = test_support::freshFolder("emitter_diagnostics_empty");
    Renderer r(0, *oneTriangle(0), fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 16, 16);
    saveEmitterDiagnostics(r, folder / "d.json");
    // This test compares raw text, not parsed JSON, so a change in spacing, key order or line
    // breaks fails it.
    const std::string text = slurp(folder / "d.json");
    EXPECT_NE(text.find("\n  \"blocked_by_layer\": [],\n"), std::string::npos);
    // 48 is the exact length of the expected text; the two must change together.
    EXPECT_EQ(text.substr(0, 48), "{\n  \"format\": \"K4EmitterDiagnostics\",\n  \"source_");
    // Nothing was written to the counters here, so they are still at their initial zero.
    EXPECT_NE(text.find("\n    \"other\": {\"rays\": 0, \"walk\": 0, "), std::string::npos);
    EXPECT_TRUE(text.ends_with("}\n  },\n  \"occluder_check\": {\"answered_zero\": 0, \"walk_got_through\": 0\n  }\n}\n"))
        << text;
}
