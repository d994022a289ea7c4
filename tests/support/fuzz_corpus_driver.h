#pragma once
// Corpus driver for the fuzz targets when they are not built for libFuzzer: runs each
// corpus file and a fixed number of deterministic mutations of it through the target's
// entry, so CI exercises the same code in seconds.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz_driver {

// Byte-level edits and insertions of the target's own tokens, which keep much of the
// input's structure.
inline std::string mutate(const std::string& seed, std::mt19937& rng, const std::vector<std::string>& tokens) {
    std::string s = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = s.empty() ? 0 : rng() % s.size();
        switch (rng() % 5) {
        case 0:
            if (!s.empty()) s[at] = static_cast<char>(rng());
            break;
        case 1:
            if (!s.empty()) s.erase(at, 1 + rng() % 8);
            break;
        case 2:
            if (!tokens.empty()) s.insert(at, tokens[rng() % tokens.size()]);
            break;
        case 3:
            if (!s.empty()) s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 32));
            break;
        default:
            if (!s.empty() && s[at] >= '0' && s[at] <= '9') s[at] = static_cast<char>('0' + rng() % 10);
            break;
        }
    }
    return s;
}

struct Options {
    std::vector<std::string> tokens;  // texts the mutations insert
    int mutations = 300;              // mutations per corpus file unless --mutations=N says otherwise
    unsigned seed = 12345;
};

// Arguments: corpus files or folders, and --mutations=N.
inline int run(const char* tag, int argc, char** argv, const Options& options) {
    int mutations = options.mutations;
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--mutations=", 0) == 0) {
            mutations = std::atoi(arg.c_str() + 12);
        } else if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg)) inputs.push_back(entry.path());
        } else {
            inputs.push_back(arg);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    std::mt19937 rng(options.seed);
    std::size_t runs = 0;
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto once = [&](const std::string& input) {
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
            ++runs;
        };
        once(seed);
        for (int m = 0; m < mutations; ++m) once(mutate(seed, rng, options.tokens));
    }
    std::printf("%s inputs=%zu runs=%zu\n", tag, inputs.size(), runs);
    return inputs.empty() ? 2 : 0;
}

}  // namespace fuzz_driver
