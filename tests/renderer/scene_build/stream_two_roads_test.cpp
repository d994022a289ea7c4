// The same scene by two roads: loaded directly, and streamed in batches of random size
// (instances before and after their meshes, replacements, face patches that flip opacity)
// and ended with tables, patches and the end checks. Each commit's hits equal a direct
// Embree build of the bound instances, the bounds equal numpy's, and after the end the
// streamed renderer holds the direct load's tables and buffers and renders its picture bit
// for bit.

#include <gtest/gtest.h>
#include <embree3/rtcore.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <fstream>
#include <random>
#include <set>

#include "renderer/frame_test_support.h"
#include "renderer/scene_build/stream_ops.h"
#include "stream_support.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_rays.h"
#include "support/scene_writer.h"

namespace {

using namespace stream_test;
namespace fs = std::filesystem;

// Boxes of random sizes around a ground, some with cut-out faces, placed many times.
scene_writer::Scene randomScene(std::uint32_t seed) {
    // The scene is written to disk once and both roads load that file, so they share the same
    // random values.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // The cube scene supplies what is not geometry. Its meshes, instances and face data are
    // cleared and replaced below.
    scene_writer::Scene s = scene_writer::makeCubeScene();
    s.faceRecords.clear();
    s.normals.clear();
    s.meshes.clear();
    s.instances.clear();
    auto box = [&](float sx, float sy, float sz) {
        scene_writer::Mesh m;
        // Corners 0 to 3 are the bottom and 4 to 7 the top, with one corner at the origin. The
        // quads below run counter-clockwise seen from outside and are split into two triangles
        // each, 12 per box.
        const float p[8][3] = {{0, 0, 0}, {sx, 0, 0}, {sx, sy, 0}, {0, sy, 0}, {0, 0, sz}, {sx, 0, sz}, {sx, sy, sz}, {0, sy, sz}};
        for (const auto& v : p) m.positions.insert(m.positions.end(), v, v + 3);
        const std::uint32_t quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
        for (const auto& q : quads) {
            m.indices.insert(m.indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
            const std::uint32_t colour = 0xFF000000u | static_cast<std::uint32_t>(rng() & 0xFFFFFFu);
            m.colours.insert(m.colours.end(), {colour, colour});
        }
        return m;
    };
    scene_writer::Mesh ground;
    ground.positions = {-20, -20, 0, 20, -20, 0, 20, 20, 0, -20, 20, 0};
    ground.indices = {0, 1, 2, 0, 2, 3};
    ground.colours = {0xFF909090u, 0xFF909090u};
    s.meshes.push_back(ground);
    // Eleven boxes with sides from 0.3 to 2.3, which makes twelve meshes with the ground as mesh
    // 0.
    for (int i = 0; i < 11; ++i) s.meshes.push_back(box(0.3f + 2 * unit(rng), 0.3f + 2 * unit(rng), 0.3f + 2 * unit(rng)));
    for (std::size_t m = 0; m < s.meshes.size(); ++m) {
        // Meshes 3, 7 and 11 are cut out, and there only each third face: faces 0, 3, 6 and 9 of
        // 12. Opaque and cut-out faces therefore mix within one mesh.
        const bool cut = m % 4 == 3;
        for (std::size_t f = 0; f < s.meshes[m].indices.size() / 3; ++f) {
            const std::uint32_t layer = 1 + (f % 2);
            s.faceRecords.insert(s.faceRecords.end(), {0x3C000000u + std::uint32_t(f), 0x3C003C00u, 0x00003C00u,
                                                       layer | (cut && f % 3 == 0 ? 0x40000000u : 0u)});
            // The three words follow the face number within its mesh, so normals that end up at
            // the wrong face of a mesh show in the byte comparison.
            s.normals.insert(s.normals.end(), {std::uint32_t(f), std::uint32_t(f) + 100, std::uint32_t(f) + 200});
        }
    }
    scene_writer::Instance g;
    s.instances.push_back(g);
    for (int i = 0; i < 40; ++i) {
        scene_writer::Instance inst;
        // Gives 1 to 11, so the ground, mesh 0, is not picked for these forty.
        inst.mesh = 1 + rng() % 11;
        const float scale = 0.5f + unit(rng);
        // Even scale from 0.5 to 1.5 without rotation, moved by -8 to 8 in x and y and by 0 to 2
        // in z. The translation sits in elements 3, 7 and 11.
        inst.transform = {scale, 0, 0, -8 + 16 * unit(rng), 0, scale, 0, -8 + 16 * unit(rng), 0, 0, scale, 2 * unit(rng)};
        s.instances.push_back(inst);
    }
    s.movingInstance = 5;
    return s;
}

// A scene's geometry as the stream sends it.
struct Sent {
    // These entries point into the Asset they were made from, which must outlive them.
    std::vector<StreamMesh> meshes;
    std::vector<StreamInstance> instances;
};

Sent streamOf(const Asset& a) {
    Sent out;
    for (std::size_t m = 0; m < a.meshes.size(); ++m) {
        const AssetMesh& r = a.meshes[m];
        StreamMesh s;
        // Model numbers start at 1000, so a mix-up of model number and mesh index cannot go
        // unnoticed. DirectScene and numpyBounds subtract 1000 to get back to the mesh.
        s.model = 1000 + static_cast<std::uint32_t>(m);
        s.vertexCount = r.vertexCount;
        s.faceCount = r.triangleCount;
        // The positions start at the mesh's own first vertex, and the indices count from there.
        // The cast to size_t keeps 3 x firstVertex from wrapping in 32 bits.
        s.positions = &a.positions[3 * std::size_t(r.firstVertex)];
        s.indices = &a.indices[3 * std::size_t(r.firstTriangle)];
        s.colours = &a.faceColours[r.firstTriangle];
        s.normals = &a.shadingNormals[3 * std::size_t(r.firstTriangle)];
        s.faceRecords = nullptr;  // the final records come as patches
        out.meshes.push_back(s);
    }
    for (const RaytracingInstanceDesc& d : a.instances) {
        StreamInstance i;
        i.model = 1000 + d.instanceId();
        std::memcpy(i.transform, d.transform, 48);
        i.mask = static_cast<std::uint8_t>(d.instanceMask());
        out.instances.push_back(i);
    }
    return out;
}

// The closest hits of the bound instances, built with Embree directly.
class DirectScene {
public:
    // An instance marked in bound must name a mesh marked in meshArrived, because its scene handle
    // would be null otherwise. Both lists are indexed as in the asset and the stream.
    DirectScene(const Asset& a, const std::vector<std::uint8_t>& meshArrived, const std::vector<StreamInstance>& instances,
                const std::vector<std::uint8_t>& bound) {
        device_ = rtcNewDevice(nullptr);
        top_ = rtcNewScene(device_);
        std::vector<RTCScene> meshes(a.meshes.size(), nullptr);
        for (std::size_t m = 0; m < a.meshes.size(); ++m) {
            if (!meshArrived[m]) continue;
            const AssetMesh& r = a.meshes[m];
            meshes[m] = rtcNewScene(device_);
            RTCGeometry g = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
            std::memcpy(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, r.vertexCount),
                        &a.positions[3 * std::size_t(r.firstVertex)], 12ull * r.vertexCount);
            std::memcpy(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, r.triangleCount),
                        &a.indices[3 * std::size_t(r.firstTriangle)], 12ull * r.triangleCount);
            rtcCommitGeometry(g);
            rtcAttachGeometry(meshes[m], g);
            // The scene keeps its own reference after the attach, so the local one can be released
            // at once.
            rtcReleaseGeometry(g);
            rtcCommitScene(meshes[m]);
        }
        for (std::size_t i = 0; i < instances.size(); ++i) {
            if (!bound[i]) continue;
            RTCGeometry inst = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_INSTANCE);
            rtcSetGeometryInstancedScene(inst, meshes[instances[i].model - 1000]);
            // The 12 floats are three rows of four, the layout this Embree format reads, so the
            // transform goes in unchanged.
            rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, instances[i].transform);
            rtcCommitGeometry(inst);
            // Attaching by number keeps the Embree id equal to the renderer's instance index even
            // when unbound instances before it were skipped. With instance 1 unbound, instance 2
            // still reports 2.
            rtcAttachGeometryByID(top_, inst, static_cast<unsigned>(i));
            rtcReleaseGeometry(inst);
        }
        rtcCommitScene(top_);
        // The instances in the top scene hold references to these scenes, so dropping the local
        // handles does not free those in use.
        for (RTCScene s : meshes)
            if (s) rtcReleaseScene(s);
    }
    ~DirectScene() {
        rtcReleaseScene(top_);
        rtcReleaseDevice(device_);
    }
    scene_rays::Hit trace(const float o[3], const float d[3]) const {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        RTCRayHit rh{};
        rh.ray.org_x = o[0], rh.ray.org_y = o[1], rh.ray.org_z = o[2];
        rh.ray.dir_x = d[0], rh.ray.dir_y = d[1], rh.ray.dir_z = d[2];
        rh.ray.tnear = 0;
        rh.ray.tfar = 1e30f;
        rh.ray.mask = 0xFFFFFFFFu;
        // Embree leaves the hit ids untouched on a miss, so they have to be set to invalid before
        // the call for the test below to work.
        rh.hit.geomID = rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(top_, &ctx, &rh);
        if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return {};
        // On a hit Embree has shortened tfar to the hit distance. instID[0] is the number given at
        // the attach.
        return {true, rh.ray.tfar, rh.hit.instID[0], rh.hit.primID};
    }

private:
    RTCDevice device_;
    RTCScene top_;
};

// The scene box of the bound instances as numpy computes it in single precision.
std::vector<float> numpyBounds(const Asset& a, const std::vector<StreamInstance>& instances,
                               const std::vector<std::uint8_t>& bound, const std::string& name) {
    const fs::path folder = test_support::freshFolder(name);
    std::ofstream out(folder / "scene.bin", std::ios::binary);
    std::uint32_t n = 0;
    // Adding up the flags counts the bound instances, which needs each flag to be 0 or 1.
    for (std::uint8_t b : bound) n += b;
    out.write(reinterpret_cast<const char*>(&n), 4);
    for (std::size_t i = 0; i < instances.size(); ++i) {
        if (!bound[i]) continue;
        const AssetMesh& r = a.meshes[instances[i].model - 1000];
        // For each bound instance the file holds 48 bytes of transform, a 4-byte vertex count and
        // 12 bytes per vertex. The script steps through it with the same sizes, so a change here
        // needs the same change there.
        out.write(reinterpret_cast<const char*>(instances[i].transform), 48);
        out.write(reinterpret_cast<const char*>(&r.vertexCount), 4);
        out.write(reinterpret_cast<const char*>(&a.positions[3 * std::size_t(r.firstVertex)]), 12ll * r.vertexCount);
    }
    // Closing writes out what is still buffered; Python opens the file next and would otherwise
    // read a short one.
    out.close();
    // Transforms the eight corners of each mesh's box, not its vertices, in float32 and with the
    // sum in a fixed order: ((x + y) + z) + translation. Float addition depends on the order, and
    // the result is compared exactly. Bits 0 to 2 of c choose the upper or lower bound in x, y and
    // z. Hexadecimal output avoids decimal rounding.
    const std::string script = R"(
import sys, numpy as np
data = open(sys.argv[1], 'rb').read()
n = int(np.frombuffer(data, np.uint32, 1, 0)[0]); at = 4
lo = np.full(3, np.finfo(np.float32).max, np.float32); hi = -lo
for _ in range(n):
    t = np.frombuffer(data, np.float32, 12, at).reshape(3, 4); at += 48
    v = int(np.frombuffer(data, np.uint32, 1, at)[0]); at += 4
    p = np.frombuffer(data, np.float32, 3 * v, at).reshape(v, 3); at += 12 * v
    bmin, bmax = p.min(axis=0), p.max(axis=0)
    for c in range(8):
        q = np.array([bmax[0] if c & 1 else bmin[0], bmax[1] if c & 2 else bmin[1], bmax[2] if c & 4 else bmin[2]], np.float32)
        w = ((t[:, 0] * q[0] + t[:, 1] * q[1]) + t[:, 2] * q[2]) + t[:, 3]
        lo = np.minimum(lo, w); hi = np.maximum(hi, w)
print(' '.join(float(x).hex() for x in list(lo) + list(hi)))
)";
    std::vector<float> box;
    std::istringstream words(peers::python(script, {(folder / "scene.bin").string()}));
    // strtod reads the hexadecimal form, and each value began as a float32, so the cast back loses
    // nothing.
    for (std::string w; words >> w;) box.push_back(static_cast<float>(std::strtod(w.c_str(), nullptr)));
    return box;
}

std::vector<float> renderPicture(Renderer& r) {
    const LightingSettings settings = frame_test::verticalFov(60, r.width(), r.height());
    const CameraState camera = frame_test::explicitCamera({0, -14, 9}, {0, 0.8f, -0.6f}, {0, 0.6f, 0.8f});
    // Both renderers go through the same three draws with the same camera and settings, which a
    // comparison bit for bit depends on.
    for (int frame = 0; frame < 3; ++frame) r.draw(camera, Vec3f{0, 0, 0}, settings);
    return r.readLinearPixels();
}

struct Road {
    bool reserved;
    std::uint32_t seed;
};

class StreamTwoRoads : public ::testing::TestWithParam<Road> {};

}  // namespace

TEST_P(StreamTwoRoads, AStreamedSceneEndsAsTheSceneLoadedDirectly) {
    const Road road = GetParam();
    frame_test::LegacySamplerPin sampler;
    const fs::path folder = test_support::freshFolder("stream-two-roads-" + std::to_string(road.seed));
    scene_writer::writeScene(folder, randomScene(road.seed));
    const Asset direct(folder / "scene.pgr");
    Asset tables(folder / "scene.pgr");
    // What stays in this asset is the materials and the other tables. Without meshes and instances
    // the renderer starts empty, and the geometry can reach it only through the stream.
    for (auto* v : {&tables.indices, &tables.faceColours, &tables.faceRecords, &tables.shadingNormals}) v->clear();
    tables.positions.clear();
    tables.meshes.clear();
    tables.instances.clear();
    tables.movingInstance = direct.movingInstance;

    // Set around both the renderer's creation and beginStream, then removed, so that the directly
    // loaded renderer and later tests do not see it.
    if (!road.reserved) setenv("HALCYTE_STREAM_BUFFERS", "copy", 1);
    Renderer s(0, tables, kRay, 32, 24);
    s.beginStream(StreamHints{});
    unsetenv("HALCYTE_STREAM_BUFFERS");

    const Sent sent = streamOf(direct);
    // A sequence of its own for batch sizes, replacements and rays, for example seed 78 for road
    // 11.
    std::mt19937 rng(road.seed * 7 + 1);
    const std::size_t meshCount = sent.meshes.size(), instanceCount = sent.instances.size();
    std::vector<std::uint8_t> arrived(meshCount, 0);
    std::vector<StreamInstance> current;  // what the renderer holds now
    std::size_t nextMesh = 0;
    // Temporary face records that make every mesh opaque, then cut-out, before the final patch.
    std::vector<std::vector<std::uint32_t>> cutRecords(meshCount);
    for (std::size_t m = 0; m < meshCount; ++m) {
        cutRecords[m].assign(4ull * sent.meshes[m].faceCount, 0);
        // Each face gets layer 1 with bit 30. Meshes sent with these records start as cut out, and
        // the final patches turn the opaque ones back, which forces rebuilds at the end.
        for (std::size_t f = 0; f < sent.meshes[m].faceCount; ++f) cutRecords[m][4 * f + 3] = 0x40000001u;
    }
    int commits = 0, hits = 0;
    // Commits, then compares 400 random rays with a fresh Embree scene. An ASSERT that fails in
    // here leaves only this lambda, and the test goes on.
    auto checkCommit = [&] {
        s.commitStreamBatch();
        ++commits;
        const StreamSceneState& state = *s.streamRoom().state;
        // Built anew from the transforms in current, so replaced instances are tested where they
        // stand now. Which instances take part comes from the renderer's instanceBound.
        const DirectScene embree(direct, arrived, current, state.instanceBound);
        std::uniform_real_distribution<float> pos(-10.0f, 10.0f), tilt(-0.5f, 0.5f);
        for (int i = 0; i < 400; ++i) {
            // The rays start above the boxes: the highest top is 2 + 1.5 x 2.3 = 5.45, below 6.
            // Falling 6 units at a tilt of up to 0.5 moves them by at most 3 in x and y, so they
            // stay within 13, inside the ground mesh's 20.
            const float o[3] = {pos(rng), pos(rng), 6.0f}, d[3] = {tilt(rng), tilt(rng), -1.0f};
            const scene_rays::Hit a = scene_rays::trace(s.staticTlas(), o, d), b = embree.trace(o, d);
            ASSERT_EQ(a.hit, b.hit) << "commit " << commits << " ray " << i;
            if (!a.hit) continue;
            ++hits;
            // The distance must match exactly, with no tolerance.
            EXPECT_EQ(a.t, b.t) << "commit " << commits << " ray " << i;
            EXPECT_EQ(a.instance, b.instance) << "commit " << commits << " ray " << i;
            EXPECT_EQ(a.primitive, b.primitive) << "commit " << commits << " ray " << i;
        }
    };
    // Batches of random size until every mesh and instance is in; replacements on the way.
    while (nextMesh < meshCount || current.size() < instanceCount) {
        // A coin toss chooses between instances and meshes, so instances arrive both before and
        // after their mesh. When the meshes are all in and the toss says no, the round sends
        // nothing and may only commit.
        if (current.size() < instanceCount && rng() % 2) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 12, instanceCount - current.size());
            std::vector<StreamInstance> batch(sent.instances.begin() + current.size(),
                                              sent.instances.begin() + current.size() + n);
            const bool replaceLater = rng() % 3 == 0;
            // One instance batch in three sends its first entry with a random model and 1 too far
            // in x, and replaces it right after. The wrong model may already be there or not, so
            // the replacement meets both bound and waiting instances.
            if (replaceLater) batch[0].model = 1000 + (rng() % meshCount), batch[0].transform[3] += 1.0f;
            s.appendStreamInstances(static_cast<std::uint32_t>(current.size()), batch);
            current.insert(current.end(), batch.begin(), batch.end());
            if (replaceLater) {
                // current already includes the batch, so size - n is the index of its first entry.
                // With 10 instances held and a batch of 4, current has 14 and the index is 10.
                const std::uint32_t i = static_cast<std::uint32_t>(current.size() - n);
                s.replaceStreamInstance(i, sent.instances[i]);
                current[i] = sent.instances[i];
            }
        } else if (nextMesh < meshCount) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 4, meshCount - nextMesh);
            std::vector<StreamMesh> batch(sent.meshes.begin() + nextMesh, sent.meshes.begin() + nextMesh + n);
            for (std::size_t k = 0; k < n; ++k)
                if (rng() % 3 == 0) batch[k].faceRecords = cutRecords[nextMesh + k].data();  // cut out for a while
            s.appendStreamMeshes(batch);
            for (std::size_t k = 0; k < n; ++k) arrived[nextMesh + k] = 1;
            nextMesh += n;
        }
        // About one round in three commits, so a commit may have to take in several batches and
        // replacements together.
        if (rng() % 3 == 0) checkCommit();
    }
    // The random commits may have missed the last batches; this one covers the complete scene
    // before the bounds are compared.
    checkCommit();
    // More than 100 of 400 rays must hit per commit on average; otherwise matching misses alone
    // could pass the comparison.
    EXPECT_GT(hits, 100 * commits);
    // The bounds of the bound instances, as numpy has them.
    const std::vector<float> box = numpyBounds(direct, current, s.streamRoom().state->instanceBound,
                                               "stream-bounds-" + std::to_string(road.seed));
    ASSERT_EQ(box.size(), 6u);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(s.sceneBuild().sceneBounds[k], box[k]) << k;

    // The end: tables, the final records as patches in two batches, the checks.
    s.applyStreamTables(tables, 1);
    std::vector<StreamFacePatch> patches;
    for (std::size_t m = 0; m < meshCount; ++m)
        patches.push_back({sent.meshes[m].model, &direct.faceRecords[4 * std::size_t(direct.meshes[m].firstTriangle)]});
    // The twelve meshes are split 6 and 6. The second call takes whatever is left, so an odd count
    // would also be covered.
    s.applyStreamFacePatch({patches.data(), meshCount / 2});
    s.applyStreamFacePatch({patches.data() + meshCount / 2, meshCount - meshCount / 2});
    // Fills the stripped tables with the streamed meshes, instances and records; finishStreamScene
    // then gets that same asset.
    s.checkStreamEnd(tables);
    s.finishStreamScene(tables);

    Renderer d(0, direct, kRay, 32, 24);
    // Tables and buffers.
    EXPECT_EQ(s.sceneBuild().materialWords[0], d.sceneBuild().materialWords[0]);
    EXPECT_EQ(s.sceneBuild().meshBounds, d.sceneBuild().meshBounds);
    EXPECT_EQ(s.blasBookkeeping().opaque, d.blasBookkeeping().opaque);
    ASSERT_EQ(s.instanceCount(), d.instanceCount());
    for (std::uint32_t i = 0; i < s.instanceCount(); ++i) {
        // Only the transform and the id with its mask are compared. The structure addresses belong
        // to two separate renderers.
        const RaytracingInstanceDesc& a = s.instanceDescFor(i);
        const RaytracingInstanceDesc& b = d.instanceDescFor(i);
        EXPECT_EQ(std::memcmp(a.transform, b.transform, 48), 0) << i;
        EXPECT_EQ(a.idAndMask, b.idAndMask) << i;
    }
    // Equal bytes at equal offsets rely on the meshes having been streamed in file order, because
    // the stream places them one behind the other as they arrive.
    const std::uint64_t faces = direct.faceColours.size(), vertices = direct.positions.size() / 3;
    EXPECT_EQ(readBytes(s, s.vertexPositions(), vertices * 12), readBytes(d, d.vertexPositions(), vertices * 12));
    EXPECT_EQ(readBytes(s, s.triangleIndices(), faces * 12), readBytes(d, d.triangleIndices(), faces * 12));
    EXPECT_EQ(readBytes(s, s.faceColours(), faces * 4), readBytes(d, d.faceColours(), faces * 4));
    EXPECT_EQ(readBytes(s, s.materialFaceRecords(), faces * 16), readBytes(d, d.materialFaceRecords(), faces * 16));
    EXPECT_EQ(readBytes(s, s.shadingNormals(), faces * 12), readBytes(d, d.shadingNormals(), faces * 12));
    // The picture, bit for bit.
    const std::vector<float> streamed = renderPicture(s), loaded = renderPicture(d);
    ASSERT_EQ(streamed.size(), loaded.size());
    EXPECT_GT(std::set<float>(loaded.begin(), loaded.end()).size(), 50u);  // a picture, not a blank
    // memcmp compares the bits, so unlike == it tells 0 from -0 and accepts equal NaNs.
    EXPECT_EQ(std::memcmp(streamed.data(), loaded.data(), streamed.size() * 4), 0);
}

// Two roads with reserved buffers and one with copied buffers. Each seed also names the scene
// folders, so the seeds must differ.
INSTANTIATE_TEST_SUITE_P(Modes, StreamTwoRoads, ::testing::Values(Road{true, 11}, Road{false, 12}, Road{true, 13}),
                         [](const auto& info) {
                             // GoogleTest wants unique names of letters, digits and underscores.
                             // These become Reserved11, Copy12 and Reserved13.
                             return std::string(info.param.reserved ? "Reserved" : "Copy") +
                                    std::to_string(info.param.seed);
                         });
