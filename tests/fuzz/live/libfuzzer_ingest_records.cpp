// libFuzzer entry for the ingest stream records on a connection without a pipe (built by
// scripts/fuzz.sh with clang's libFuzzer, and by the build with the plain driver of tests/fuzz,
// which also replays tests/fuzz/corpus/ingest_records).
#include "fuzz/fuzz_target.h"
#include "live_fuzz_targets.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const live_fuzz::Named& ingest_records = live_fuzz::target("ingest-records");
    const std::string input(reinterpret_cast<const char*>(data), size);
    ingest_records.target(input);
    return 0;
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    for (auto& s : live_fuzz::seedBytes("ingest-records")) seeds.push_back(std::move(s));
    return seeds;
}
