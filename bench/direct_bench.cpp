// direct_bench: a Direct stream's adoption beside opening the same scene from its files.
// A generated interior of about 8 M triangles is streamed to its end into a renderer, its
// session folder is written and completed, then the switch refines the streamed scene from
// that folder and adopts it (adopt_ms); against it, the same prepared scene is read from
// its files into a new renderer (load_ms), in the same run.
//   DIRECT ADOPT faces=… adopt_ms=… load_ms=… ratio=…   (ratio: adopt_ms / load_ms)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "ingest_stream.h"
#include "live/ingest/scene_ingest.h"
#include "live/ingest/session.h"
#include "quiet_stdout.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "scene/session_writer_registry.h"
#include "studio/direct/adopt.h"
#include "support/session_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::filesystem::path kKernel = std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil";
constexpr std::uint32_t kMeshes = 32, kGrid = 354;  // 32 × 250,632 faces

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::string geometryName(std::uint32_t m) { return "room-part-" + std::to_string(m); }

// Sends the whole room: one segment, its meshes, one placed instance each, COMPLETE.
bool sendRoom(const std::string& pipe, const std::filesystem::path& folder, int& fd) {
    std::vector<float> p;
    std::vector<std::uint32_t> f;
    ingest_stream::grid(kGrid, p, f);
    const std::string one = ingest_stream::entry(p, f);
    const std::filesystem::path segment = folder / "room.hmsh";
    {
        std::ofstream out(segment, std::ios::binary);
        out << ingest_stream::segmentHeader();
        for (std::uint32_t m = 0; m < kMeshes; ++m) out << one;
    }
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, pipe.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    std::uint64_t sequence = 0;
    std::string stream = ingest_stream::record(1, R"({"stream":"bench","producer":"host"})", ++sequence);
    stream += ingest_stream::record(2, nlohmann::json{{"segment", 1}, {"path", segment.string()}}.dump(), ++sequence);
    nlohmann::json meshes = nlohmann::json::array(), owners = nlohmann::json::array();
    for (std::uint32_t m = 0; m < kMeshes; ++m) {
        meshes.push_back({{"geometry", geometryName(m)}, {"segment", 1}, {"offset", 64 + m * one.size()},
                          {"bytes", one.size()}, {"vertices", p.size() / 3}, {"faces", f.size() / 3}});
        // Four rows of eight parts, side by side.
        owners.push_back({{"geometry", geometryName(m)},
                          {"world", {1, 0, 0, float(m % 8) * 360, 0, 1, 0, float(m / 8) * 360, 0, 0, 1, 0}}});
    }
    stream += ingest_stream::record(3, nlohmann::json{{"meshes", meshes}}.dump(), ++sequence);
    stream += ingest_stream::record(4, nlohmann::json{{"first", 0}, {"owners", owners}}.dump(), ++sequence);
    stream += ingest_stream::record(8, "{}", ++sequence);
    stream += ingest_stream::record(9, nlohmann::json{{"instances", kMeshes}}.dump(), ++sequence);
    return ::send(fd, stream.data(), stream.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(stream.size());
}

struct Figures {
    std::uint64_t faces = 0;
    double adoptMs = 0, loadMs = 0;
    std::string error;
};

Figures measure(const std::filesystem::path& folder) {
    Figures out;
    const std::filesystem::path session = folder / "session";
    std::filesystem::create_directories(session);

    // The stream, to its end, in the studio's renderer.
    std::string pipe;
    std::unique_ptr<scene_ingest::Ingest> ingest = scene_ingest::startServer({"bench", 2, 0}, pipe, out.error);
    int fd = -1;
    if (!ingest || !sendRoom(pipe, folder, fd)) {
        if (out.error.empty()) out.error = "the room could not be sent";
        return out;
    }
    std::unique_ptr<Asset> empty = Asset::makeEmpty(2);
    std::unique_ptr<Renderer> renderer = std::make_unique<Renderer>(0, *empty, kKernel, 64, 64);
    beginDirectStream(*renderer, *ingest);
    DirectState state;
    Clock::time_point t = Clock::now();
    DirectContext c{*ingest, *renderer, state, 2, [&] { return t; }, {}, {}, {}, {}, {}, {}};
    for (int i = 0; i < 100000 && !state.geometryComplete && !ingest->progress().failed; ++i) {
        runDirectStep(c);
        t += std::chrono::seconds(1);
        if (!state.changed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    out.faces = state.facesStreamed;

    // The session folder: the writer's files, the owners file and what the preparation adds.
    startSessionWriter(session, *ingest);
    for (auto entry = sessionWriterRegistry().find(session); entry && !entry->done.load();)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    nlohmann::json owners{{"geometry_models", nlohmann::json::array()}, {"instance_count", kMeshes}};
    for (std::uint32_t m = 0; m < kMeshes; ++m) owners["geometry_models"].push_back(geometryName(m));
    std::ofstream(session / "scene.owners.json") << owners.dump();
    session_folder::completeSessionFolder(session);

    // The switch: refined from the folder and adopted.
    StudioProject project;
    project.scenePath = session / "scene.pgr";
    std::unique_ptr<Asset> adopted;
    DirectSwitch with{true, false, true, false, {}, {}, {}, [&](std::unique_ptr<Asset> a) { adopted = std::move(a); }};
    Clock::time_point t0 = Clock::now();
    const int result = adoptDirectRefine(c, with, project, 1);
    out.adoptMs = msSince(t0);
    ::close(fd);
    renderer.reset();
    adopted.reset();
    if (result != 1) out.error = "the switch did not adopt (answer " + std::to_string(result) + ")";

    // The same scene from its files into a new renderer.
    t0 = Clock::now();
    std::unique_ptr<Asset> loaded = std::make_unique<Asset>(project.scenePath);
    std::unique_ptr<Renderer> fresh = std::make_unique<Renderer>(0, *loaded, kKernel, 64, 64);
    out.loadMs = msSince(t0);
    return out;
}

}  // namespace

int main() {
    char base[] = "/tmp/halcyte-direct-bench-XXXXXX";
    if (!::mkdtemp(base)) return 1;
    Figures f;
    {
        QuietStdout quiet;
        f = measure(base);
    }
    std::filesystem::remove_all(base);
    if (!f.error.empty()) {
        std::printf("DIRECT ADOPT error=%s\n", f.error.c_str());
        return 1;
    }
    std::printf("DIRECT ADOPT faces=%llu adopt_ms=%.0f load_ms=%.0f ratio=%.3f\n",
                static_cast<unsigned long long>(f.faces), f.adoptMs, f.loadMs, f.adoptMs / f.loadMs);
    return 0;
}
