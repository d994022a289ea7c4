// The tiled texture streamer's load path and what streaming costs a frame.
//   texture_stream_bench [folder for the generated files, default $TMPDIR/halcyte-bench-stream]
// Prints:
//   STREAM load_gbps=<the worker copying every streamed mip row from the mapped cache into the
//          upload ring> memcpy_gbps=<memcpy of the same bytes from the same mapping into memory
//          of the ring's size> ratio=<load / memcpy>
//   FEEDBACK frame_ms=<a settled interactive frame of a textured interior of a million
//          triangles whose textures stream> whole_ms=<the same frame with the textures
//          uploaded as whole arrays> ratio=<frame / whole>
// STREAM figures are the best of three runs (the page cache holds the file in all of them);
// FEEDBACK frames alternate between the two renderers and each keeps its fastest.

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/process/log_stream.h"
#include "bench/bench_device.h"
#include "gpu/shader_warmup.h"
#include "image/half_float.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/texture_services.h"
#include "scene/asset.h"
#include "scene/texture_bc_cache.h"
#include "support/bc_cache_writer.h"
#include "support/scene_writer.h"
#include "textures/texture_providers.h"
#include "textures/tiled_streamer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint32_t kSide = 2048, kLayers = 24;

std::string layerBytes(std::uint32_t seed) {
    std::string data(bc_cache_writer::layerBytes(kSide, 77), '\0');
    std::uint32_t x = seed * 2654435761u + 1u;
    for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        std::memcpy(&data[i], &x, 4);
    }
    return data;
}

using bench_device::Device;

// One frame of the frame's side: the given feedback words, the copy out, the read.
void feedbackFrame(Device& d, texture_streaming::TiledStreamer& s, const std::vector<std::uint32_t>& words) {
    sgpu::HeapProperties up;
    up.type = sgpu::HeapType::Upload;
    sgpu::Ref<sgpu::Resource> staging;
    d.device->createCommittedResource(up, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(words.size() * 4),
                                      sgpu::ResourceStates::GenericRead, nullptr, staging.put());
    void* p = nullptr;
    staging->map(0, nullptr, &p);
    std::memcpy(p, words.data(), words.size() * 4);
    staging->unmap(0, nullptr);
    s.uploadResidency(d.list.get(), ~0ull);
    auto b = sgpu::ResourceBarrier::transition(s.feedbackBuffer(), sgpu::ResourceStates::UnorderedAccess, sgpu::ResourceStates::CopyDest);
    d.list->resourceBarrier(1, &b);
    d.list->copyBufferRegion(s.feedbackBuffer(), 0, staging.get(), 0, words.size() * 4);
    std::swap(b.stateBefore, b.stateAfter);
    d.list->resourceBarrier(1, &b);
    s.recordFeedbackCopy(d.list.get());
    d.submit();
    s.processFeedback(true);
}

// A room of six tessellated walls, 6 x 2 x 290 x 290 = 1,009,200 triangles, each wall cut
// into 10 x 10 patches of one metre that take the cache's layers in turn, lit by one point
// light. A patch shows a quarter of its texture each way, about 4 mm a texel: with the whole
// 1024-texel texture on each metre a pixel of the 640 x 360 view covers eight texels or more
// everywhere in the room, so the frames ask for mip 3, the first mip of the packed tail, and
// nothing streams.
scene_writer::Scene roomScene(std::uint32_t side, std::uint32_t layers) {
    scene_writer::Scene s;
    constexpr int kQuads = 290, kPatch = 29;
    constexpr float kSize = 10;
    s.textureSize = side;
    s.layerCount = layers;
    s.textureTexels.clear();  // the textures live in materials.k4bc only
    std::uint32_t face = 0;
    auto uv = [](float u, float v) {
        return static_cast<std::uint32_t>(floatToHalf(u)) | static_cast<std::uint32_t>(floatToHalf(v)) << 16;
    };
    for (int wall = 0; wall < 6; ++wall) {
        scene_writer::Mesh m;
        const int axis = wall / 2;
        const float fixed = wall % 2 ? kSize : 0;
        for (int i = 0; i <= kQuads; ++i)
            for (int j = 0; j <= kQuads; ++j) {
                float p[3];
                p[axis] = fixed;
                p[(axis + 1) % 3] = kSize * static_cast<float>(i) / kQuads;
                p[(axis + 2) % 3] = kSize * static_cast<float>(j) / kQuads;
                m.positions.insert(m.positions.end(), p, p + 3);
            }
        for (int i = 0; i < kQuads; ++i)
            for (int j = 0; j < kQuads; ++j) {
                const std::uint32_t a = static_cast<std::uint32_t>(i * (kQuads + 1) + j), b = a + kQuads + 1;
                m.indices.insert(m.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
                m.colours.insert(m.colours.end(), {0xFF808080u, 0xFF808080u});
                const std::uint32_t layer = 1 + static_cast<std::uint32_t>(wall * 100 + i / kPatch * 10 + j / kPatch) % layers;
                constexpr float kShown = 0.25f;
                const float u0 = kShown * static_cast<float>(i % kPatch) / kPatch;
                const float v0 = kShown * static_cast<float>(j % kPatch) / kPatch;
                const float step = kShown / kPatch;
                s.faceRecords.insert(s.faceRecords.end(), {uv(u0, v0), uv(u0 + step, v0), uv(u0, v0 + step), layer});
                s.faceRecords.insert(s.faceRecords.end(), {uv(u0, v0 + step), uv(u0 + step, v0), uv(u0 + step, v0 + step), layer});
                for (int k = 0; k < 2; ++k, ++face) s.normals.insert(s.normals.end(), {face, face, face});
            }
        s.meshes.push_back(std::move(m));
        scene_writer::Instance instance;
        instance.mesh = static_cast<std::uint32_t>(wall);
        s.instances.push_back(instance);
    }
    scene_writer::Words24 light{};
    auto set = [&](int w, float v) { light[static_cast<std::size_t>(w)] = scene_writer::floatBits(v); };
    set(0, 5), set(1, 5), set(2, 8);
    light[3] = 3;  // point
    set(4, 1), set(5, 0.95f), set(6, 0.9f), set(7, 400.0f);
    set(8, 1), set(11, 0.05f), set(12, -2), set(13, -2), set(15, 2), set(16, 0), set(17, -1);
    set(21, 1), set(22, 1), set(23, 2);
    s.lights = std::vector<scene_writer::Words24>{light};
    return s;
}

// The room's folder: its scene files and a materials.k4bc of streamed BC3 layers.
void writeRoom(const fs::path& folder) {
    constexpr std::uint32_t kRoomSide = 1024, kRoomLayers = 16;
    const scene_writer::Scene scene = roomScene(kRoomSide, kRoomLayers);
    scene_writer::writeScene(folder, scene);
    bc_cache_writer::writeStreamedAlbedo(folder, kRoomSide, kRoomLayers, scene_writer::faceChecksum(scene));
}

// FEEDBACK: the same settled viewport frame with the streamer and with whole arrays.
void feedbackFigures(const fs::path& folder) {
    log_stream::useStandardError(true);  // the renderers' own lines stay out of the figures
    writeRoom(folder);
    textures::installTextureProviders();
    const std::unique_ptr<Asset> scene = std::make_unique<Asset>(folder / "scene.pgr");
    CameraState camera;
    camera.explicitView = true;
    camera.eye = {1.5f, 1.5f, 1.7f};
    camera.forward = {1, 0.8f, 0.15f};
    camera.up = {0, 0, 1};
    const LightingSettings settings;
    AdaptiveSettings fixed;  // no adaptive resolution: both sides trace the same pixels
    fixed.enabled = false;
    std::unique_ptr<Renderer> renderers[2];
    for (int m = 0; m < 2; ++m) {
        setTextureStreamingMode(m == 0 ? 0 : 1);
        renderers[m] = std::make_unique<Renderer>(0, *scene, fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 640, 360);
        renderers[m]->setAdaptiveSettings(fixed);
        renderers[m]->setInteractive(true);
        renderers[m]->setPostProcessing(false);
    }
    setTextureStreamingMode(0);
    if (!renderers[0]->textureStreamer() || renderers[1]->textureStreamer()) {
        std::printf("FEEDBACK skipped: the room did not stream on one side and upload whole arrays on the other\n");
        return;
    }
    // Settled: the kernels the frames queue have arrived, and the streamer has taken the
    // requests of a full request window (30 frames) and has nothing left to load.
    for (int frame = 0; frame < 4; ++frame) renderers[1]->draw(camera, Vec3f{0, 0, 0}, settings);
    for (int frame = 0; frame < 240; ++frame) {
        renderers[0]->draw(camera, Vec3f{0, 0, 0}, settings);
        texture_streaming::Streamer* streamer = renderers[0]->textureStreamer();
        if (frame >= 35 && streamer->snapshotStats().loads > 0 && streamer->isIdle()) break;
    }
    gpu::ShaderWarmup::instance().waitAll();
    std::fprintf(stderr, "FEEDBACK streamer %s\n", renderers[0]->textureStreamingSummary().c_str());
    // A frame whose textures never streamed in measures nothing of streaming.
    if (renderers[0]->textureStreamer()->snapshotStats().loads == 0) {
        std::printf("FEEDBACK skipped: the room's frames asked the streamer for no mips\n");
        return;
    }
    double best[2] = {1e30, 1e30};
    for (int trial = 0; trial < 8; ++trial)
        for (int m = 0; m < 2; ++m) {
            const auto t0 = Clock::now();
            renderers[m]->draw(camera, Vec3f{0, 0, 0}, settings);
            best[m] = std::min(best[m], std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    std::printf("FEEDBACK frame_ms=%.2f whole_ms=%.2f ratio=%.3f\n", best[0], best[1], best[0] / best[1]);
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(tmp && *tmp ? tmp : "/tmp") / "halcyte-bench-stream";
    fs::create_directories(folder);
    const fs::path path = folder / "materials.k4bc";
    std::vector<bc_cache_writer::Array> arrays(1);
    arrays[0].kind = 1;
    arrays[0].size = kSide;
    for (std::uint32_t i = 0; i < kLayers; ++i) arrays[0].layers.push_back({77, 0, layerBytes(i + 1)});
    if (!fs::exists(path)) bc_cache_writer::writeCache(path, arrays);
    const auto cache = std::make_shared<texture_bc::CacheFile>(texture_bc::readCacheFile(path));

    // One streamer, as in a session: every texture is loaded at mip 0, then released as
    // idle, again and again; the first lap only warms the ring and the mapping.
    Device d;
    double clockMs = 0;
    texture_streaming::TiledStreamer::setClock([&] { return clockMs; });
    texture_streaming::StreamerOptions o;
    o.cache = cache;
    o.albedoArray = 0;
    o.albedoFormat = 77;
    o.headerRecords = kLayers + 1;
    texture_streaming::TiledStreamer s(d.device.get(), d.queue.get(), o, 64ull << 30);
    texture_streaming::FrameControls controls;
    controls.unlimited = true;
    s.setFrameControls(controls);
    s.setIdleRelease(1, ~0ull);
    std::vector<std::uint32_t> all(std::size_t(kLayers + 1) * 2, ~0u), none = all;
    for (std::uint32_t slot = 1; slot <= kLayers; ++slot) all[2 * slot] = 0;
    std::uint64_t bytes = 0;
    for (const auto& a : s.arrays())
        for (std::uint32_t m = 0; m < a.standardMips; ++m) bytes += std::uint64_t(a.rowsOfMip[m]) * a.rowBytesOfMip[m] * a.sliceCount;
    double loadBest = 1e30;
    for (int run = 0; run < 4; ++run) {
        const double before = s.snapshotStats().loadMs;
        feedbackFrame(d, s, all);
        s.finishFrame();
        const double ms = s.snapshotStats().loadMs - before;
        if (run > 0 && ms > 0) loadBest = std::min(loadBest, ms / 1000.0);
        s.setUnusedTextures(std::vector<std::uint8_t>(kLayers + 1, 1));
        clockMs += 1000;
        for (int frame = 0; frame < 62; ++frame) feedbackFrame(d, s, none);
        s.setUnusedTextures({});
    }
    texture_streaming::TiledStreamer::setClock(nullptr);

    // memcpy of the same standard-mip bytes from a mapping of the same file.
    const std::uint64_t fileBytes = fs::file_size(path);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    void* map = ::mmap(nullptr, fileBytes, PROT_READ, MAP_PRIVATE, fileno(f), 0);
    std::vector<std::uint8_t> target(std::max<std::uint64_t>(bytes, 256ull << 20));
    const auto* source = static_cast<const std::uint8_t*>(map);
    double copyBest = 1e30;
    for (int run = 0; run < 3; ++run) {
        const auto t = Clock::now();
        std::uint64_t at = 0;
        for (const auto& layer : cache->layers[0]) {
            // The layer's standard mips: the first bytes of its data, mip 0 on.
            const std::uint64_t n = bytes / kLayers;
            std::memcpy(target.data() + (at % (target.size() - n)), source + layer.dataOffset, n);
            at += n;
        }
        copyBest = std::min(copyBest, std::chrono::duration<double>(Clock::now() - t).count());
    }
    ::munmap(map, fileBytes);
    std::fclose(f);
    const double load = static_cast<double>(bytes) / loadBest / 1e9;
    const double copy = static_cast<double>(bytes) / copyBest / 1e9;
    std::printf("STREAM load_gbps=%.2f memcpy_gbps=%.2f ratio=%.2f\n", load, copy, load / copy);
    std::fflush(stdout);
    feedbackFigures(folder / "room");
    return 0;
}
