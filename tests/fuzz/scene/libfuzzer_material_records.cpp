// libFuzzer entry for material-records.bin (built by scripts/fuzz-scene.sh with clang).
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return scene_fuzz::materialRecords(data, size);
}
