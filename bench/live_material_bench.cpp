// Live material slice speed.
//   live_material_bench [folder for the generated map, default $TMPDIR/halcyte-bench-live-material]
// Prints:
//   SLICE size=4096 ms=<a 4096^2 PNG map loaded, scaled to a 2048 slice, mip-chained and
//         BC1-encoded> magick_ms=<ImageMagick writing the same map as a mipmapped DXT1 DDS>
//         ratio=<ms / magick_ms> load_ms=, mips_ms=, encode_ms= (the parts of ms) bytes=<encoded>
//   ADD faces=1000000 ms=<a live addition of a bundle of that many faces, read to traced>
//         embree_ms=<an Embree build of the same geometry> ratio=<ms / embree_ms>

#include "platform/imaging/imaging.h"
#include "renderer/live/texture_slice.h"
#include "renderer/renderer.h"
#include "support/add_bundle_writer.h"
#include "support/tiny_scene.h"

#include <embree3/rtcore.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A smooth colour field with fine detail, so the scaler and the encoder see real work.
void writeMap(const fs::path& path, std::uint32_t side) {
    // Widened before the multiplication, so the byte count isn't computed in 32 bits.
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(side) * side * 3);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * side + x) * 3];
            // The sine keeps this between 1 and 255, so the cast can't leave the byte range. The
            // third channel does exceed it and wraps: at x = y = 4095 it is 40950 >> 5 = 1279,
            // stored as 255.
            p[0] = static_cast<std::uint8_t>(128 + 127 * std::sin(x * 0.011 + y * 0.003));
            p[1] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
            p[2] = static_cast<std::uint8_t>((x * 7 + y * 3) >> 5);
        }
    imaging::writeFile(path, imaging::encodePng({side, side, imaging::PixelLayout::Bgr8, side * 3u, bgr.data()}));
}

// Runs a program to its end; returns its exit code.
int run(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The pointers refer to the strings in args, which stay alive in the child until execvp
        // replaces it. execvp needs the closing null pointer to find the end of the list.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only if execvp failed. _exit leaves without running the exit handlers or
        // flushing the stdio buffers inherited from the parent, which would otherwise print
        // pending text twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1, so a caller testing for nonzero
    // sees that as a failure too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A grid of 1000 x 500 quads, 1,000,000 faces, with a gentle wave.
add_bundle_writer::Mesh grid() {
    constexpr std::uint32_t kW = 1000, kH = 500;
    add_bundle_writer::Mesh m;
    m.positions.reserve(3ull * (kW + 1) * (kH + 1));
    for (std::uint32_t y = 0; y <= kH; ++y)
        for (std::uint32_t x = 0; x <= kW; ++x)
            m.positions.insert(m.positions.end(), {x * 0.002f - 1, y * 0.002f - 0.5f, 0.02f * std::sin(x * 0.05f)});
    m.indices.reserve(6ull * kW * kH);
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            // A row holds kW + 1 vertices, so b is the vertex one row after a. The first quad has
            // a = 0 and b = 1001 and becomes the triangles 0, 1, 1002 and 0, 1002, 1001.
            const std::uint32_t a = y * (kW + 1) + x, b = a + kW + 1;
            m.indices.insert(m.indices.end(), {a, a + 1, b + 1, a, b + 1, b});
        }
    return m;
}

// The addition of the grid to a small running scene beside an Embree build of the grid.
void addBench(const fs::path& folder) {
    namespace abw = add_bundle_writer;
    const fs::path bundle = folder / "add-grid";
    tiny_scene::Builder builder;
    builder.place(builder.quad(0.5f), tiny_scene::translation(0, 0, -4));
    builder.asset().materialRows.resize(2 * kMaterialRowWords, 0);
    builder.asset().shadingNormals.assign(2 * 3, 0x7FFF7FFFu);
    const fs::path kernels = fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil";
    abw::Bundle b;
    b.meshes.push_back(grid());
    b.instances.push_back({});
    // The same layer number is passed to facesBytes below; change both together.
    b.faceLayer = 1;
    const std::uint32_t faces = abw::faceCount(b);
    double ours = 1e30;
    // A new Renderer each round makes every addition start from the small scene and not from one
    // that already holds the grid. Building it and preparing the baseline stay outside the timed
    // span.
    for (int round = 0; round < 3; ++round) {
        Renderer r(0, builder.asset(), kernels, 64, 64);
        r.prepareLiveBaseline(builder.asset());
        // The bundle is written once, in the first round, because its normal encoding depends on
        // the layer header of a built renderer. The encoding must be set before writeBundle; later
        // rounds read the same files again.
        if (round == 0) {
            const auto& table = r.sceneBuild().layerHeaders[0];
            // The size test comes first, so a header table with fewer than two entries gives
            // encoding 0 without being read past its end.
            b.normalEncoding = table.size() >= 2 && table[1] == 1 ? 1 : 0;
            fs::create_directories(bundle);
            abw::writeBundle(bundle, b);
            abw::writeText(bundle / "add-faces.bin", abw::facesBytes(faces, 1));
        }
        const auto t = Clock::now();
        r.applyLiveAdditions({bundle}, false);
        ours = std::min(ours, msSince(t));
    }

    const abw::Mesh& m = b.meshes[0];
    RTCDevice device = rtcNewDevice(nullptr);
    double embree = 1e30;
    // The scene and geometry are made anew each round, so this times a full build, including the
    // copy of the vertices and indices. The device is shared and isn't part of the time.
    for (int round = 0; round < 3; ++round) {
        const auto t = Clock::now();
        RTCScene scene = rtcNewScene(device);
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        // Embree allocates both buffers and the geometry owns them. The stride of 12 bytes is
        // three 4-byte values, and the counts are in vertices and triangles, hence the divisions
        // by 3.
        auto* v = static_cast<float*>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, m.positions.size() / 3));
        auto* i = static_cast<std::uint32_t*>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, m.indices.size() / 3));
        std::memcpy(v, m.positions.data(), m.positions.size() * 4);
        std::memcpy(i, m.indices.data(), m.indices.size() * 4);
        rtcCommitGeometry(g);
        rtcAttachGeometry(scene, g);
        // The attached scene holds its own reference, so the geometry lives until rtcReleaseScene.
        // That release comes after the time is taken.
        rtcReleaseGeometry(g);
        rtcCommitScene(scene);
        embree = std::min(embree, msSince(t));
        rtcReleaseScene(scene);
    }
    rtcReleaseDevice(device);
    std::printf("ADD faces=%u ms=%.1f embree_ms=%.1f ratio=%.3f\n", faces, ours, embree, ours / embree);
    std::error_code ec;
    fs::remove_all(bundle, ec);
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(tmp ? tmp : "/tmp") / "halcyte-bench-live-material";
    fs::create_directories(folder);
    const fs::path map = folder / "map4096.png", dds = folder / "magick.dds";
    writeMap(map, 4096);

    // 2048 is 2 to the power 11, so a chain down to a side of 1 has 12 levels.
    const std::uint32_t slice = 2048, mips = 12;
    double best = 1e30, loadMs = 0, mipsMs = 0, encodeMs = 0;
    std::size_t bytes = 0;
    for (int i = 0; i < 3; ++i) {
        const auto t = Clock::now();
        live_slice::SliceImage image{false, live_slice::loadMaterialMapPixels(map, slice)};
        // This and chained both count from t, so the separate parts come from subtracting them
        // below.
        const double loaded = msSince(t);
        const std::vector<RgbaMipLevel> levels = live_slice::sliceLevels(image, slice, mips);
        const double chained = msSince(t);
        std::vector<std::uint8_t> out;
        for (const RgbaMipLevel& level : levels) {
            const std::uint32_t blocks = live_slice::blocksPerSide(level.side);
            // The level's offset is taken before the resize, and out.data() is read after it,
            // since growing the vector can move its memory. At 8 bytes for a block of 4 x 4
            // texels, the 2048 level has 512 x 512 blocks and takes 2,097,152 bytes.
            const std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(blocks) * blocks * 8);
            live_slice::encodeLevelBlocks(out.data() + at, level.side, level.texels.data(), blocks * 8u, 8, false);
        }
        bytes = out.size();
        const double total = msSince(t);
        // The parts are kept from the same round as the best total, so load, mips and encode add
        // up to ms. Separate minima might not.
        if (total < best) {
            best = total;
            loadMs = loaded;
            mipsMs = chained - loaded;
            encodeMs = total - chained;
        }
    }
    double magick = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto t = Clock::now();
        // The exclamation mark forces the exact size. The timed span includes starting the
        // process, reading the PNG and writing the DDS.
        const int code = run({"convert", map.string(), "-resize", "2048x2048!", "-define", "dds:compression=dxt1",
                              "-define", "dds:mipmaps=11", dds.string()});
        // A failure ends these rounds but not the program. If no round succeeded, magick keeps its
        // starting 1e30 and the printed ratio is 0.000.
        if (code != 0) {
            std::fprintf(stderr, "convert failed with %d\n", code);
            break;
        }
        magick = std::min(magick, msSince(t));
    }
    std::printf("SLICE size=4096 ms=%.1f magick_ms=%.1f ratio=%.3f load_ms=%.1f mips_ms=%.1f encode_ms=%.1f bytes=%zu\n",
                best, magick, best / magick, loadMs, mipsMs, encodeMs, bytes);
    std::error_code ec;
    fs::remove(map, ec);
    fs::remove(dds, ec);
    addBench(folder);
    // Only the default folder is removed; one named by the user stays. fs::remove deletes a folder
    // only when it is empty, so other files in it survive, and the error code keeps that from
    // throwing.
    if (argc <= 1) fs::remove(folder, ec);
    return 0;
}
