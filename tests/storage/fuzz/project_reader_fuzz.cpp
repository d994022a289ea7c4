// Fuzz target for the project reader, which takes files from anywhere (mail, downloads,
// documents). Built for libFuzzer with -DHALCYTE_LIBFUZZER (clang, -fsanitize=fuzzer);
// otherwise a small driver runs the corpus files given on the command line, each with a
// fixed number of deterministic mutations, so CI exercises the same entry in seconds.
//
// Properties: the reader either returns a project or throws; a project it returns saves,
// and saving what that save loads gives the same bytes again.

#include "storage/project_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void violated(const char* what, const std::exception* error = nullptr) {
    std::fprintf(stderr, "project reader fuzz: %s%s%s\n", what, error ? ": " : "", error ? error->what() : "");
    std::abort();
}

// The folder the inputs pretend to come from, with the scene files they name.
const std::filesystem::path& projectFolder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path f = std::filesystem::temp_directory_path() / ("halcyte-project-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f / "scenes");
        std::ofstream(f / "scene.pgr") << "scene";
        std::ofstream(f / "scenes" / "lobby.pgr") << "scene";
        return f;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path projectPath = projectFolder() / "project.pstudio";
    StudioProject project;
    try {
        project = storage::parseStudioProject(text, projectPath);
    } catch (const std::exception&) {
        return 0;  // refused with a message: fine
    }
    std::string first;
    try {
        std::vector<std::string> warnings;
        first = storage::serializeStudioProject(project, projectPath, warnings);
    } catch (const std::exception& error) {
        violated("an accepted project could not be saved", &error);
    }
    try {
        std::vector<std::string> warnings;
        const StudioProject again = storage::parseStudioProject(first, projectPath);
        const std::string second = storage::serializeStudioProject(again, projectPath, warnings);
        const StudioProject third = storage::parseStudioProject(second, projectPath);
        if (storage::serializeStudioProject(third, projectPath, warnings) != second) violated("a saved project is not stable");
    } catch (const std::exception& error) {
        violated("a saved project did not open again", &error);
    }
    return 0;
}

#ifndef HALCYTE_LIBFUZZER

namespace {

// Byte-level and token-level mutations that keep much of the JSON structure.
std::string mutate(const std::string& seed, std::mt19937& rng) {
    static const char* tokens[] = {"1e308", "-0", "-1", "0.5", "65536", "4294967296", "1e-300", "null", "true", "false",
                                   "[", "]", "{", "}", ",", "\"\"", "\"\\ud800\"", "\"\xC3\x28\"", "[1,0,0,0,0,1,0,0,0,0,1,0]",
                                   "\"frameScene\":true", "\"eye\":[0,0,0]", "\"startExposure\":\"host\"", "NaN", "1e39"};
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
    int mutations = 200;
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
    std::mt19937 rng(20261213);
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
    std::filesystem::remove_all(projectFolder());
    std::printf("PROJECT READER FUZZ inputs=%zu runs=%zu\n", inputs.size(), runs);
    return inputs.empty() ? 2 : 0;
}

#endif
