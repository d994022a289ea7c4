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

// Byte-level and token-level edits that keep much of the JSON structure.
inline std::string mutate(const std::string& seed, std::mt19937& rng) {
    static const char* tokens[] = {"{\"repeat\":100000}", "{\"repeat\":3}", "1e308", "-0", "99999", "[", "]", "{", "}",
                                   ",", "\"\\ud800\"", "\"\xC3\x28\"", "null", "true", "4294967296", "0.00005",
                                   "\"inherit\"", "\"pingpong\"", "\"record\":{}", "\"color\":[0,0,-1]", "240.00005",
                                   "\"shotTiming\":1,", "1.45005", "-1000000.00005"};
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
        case 2: s.insert(at, tokens[rng() % std::size(tokens)]); break;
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

// Arguments: corpus files or folders, and --mutations=N (default 300).
inline int run(const char* tag, int argc, char** argv) {
    int mutations = 300;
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
    std::mt19937 rng(12345);
    std::size_t runs = 0;
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto once = [&](const std::string& input) {
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
            ++runs;
        };
        once(seed);
        for (int m = 0; m < mutations; ++m) once(mutate(seed, rng));
    }
    std::printf("%s inputs=%zu runs=%zu\n", tag, inputs.size(), runs);
    return inputs.empty() ? 2 : 0;
}

}  // namespace fuzz_driver
