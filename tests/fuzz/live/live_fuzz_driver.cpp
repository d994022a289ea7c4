// Runs the live fuzz targets (live_fuzz_targets.h) without libFuzzer: seeds, then a fixed
// sequence of byte and token mutations.
//   live_fuzz_driver --smoke <iterations>
//   live_fuzz_driver <target> <file>...   (snapshot | camera | frame-state | deform | owners | proxy-list |
//                                          environment | link-message | fast-transforms)

#include "live_fuzz_targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

using namespace live_fuzz;

int smoke(long iterations) {
    for (Named& t : targets()) {
        std::mt19937 rng(2929);
        for (const std::string& seed : t.seeds) t.target(seed);
        const long runs = iterations / t.divisor;
        for (long i = 0; i < runs; ++i) t.target(mutateInput(t.seeds[rng() % t.seeds.size()], rng));
        std::fprintf(stderr, "FUZZ SMOKE target=%s iterations=%ld\n", t.name, runs);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--smoke") == 0) return smoke(std::strtol(argv[2], nullptr, 10));
    if (argc >= 3) {
        for (Named& t : targets()) {
            if (std::strcmp(argv[1], t.name) != 0) continue;
            for (int i = 2; i < argc; ++i) {
                std::ifstream in(argv[i], std::ios::binary);
                std::stringstream s;
                s << in.rdbuf();
                t.target(s.str());
            }
            return 0;
        }
    }
    std::fprintf(stderr, "usage: live_fuzz_driver --smoke <iterations> | <target> <file>...\n");
    return 2;
}
