// ingest_bench: the Direct stream's ingest server beside `cat` of the same segment files,
// and the packed corner normals beside their float32 numpy version, in the same run.
//   INGEST faces=… gbps=… cat_gbps=… ratio=… cpu_ms=… warm_gbps=… warm_ratio=… warm_cpu_ms=…
//     (ratio: ingest throughput / cat throughput, for the first stream of the process and for a
//     second one after it; cpu_ms: the process's CPU time meanwhile, all threads)
//   NORMALS faces=… ms=… numpy_ms=… ratio=…    (ratio: our time / numpy's time)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ingest_stream.h"
#include "live/ingest/server.h"

// Measures two parts of the ingest path against outside programs. The first writes segment files,
// times `cat` over them, then has a server in this process ingest the same files twice, driven by
// records sent over a Unix socket and watched by polling its progress. The second encodes corner
// normals here and in a Python child, exchanging arrays through files in a temporary folder, and
// compares both the times and the words. main creates that folder and removes it at the end.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Spawns args[0] by PATH lookup and waits for it. The result is the exit code, or -1 when the
// spawn fails or the child ends by a signal. With `out`, the child's standard output goes to that
// path, which must exist already because it is opened without O_CREAT.
int run(std::vector<std::string> args, const char* out = nullptr) {
    std::vector<char*> argv;
    // These pointers borrow from args, a by-value copy that stays alive and unchanged until the
    // child has been waited for.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using ingest_stream::entry;
using ingest_stream::grid;
using ingest_stream::record;

// The CPU time of every thread of the process so far.
double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Whole seconds and microseconds are summed apart: 1 s user, 0 s system and 500,000 µs in all
    // give 1.5.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct IngestTime {
    double seconds = 0;     // 0 when the stream failed
    double cpuSeconds = 0;  // of the whole process meanwhile (the waiting here is a small part)
};

// One stream from BEGIN to every mesh built by a server of its own.
IngestTime ingestOnce(const std::vector<std::string>& files, const std::string& one, std::uint32_t meshes,
                  std::uint64_t vertices, std::uint64_t faces) {
    // startServer fills `pipe` with the socket path to connect to, or `error` with the text
    // printed on failure.
    std::string pipe, error;
    auto ingest = scene_ingest::startServer({"bench", 1, 8}, pipe, error);
    if (!ingest) {
        std::printf("INGEST error=%s\n", error.c_str());
        return {};
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, pipe.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    std::string stream;
    // Pre-incremented for each record, so the numbers run from 1 without gaps: with four files the
    // last record carries 12.
    std::uint64_t sequence = 0;
    stream += record(1, R"({"stream":"bench","producer":"host"})", ++sequence);
    nlohmann::json owners = nlohmann::json::array();
    for (std::size_t s = 0; s < files.size(); ++s) {
        // Each segment is announced with its path before the record listing the meshes that refer
        // to it by index.
        stream += record(2, nlohmann::json{{"segment", s}, {"path", files[s]}}.dump(), ++sequence);
        nlohmann::json list = nlohmann::json::array();
        for (std::uint32_t m = 0; m < meshes / files.size(); ++m) {
            const std::string g = "mesh-" + std::to_string(s) + "-" + std::to_string(m);
            // Entries lie back to back after 64 header bytes, so mesh m starts at 64 + m *
            // one.size(). This has to match the layout ingestBench writes.
            list.push_back({{"geometry", g}, {"segment", s}, {"offset", 64 + m * one.size()}, {"bytes", one.size()},
                            {"vertices", vertices}, {"faces", faces}});
            // The transform is the identity as three rows of four numbers, so each mesh gets one
            // untransformed instance.
            owners.push_back({{"geometry", g}, {"world", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}}});
        }
        stream += record(3, nlohmann::json{{"meshes", list}}.dump(), ++sequence);
    }
    stream += record(4, nlohmann::json{{"first", 0}, {"owners", owners}}.dump(), ++sequence);
    stream += record(8, "{}", ++sequence);
    stream += record(9, nlohmann::json{{"instances", meshes}}.dump(), ++sequence);
    // The whole stream is assembled before the clocks start, so building the JSON is not counted.
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
    // SIGPIPE that would end the benchmark.
    [[maybe_unused]] ssize_t sent = ::send(fd, stream.data(), stream.size(), MSG_NOSIGNAL);
    bool failed = false;
    for (;;) {
        const auto progress = ingest->progress();
        failed = progress.failed;
        // Having the whole stream is not enough: queued builds must have drained and the mesh
        // count must be reached. The 200 µs sleep keeps polling cheap but can add about that much
        // to the measured time.
        if ((progress.whole && progress.buildsInFlight == 0 && progress.meshesBuilt == meshes) || failed) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double ingestSeconds = seconds(t0, Clock::now()), cpuSeconds = processCpuSeconds() - cpu0;
    ::close(fd);
    // Zero seconds marks failure; ingestBench then skips the second stream or the figures line.
    return failed ? IngestTime{} : IngestTime{ingestSeconds, cpuSeconds};
}

// The first stream of the process meets fresh block memory; the second, once the first
// server has ended, the memory its store left behind.
void ingestBench(const std::string& folder) {
    // A grid of n has 2 * n * n triangles: 2 * 354 * 354 = 250,632, or 10,025,280 over 40 meshes.
    const std::uint32_t meshes = 40, n = 354;  // 40 × 250,632 faces
    std::vector<float> p;
    std::vector<std::uint32_t> f;
    grid(n, p, f);
    const std::string one = entry(p, f);
    const std::uint64_t faces = std::uint64_t(meshes) * (f.size() / 3);
    std::vector<std::string> files;
    for (int s = 0; s < 4; ++s) {
        files.push_back(folder + "/segment-" + std::to_string(s) + ".hmsh");
        std::ofstream out(files.back(), std::ios::binary);
        out << ingest_stream::segmentHeader();
        // Ten copies of the same entry per file, the same share ingestOnce derives from meshes /
        // files.size().
        for (std::uint32_t m = 0; m < meshes / 4; ++m) out << one;
    }
    std::uint64_t bytes = 0;
    for (const std::string& file : files) bytes += std::filesystem::file_size(file);
    std::vector<std::string> cat = {"cat"};
    cat.insert(cat.end(), files.begin(), files.end());
    run(cat, "/dev/null");  // warm the page cache for both
    const auto c0 = Clock::now();
    run(cat, "/dev/null");
    // The figure for `cat` includes starting the process.
    const double catSeconds = seconds(c0, Clock::now());
    const IngestTime cold = ingestOnce(files, one, meshes, p.size() / 3, f.size() / 3);
    const IngestTime warm = cold.seconds > 0 ? ingestOnce(files, one, meshes, p.size() / 3, f.size() / 3) : IngestTime{};
    if (cold.seconds > 0 && warm.seconds > 0) {
        // Both sides use the same byte count, headers included, so the ratio equals catSeconds /
        // cold.seconds and a value above 1 means ingest was faster.
        const double gbps = bytes / cold.seconds / 1e9, warmGbps = bytes / warm.seconds / 1e9,
                     catGbps = bytes / catSeconds / 1e9;
        std::printf("INGEST faces=%llu gbps=%.3f cat_gbps=%.3f ratio=%.3f cpu_ms=%.0f warm_gbps=%.3f warm_ratio=%.3f "
                    "warm_cpu_ms=%.0f\n",
                    static_cast<unsigned long long>(faces), gbps, catGbps, gbps / catGbps, cold.cpuSeconds * 1000,
                    warmGbps, warmGbps / catGbps, warm.cpuSeconds * 1000);
    }
    for (const std::string& file : files) std::filesystem::remove(file);
}

void normalsBench(const std::string& folder) {
    std::vector<float> p;
    std::vector<std::uint32_t> f;
    grid(2237, p, f);  // 10,008,338 faces
    // Drops the last 8,338 faces to leave exactly 10,000,000; the vertices stay as they are.
    f.resize(3 * 10000000);
    const std::uint64_t faces = f.size() / 3;
    // One packed word per face corner, 30,000,000 in all.
    std::vector<std::uint32_t> out(f.size());
    const auto t0 = Clock::now();
    scene_ingest::encodeCornerNormals(faces, p.data(), p.size() / 3, f.data(), nullptr, 0, nullptr, out.data());
    const double ms = seconds(t0, Clock::now()) * 1000;
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // the child reads them.
    std::ofstream(folder + "/p.bin", std::ios::binary).write(reinterpret_cast<const char*>(p.data()), p.size() * 4);
    std::ofstream(folder + "/f.bin", std::ios::binary).write(reinterpret_cast<const char*>(f.data()), f.size() * 4);
    // The script takes its own time around the packing call alone, so interpreter start, imports
    // and file loading stay out of numpy_ms.
    const std::string script =
        "import sys, time, numpy as np\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import ingest_producer as producer\n"
        "p = np.fromfile(sys.argv[2] + '/p.bin', dtype=np.float32)\n"
        "f = np.fromfile(sys.argv[2] + '/f.bin', dtype=np.uint32)\n"
        "t = time.perf_counter()\n"
        "words = producer.pack_face_normals(p, f)\n"
        "open(sys.argv[2] + '/numpy_ms', 'w').write(str((time.perf_counter() - t) * 1000))\n"
        "words.astype('<u4').tofile(sys.argv[2] + '/w.bin')\n";
    run({"python3", "-c", script, std::string(HALCYTE_SOURCE_DIR) + "/tests/peers", folder});
    double numpyMs = 0;
    std::ifstream(folder + "/numpy_ms") >> numpyMs;
    std::ifstream words(folder + "/w.bin", std::ios::binary);
    // Starts as zeros, and equal=1 requires all words to match the ones encoded here.
    std::vector<std::uint32_t> theirs(out.size());
    words.read(reinterpret_cast<char*>(theirs.data()), theirs.size() * 4);
    std::printf("NORMALS faces=%llu ms=%.1f numpy_ms=%.1f ratio=%.3f equal=%d\n", static_cast<unsigned long long>(faces),
                ms, numpyMs, ms / numpyMs, theirs == out ? 1 : 0);
    for (const char* name : {"p.bin", "f.bin", "w.bin", "numpy_ms"}) std::filesystem::remove(folder + "/" + name);
}

}  // namespace

// With an argument, only that part runs ("ingest" or "normals"), for profiling one of them.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    // A writable array, because mkdtemp replaces the XXXXXX in place with the name it created.
    char folder[] = "/tmp/halcyte-ingest-bench-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    if (only.empty() || only == "ingest") ingestBench(folder);
    if (only.empty() || only == "normals") normalsBench(folder);
    std::filesystem::remove_all(folder);
    return 0;
}
