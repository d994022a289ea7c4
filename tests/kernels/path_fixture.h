#pragma once
// A scene for the trace kernels built straight on the software GPU: meshes and instances
// with their acceleration structures, material rows, layer headers, lights (through the
// renderer's light buffer assembly), an environment with its alias table, emitter records,
// the GGX energy table and an albedo texture array, all bound under the renderer's global
// root signature the way the trace bindings bind them. A test fills the blocks it needs,
// dispatches a kernel file sample by sample and reads the linear image.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/records/lighting_settings.h"
#include "energy_table_cache.h"
#include "gpu/root_signature.h"
#include "kernels/frame/frame_contract.h"
#include "kernels/path/bsdf_record.h"
#include "kernels/path/surface.h"
#include "kernels/path/trace_layout.h"
#include "kernels/shading/ggx_energy.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/lights/buffer.h"
#include "renderer/lights/emitter_table.h"

namespace path_test {

using namespace sgpu;
using shading::V3;

inline std::uint32_t bitsOf(float f) { return shading::bitsOf(f); }
inline constexpr std::uint32_t kFaceCutoutBit = trace_layout::kFaceCutout;

// IEEE binary16 of a float in [0, 65504] (round to nearest), for texture coordinates.
inline std::uint16_t halfOf(float f) {
    std::uint32_t b = bitsOf(f);
    const std::uint32_t sign = (b >> 16) & 0x8000u;
    b &= 0x7FFFFFFFu;
    if (b < 0x38800000u) {  // below the smallest normal half
        const float scaled = shading::floatOf(b) * 16777216.0f;
        return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(std::lround(scaled)));
    }
    const std::uint32_t exponent = ((b >> 23) - 112) << 10;
    const std::uint32_t mantissa = (b >> 13) & 0x3FFu;
    std::uint32_t h = exponent | mantissa;
    if ((b >> 12) & 1u) ++h;  // round half up
    return static_cast<std::uint16_t>(sign | h);
}
inline std::uint32_t uvWord(float s, float t) { return halfOf(s) | (static_cast<std::uint32_t>(halfOf(t)) << 16); }

struct Mesh {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> layerWords;   // one per triangle (row | face flags)
    std::vector<std::uint32_t> uvWords;      // three per triangle, or empty
    std::vector<std::uint32_t> normalWords;  // three per triangle, or empty
    std::vector<std::uint32_t> faceColours;  // one per triangle, or empty (white)
    std::vector<std::uint32_t> uv2Words;     // the second UV set, three per triangle, or empty (none)

    std::uint32_t triangles() const { return static_cast<std::uint32_t>(indices.size() / 3); }
    // A quad p0 p1 p2 p3 (counter-clockwise seen from its front) as two triangles.
    void quad(V3 p0, V3 p1, V3 p2, V3 p3, std::uint32_t layerWord, std::uint32_t colour = 0xFFFFFFFFu) {
        const std::uint32_t base = static_cast<std::uint32_t>(positions.size() / 3);
        for (V3 p : {p0, p1, p2, p3}) positions.insert(positions.end(), {p.x, p.y, p.z});
        indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        layerWords.insert(layerWords.end(), {layerWord, layerWord});
        uvWords.insert(uvWords.end(), {uvWord(0, 0), uvWord(1, 0), uvWord(1, 1), uvWord(0, 0), uvWord(1, 1), uvWord(0, 1)});
        faceColours.insert(faceColours.end(), {colour, colour});
    }
};

// An axis-aligned box with its faces pointing inwards (a room) or outwards; `open` leaves one
// face out, by its place in the table below (5: the wall x = lo.x), none by default.
inline void box(Mesh& m, V3 lo, V3 hi, std::uint32_t layerWord, bool inwards, int open = -1) {
    const V3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                     {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    // Outward-facing quads (counter-clockwise seen from outside): z = lo, z = hi, y = lo, y = hi, x = hi, x = lo.
    const int q[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    for (int k = 0; k < 6; ++k) {
        if (k == open) continue;
        const int* f = q[k];
        if (inwards) m.quad(c[f[3]], c[f[2]], c[f[1]], c[f[0]], layerWord);
        else m.quad(c[f[0]], c[f[1]], c[f[2]], c[f[3]], layerWord);
    }
}

// A UV sphere, triangles counter-clockwise seen from outside.
inline void sphere(Mesh& m, V3 centre, float radius, std::uint32_t layerWord, int rings = 48, int segments = 96) {
    const std::uint32_t base = static_cast<std::uint32_t>(m.positions.size() / 3);
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segments; ++s) {
            const float th = shading::kPi * r / rings, ph = shading::kTwoPi * s / segments;
            const V3 p = centre + V3{std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)} * radius;
            m.positions.insert(m.positions.end(), {p.x, p.y, p.z});
        }
    const auto at = [&](int r, int s) { return base + static_cast<std::uint32_t>(r * (segments + 1) + s); };
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const std::uint32_t a = at(r, s), b = at(r + 1, s), c = at(r + 1, s + 1), d = at(r, s + 1);
            for (auto t : {std::array<std::uint32_t, 3>{a, b, c}, std::array<std::uint32_t, 3>{a, c, d}}) {
                m.indices.insert(m.indices.end(), t.begin(), t.end());
                m.layerWords.push_back(layerWord);
                m.uvWords.insert(m.uvWords.end(), {uvWord(0, 0), uvWord(0, 0), uvWord(0, 0)});
                m.faceColours.push_back(0xFFFFFFFFu);
            }
        }
}

struct Instance {
    std::uint32_t mesh = 0;
    float transform[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::uint32_t mask = 0xFF;
    std::uint32_t contribution = 0;  // the hit-group word: clipper bits in the low 8 bits
};

// A material row with the loader's defaults.
struct Row {
    float w[28] = {1.33f, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1.5f, 0, 0, 0, 0};
    Row& emission(V3 c) {
        w[4] = c.x, w[5] = c.y, w[6] = c.z;
        w[7] = shading::floatOf(1u);
        return *this;
    }
    Row& reflection(std::uint32_t flags, V3 colour = {1, 1, 1}, float ior = 1.5f) {
        w[24] = shading::floatOf(flags);
        w[20] = colour.x, w[21] = colour.y, w[22] = colour.z;
        w[23] = ior;
        return *this;
    }
    Row& optics(float ior, V3 transmission) {
        w[0] = ior, w[1] = transmission.x, w[2] = transmission.y, w[3] = transmission.z;
        return *this;
    }
    Row& shadowColour(V3 c) {
        w[16] = c.x, w[17] = c.y, w[18] = c.z;
        w[19] = shading::floatOf(1u);
        return *this;
    }
    Row& floatDiffuse(V3 c) {
        w[25] = c.x, w[26] = c.y, w[27] = c.z;
        return *this;
    }
};

struct Camera {
    V3 eye{0, -5, 0}, forward{0, 1, 0}, right{1, 0, 0}, up{0, 0, 1};
    float lensScale = 0.41421357f;  // 45 degrees
};

struct Scene {
    std::vector<Mesh> meshes;
    std::vector<Instance> instances;
    // An instance traced through a top level of its own, as the renderer traces its moving
    // instance; -1: one top level holds every instance.
    int movingInstance = -1;
    std::vector<Row> rows{Row{}};
    std::vector<std::array<float, 4>> layerRoughness;  // per row (entry 0 unused): word 3 of the layer headers
    std::vector<SceneLight> lights;
    std::vector<LightTableRow> lightTable;
    std::vector<SceneLight> viewerLights;  // with their own data table, after the scene's
    std::vector<LightTableRow> viewerLightTable;
    std::vector<std::uint32_t> linkMasks;
    std::vector<float> environment;  // 1024 x 512 RGBA, or empty for black
    bool environmentSampling = true;
    std::uint32_t environmentFlags = 0;  // the frame environment's flags word
    bool emitterSampling = true;
    bool diagnosticsCounters = false;  // the emitter header asks the kernels to count
    bool ggxTable = false;  // the energy table (its generation takes a good part of a second)
    // An albedo texture array: side x side RGBA8 sRGB texels per layer (layer j - 1 for row j).
    std::uint32_t textureSide = 0;
    std::vector<std::uint32_t> textureTexels;
    // Surface layers of the same side (RGBA8, not sRGB): normal maps and heights.
    std::vector<std::uint32_t> surfaceTexels;
    // Or compacted surfaces of the same side: BC5 blocks (normal x and y) and BC4 blocks
    // (height or roughness) of mip 0, slice after slice; layer headers name the slices.
    bool compactedSurfaces = false;
    std::vector<std::uint8_t> surfaceBc5, roughnessBc4;
    // Words behind the material rows (composite entries, bitmap records), and reflection
    // bitmaps: bitmap n is side x side texels of texelBytes (1: R8, 4: RGBA8) each.
    std::vector<std::uint32_t> extension;
    struct Bitmap {
        std::uint32_t side = 1, texelBytes = 4;
        std::vector<std::uint8_t> texels;
    };
    std::vector<Bitmap> bitmaps;
    // Material-record tables for the -hmr kernels (heap slots base + 16504 and + 16505): 16
    // words per slot (word 0 its bitmap), 32 per layer record (row j's at 32 j).
    std::vector<std::uint32_t> recordSlots, recordLayers;
    // The reflection-map array (heap slot 14): count maps of side x side RGBA half floats.
    std::uint32_t reflectionMapSide = 0, reflectionMapCount = 0;
    std::vector<std::uint16_t> reflectionMapHalves;
    LightingSettings settings;
    std::uint32_t width = 16, height = 16;
    Camera camera;
    std::uint32_t kernelFlags = 0, rangeFrom = 0, rangeTo = 0;
    std::uint32_t features = 0;
    std::uint32_t elementParameter = 0;  // a float's bits or the beauty element mask
    std::uint32_t cursorPixel = frame_contract::kNoCursorPixel;

    Scene() {
        settings[lighting::word::pathDepth] = 3;
        settings[lighting::word::sunIntensity] = 0;
    }
    // An orthographic camera at `eye` looking straight down (-z), `width` across, +y up.
    void lookDownOrthographic(V3 eye, float width) {
        camera.eye = eye;
        camera.forward = {0, 0, -1};
        camera.right = {1, 0, 0};
        camera.up = {0, 1, 0};
        settings[lighting::word::cameraProjection] = 1;
        settings[lighting::word::orthoWidth] = width;
    }
    // Roughens the glass of row `row` to `roughness` by a BSDF record behind the rows, which
    // become the scene's only extension words.
    void roughenGlass(std::size_t row, float roughness) {
        namespace rb = path::bsdf_record;
        std::vector<std::uint32_t> words(rb::kWords, 0u);
        words[rb::word::kFlags] = rb::kRoughGlass;
        words[rb::word::kGlassRoughness] = shading::bitsOf(roughness);
        const std::uint32_t position = static_cast<std::uint32_t>(7 * rows.size());
        extension = words;
        rows[row].w[24] = shading::floatOf(shading::bitsOf(rows[row].w[24]) | (position << 10));
    }
    void uniformEnvironment(V3 c) {
        environment.assign(std::size_t(1024) * 512 * 4, 1.0f);
        for (std::size_t i = 0; i < std::size_t(1024) * 512; ++i) {
            environment[4 * i] = c.x;
            environment[4 * i + 1] = c.y;
            environment[4 * i + 2] = c.z;
        }
    }
};

// A white directional light of irradiance `irradiance` from `toLight`, casting shadows.
inline SceneLight directionalLight(V3 toLight, float irradiance) {
    SceneLight l;
    l.type = light_layout::kDirectional;
    l.normal = {-toLight.x, -toLight.y, -toLight.z};
    l.color = {1, 1, 1};
    l.radiance = irradiance;
    l.area = 1;
    l.flags = light_layout::kCastsShadows;
    return l;
}

// A white plane z = 0 spanning [-half, half]^2 (texture 0..1 across, layer word `layerWord`),
// seen straight down by an orthographic camera 4 wide from z = 10 on 16 x 16 pixels and lit by
// a white directional light of irradiance `irradiance` from `toLight`, casting shadows; paths
// of two vertices and no environment sampling. Its textures are the test's to set.
inline Scene litPlane(float half, std::uint32_t layerWord, V3 toLight, float irradiance) {
    Scene s;
    Mesh m;
    m.quad({-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}, layerWord);
    s.meshes = {m};
    s.instances = {Instance{}};
    s.rows.push_back(Row{});
    s.lights.push_back(directionalLight(toLight, irradiance));
    s.width = s.height = 16;
    s.lookDownOrthographic({0, 0, 10}, 4);
    s.settings[lighting::word::pathDepth] = 2;
    s.environmentSampling = false;
    return s;
}

// The alias table of an environment as the sky bake builds it (Walker's method, Vose's
// arrangement, luminance times solid angle with 1 % uniform).
inline std::vector<std::uint32_t> aliasTable(const std::vector<float>& table) {
    constexpr std::uint32_t W = 1024, H = 512, N = W * H;
    std::vector<double> p(N), rowWeight(H);
    double sum = 0;
    for (std::uint32_t r = 0; r < H; ++r) {
        rowWeight[r] = (std::cos(r * M_PI / H) - std::cos((r + 1) * M_PI / H)) * 2 * M_PI / W;
        for (std::uint32_t c = 0; c < W; ++c) {
            const std::size_t k = std::size_t(r) * W + c;
            p[k] = (0.2126 * table[4 * k] + 0.7152 * table[4 * k + 1] + 0.0722 * table[4 * k + 2]) * rowWeight[r];
            sum += p[k];
        }
    }
    const double a = sum > 0 ? 0.99 / sum : 0, b = sum > 0 ? 0.01 : 1;
    std::vector<std::uint32_t> out(std::size_t(N) * 4, 0);
    std::vector<double> scaled(N);
    std::vector<std::uint32_t> small, large;
    for (std::uint32_t k = 0; k < N; ++k) {
        const double w = rowWeight[k / W];
        const double q = a * p[k] + b * w / (4 * M_PI);
        out[4 * k] = k;
        out[4 * k + 1] = bitsOf(1.0f);
        out[4 * k + 2] = bitsOf(static_cast<float>(q / w));
        scaled[k] = q * N;
        (scaled[k] < 1 ? small : large).push_back(k);
    }
    while (!small.empty() && !large.empty()) {
        const std::uint32_t l = large.back(), s = small.back();
        small.pop_back();
        out[4 * s] = l;
        out[4 * s + 1] = bitsOf(static_cast<float>(std::min(1.0, std::max(0.0, scaled[s]))));
        scaled[l] -= 1 - scaled[s];
        if (scaled[l] < 1) {
            large.pop_back();
            small.push_back(l);
        }
    }
    return out;
}

class PathRender : public ::testing::Test {
protected:
    void SetUp() override {
        DeviceSettings settings;
        settings.kernelFolder = HALCYTE_KERNEL_BUILD_DIR;
        setDefaultDeviceSettings(settings);
        setDefaultFactoryConfig(FactoryConfig{});
        ASSERT_EQ(createFactory(nullptr, factory.put()), hr::Ok);
        ASSERT_EQ(factory->enumAdapters(0, adapter.put()), hr::Ok);
        ASSERT_EQ(createDevice(adapter.get(), FeatureLevel::Level12_0, device.put()), hr::Ok);
        ASSERT_EQ(device->createCommandQueue(CommandQueueDesc{}, queue.put()), hr::Ok);
        ASSERT_EQ(device->createCommandAllocator(CommandListType::Direct, allocator.put()), hr::Ok);
        ASSERT_EQ(device->createCommandList(0, CommandListType::Direct, allocator.get(), nullptr, list.put()), hr::Ok);
        ASSERT_EQ(device->createFence(0, FenceFlags::None, fence.put()), hr::Ok);
        rootSignature = gpu::createRootSignature(device.get(), gpu::kDescriptorBase);
        DescriptorHeapDesc hd;
        hd.type = DescriptorHeapType::CbvSrvUav;
        hd.numDescriptors = gpu::kHeapDescriptors;
        hd.flags = DescriptorHeapFlags::ShaderVisible;
        ASSERT_EQ(device->createDescriptorHeap(hd, heap.put()), hr::Ok);
    }

    Ref<Resource> buffer(std::uint64_t size, HeapType type = HeapType::Default, bool uav = false) {
        HeapProperties props;
        props.type = type;
        ResourceStates state = type == HeapType::Upload     ? ResourceStates::GenericRead
                               : type == HeapType::Readback ? ResourceStates::CopyDest
                               : uav                        ? ResourceStates::UnorderedAccess
                                                            : ResourceStates::Common;
        Ref<Resource> r;
        EXPECT_EQ(device->createCommittedResource(props, HeapFlags::None,
                                                  ResourceDesc::buffer(size ? size : 16,
                                                                       uav ? ResourceFlags::AllowUnorderedAccess
                                                                           : ResourceFlags::None),
                                                  state, nullptr, r.put()),
                  hr::Ok);
        return r;
    }
    // An upload-heap buffer holding the bytes (the kernels read upload buffers directly).
    Ref<Resource> data(const void* bytes, std::uint64_t size) {
        Ref<Resource> r = buffer(size ? size : 16, HeapType::Upload);
        void* p = nullptr;
        EXPECT_EQ(r->map(0, nullptr, &p), hr::Ok);
        std::memset(p, 0, size ? size : 16);
        if (size) std::memcpy(p, bytes, size);
        r->unmap(0, nullptr);
        return r;
    }
    template <typename T>
    Ref<Resource> data(const std::vector<T>& v) { return data(v.data(), v.size() * sizeof(T)); }

    void submit() {
        ASSERT_EQ(list->close(), hr::Ok);
        CommandList* lists[] = {list.get()};
        queue->executeCommandLists(1, lists);
        ASSERT_EQ(queue->signal(fence.get(), ++fenceValue), hr::Ok);
        ASSERT_EQ(fence->setEventOnCompletion(fenceValue, nullptr), hr::Ok);
        ASSERT_EQ(allocator->reset(), hr::Ok);
        ASSERT_EQ(list->reset(allocator.get(), nullptr), hr::Ok);
    }
    template <typename T>
    std::vector<T> readBack(Resource* source, std::size_t count) {
        Ref<Resource> rb = buffer(count * sizeof(T), HeapType::Readback);
        list->copyBufferRegion(rb.get(), 0, source, 0, count * sizeof(T));
        submit();
        void* p = nullptr;
        EXPECT_EQ(rb->map(0, nullptr, &p), hr::Ok);
        std::vector<T> out(count);
        std::memcpy(out.data(), p, count * sizeof(T));
        return out;
    }

    CpuDescriptorHandle slot(std::uint32_t i) {
        return {heap->getCPUDescriptorHandleForHeapStart().ptr + i * device->getDescriptorHandleIncrementSize(DescriptorHeapType::CbvSrvUav)};
    }

    Ref<Resource> accel(const BuildRaytracingAccelerationStructureInputs& in) {
        RaytracingAccelerationStructurePrebuildInfo pre;
        device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
        HeapProperties props;
        Ref<Resource> dest, scratch;
        EXPECT_EQ(device->createCommittedResource(props, HeapFlags::None,
                                                  ResourceDesc::buffer(pre.resultDataMaxSizeInBytes, ResourceFlags::AllowUnorderedAccess),
                                                  ResourceStates::RaytracingAccelerationStructure, nullptr, dest.put()),
                  hr::Ok);
        scratch = buffer(pre.scratchDataSizeInBytes, HeapType::Default, true);
        BuildRaytracingAccelerationStructureDesc d;
        d.inputs = in;
        d.destAccelerationStructureData = dest->getGPUVirtualAddress();
        d.scratchAccelerationStructureData = scratch->getGPUVirtualAddress();
        list->buildRaytracingAccelerationStructure(&d, 0, nullptr);
        ResourceBarrier b = ResourceBarrier::uav(dest.get());
        list->resourceBarrier(1, &b);
        submit();
        return dest;
    }

    // A quad of layer 1 over a black sky; layer 1 is a composite that lays layer 2 over it
    // with weight 1, and layer 2 glows, so the blend shows without any light.
    void buildGlowingComposite() {
        Scene s;
        Mesh m;
        m.quad({-2, 0, -2}, {2, 0, -2}, {2, 0, 2}, {-2, 0, 2}, 1, 0xFFFFFFFFu);
        s.meshes = {m};
        s.instances = {Instance{}};
        s.emitterSampling = false;
        s.width = s.height = 8;
        s.camera.eye = {0, -2, 0};
        s.rows = {Row{}, Row{}, Row{}.emission({5, 5, 5})};
        s.rows[0].w[27] = shading::floatOf(1u);                    // the scene has composites
        s.rows[1].w[27] = shading::floatOf(std::uint32_t(7 * 3));  // its first entry follows the three rows
        build(s);
        // The composite: a head of three entries (kind 1, one part), then the part (layer 2, weight 1).
        std::vector<std::uint32_t> extension(4 * 8, 0);
        extension[0] = 1, extension[1] = 1;
        extension[4 * 3 + 0] = 2;
        for (int k = 1; k < 4; ++k) extension[4 * 3 + k] = bitsOf(1.0f);
        std::vector<float> words;
        for (const Row& r : s.rows) words.insert(words.end(), r.w, r.w + 28);
        for (std::uint32_t w : extension) words.push_back(shading::floatOf(w));
        rowBuffer = data(words);
    }

    // Builds every block of the scene.
    void build(const Scene& s) {
        scene = s;
        // Geometry, all meshes back to back.
        std::vector<float> positions;
        std::vector<std::uint32_t> indices, faceRecords, faceColours, normals, meshFirst;
        std::vector<std::uint32_t> vertexStart, uv2Starts, uv2Words;
        for (const Mesh& m : s.meshes) {
            uv2Starts.push_back(m.uv2Words.empty() ? 0xFFFFFFFFu : static_cast<std::uint32_t>(uv2Words.size() / 3));
            uv2Words.insert(uv2Words.end(), m.uv2Words.begin(), m.uv2Words.end());
            const std::uint32_t firstVertex = static_cast<std::uint32_t>(positions.size() / 3);
            const std::uint32_t firstTriangle = static_cast<std::uint32_t>(indices.size() / 3);
            meshFirst.insert(meshFirst.end(), {firstVertex, firstTriangle});
            vertexStart.push_back(firstVertex);
            positions.insert(positions.end(), m.positions.begin(), m.positions.end());
            indices.insert(indices.end(), m.indices.begin(), m.indices.end());
            for (std::uint32_t t = 0; t < m.triangles(); ++t) {
                for (int k = 0; k < 3; ++k) faceRecords.push_back(m.uvWords.empty() ? 0u : m.uvWords[3 * t + k]);
                faceRecords.push_back(m.layerWords[t]);
                faceColours.push_back(m.faceColours.empty() ? 0xFFFFFFFFu : m.faceColours[t]);
                for (int k = 0; k < 3; ++k) normals.push_back(m.normalWords.empty() ? 0u : m.normalWords[3 * t + k]);
            }
        }
        vertices = data(positions);
        indexBuffer = data(indices);
        faceRecordBuffer = data(faceRecords);
        faceColourBuffer = data(faceColours);
        normalBuffer = data(normals);
        meshFirstBuffer = data(meshFirst);
        // The second UV sets as the scene build binds them (one-word placeholders without).
        if (uv2Words.empty()) uv2Starts = {0xFFFFFFFFu}, uv2Words = {0u};
        uv2StartBuffer = data(uv2Starts);
        uv2DataBuffer = data(uv2Words);
        std::vector<std::uint32_t> instanceToMesh;
        for (const Instance& i : s.instances) instanceToMesh.push_back(i.mesh);
        instanceToMeshBuffer = data(instanceToMesh);

        // One BLAS per mesh (all opaque), one TLAS of every instance (InstanceID = index).
        blas.clear();
        for (std::size_t k = 0; k < s.meshes.size(); ++k) {
            const Mesh& m = s.meshes[k];
            GeometryDesc g;
            // Geometry with cut-out faces is not opaque: its candidates reach the kernels.
            bool cutout = false;
            for (std::uint32_t w : m.layerWords) cutout = cutout || (w & kFaceCutoutBit);
            g.flags = cutout ? GeometryFlags::None : GeometryFlags::Opaque;
            g.triangles.vertexBuffer = {vertices->getGPUVirtualAddress() + std::uint64_t(vertexStart[k]) * 12, 12};
            g.triangles.vertexCount = static_cast<std::uint32_t>(m.positions.size() / 3);
            g.triangles.vertexFormat = Format::R32G32B32_FLOAT;
            g.triangles.indexBuffer = indexBuffer->getGPUVirtualAddress() + (meshFirst[2 * k + 1] * 12ull);
            g.triangles.indexCount = static_cast<std::uint32_t>(m.indices.size());
            g.triangles.indexFormat = Format::R32_UINT;
            BuildRaytracingAccelerationStructureInputs in;
            in.type = AccelerationStructureType::BottomLevel;
            in.numDescs = 1;
            in.geometryDescs = &g;
            blas.push_back(accel(in));
        }
        records.clear();
        for (std::size_t j = 0; j < s.instances.size(); ++j) {
            InstanceDesc d{};
            std::memcpy(d.transform, s.instances[j].transform, sizeof d.transform);
            d.instanceId = static_cast<std::uint32_t>(j);
            d.instanceMask = s.instances[j].mask;
            d.instanceContributionToHitGroupIndex = s.instances[j].contribution;
            d.accelerationStructure = blas[s.instances[j].mesh]->getGPUVirtualAddress();
            records.push_back(d);
        }
        instanceRecords = data(records.data(), records.size() * sizeof(InstanceDesc));
        BuildRaytracingAccelerationStructureInputs top;
        top.type = AccelerationStructureType::TopLevel;
        top.numDescs = static_cast<std::uint32_t>(records.size());
        top.instanceDescs = instanceRecords->getGPUVirtualAddress();
        tlas = accel(top);
        staticTlas = dynamicTlas = tlas;
        if (s.movingInstance >= 0) {
            // The moving instance's own top level, and one of the rest beside it.
            const std::size_t moving = static_cast<std::size_t>(s.movingInstance);
            std::vector<InstanceDesc> rest;
            for (std::size_t j = 0; j < records.size(); ++j)
                if (j != moving) rest.push_back(records[j]);
            movingRecords[0] = data(&records[moving], sizeof(InstanceDesc));
            movingRecords[1] = data(rest.data(), rest.size() * sizeof(InstanceDesc));
            top.numDescs = 1;
            top.instanceDescs = movingRecords[0]->getGPUVirtualAddress();
            dynamicTlas = accel(top);
            top.numDescs = static_cast<std::uint32_t>(rest.size());
            top.instanceDescs = movingRecords[1]->getGPUVirtualAddress();
            staticTlas = accel(top);
        }

        // Materials and layer headers.
        std::vector<float> rowWords;
        for (const Row& r : s.rows) rowWords.insert(rowWords.end(), r.w, r.w + 28);
        for (std::uint32_t w : s.extension) rowWords.push_back(shading::floatOf(w));
        rowBuffer = data(rowWords);
        std::vector<float> headers(4 * s.rows.size(), 0.0f);
        for (std::size_t j = 1; j < s.rows.size() && j < s.layerRoughness.size(); ++j)
            std::memcpy(&headers[4 * j], s.layerRoughness[j].data(), 16);
        if (s.compactedSurfaces) headers[2] = shading::floatOf(1u);
        headerBuffer = data(headers);

        // Lights.
        LightBufferInputs in;
        in.sceneLights = s.lights;
        in.sceneTable = s.lightTable;
        in.viewerLights = s.viewerLights;
        in.viewerTable = s.viewerLightTable;
        in.linkMasks = s.linkMasks;
        lightContents = assembleLightBuffer(in);
        lightBuffer = data(lightContents.records);

        // Environment.
        std::vector<float> env = s.environment;
        if (env.empty()) env.assign(std::size_t(1024) * 512 * 4, 0.0f);
        environmentBuffer = data(env);
        aliasBuffer = data(aliasTable(env));

        // Emitters: every face of a row with emission bit 0 (and not bit 7), in world space.
        EmissiveSources sources;
        std::vector<std::int32_t> listOfMesh(s.meshes.size(), -1);
        for (std::size_t k = 0; k < s.meshes.size(); ++k) {
            const Mesh& m = s.meshes[k];
            std::vector<EmissiveTriangle> list;
            for (std::uint32_t t = 0; t < m.triangles(); ++t) {
                const std::uint32_t row = m.layerWords[t] & 0xFFFFu;
                const std::uint32_t flags = bitsOf(s.rows[row].w[7]);
                if (!(flags & 1u) || (flags & 0x80u)) continue;
                EmissiveTriangle e{};
                for (int c = 0; c < 3; ++c)
                    for (int a = 0; a < 3; ++a) e.vertex[c][a] = m.positions[3 * m.indices[3 * t + c] + a];
                e.material = row;
                e.face = meshFirst[2 * k + 1] + t;
                list.push_back(e);
            }
            if (!list.empty()) {
                listOfMesh[k] = static_cast<std::int32_t>(sources.lists.size());
                sources.lists.push_back(std::move(list));
            }
        }
        std::vector<RaytracingInstanceDesc> descriptors(s.instances.size());
        for (std::size_t j = 0; j < s.instances.size(); ++j) {
            std::memcpy(descriptors[j].transform, s.instances[j].transform, 48);
            descriptors[j].idAndMask = (s.instances[j].mask << 24) | static_cast<std::uint32_t>(j);
            if (listOfMesh[s.instances[j].mesh] >= 0)
                sources.instances.push_back({static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(listOfMesh[s.instances[j].mesh])});
        }
        double total = 0;
        EmitterRecords emitterRecords(1);
        std::memset(emitterRecords.data(), 0, sizeof emitterRecords[0]);
        if (s.emitterSampling && !sources.instances.empty()) {
            emitterRecords = buildEmitterCdf(sources, descriptors, nullptr, false, total, nullptr);
            writeEmitterHeader(emitterRecords, total, 0, 0, s.diagnosticsCounters ? 1 : 0);
        }
        emitterBuffer = data(emitterRecords);

        // Outputs.
        const std::uint64_t pixels = std::uint64_t(s.width) * s.height;
        linear = buffer(pixels * 16, HeapType::Default, true);
        hits = buffer(pixels * 16 + 32, HeapType::Default, true);
        diagnostics = buffer(light_layout::kDiagnosticCounterWords * 4, HeapType::Default, true);
        tiles = buffer(4 * ((s.width + 7) / 8) * ((s.height + 7) / 8) + 16, HeapType::Default, true);
        elements = buffer(pixels * 16 * 5, HeapType::Default, true);
        guides = buffer(pixels * 32, HeapType::Default, true);

        // Heap: ray output (0), adaptive tiles (base + 17), albedo arrays, GGX table.
        const std::uint32_t B = gpu::kDescriptorBase;
        UnorderedAccessViewDesc tileView;
        tileView.viewDimension = UavDimension::Buffer;
        tileView.numElements = static_cast<std::uint32_t>(((s.width + 7) / 8) * ((s.height + 7) / 8));
        tileView.structureByteStride = 4;
        device->createUnorderedAccessView(tiles.get(), nullptr, &tileView, slot(B + 17));
        UnorderedAccessViewDesc guideView;
        guideView.viewDimension = UavDimension::Buffer;
        guideView.numElements = static_cast<std::uint32_t>(pixels * 2);
        guideView.structureByteStride = 16;
        device->createUnorderedAccessView(guides.get(), nullptr, &guideView, slot(B + 4));
        // Null views first: a slot never keeps the view of a texture of an earlier scene.
        ShaderResourceViewDesc nullArray;
        nullArray.format = Format::R8G8B8A8_UNORM;
        nullArray.viewDimension = SrvDimension::Texture2DArray;
        nullArray.mipLevels = 1;
        device->createShaderResourceView(nullptr, &nullArray, slot(B + 21));
        device->createShaderResourceView(nullptr, &nullArray, slot(B + 53));
        device->createShaderResourceView(nullptr, &nullArray, slot(B + 85));
        device->createShaderResourceView(nullptr, &nullArray, slot(14));
        device->createShaderResourceView(nullptr, &nullArray, slot(15));
        albedo.reset();
        surface.reset();
        roughness.reset();
        for (std::uint32_t k = 0; k < 2; ++k) {
            ShaderResourceViewDesc v;
            v.viewDimension = SrvDimension::Buffer;
            v.structureByteStride = 4;
            v.numElements = static_cast<std::uint32_t>((k == 0 ? uv2Starts : uv2Words).size());
            device->createShaderResourceView((k == 0 ? uv2StartBuffer : uv2DataBuffer).get(), &v, slot(B + 16510 + k));
        }
        ggx.reset();
        reflectionMaps.reset();
        if (s.textureSide > 0) {
            const std::uint32_t layers = static_cast<std::uint32_t>(s.textureTexels.size() / (s.textureSide * s.textureSide));
            albedo = texture(Format::R8G8B8A8_UNORM_SRGB, s.textureSide, layers, s.textureTexels.data(), 4);
            ShaderResourceViewDesc v;
            v.format = Format::R8G8B8A8_UNORM_SRGB;
            v.viewDimension = SrvDimension::Texture2DArray;
            v.mipLevels = 1;
            v.arraySize = layers;
            device->createShaderResourceView(albedo.get(), &v, slot(B + 21));
            if (s.surfaceTexels.size() == s.textureTexels.size()) {
                surface = texture(Format::R8G8B8A8_UNORM, s.textureSide, layers, s.surfaceTexels.data(), 4);
                v.format = Format::R8G8B8A8_UNORM;
                device->createShaderResourceView(surface.get(), &v, slot(B + 53));
            }
            if (s.compactedSurfaces) {
                const std::uint32_t blocks = (s.textureSide + 3) / 4;
                const std::uint32_t slices = static_cast<std::uint32_t>(s.surfaceBc5.size() / (16 * blocks * blocks));
                surface = blockTexture(Format::BC5_UNORM, s.textureSide, slices, s.surfaceBc5.data(), 16);
                roughness = blockTexture(Format::BC4_UNORM, s.textureSide, slices, s.roughnessBc4.data(), 8);
                v.arraySize = slices;
                v.format = Format::BC5_UNORM;
                device->createShaderResourceView(surface.get(), &v, slot(B + 53));
                v.format = Format::BC4_UNORM;
                device->createShaderResourceView(roughness.get(), &v, slot(B + 85));
            }
        }
        bitmapTextures.clear();
        for (std::uint32_t n = 0; n < 4; ++n) device->createShaderResourceView(nullptr, &nullArray, slot(B + 119 + n));
        for (std::size_t n = 0; n < s.bitmaps.size(); ++n) {
            const Scene::Bitmap& b = s.bitmaps[n];
            const Format f = b.texelBytes == 1 ? Format::R8_UNORM : Format::R8G8B8A8_UNORM;
            bitmapTextures.push_back(texture(f, b.side, 1, b.texels.data(), b.texelBytes));
            ShaderResourceViewDesc v;
            v.format = f;
            v.viewDimension = SrvDimension::Texture2D;
            v.mipLevels = 1;
            device->createShaderResourceView(bitmapTextures.back().get(), &v, slot(B + 119 + static_cast<std::uint32_t>(n)));
        }
        recordTables[0].reset();
        recordTables[1].reset();
        const std::vector<std::uint32_t>* tables[2] = {&s.recordSlots, &s.recordLayers};
        for (std::uint32_t k = 0; k < 2; ++k) {
            ShaderResourceViewDesc v;
            v.viewDimension = SrvDimension::Buffer;
            v.structureByteStride = 16;
            v.numElements = static_cast<std::uint32_t>(tables[k]->size() / 4);
            if (v.numElements > 0) recordTables[k] = data(*tables[k]);
            else v.numElements = 1;  // a null view
            device->createShaderResourceView(recordTables[k].get(), &v, slot(B + 16504 + k));
        }
        if (s.reflectionMapCount > 0) {
            reflectionMaps = texture(Format::R16G16B16A16_FLOAT, s.reflectionMapSide, s.reflectionMapCount,
                                     s.reflectionMapHalves.data(), 8);
            ShaderResourceViewDesc v;
            v.format = Format::R16G16B16A16_FLOAT;
            v.viewDimension = SrvDimension::Texture2DArray;
            v.mipLevels = 1;
            v.arraySize = s.reflectionMapCount;
            device->createShaderResourceView(reflectionMaps.get(), &v, slot(14));
        }
        if (s.ggxTable) {
            ggx = texture(Format::R16G16B16A16_FLOAT, 64, 1, ggxEnergyHalves().data(), 8);
            ShaderResourceViewDesc v;
            v.format = Format::R16G16B16A16_FLOAT;
            v.viewDimension = SrvDimension::Texture2DArray;
            v.mipLevels = 1;
            v.arraySize = 1;
            device->createShaderResourceView(ggx.get(), &v, slot(15));
        }
    }

    // Replaces the material rows and nothing else (the linear image keeps its mean).
    void setRows(const std::vector<Row>& rows) {
        scene.rows = rows;
        std::vector<float> words;
        for (const Row& r : rows) words.insert(words.end(), r.w, r.w + 28);
        rowBuffer = data(words);
    }

    Ref<Resource> texture(Format format, std::uint32_t side, std::uint32_t layers, const void* texels, std::uint32_t texelBytes) {
        return filled(format, side, layers, texels, side * texelBytes, std::uint64_t(side) * side * texelBytes);
    }
    // A block-compressed array: mip 0 of each slice, its blocks row after row.
    Ref<Resource> blockTexture(Format format, std::uint32_t side, std::uint32_t layers, const void* blocks, std::uint32_t blockBytes) {
        const std::uint32_t across = (side + 3) / 4;
        return filled(format, side, layers, blocks, across * blockBytes, std::uint64_t(across) * across * blockBytes);
    }
    // A texture array of one mip filled slice by slice, `rowBytes` a row of texels (or of
    // blocks) and `layerBytes` a slice of the source.
    Ref<Resource> filled(Format format, std::uint32_t side, std::uint32_t layers, const void* texels, std::uint32_t rowBytes,
                         std::uint64_t layerBytes) {
        Ref<Resource> t;
        HeapProperties props;
        EXPECT_EQ(device->createCommittedResource(props, HeapFlags::None,
                                                  ResourceDesc::texture2D(format, side, side, static_cast<std::uint16_t>(layers), 1),
                                                  ResourceStates::CopyDest, nullptr, t.put()),
                  hr::Ok);
        for (std::uint32_t layer = 0; layer < layers; ++layer) {
            PlacedSubresourceFootprint f;
            std::uint32_t rows = 0;
            std::uint64_t total = 0;
            device->getCopyableFootprints(t->getDesc(), layer, 1, 0, &f, &rows, nullptr, &total);
            std::vector<std::uint8_t> staging(total, 0);
            const auto* src = static_cast<const std::uint8_t*>(texels) + std::uint64_t(layer) * layerBytes;
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memcpy(&staging[r * f.footprint.rowPitch], src + std::uint64_t(r) * rowBytes, rowBytes);
            Ref<Resource> up = data(staging);
            TextureCopyLocation dst{t.get(), TextureCopyType::SubresourceIndex, layer, {}},
                src2{up.get(), TextureCopyType::PlacedFootprint, 0, f};
            list->copyTextureRegion(&dst, 0, 0, 0, &src2, nullptr);
            submit();
        }
        ResourceBarrier b = ResourceBarrier::transition(t.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
        list->resourceBarrier(1, &b);
        submit();
        return t;
    }

    Ref<PipelineState> kernel(const std::string& file) {
        std::ifstream in(std::string(HALCYTE_KERNEL_BUILD_DIR) + "/" + file, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ComputePipelineStateDesc desc;
        desc.rootSignature = rootSignature.get();
        desc.cs = {bytes.data(), bytes.size()};
        Ref<PipelineState> p;
        EXPECT_EQ(device->createComputePipelineState(desc, p.put()), hr::Ok) << file;
        return p;
    }

    // The frame constants and environment of sample n (1-based).
    std::vector<std::uint8_t> environmentBlock() const {
        std::vector<std::uint8_t> env(frame_contract::kFrameEnvironmentBytes, 0);
        std::memcpy(env.data(), scene.settings.words.data(), 4 * frame_contract::kEnvironmentSettingsWords);
        const float tilt = scene.settings.words[259];
        std::memcpy(env.data() + 4 * frame_contract::kEnvironmentHorizontalTiltSlot, &tilt, 4);
        auto put = [&](std::uint32_t offset, std::uint32_t v) { std::memcpy(env.data() + offset, &v, 4); };
        using namespace frame_contract::environment_offset;
        put(kLightCount, lightContents.lightCount);
        put(kEnvironmentSampling, scene.environmentSampling ? 1u : 0u);
        put(kEnvironmentFlags, scene.environmentFlags);
        const float outside = static_cast<float>(lightContents.outOfTreeCount);
        std::memcpy(env.data() + kOutOfTreeLights, &outside, 4);
        put(kFeatureFlags, scene.features);
        put(kElementParameter, scene.elementParameter);
        put(kKernelWord1, scene.kernelFlags);
        put(kKernelWord2, scene.rangeFrom);
        put(kKernelWord3, scene.rangeTo);
        put(kReflectionLights, lightContents.reflectionCount);
        put(kCameraInvisibleLights, lightContents.cameraInvisibleCount);
        return env;
    }
    frame_contract::FrameConstants constants(std::uint32_t sample, std::uint32_t seed = 0) const {
        frame_contract::FrameConstants c{};
        const Camera& cam = scene.camera;
        const float e[3] = {cam.eye.x, cam.eye.y, cam.eye.z}, f[3] = {cam.forward.x, cam.forward.y, cam.forward.z},
                    r[3] = {cam.right.x, cam.right.y, cam.right.z}, u[3] = {cam.up.x, cam.up.y, cam.up.z};
        std::memcpy(c.camera.eye, e, 12);
        std::memcpy(c.camera.forward, f, 12);
        std::memcpy(c.camera.right, r, 12);
        std::memcpy(c.camera.up, u, 12);
        c.camera.lensScale = cam.lensScale;
        c.camera.aspect = static_cast<float>(scene.width) / static_cast<float>(scene.height);
        c.camera.width = scene.width;
        c.camera.height = scene.height;
        c.sampleCount = sample;
        c.cursorPixel = scene.cursorPixel;
        c.selectionId = frame_contract::kNoSelection;
        c.frameIndex = sample + seed;
        if (!clipperBlock.empty()) std::memcpy(c.clipperBlock, clipperBlock.data(), sizeof c.clipperBlock);
        return c;
    }

    // Traces an accumulation of `samples` samples with a kernel file; returns the linear image
    // (RGBA). Another seed gives an independent accumulation.
    std::vector<float> render(const std::string& file, std::uint32_t samples, std::uint32_t seed = 0,
                              std::uint32_t firstCount = 1) {
        Ref<PipelineState> pso = kernel(file);
        const std::vector<std::uint8_t> env = environmentBlock();
        Ref<Resource> envBuffer = data(env);
        std::vector<Ref<Resource>> keep;
        for (std::uint32_t n = firstCount; n < firstCount + samples; ++n) {
            const frame_contract::FrameConstants c = constants(n, seed);
            Ref<Resource> cb = data(&c, sizeof c);
            keep.push_back(cb);
            bind(pso.get(), cb.get(), envBuffer.get(), file.find("-diffuse") != std::string::npos);
            list->dispatch(frame_contract::traceGroups(scene.width), frame_contract::traceGroups(scene.height), 1);
            ResourceBarrier b = ResourceBarrier::uav(linear.get());
            list->resourceBarrier(1, &b);
            if (keep.size() >= 16) {
                submit();
                keep.clear();
            }
        }
        submit();
        return readBack<float>(linear.get(), std::size_t(scene.width) * scene.height * 4);
    }

    // The same accumulation traced band by band: each sample is one dispatch per band of
    // `rows` rows with the pixel-range kernel flag.
    std::vector<float> renderBands(const std::string& file, std::uint32_t samples, std::uint32_t rows) {
        Ref<PipelineState> pso = kernel(file);
        std::vector<Ref<Resource>> keep;
        for (std::uint32_t n = 1; n <= samples; ++n) {
            const frame_contract::FrameConstants c = constants(n);
            Ref<Resource> cb = data(&c, sizeof c);
            keep.push_back(cb);
            for (std::uint32_t y0 = 0; y0 < scene.height; y0 += rows) {
                const std::uint32_t y1 = std::min(scene.height, y0 + rows);
                Scene banded = scene;
                std::swap(scene, banded);
                scene.kernelFlags |= frame_contract::kPixelRange;
                scene.rangeFrom = frame_contract::packPixelCorner(0, y0);
                scene.rangeTo = frame_contract::packPixelCorner(scene.width, y1);
                const std::vector<std::uint8_t> env = environmentBlock();
                std::swap(scene, banded);
                Ref<Resource> envBuffer = data(env);
                keep.push_back(envBuffer);
                bind(pso.get(), cb.get(), envBuffer.get(), file.find("-diffuse") != std::string::npos);
                list->dispatch(frame_contract::traceGroups(scene.width), frame_contract::traceGroups(scene.height), 1);
                ResourceBarrier b = ResourceBarrier::uav(linear.get());
                list->resourceBarrier(1, &b);
            }
            submit();
            keep.clear();
        }
        return readBack<float>(linear.get(), std::size_t(scene.width) * scene.height * 4);
    }

    void bind(PipelineState* pso, Resource* cb, Resource* env, bool diffuse) {
        using namespace frame_contract;
        list->setComputeRootSignature(rootSignature.get());
        list->setPipelineState(pso);
        DescriptorHeap* heaps[] = {heap.get()};
        list->setDescriptorHeaps(1, heaps);
        auto srv = [&](std::uint32_t p, Resource* r) { list->setComputeRootShaderResourceView(p, r->getGPUVirtualAddress()); };
        auto uav = [&](std::uint32_t p, Resource* r) { list->setComputeRootUnorderedAccessView(p, r->getGPUVirtualAddress()); };
        srv(kRootStaticTlas, staticTlas.get());
        srv(kRootVertexPositions, vertices.get());
        srv(kRootTriangleIndices, indexBuffer.get());
        srv(kRootFaceColours, faceColourBuffer.get());
        srv(kRootMeshFirstEntries, meshFirstBuffer.get());
        srv(kRootDynamicTlas, dynamicTlas.get());
        srv(kRootMaterialFaces, faceRecordBuffer.get());
        srv(kRootEnvironmentMap, environmentBuffer.get());
        srv(kRootShadingNormals, normalBuffer.get());
        uav(kRootLinearImage, linear.get());
        uav(kRootHitRecords, hits.get());
        srv(kRootLayerHeaders, headerBuffer.get());
        srv(kRootInstanceToMesh, instanceToMeshBuffer.get());
        srv(kRootLightBuffer, lightBuffer.get());
        srv(kRootEnvironmentImportance, aliasBuffer.get());
        srv(kRootMaterialRows, rowBuffer.get());
        srv(kRootEmitterRecords, emitterBuffer.get());
        uav(kRootEmitterDiagnostics, diagnostics.get());
        srv(kRootShadowTlas, tlas.get());
        list->setComputeRootDescriptorTable(kRootHeapTable, heap->getGPUDescriptorHandleForHeapStart());
        list->setComputeRootDescriptorTable(kRootTableA, heap->getGPUDescriptorHandleForHeapStart());
        GpuDescriptorHandle b = heap->getGPUDescriptorHandleForHeapStart();
        b.ptr += 7 * device->getDescriptorHandleIncrementSize(DescriptorHeapType::CbvSrvUav);
        list->setComputeRootDescriptorTable(kRootTableB, b);
        uav(kRootNrdBuffer1, linear.get());
        uav(kRootNrdBuffer2, linear.get());
        list->setComputeRootConstantBufferView(kRootFrameConstants, cb->getGPUVirtualAddress());
        list->setComputeRootConstantBufferView(kRootFrameEnvironment, env->getGPUVirtualAddress());
        if (diffuse) uav(kRootNrdOrElements, elements.get());
    }

    std::uint32_t diagnosticCounter(std::uint32_t word) {
        return readBack<std::uint32_t>(diagnostics.get(), light_layout::kDiagnosticCounterWords)[word];
    }
    std::vector<frame_contract::HitRecord> hitRecords() {
        return readBack<frame_contract::HitRecord>(hits.get(), std::size_t(scene.width) * scene.height);
    }

    Ref<Factory> factory;
    Ref<Adapter> adapter;
    Ref<Device> device;
    Ref<CommandQueue> queue;
    Ref<CommandAllocator> allocator;
    Ref<CommandList> list;
    Ref<Fence> fence;
    std::uint64_t fenceValue = 0;
    Ref<RootSignature> rootSignature;
    Ref<DescriptorHeap> heap;

    Scene scene;
    std::vector<std::uint32_t> clipperBlock;  // the frame constants' clipper block, when set
    Ref<Resource> vertices, indexBuffer, faceRecordBuffer, faceColourBuffer, normalBuffer, meshFirstBuffer,
        instanceToMeshBuffer, instanceRecords, tlas, rowBuffer, headerBuffer, lightBuffer, environmentBuffer,
        aliasBuffer, emitterBuffer, linear, hits, diagnostics, tiles, albedo, surface, roughness, ggx, reflectionMaps,
        elements, guides, uv2StartBuffer, uv2DataBuffer;
    std::vector<Ref<Resource>> bitmapTextures;
    Ref<Resource> recordTables[2];
    Ref<Resource> staticTlas, dynamicTlas, movingRecords[2];  // the top levels as bound (both `tlas` unless split)
    std::vector<Ref<Resource>> blas;
    std::vector<InstanceDesc> records;
    LightBufferContents lightContents;
};

// Mean and standard error of the mean over a pixel set of an image rendered with n samples
// per pixel per channel (pixel means are independent samples of the estimator).
struct Stats {
    double mean = 0, sd = 0, error = 0;
    std::size_t count = 0;
};
template <class Pred>
inline Stats pixelStats(const std::vector<float>& rgba, std::uint32_t width, int channel, Pred&& include) {
    Stats s;
    double sum = 0, sum2 = 0;
    for (std::size_t p = 0; p < rgba.size() / 4; ++p) {
        if (!include(static_cast<std::uint32_t>(p % width), static_cast<std::uint32_t>(p / width))) continue;
        const double v = rgba[4 * p + channel];
        sum += v;
        sum2 += v * v;
        ++s.count;
    }
    if (!s.count) return s;
    s.mean = sum / s.count;
    s.sd = std::sqrt(std::max(0.0, sum2 / s.count - s.mean * s.mean));
    s.error = s.sd / std::sqrt(static_cast<double>(s.count));
    return s;
}

}  // namespace path_test
