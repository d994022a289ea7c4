/*
 * Packs a project and its scene folder into one package file and reports progress on stdout.
 * exportSceneDocument parses the command line and turns exceptions into a message and exit code;
 * writeDocument does the work. It loads the project, lists the files, writes them to a pending
 * file while a background task reads the next one, then adds the manifest and renames the result
 * over the target. The manifest collects an entry as each file is written, so it has to be written
 * last.
 */
#include "storage/scene_document_export.h"

#include "package/installed_version.h"
#include "package/manifest.h"
#include "package/package_writer.h"
#include "storage/host_settings.h"
#include "storage/project_file.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace storage {
namespace fs = std::filesystem;
namespace {

// Derives from runtime_error, so the catch in exportSceneDocument reports a cancel like any other
// failure, with exit code 1.
struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("Cancelled") {}
};

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // stdout is usually block buffered when it goes to a pipe; without the flush a reading program
    // would get the progress late.
    std::fflush(stdout);
}

// Reads the file whole into `bytes`, whose storage is reused from file to file.
void readWhole(const fs::path& file, std::string& bytes) {
    std::ifstream in(file, std::ios::binary);
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (!in || error) throw std::runtime_error("Cannot read " + file.string());
    // resize keeps the capacity when the new size is smaller, so a buffer only allocates when a
    // larger file than before comes along.
    bytes.resize(static_cast<std::size_t>(size));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size)) || in.gcount() != static_cast<std::streamsize>(size))
        throw std::runtime_error("Cannot read " + file.string() + " whole");
}

// The scene folder's files in a fixed order; markers of running processes stay out.
std::vector<fs::path> sceneFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        // The prefix must stay equal to kInUseMarkerPrefix in session_marker.h, or markers would
        // end up in the document.
        if (entry.path().filename().string().rfind(".halcyte-in-use-", 0) == 0) continue;
        files.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting makes the package order repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// A rename cannot cross file systems, so the cancel file's folder is used only when its device
// number equals that of the target's folder. Without a cancel file, or with one given as a bare
// name, the target's folder is the answer.
fs::path pendingFolder(const fs::path& target, const fs::path& cancelFile) {
    struct stat a {}, b {};
    const fs::path work = cancelFile.parent_path();
    if (!work.empty() && ::stat(work.c_str(), &a) == 0 && ::stat(target.parent_path().c_str(), &b) == 0 && a.st_dev == b.st_dev)
        return work;
    return target.parent_path();
}

void writeDocument(const fs::path& projectPath, const fs::path& target, const fs::path& cancelFile) {
    StudioProject project = loadStudioProject(projectPath);
    const fs::path sceneFolder = project.scenePath.parent_path();
    if (project.scenePath.empty() || !fs::is_directory(sceneFolder)) throw std::runtime_error("The project names no scene folder");
    const std::vector<fs::path> files = sceneFiles(sceneFolder);
    std::uint64_t total = 0, done = 0;
    // Summed up front because the percentage needs the total before the first file is written.
    for (const fs::path& f : files) total += fs::file_size(f);

    const HostBindings bindings = readHostBindings(sceneFolder);
    k4pkg::PackageManifest manifest;
    manifest.kind = "scene";
    manifest.project = "scene/project.pstudio";
    manifest.sourceScene = "scene/" + project.scenePath.filename().string();
    manifest.sourceHost = bindings.host;
    manifest.sourceDocument = bindings.hostDocument;
    manifest.sourceSceneKey = bindings.sceneKey;
    manifest.appVersion = installedVersionText();
    manifest.prepareVersion = readPrepareVersion(sceneFolder);

    // Written under a name of its own and renamed over the target only when whole: in the
    // folder of the cancel file (the caller's work folder, swept after a crash) when that is on
    // the target's file system, else beside the target.
    const fs::path pending = pendingFolder(target, cancelFile) / (target.filename().string() + ".pending-" + std::to_string(::getpid()));
    k4pkg::PackageWriter writer = k4pkg::createPackageFile(pending);
    writer.writeFileHeader("scene", manifest.appVersion);
    const std::string projectBytes = serializeStudioProject(project, sceneFolder / "project.pstudio");
    manifest.files.push_back({manifest.project, projectBytes.size(), writer.addBytes(manifest.project, projectBytes, 0), 0, "project"});
    int lastPercent = -1;
    // The next file is read while the current one is written; the two buffers take turns, so
    // their memory is touched once rather than once per file.
    std::string buffers[2];
    // Declared after the buffers so that it is destroyed before them. The destructor of a future
    // from std::async waits for its task, so an exception in the loop cannot free a buffer that is
    // still being filled.
    std::future<void> next;
    if (!files.empty()) next = std::async(std::launch::async, readWhole, files[0], std::ref(buffers[0]));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path& file = files[i];
        std::error_code error;
        if (!cancelFile.empty() && fs::exists(cancelFile, error)) throw Cancelled();
        // Waits until the current file is in its buffer and rethrows an error from readWhole. It
        // has to come before the buffer is used and before next is assigned again.
        next.get();
        // The current file and the one read ahead never share a buffer: at i = 3 the bytes are in
        // buffers[1] while files[4] goes into buffers[0].
        const std::string& bytes = buffers[i % 2];
        if (i + 1 < files.size())
            next = std::async(std::launch::async, readWhole, files[i + 1], std::ref(buffers[(i + 1) % 2]));
        const std::string name = "scene/" + fs::relative(file, sceneFolder).generic_string();
        manifest.files.push_back({name, bytes.size(), writer.addBytes(name, bytes, 0), 0, "asset"});
        done += bytes.size();
        // With 50 of 200 bytes done this gives 25. If all files are empty the total is 0 and the
        // result is 100 without a division. A line is printed only when the number changes, and
        // lastPercent starts at -1 so that 0 is printed too.
        const int percent = total ? static_cast<int>(done * 100 / total) : 100;
        if (percent != lastPercent) say("EXPORT PROGRESS " + std::to_string(percent) + "%");
        lastPercent = percent;
    }
    std::error_code error;
    // The last look at the cancel file, which also covers an empty file list. A cancel that comes
    // later no longer stops the export.
    if (!cancelFile.empty() && fs::exists(cancelFile, error)) throw Cancelled();
    writer.addBytes("manifest.json", k4pkg::writeManifest(manifest), 0);
    writer.finish();
    // The package must be finished before this. On the same file system the rename swaps the
    // target in one step, so it is either the old file or the whole new one.
    fs::rename(pending, target, error);
    if (error) {
        fs::remove(pending);
        throw std::runtime_error("Cannot replace " + target.string() + ": " + error.message());
    }
    // The count includes the project entry but not manifest.json: three scene files give files=4.
    say("EXPORT OVERALL ok files=" + std::to_string(manifest.files.size()) + " bytes=" + std::to_string(fs::file_size(target)));
}

}  // namespace

bool asksForSceneDocument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--save-scene") return true;
    return false;
}

int exportSceneDocument(int argc, char** argv) {
    fs::path cancelFile;
    std::vector<std::string> positional;
    // Starts at 2, so argv[1], the export option in the usage text, is skipped without a check.
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--save-scene") continue;
        // As the last argument, --cancel-file has no value, fails this test and is reported below
        // as an unknown option.
        if (arg == "--cancel-file" && i + 1 < argc) {
            cancelFile = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            say("EXPORT FAILED: unknown option " + std::string(arg));
            return 2;
        } else {
            positional.emplace_back(arg);
        }
    }
    if (positional.size() != 2) {
        say("EXPORT FAILED: usage: --export-player-package <project.pstudio> <target.halcyte> --save-scene [--cancel-file <file>]");
        return 2;
    }
    try {
        // An absolute target always has a parent path, which pendingFolder needs for its stat call
        // and its result.
        writeDocument(positional[0], fs::absolute(positional[1]), cancelFile);
        return 0;
    } catch (const std::exception& e) {
        say(std::string("EXPORT FAILED: ") + e.what());
        return 1;
    }
}

}  // namespace storage
