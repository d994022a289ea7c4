// Package writing and opening against Python's zipfile on the same files, same run.
//
//   PACKAGE WRITE bytes=… write_ms=… zip_ms=… ratio=…
//       ten 100 MiB files stored in one package from disk with their digests (addFile),
//       against zipfile storing them with hashlib.sha256 of each; the best of two
//       each, every run after a sync; ratio = write_ms / zip_ms (target: at most 0.8).
//   PACKAGE OPEN bytes=… unpack_ms=… unzip_ms=… ratio=… reuse_ms=… reuse_ratio=…
//       that package opened into an empty cache, against zipfile.extractall with
//       hashlib.sha256 of each file; the best of two each; ratio = unpack_ms / unzip_ms
//       (target: at most 1.0); reuse_ratio = the second open / the first (at most 0.05).
//   PLAYER EXPORT bytes=… export_ms=… zip_ms=… ratio=…
//       `halcyte --export-player-package … --no-render` of the sample room grown to a 1 GiB
//       prepared scene, start to exit, against zipfile storing the same files with
//       hashlib.sha256 of each, same run; ratio = export_ms / zip_ms (target: at most 1.2).
//   EXPORT RENDERS cameras=8 one_child_s=… separate_s=… ratio=…
//       the cover and eight camera frames of the sample room rendered by one serve-mode
//       child, against nine separate `halcyte --render` runs of the same frames, same run;
//       ratio = one_child_s / separate_s (target: at most 0.5, the scene is loaded once).
//       one_child_cpu_s, separate_cpu_s and cpu_ratio are the same with the children's
//       processor seconds (user and system), which a busy machine moves far less.
//   PUBLISH PROGRESS log_mb=20 poll_ms=… tick_ms=120 ratio=… worst_ms=… worst_ratio=…
//       one readPublishProgress of a fresh reader over a 20 MB export log (what the first poll
//       of a long log costs), the best of three, against the progress window's 120 ms tick;
//       ratio = poll_ms / 120 (target: at most 0.05). worst: the same log whose only progress
//       line is its first, so the whole file is searched. A reader that read on from its last
//       offset while the log grew must give the same line as a fresh one, in both logs.
//       `package_bench progress` runs this line alone.
//
// `package_bench renders` prints only the EXPORT RENDERS line.

#include "bench/bench_timing.h"
#include "package/export/render_project.h"
#include "package/export/served_frames.h"
#include "package/manifest.h"
#include "package/open_package.h"
#include "package/package_writer.h"
#include "storage/project_file.h"
#include "support/process_driver.h"
#include "support/program_path.h"
#include "support/scene_folder_copy.h"
#include "ui/documents/publish_player_form.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bench_timing::Clock;

namespace {

constexpr int kFiles = 10;
constexpr std::uint64_t kFileBytes = 100ull << 20;

void writePackage(const fs::path& target, const std::vector<fs::path>& files) {
    k4pkg::PackageManifest manifest;
    k4pkg::PackageWriter writer = k4pkg::createPackageFile(target);
    writer.writeFileHeader("scene", "1");
    for (const fs::path& file : files) {
        const std::string name = "scene/" + file.filename().string();
        const std::string digest = writer.addFile(name, file);
        manifest.files.push_back({name, fs::file_size(file), digest, 0, "asset"});
    }
    if (!manifest.files.empty()) manifest.project = manifest.files.front().path;
    writer.addBytes("manifest.json", k4pkg::writeManifest(manifest), 0);
    writer.finish();
}

int fail(const char* what, const char* reason);

// The player package export of a 1 GiB prepared scene against Python's zipfile.
int playerExport(const fs::path& folder, const std::string& python) {
    const fs::path room = folder / "room";
    // The sample's own files: a render history kept beside it is not part of the scene.
    std::uint64_t bytes = test_support::copySceneFiles(fs::path(HALCYTE_SAMPLES_DIR) / "interior", room);
    {
        std::string block(1u << 20, '\0');
        std::ofstream side(room / "surface-maps.bin", std::ios::binary);
        for (std::uint64_t n = 0; bytes + block.size() <= (1ull << 30); ++n, bytes += block.size()) {
            block[0] = static_cast<char>(n);
            side.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    const char* const kZip = R"(
import hashlib, os, sys, time, zipfile
t = time.perf_counter()
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for f in sorted(os.listdir(sys.argv[2])):
        data = open(os.path.join(sys.argv[2], f), 'rb').read()
        hashlib.sha256(data).hexdigest()
        z.writestr('scene/' + f, data)
print('%.1f' % ((time.perf_counter() - t) * 1000))
)";
    ::sync();
    const test_support::ProcessResult zip = test_support::runProcess(python, {"-c", kZip, (folder / "room.zip").string(), room.string()});
    if (zip.exitCode != 0) return fail("EXPORT", "zip");
    fs::remove(folder / "room.zip");
    ::sync();
    const auto start = Clock::now();
    const test_support::ProcessResult exported = test_support::runProcess(
        HALCYTE_BIN, {"--export-player-package", (room / "interior.pstudio").string(), (folder / "room.halcyte").string(), "--no-render"});
    const double exportMs = bench_timing::ms(start, Clock::now());
    if (exported.exitCode != 0) return fail("EXPORT", "export");
    const double zipMs = std::atof(zip.out.c_str());
    std::printf("PLAYER EXPORT bytes=%llu export_ms=%.0f zip_ms=%.0f ratio=%.2f\n",
                static_cast<unsigned long long>(fs::file_size(folder / "room.halcyte")), exportMs, zipMs, exportMs / zipMs);
    std::fflush(stdout);
    return 0;
}

int fail(const char* what, const char* reason) {
    std::printf("PACKAGE %s failed reason=%s\n", what, reason);
    return 1;
}

// Processor seconds (user and system) of the children reaped so far.
double childCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int exportRenders(const fs::path& folder) {
    constexpr int kCameras = 8;
    const fs::path work = folder / "renders";
    fs::create_directories(work);
    StudioProject project = storage::loadStudioProject(fs::path(HALCYTE_SAMPLES_DIR) / "interior" / "interior.pstudio");
    project.scenePath = fs::absolute(fs::path(HALCYTE_SAMPLES_DIR) / "interior" / project.scenePath);
    std::vector<ServedFrame> jobs = {{writeRenderProject(work, "cover", project), work / "cover.png", 16, 0}};
    for (int i = 0; i < kCameras; ++i) {
        CameraBookmark camera;
        camera.name = "Camera " + std::to_string(i);
        camera.camera = project.camera;
        camera.camera.azimuth += 0.7f * static_cast<float>(i);
        jobs.push_back({writeRenderProject(work, "thumb-" + std::to_string(i), projectForCamera(project, camera)),
                        work / ("thumb-" + std::to_string(i) + ".png"), 4, 0});
    }
    const ServeRenderOptions size{1280, 720, false};
    ServeCalls calls;
    calls.cancelled = [] { return false; };
    calls.frameStart = [](std::size_t) {};
    // One small render first: the program, its libraries and the scene are read from disk
    // and the pipeline cache is made before either road, not during the first.
    if (test_support::runProcess(HALCYTE_BIN, {"--render", jobs[0].project.string(), (work / "warm.png").string(), "1",
                                               "--oidn", "--resolution", "64x36"})
            .exitCode != 0)
        return fail("RENDERS", "warm-up");
    double cpu = childCpuSeconds();
    auto start = Clock::now();
    const std::vector<bool> done = renderServedFrames(HALCYTE_BIN, jobs, work, size, calls, true);
    const double oneChild = bench_timing::ms(start, Clock::now()) / 1000;
    const double oneChildCpu = childCpuSeconds() - cpu;
    if (std::count(done.begin(), done.end(), true) != static_cast<long>(jobs.size())) return fail("RENDERS", "serve");
    cpu = childCpuSeconds();
    start = Clock::now();
    for (const ServedFrame& job : jobs) {
        std::vector<std::string> args = serveChildArguments(HALCYTE_BIN, job, size, true);
        args.erase(std::find(args.begin(), args.end(), "--serve"));
        args.erase(args.begin());
        if (test_support::runProcess(HALCYTE_BIN, args).exitCode != 0) return fail("RENDERS", "render");
    }
    const double separate = bench_timing::ms(start, Clock::now()) / 1000;
    const double separateCpu = childCpuSeconds() - cpu;
    std::printf("EXPORT RENDERS cameras=%d one_child_s=%.1f separate_s=%.1f ratio=%.2f one_child_cpu_s=%.1f "
                "separate_cpu_s=%.1f cpu_ratio=%.2f\n",
                kCameras, oneChild, separate, oneChild / separate, oneChildCpu, separateCpu, oneChildCpu / separateCpu);
    std::fflush(stdout);
    return 0;
}

// A 20 MB export log: the export's own log lines with a progress line every fiftieth (or
// only the first line, `sparse`).
void appendExportLog(const fs::path& log, int fromLine, int lines, bool sparse) {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    const std::string noise(160, 'x');
    for (int i = fromLine; i < fromLine + lines; ++i) {
        if (sparse ? i == 0 : i % 50 == 0)
            out << "EXPORT OVERALL " << (i / 1000) % 100 << " Thumbnails " << i / 50 << "/9999\n";
        else
            out << "SCENE STREAM chunk=" << i << " bytes=65536 note=" << noise << "\n";
    }
}

// The best of three fresh reads of a log written in two halves, after checking that a reader
// that read the first half and then read on gives the same line; negative on a mismatch.
double progressPollMs(const fs::path& log, bool sparse) {
    constexpr int kLines = 100000;  // about 20 MB
    documents::PublishProgressReader onward;
    appendExportLog(log, 0, kLines / 2, sparse);
    if (!documents::readPublishProgress(log, onward)) return -1;
    appendExportLog(log, kLines / 2, kLines / 2, sparse);
    const std::optional<documents::PublishProgress> last = documents::readPublishProgress(log, onward);
    double pollMs = 1e30;
    std::optional<documents::PublishProgress> whole;
    for (int round = 0; round < 3; ++round) {
        documents::PublishProgressReader fresh;
        const auto start = Clock::now();
        whole = documents::readPublishProgress(log, fresh);
        pollMs = std::min(pollMs, bench_timing::ms(start, Clock::now()));
    }
    if (!last || !whole || last->status != whole->status || last->progress != whole->progress) return -1;
    return pollMs;
}

int publishProgress(const fs::path& folder) {
    constexpr double kTickMs = 120;
    const double pollMs = progressPollMs(folder / "publish.log", false);
    const double worstMs = progressPollMs(folder / "sparse.log", true);
    if (pollMs < 0 || worstMs < 0) return fail("PROGRESS", "reading-on-differs");
    std::printf("PUBLISH PROGRESS log_mb=%.0f poll_ms=%.2f tick_ms=%.0f ratio=%.3f worst_ms=%.2f worst_ratio=%.3f\n",
                static_cast<double>(fs::file_size(folder / "publish.log")) / 1e6, pollMs, kTickMs, pollMs / kTickMs,
                worstMs, worstMs / kTickMs);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = fs::temp_directory_path() / ("halcyte-package-bench-" + std::to_string(::getpid()));
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{folder};
    // "renders": only the export renders line.
    if (argc > 1 && std::string(argv[1]) == "renders") return exportRenders(folder);
    fs::create_directories(folder / "files");
    if (const int failed = publishProgress(folder)) return failed;
    if (argc > 1 && std::string(argv[1]) == "progress") return 0;
    std::vector<fs::path> files;
    for (int n = 0; n < kFiles; ++n) {
        std::string filler(kFileBytes, '\0');
        for (std::size_t i = 0; i < filler.size(); i += 4096) filler[i] = static_cast<char>(i / 4096 + static_cast<std::size_t>(n));
        files.push_back(folder / "files" / ("part-" + std::to_string(n) + ".bin"));
        std::ofstream(files.back(), std::ios::binary) << filler;
    }
    const std::string python = test_support::programPath("python3");
    const char* const kZip = R"(
import hashlib, os, sys, time, zipfile
t = time.perf_counter()
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for f in sys.argv[2:]:
        data = open(f, 'rb').read()
        hashlib.sha256(data).hexdigest()
        z.writestr('scene/' + os.path.basename(f), data)
print('%.1f' % ((time.perf_counter() - t) * 1000))
)";
    const fs::path package = folder / "bench.halcyte";
    double writeMs = 1e30, zipMs = 1e30;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> args = {"-c", kZip, (folder / "python.zip").string()};
        for (const fs::path& f : files) args.push_back(f.string());
        ::sync();
        const test_support::ProcessResult zip = test_support::runProcess(python, args);
        if (zip.exitCode != 0) return fail("WRITE", "zip");
        zipMs = std::min(zipMs, std::atof(zip.out.c_str()));
        fs::remove(folder / "python.zip");
        fs::remove(package);
        ::sync();
        const auto start = Clock::now();
        try {
            writePackage(package, files);
        } catch (const std::exception&) {
            return fail("WRITE", "write");
        }
        writeMs = std::min(writeMs, bench_timing::ms(start, Clock::now()));
    }
    const std::uint64_t bytes = kFiles * kFileBytes;
    std::printf("PACKAGE WRITE bytes=%llu write_ms=%.0f zip_ms=%.0f ratio=%.2f\n", static_cast<unsigned long long>(bytes),
                writeMs, zipMs, writeMs / zipMs);
    std::fflush(stdout);

    const char* const kUnzip = R"(
import hashlib, os, sys, time, zipfile
t = time.perf_counter()
z = zipfile.ZipFile(sys.argv[1])
z.extractall(sys.argv[2])
for info in z.infolist():
    with open(os.path.join(sys.argv[2], info.filename), 'rb') as f:
        hashlib.sha256(f.read()).hexdigest()
print('%.1f' % ((time.perf_counter() - t) * 1000))
)";
    double unpackMs = 1e30, unzipMs = 1e30, reuseMs = 1e30;
    k4pkg::OpenOptions options;
    options.cacheRoot = folder / "cache";
    for (int round = 0; round < 2; ++round) {
        std::error_code ignored;
        fs::remove_all(folder / "unzipped", ignored);
        fs::remove_all(options.cacheRoot, ignored);
        ::sync();
        const test_support::ProcessResult unzip =
            test_support::runProcess(python, {"-c", kUnzip, package.string(), (folder / "unzipped").string()});
        if (unzip.exitCode != 0) return fail("OPEN", "unzip");
        unzipMs = std::min(unzipMs, std::atof(unzip.out.c_str()));
        fs::remove_all(folder / "unzipped", ignored);
        ::sync();
        try {
            auto start = Clock::now();
            k4pkg::openPackage(package, options);
            unpackMs = std::min(unpackMs, bench_timing::ms(start, Clock::now()));
            start = Clock::now();
            if (!k4pkg::openPackage(package, options).reusedCache) return fail("OPEN", "not-reused");
            reuseMs = std::min(reuseMs, bench_timing::ms(start, Clock::now()));
        } catch (const std::exception&) {
            return fail("OPEN", "open");
        }
    }
    std::printf("PACKAGE OPEN bytes=%llu unpack_ms=%.0f unzip_ms=%.0f ratio=%.2f reuse_ms=%.1f reuse_ratio=%.3f\n",
                static_cast<unsigned long long>(fs::file_size(package)), unpackMs, unzipMs, unpackMs / unzipMs, reuseMs,
                reuseMs / unpackMs);
    std::fflush(stdout);
    std::error_code ignored;
    fs::remove_all(options.cacheRoot, ignored);
    fs::remove(package, ignored);
    for (const fs::path& file : files) fs::remove(file, ignored);
    const int exported = playerExport(folder, python);
    // The export's 2 GiB leave the disk before the renders, so that its write-back slows
    // neither road of the renders line (the first one would take all of it).
    fs::remove_all(folder / "room", ignored);
    fs::remove(folder / "room.halcyte", ignored);
    ::sync();
    return exportRenders(folder) != 0 || exported != 0;
}
