// libFuzzer entry for the live snapshot records, read, written and read again (built by
// scripts/fuzz.sh with clang's libFuzzer, and by the build with the plain driver of tests/fuzz,
// which also replays tests/fuzz/corpus/live_snapshot).
#include "fuzz/fuzz_target.h"
#include "live_fuzz_targets.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const live_fuzz::Named& snapshot = live_fuzz::target("snapshot");
    const std::string input(reinterpret_cast<const char*>(data), size);
    snapshot.target(input);
    return 0;
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    for (auto& s : live_fuzz::seedBytes("snapshot")) seeds.push_back(std::move(s));
    return seeds;
}
