// libFuzzer entry for materials.k4bc (built by scripts/fuzz-scene.sh with clang).
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return scene_fuzz::bcCacheFile(data, size);
}
