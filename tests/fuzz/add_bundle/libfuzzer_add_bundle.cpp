// libFuzzer entry for the add bundle reader (built by scripts/fuzz.sh with clang's libFuzzer,
// and by the build with the plain driver of tests/fuzz, which also replays
// tests/fuzz/corpus/add_bundle). The bundle's files are written into a folder of this
// process's own under the temporary folder.
#include "add_bundle_fuzz_target.h"
#include "app/process/log_stream.h"
#include "fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path bundleFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "halcyte-add-bundle-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern) / "bundle";
    }();
    return folder;
}

void removeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(bundleFolder().parent_path(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_stream::setTee(nullptr);
    std::freopen("/dev/null", "w", stdout);  // the reader logs a line per bundle
    bundleFolder();
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return add_bundle_fuzz::readOne(std::string(reinterpret_cast<const char*>(data), size), bundleFolder());
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds() {
    std::vector<std::vector<std::uint8_t>> out;
    for (const std::string& seed : add_bundle_fuzz::seeds()) out.emplace_back(seed.begin(), seed.end());
    return out;
}
