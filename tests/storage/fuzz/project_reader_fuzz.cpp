// Fuzz target for the project reader, which takes files from anywhere (mail, downloads,
// documents). Built for libFuzzer with -DHALCYTE_LIBFUZZER (clang, -fsanitize=fuzzer);
// otherwise a small driver runs the corpus files given on the command line, each with a
// fixed number of deterministic mutations, so CI exercises the same entry in seconds.
//
// Properties: the reader either returns a project or throws; a project it returns saves,
// and saving what that save loads gives the same bytes again.

#include "storage/project_file.h"
#include "tests/support/fuzz_corpus_driver.h"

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

int main(int argc, char** argv) {
    fuzz_driver::Options options;
    options.tokens = {"1e308", "-0", "-1", "0.5", "65536", "4294967296", "1e-300", "null", "true", "false",
                      "[", "]", "{", "}", ",", "\"\"", "\"\\ud800\"", "\"\xC3\x28\"", "[1,0,0,0,0,1,0,0,0,0,1,0]",
                      "\"frameScene\":true", "\"eye\":[0,0,0]", "\"startExposure\":\"host\"", "NaN", "1e39"};
    options.mutations = 200;
    options.seed = 20261213;
    const int code = fuzz_driver::run("PROJECT READER FUZZ", argc, argv, options);
    std::filesystem::remove_all(projectFolder());
    return code;
}

#endif
