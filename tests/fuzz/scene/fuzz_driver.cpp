// Runs the fuzz targets without libFuzzer: seeds from the scene writer, then a fixed
// sequence of mutations (bit flips, boundary words, cuts, growth). For the test suite
// and for machines without clang.
//   scene_fuzz_driver --smoke <iterations>      mutate and run both targets
//   scene_fuzz_driver --write-seeds <folder>    write the seed corpora
//   scene_fuzz_driver <target> <file>...        replay inputs (packed-scene | material-records | bc-cache)

#include "fuzz_targets.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

using Target = int (*)(const std::uint8_t*, std::size_t);

// Applies one to four random edits to a copy, so the caller's seed stays as it was. It works on
// binary layouts, hence whole words at aligned offsets rather than text tokens.
std::string mutate(std::string s, std::mt19937& rng) {
    static const std::uint32_t boundaries[] = {0, 1, 2, 3, 7, 0x7F, 0x80, 0xFF, 0xFFFF, 0x10000, 16777216, 16777217,
                                               0x7FFFFFFF, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 5) {
        case 0:
            if (!s.empty()) s[rng() % s.size()] ^= static_cast<char>(1u << (rng() % 8));
            break;
        case 1:
            if (s.size() >= 4) {
                // Head fields matter most: favour the first 128 bytes.
                std::size_t limit = (rng() % 2) ? std::min<std::size_t>(s.size(), 128) : s.size();
                // The size test above keeps limit - 3 at 1 or more. With a limit of 128 the draw
                // is 0 to 124, rounded down to a multiple of 4, so the word written ends at byte
                // 128 at the latest.
                std::size_t at = (rng() % (limit - 3)) & ~std::size_t(3);
                std::uint32_t v = boundaries[rng() % (sizeof boundaries / sizeof boundaries[0])];
                std::memcpy(&s[at], &v, 4);
            }
            break;
        case 2:
            // The result is strictly shorter and may be empty, which is why the other cases test
            // the size before taking a remainder.
            if (!s.empty()) s.resize(rng() % s.size());
            break;
        // Appends 1 to 64 copies of one random byte; the only edit that changes an empty string.
        case 3: s.append(1 + rng() % 64, static_cast<char>(rng())); break;
        default:
            if (s.size() >= 8) {
                std::size_t a = rng() % s.size(), b = rng() % s.size();
                std::swap(s[a], s[b]);
            }
        }
    }
    return s;
}

// A target's return value is ignored: a failure shows as a crash of the process, so reaching the
// end means success.
int smoke(long iterations) {
    struct Named {
        const char* name;
        Target target;
        std::vector<std::string> seeds;
    };
    Named targets[] = {{"packed-scene", scene_fuzz::packedSceneFile, scene_fuzz::packedSceneSeeds()},
                       {"material-records", scene_fuzz::materialRecords, scene_fuzz::materialRecordsSeeds()},
                       {"bc-cache", scene_fuzz::bcCacheFile, scene_fuzz::bcCacheSeeds()}};
    // Discards standard output for the rest of the process; the progress lines go to stderr and
    // stay visible.
    std::freopen("/dev/null", "w", stdout);
    for (Named& t : targets) {
        // Seeded afresh for each target, so the inputs of one do not depend on how many draws
        // another made.
        std::mt19937 rng(12345);
        for (const std::string& seed : t.seeds) t.target(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
        for (long i = 0; i < iterations; ++i) {
            // Named rather than passed as a temporary, because the target receives a pointer into
            // it.
            const std::string input = mutate(t.seeds[rng() % t.seeds.size()], rng);
            t.target(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        }
        std::fprintf(stderr, "FUZZ SMOKE target=%s iterations=%ld\n", t.name, iterations);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number converts to 0, which runs the seeds alone.
    if (argc == 3 && std::strcmp(argv[1], "--smoke") == 0) return smoke(std::strtol(argv[2], nullptr, 10));
    if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) {
        const std::filesystem::path root = argv[2];
        // Counts on across the folders, so seed names do not repeat: if the first folder took
        // seed0 and seed1, the second begins at seed2.
        int n = 0;
        for (const auto& [name, seeds] : {std::pair{"packed-scene", scene_fuzz::packedSceneSeeds()},
                                          std::pair{"material-records", scene_fuzz::materialRecordsSeeds()},
                                          std::pair{"bc-cache", scene_fuzz::bcCacheSeeds()}}) {
            std::filesystem::create_directories(root / name);
            for (const std::string& s : seeds) std::ofstream(root / name / ("seed" + std::to_string(n++)), std::ios::binary) << s;
        }
        return 0;
    }
    if (argc >= 3) {
        // The last branch takes all remaining names, so a new target needs its own comparison
        // ahead of it.
        Target target = std::strcmp(argv[1], "packed-scene") == 0 ? scene_fuzz::packedSceneFile
                        : std::strcmp(argv[1], "bc-cache") == 0   ? scene_fuzz::bcCacheFile
                                                                  : scene_fuzz::materialRecords;
        for (int i = 2; i < argc; ++i) {
            std::ifstream in(argv[i], std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            const std::string input = s.str();
            target(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        }
        return 0;
    }
    std::fprintf(stderr, "usage: scene_fuzz_driver --smoke <iterations> | --write-seeds <folder> | <target> <file>...\n");
    return 2;
}
