// libFuzzer entry for materials.k4bc (built by scripts/fuzz-scene.sh with clang's
// libFuzzer, and by the build with the plain driver of tests/fuzz for the test suite's smoke run).
#include "fuzz_targets.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return scene_fuzz::bcCacheFile(data, size);
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds() { return scene_fuzz::asBytes(scene_fuzz::bcCacheSeeds()); }
