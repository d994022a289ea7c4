// libFuzzer entry for opening a package file: each input is written as a package into a folder
// of this process's own under the temporary folder and opened with a cache root inside that
// folder, so whatever it unpacks stays there and is removed before the next input. Built by
// scripts/fuzz.sh with clang's libFuzzer, and by the build with the plain driver of
// tests/fuzz, which also replays tests/fuzz/corpus/package_unpack.
#include "fuzz/fuzz_target.h"
#include "package/manifest.h"
#include "package/open_package.h"
#include "package/package_writer.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path& ownFolder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "halcyte-package-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return folder;
}

void removeOwnFolder() {
    std::error_code ignored;
    fs::remove_all(ownFolder(), ignored);
}

// A small package of two files and its manifest, as the export writes one.
std::vector<std::uint8_t> seedPackage(bool withTexture) {
    const fs::path file = ownFolder() / "seed.k4pkg";
    {
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(file);
        writer.writeFileHeader("scene", "1");
        k4pkg::PackageManifest manifest;
        const std::string project = "{}";
        manifest.files.push_back({"scene/project.pstudio", project.size(), writer.addBytes("scene/project.pstudio", project, 0), 0, "asset"});
        if (withTexture) {
            const std::string texture(300, 'a');
            manifest.files.push_back({"scene/tex/a.png", texture.size(), writer.addBytes("scene/tex/a.png", texture, 0), 0, "asset"});
        }
        manifest.project = "scene/project.pstudio";
        writer.addBytes("manifest.json", k4pkg::writeManifest(manifest), 0);
        writer.finish();
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(file);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::freopen("/dev/null", "w", stdout);
    ownFolder();
    std::atexit(removeOwnFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path package = ownFolder() / "input.k4pkg";
    const fs::path cache = ownFolder() / "cache";
    {
        std::ofstream out(package, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    k4pkg::OpenOptions options;
    options.cacheRoot = cache;
    options.verifyHashes = true;
    options.keepPackages = 0;
    // A generous figure, so that the listed sizes decide and nothing is read from the disk.
    options.freeBytes = [](const fs::path&) { return std::optional<std::uint64_t>(std::uint64_t{1} << 30); };
    try {
        const k4pkg::OpenedPackage opened = k4pkg::openPackage(package, options);
        // What was unpacked lies beneath the cache root.
        const std::string root = fs::weakly_canonical(cache).string() + "/";
        if (fs::weakly_canonical(opened.folder).string().rfind(root, 0) != 0) std::abort();
    } catch (const std::exception&) {
    }
    std::error_code ignored;
    fs::remove_all(cache, ignored);
    return 0;
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds() {
    ownFolder();
    return {seedPackage(false), seedPackage(true)};
}
