// libFuzzer entry for the Live Link lines: each input is fed to a session as the lines of a host,
// and read by the fast transform scanner (built by scripts/fuzz.sh with clang's libFuzzer, and by
// the build with the plain driver of tests/fuzz, which also replays tests/fuzz/corpus/live_link).
#include "fuzz/fuzz_target.h"
#include "live_fuzz_targets.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const live_fuzz::Named& link_message = live_fuzz::target("link-message");
    static const live_fuzz::Named& fast_transforms = live_fuzz::target("fast-transforms");
    const std::string input(reinterpret_cast<const char*>(data), size);
    link_message.target(input);
    fast_transforms.target(input);
    return 0;
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    for (auto& s : live_fuzz::seedBytes("link-message")) seeds.push_back(std::move(s));
    for (auto& s : live_fuzz::seedBytes("fast-transforms")) seeds.push_back(std::move(s));
    return seeds;
}
