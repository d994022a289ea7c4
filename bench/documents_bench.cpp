// Opening a cached V-Ray export in the studio against the batch renderer, and the shipped
// converter against NumPy:
//
//   OPEN EXPORT reused=1 first_frame_ms=… batch_ms=… ratio=… converter_ms=…
//       `halcyte big.vrscene` (a one-million-triangle export, hex lists, prepared once
//       before) in a private install on a private Xvfb, from its process start to its "FIRST
//       FRAME" line, the converter finding its folder in the scene cache; against `halcyte
//       --render` of the prepared project at 1 sample from its start to its exit. The best of
//       three each; ratio = first_frame_ms / batch_ms (target: at most 1.3). converter_ms: the
//       converter's run inside the best studio round, as its "OPEN VRSCENE OK" line says.
//   PREPARE EXPORT triangles=… prepare_ms=… decode_ms=… ratio=…
//       bench/prepare_export_bench.py run on the install's converter, its line passed on.
//   OPEN DOCUMENT bytes=… open_ms=… unzip_ms=… ratio=… reuse_ms=… reuse_ratio=…
//       A 1 GiB stored scene document (read once before, so the file is cached for both)
//       opened into an empty file cache by the studio's open worker, against Python's
//       zipfile extracting it; the best of two each; ratio = open_ms / unzip_ms (target: at
//       most 1.0). reuse_ms: a second open in the same process, which finds the unpacked copy;
//       reuse_ratio = reuse_ms / open_ms (target: at most 0.05).
//   SAVE SCENE bytes=… save_ms=… zip_ms=… ratio=…
//       Save scene with 3D content's child (`halcyte --export-player-package … --save-scene`)
//       writing a 1 GiB prepared scene (read once before), from its start to its exit, against
//       Python's zipfile storing the same files with hashlib.sha256 of each, taken in turns, each
//       after a sync; the best of three each; ratio = save_ms / zip_ms (target: at most 1.0).
//
// The install is the program and what it loads hard-linked from beside it, the build tree's
// app/kel4096 scripts with their bytecode and the machine's Python interpreter as its runtime,
// as the studio finds them: the interpreter itself, as an install ships it, not a version
// manager's shim on PATH, whose chain of shell scripts would be timed as part of every
// converter start.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "storage/document_files.h"
#include "storage/project_file.h"
#include "support/scene_document_writer.h"
#include "support/scene_writer.h"
#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "ui/x11/studio_display.h"
#include "ui/x11/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

using bench_timing::Clock;

constexpr int kRounds = 3;

void linkAll(const fs::path& from, const fs::path& to, bool (*wanted)(const fs::path&)) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from))
        if (e.is_regular_file() && wanted(e.path())) fs::create_hard_link(e.path(), to / e.path().filename());
}

// The private install under `root`; its program.
fs::path makeInstall(const fs::path& root) {
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path build = bin.parent_path();
    fs::create_directories(root / "bin");
    fs::create_hard_link(fs::canonical(bin / "halcyte"), root / "bin" / "halcyte");
    linkAll(bin, root / "bin", [](const fs::path& p) { return p.filename().string().starts_with("lib"); });
    linkAll(bin / "kernels", root / "bin" / "kernels", [](const fs::path&) { return true; });
    // The scripts with their bytecode, each with its time: the bytecode names its source's time
    // and size, and a copy stamped now would have every start compile its modules again.
    const auto copyStamped = [](const fs::path& from, const fs::path& to) {
        fs::copy_file(from, to);
        fs::last_write_time(to, fs::last_write_time(from));
    };
    const fs::path scripts = build / "app" / "kel4096";
    fs::create_directories(root / "app" / "kel4096" / "__pycache__");
    for (const auto& e : fs::directory_iterator(scripts))
        if (e.path().extension() == ".py") copyStamped(e.path(), root / "app" / "kel4096" / e.path().filename());
    if (fs::is_directory(scripts / "__pycache__"))
        for (const auto& e : fs::directory_iterator(scripts / "__pycache__"))
            if (e.path().extension() == ".pyc")
                copyStamped(e.path(), root / "app" / "kel4096" / "__pycache__" / e.path().filename());
    fs::create_directories(root / "runtime" / "python");
    fs::create_symlink(peers::pythonInterpreter(), root / "runtime" / "python" / "python3");
    return root / "bin" / "halcyte";
}

// The OPEN DOCUMENT line; false when a step failed (its reason printed).
bool benchDocumentOpen(const fs::path& folder, const fs::path& python) {
    constexpr std::uint64_t kDocumentBytes = 1ull << 30;
    const fs::path document = folder / "big.halcyte";
    scene_writer::writeScene(folder / "document-scene", scene_writer::makeCubeScene());
    const std::uint64_t bytes = test_support::writeSceneDocument(document, folder / "document-scene", StudioProject{},
                                                                 {kDocumentBytes, "", "scene"});
    test_support::runProcess("/bin/cat", {document.string()});  // cached for both
    const char* const kUnzip = R"(
import sys, time, zipfile
t = time.perf_counter()
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])
print('%.1f' % ((time.perf_counter() - t) * 1000))
)";
    double unzipMs = 1e30, openMs = 1e30, reuseMs = 1e30;
    std::error_code ignored;
    for (int round = 0; round < 2; ++round) {
        fs::remove_all(folder / "unzipped", ignored);
        const test_support::ProcessResult unzip =
            test_support::runProcess(python, {"-c", kUnzip, document.string(), (folder / "unzipped").string()});
        if (unzip.exitCode != 0) {
            std::printf("OPEN DOCUMENT failed reason=unzip\n");
            return false;
        }
        unzipMs = std::min(unzipMs, std::atof(unzip.out.c_str()));
    }
    fs::remove_all(folder / "unzipped", ignored);
    ::setenv("HALCYTE_FILE_CACHE", (folder / "files").string().c_str(), 1);
    try {
        for (int round = 0; round < 2; ++round) {
            fs::remove_all(folder / "files", ignored);
            auto start = Clock::now();
            storage::openSceneDocument(document, [](std::uint64_t, std::uint64_t) {}, [](const std::string&) {});
            openMs = std::min(openMs, bench_timing::ms(start, Clock::now()));
            start = Clock::now();
            const bool reused =
                storage::openSceneDocument(document, [](std::uint64_t, std::uint64_t) {}, [](const std::string&) {}).reusedCache;
            if (!reused) {
                std::printf("OPEN DOCUMENT failed reason=not-reused\n");
                return false;
            }
            reuseMs = std::min(reuseMs, bench_timing::ms(start, Clock::now()));
        }
    } catch (const std::exception& e) {
        std::printf("OPEN DOCUMENT failed reason=open\n");
        return false;
    }
    std::printf("OPEN DOCUMENT bytes=%llu open_ms=%.0f unzip_ms=%.0f ratio=%.2f reuse_ms=%.1f reuse_ratio=%.3f\n",
                static_cast<unsigned long long>(bytes), openMs, unzipMs, openMs / unzipMs, reuseMs, reuseMs / openMs);
    std::fflush(stdout);
    return true;
}

bool benchSceneSave(const fs::path& folder, const fs::path& python) {
    const fs::path scene = folder / "save-scene";
    scene_writer::writeScene(scene, scene_writer::makeCubeScene());
    // The bulk in one of the scene's own side files: the document holds the scene's files,
    // not whatever else lies in its folder.
    constexpr std::uint64_t kPiece = 64ull << 20;
    {
        std::ofstream side(scene / "surface-maps.bin", std::ios::binary | std::ios::trunc);
        for (int n = 0; n < 16; ++n) {
            std::string filler(kPiece, '\0');
            for (std::size_t i = 0; i < filler.size(); i += 4096) filler[i] = static_cast<char>(i / 4096 + n);
            side << filler;
        }
    }
    std::uint64_t bytes = 0;
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(scene))
        if (entry.is_regular_file()) bytes += entry.file_size(), files.push_back(entry.path().string());
    StudioProject record;
    record.scenePath = scene / "scene.pgr";
    const fs::path project = folder / "save.pstudio", target = folder / "saved.halcyte";
    storage::writeStudioProjectFile(project, record);
    for (const std::string& f : files) test_support::runProcess("/bin/cat", {f});  // cached for both
    const char* const kZip = R"(
import hashlib, os, sys, time, zipfile
t = time.perf_counter()
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for f in sys.argv[2:]:
        data = open(f, 'rb').read()
        hashlib.sha256(data).hexdigest()
        z.writestr(os.path.relpath(f, os.path.dirname(sys.argv[2])), data)
print('%.1f' % ((time.perf_counter() - t) * 1000))
)";
    double saveMs = 1e30, zipMs = 1e30;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> zipArgs = {"-c", kZip, (folder / "python.zip").string()};
        zipArgs.insert(zipArgs.end(), files.begin(), files.end());
        // Each run starts with nothing of the other's left to write back.
        ::sync();
        const test_support::ProcessResult zip = test_support::runProcess(python, zipArgs);
        if (zip.exitCode != 0) {
            std::printf("SAVE SCENE failed reason=zip\n");
            return false;
        }
        zipMs = std::min(zipMs, std::atof(zip.out.c_str()));
        ::sync();
        const auto start = Clock::now();
        const test_support::ProcessResult save = test_support::runProcess(
            HALCYTE_BIN, {"--export-player-package", project.string(), target.string(), "--save-scene"});
        if (save.exitCode != 0) {
            std::printf("SAVE SCENE failed reason=save\n");
            return false;
        }
        saveMs = std::min(saveMs, bench_timing::ms(start, Clock::now()));
        std::error_code ignored;
        fs::remove(target, ignored);
        fs::remove(folder / "python.zip", ignored);
    }
    std::printf("SAVE SCENE bytes=%llu save_ms=%.0f zip_ms=%.0f ratio=%.2f\n", static_cast<unsigned long long>(bytes), saveMs,
                zipMs, saveMs / zipMs);
    std::fflush(stdout);
    return true;
}

int fail(const std::string& reason) {
    std::printf("OPEN EXPORT failed reason=%s\n", reason.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = fs::temp_directory_path() / ("halcyte-documents-bench-" + std::to_string(::getpid()));
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{folder};
    // "documents_bench save" runs the SAVE SCENE part alone.
    if (argc > 1 && std::string(argv[1]) == "save") {
        fs::create_directories(folder);
        return benchSceneSave(folder, peers::resolve("python3")) ? 0 : 1;
    }
    // "documents_bench document" runs the OPEN DOCUMENT part alone.
    if (argc > 1 && std::string(argv[1]) == "document") {
        fs::create_directories(folder);
        return benchDocumentOpen(folder, peers::resolve("python3")) ? 0 : 1;
    }
    const fs::path program = makeInstall(folder / "install");
    const fs::path scripts = folder / "install" / "app" / "kel4096";
    const fs::path python = folder / "install" / "runtime" / "python" / "python3";
    const fs::path exportFile = folder / "big.vrscene", cache = folder / "cache";

    const std::string source = HALCYTE_SOURCE_DIR;
    if (test_support::runProcess(python, {"-B", source + "/tests/support/vrscene_writer.py", "grid", exportFile.string(),
                                          "--triangles", "1000000"})
            .exitCode != 0)
        return fail("writer");
    // Prepared once: every open below finds it in the scene cache.
    const test_support::ProcessResult prepared =
        test_support::runProcess(python, {"-B", (scripts / "prepare_open.py").string(), exportFile.string(),
                                          "--cache-root", cache.string()});
    const std::string project = test_support::firstLineStarting(prepared.out, "HALCYTE_PREPARED ").substr(17);
    if (prepared.exitCode != 0 || project.empty()) return fail("prepare");

    XvfbServer x;
    if (!x.running()) return fail("no-xvfb");
    const fs::path home = folder / "home";
    test_support::ProcessOptions options = studioOnDisplay(x, home.string());
    options.setEnv["HALCYTE_SCENE_CACHE"] = cache.string();
    options.setEnv["XDG_RUNTIME_DIR"] = (folder / "run").string();
    fs::create_directories(folder / "run");
    fs::permissions(folder / "run", fs::perms::owner_all);
    options.timeout = std::chrono::minutes(10);

    double studioMs = 1e30, batchMs = 1e30, converterMs = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        test_support::LiveProcess studio(program.string(), {exportFile.string(), "--offline"}, options);
        const auto reused = studio.waitForLine("OPEN VRSCENE OK code=0 reused=1 ", std::chrono::minutes(2));
        const bool drawn = reused && studio.waitForLine("FIRST FRAME scene=", std::chrono::minutes(5)).has_value();
        const double ms = bench_timing::ms(start, Clock::now());
        studio.finish(SIGKILL);
        if (!drawn) return fail(reused ? "first-frame" : "not-reused");
        if (ms < studioMs) {
            studioMs = ms;
            const std::size_t at = reused->find(" ms=");
            converterMs = at == std::string::npos ? 0 : std::atof(reused->c_str() + at + 4);
        }

        start = Clock::now();
        const test_support::ProcessResult batch = test_support::runProcess(
            program, {"--render", project, (folder / "batch.png").string(), "1"}, options);
        if (batch.exitCode != 0) return fail("batch");
        batchMs = std::min(batchMs, bench_timing::ms(start, Clock::now()));
    }
    std::printf("OPEN EXPORT reused=1 first_frame_ms=%.0f batch_ms=%.0f ratio=%.2f converter_ms=%.0f\n", studioMs,
                batchMs, studioMs / batchMs, converterMs);
    std::fflush(stdout);

    const test_support::ProcessResult converter = test_support::runProcess(
        python, {"-B", source + "/bench/prepare_export_bench.py", "--helpers", scripts.string()}, options);
    const std::string line = test_support::firstLineStarting(converter.out, "PREPARE EXPORT ");
    if (converter.exitCode != 0 || line.empty()) {
        std::printf("PREPARE EXPORT failed reason=script\n");
        return 1;
    }
    std::printf("%s\n", line.c_str());
    const bool opened = benchDocumentOpen(folder, python);
    return benchSceneSave(folder, python) && opened ? 0 : 1;
}
