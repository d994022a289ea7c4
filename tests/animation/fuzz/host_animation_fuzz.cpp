// Fuzz target for the host animation reader, which takes its input from the host over
// Live Link. Built for libFuzzer with -DHALCYTE_LIBFUZZER (clang, -fsanitize=fuzzer);
// otherwise a small driver runs the corpus files given on the command line, each with a
// fixed number of deterministic mutations, so CI exercises the same entry in seconds.

#include "animation/host_animation_format.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "host animation fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    HostAnimationPart part;
    try {
        part = parseHostAnimationJson(text);
    } catch (const std::exception&) {
        return 0;  // refused with a message: fine
    }
    // A one-part animation the reader accepts must save and read back equal.
    if (part.parts == 1) {
        HostAnimationPart back;
        try {
            back = readHostAnimation(writeHostAnimation(part.host));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            violated("an accepted animation could not be saved and read back");
        }
        if (!(back.host == part.host)) violated("an accepted animation read back different");
    }
    // Assembly takes any part without crashing.
    HostAnimationAssembly assembly;
    try {
        mergeHostAnimationParts(assembly, std::move(part));
    } catch (const std::exception&) {
    }
    return 0;
}

#ifndef HALCYTE_LIBFUZZER

namespace {

// Byte-level and token-level mutations that keep much of the JSON structure.
std::string mutate(const std::string& seed, std::mt19937& rng) {
    static const char* tokens[] = {"{\"repeat\":100000}", "{\"repeat\":3}", "1e308", "-0", "99999", "[", "]", "{", "}",
                                   ",", "\"\\ud800\"", "\"\xC3\x28\"", "null", "true", "4294967296", "0.00005",
                                   "\"inherit\"", "\"pingpong\"", "\"record\":{}", "\"color\":[0,0,-1]"};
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
            if (!s.empty() && std::isdigit(static_cast<unsigned char>(s[at]))) s[at] = static_cast<char>('0' + rng() % 10);
            break;
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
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
        auto run = [&](const std::string& input) {
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
            ++runs;
        };
        run(seed);
        for (int m = 0; m < mutations; ++m) run(mutate(seed, rng));
    }
    std::printf("HOST ANIMATION FUZZ inputs=%zu runs=%zu\n", inputs.size(), runs);
    return inputs.empty() ? 2 : 0;
}

#endif
