// Streamed meshes, instances, commits, patches and the end of a stream: the refusals (a
// refused call leaves buffers, descriptors and tables byte-equal), the bottom-level groups
// and compaction, waiting and moving instances, the log lines and the live hooks.

#include <gtest/gtest.h>

#include <regex>

#include "renderer/scene_build/stream_ops.h"
#include "renderer/scene_build/stream_sizing.h"
#include "stream_support.h"
#include "support/scene_rays.h"

namespace {

using namespace stream_test;
using scene_build_test::LogCapture;
using scene_build_test::failure;
using scene_build_test::runChildTest;

// Everything a refused call must leave as it was.
struct Snapshot {
    // One entry per geometry slot, holding just the bytes in use. An append that went through
    // would change the length of an entry as well as its content.
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<std::uint8_t> descriptors;
    std::vector<AssetMesh> meshes;
    // Mesh index by instance number, with 0xFFFFFFFF where meshOfInstance finds none. After
    // Fixture this reads 0, 1, 0xFFFFFFFF.
    std::vector<std::uint32_t> instanceMesh;
    std::vector<float> meshBounds;
    std::vector<std::uint8_t> opaque;
    std::uint32_t waiting = 0, batches = 0, commits = 0;
    std::uint64_t vertices = 0, faces = 0, fence = 0;
    bool commitNeeded = false;

    // Reads back each geometry slot and copies the tables and counters next to it. The fence value
    // is part of the comparison, so two snapshots in a row must see the same fenceValue() although
    // readBytes runs a copy for each slot that is not empty.
    static Snapshot of(Renderer& r) {
        Snapshot s;
        const StreamGeometry& g = *r.streamRoom().geometry;
        // Reads up to slot.used and not up to the capacity, so bytes past the used end do not take
        // part. A slot with nothing in it gives an empty vector without a copy.
        for (const StreamGeometryBuffer& slot : g.slots) s.buffers.push_back(readBytes(r, slot.resource.get(), slot.used));
        const auto* d = reinterpret_cast<const std::uint8_t*>(r.staticDescriptors().data());
        // A descriptor is 64 bytes. Copying them raw brings the transform, the id and mask and the
        // structure address into the comparison at once.
        s.descriptors.assign(d, d + 64 * r.staticDescriptors().size());
        s.meshes = r.sceneBuild().meshRecords;
        for (std::uint32_t i = 0; i < r.instanceCount(); ++i) {
            std::uint32_t mesh = 0;
            AssetMesh row;
            s.instanceMesh.push_back(r.meshOfInstance(i, mesh, row) ? mesh : 0xFFFFFFFFu);
        }
        s.meshBounds = r.sceneBuild().meshBounds;
        s.opaque = r.blasBookkeeping().opaque;
        const StreamSceneStats st = r.streamSceneStats();
        s.waiting = st.waiting, s.batches = st.batches, s.commits = st.commits, s.vertices = st.vertices, s.faces = st.faces;
        s.fence = r.fenceValue();
        s.commitNeeded = r.streamRoom().state->commitNeeded;
        return s;
    }
    bool operator==(const Snapshot& o) const {
        // The mesh records are compared as raw bytes, and their sizes are compared first: the &&
        // chain stops there, so memcmp does not read past the shorter table.
        return buffers == o.buffers && descriptors == o.descriptors && instanceMesh == o.instanceMesh &&
               meshBounds == o.meshBounds && opaque == o.opaque && waiting == o.waiting && batches == o.batches &&
               commits == o.commits && vertices == o.vertices && faces == o.faces && fence == o.fence &&
               commitNeeded == o.commitNeeded && meshes.size() == o.meshes.size() &&
               std::memcmp(meshes.data(), o.meshes.data(), meshes.size() * sizeof(AssetMesh)) == 0;
    }
};

// A begun stream with two squares (models 1 and 2), three instances (one waits for model 3)
// and one commit.
struct Fixture {
    // StreamMesh only points into a MeshData, so the mesh data are members beside the renderer and
    // live as long as the tests use it. Square c is not sent here; tests send it under the model
    // number they need.
    std::unique_ptr<Renderer> r = streamRenderer();
    // a and c use layer word 1 and are opaque. b has 0x40000001, which is layer 1 with bit 30 set,
    // so the fixture starts with one cut-out mesh.
    MeshData a = square(0.5f), b = square(1.0f, 0, 0x40000001u), c = square(2.0f);
    Fixture() {
        r->beginStream(StreamHints{});
        const StreamMesh meshes[] = {a.mesh(1), b.mesh(2)};
        r->appendStreamMeshes(meshes);
        // The instances stand at x = 0, 3 and 6, all at z = -4. Model 3 has no mesh yet, so the
        // third one is accepted and counted as waiting instead of being refused.
        const StreamInstance instances[] = {instanceOf(1, 0, 0, -4), instanceOf(2, 3, 0, -4), instanceOf(3, 6, 0, -4)};
        r->appendStreamInstances(0, instances);
        r->commitStreamBatch();
    }
};

}  // namespace

// The cases run one after another on a single renderer and are compared with one snapshot taken at
// the start, so whatever a refused call leaves behind shows at its own case.
TEST(StreamScene, RefusedCallsChangeNothing) {
    Fixture f;
    Renderer& r = *f.r;
    const Snapshot before = Snapshot::of(r);
    MeshData bad = square(1.0f);
    // The square has vertices 0 to 3, so 4 is the first index out of range. It sits in the last
    // corner of the last face, which a check has to reach.
    bad.indices[5] = 4;
    // The renderer has two material layers, 0 and 1. layer0Cut sets the cut-out bit on layer 0,
    // and layer2 names the first layer past the end; both are refused with the same message.
    MeshData layer0Cut = square(1.0f, 0, 0x40000000u), layer2 = square(1.0f, 0, 2u);
    const float dummy[3] = {0, 0, 0};
    StreamMesh empty = f.c.mesh(9);
    empty.vertexCount = 0;
    StreamMesh noPositions = f.c.mesh(9);
    noPositions.positions = nullptr;
    StreamMesh huge = f.c.mesh(9);
    // 0x15555556 is 357,913,942, and times 12 that is 4,294,967,304 bytes, 8 over 2^32. One vertex
    // fewer would still fit. A product kept in 32 bits would wrap to 8 and pass, so the size has
    // to be computed in 64 bits.
    huge.vertexCount = 0x15555556;  // x 12 past 4 GB; never read
    huge.positions = dummy;
    // Two face records of four words, with the layer in the fourth. The first face is valid (layer
    // 1) and the second is not (layer 7), so a patch that wrote faces while checking them would
    // already have changed the first record.
    const std::uint32_t records[4 * 2] = {0, 0, 0, 1, 0, 0, 0, 7};
    // Model 3 is known only through its waiting instance, so it has no faces to patch. nullPatch
    // names model 1, which has a mesh, but a patch without records gets the same refusal.
    const StreamFacePatch unknownPatch{3, records}, nullPatch{1, nullptr}, badPatch{1, records};
    // The instance-limit case passes a span that claims 0x1000000 - 2 elements over this single
    // one. With the 3 instances present that makes 0x1000001, one over 2^24, so the count has to
    // be refused before an element is read.
    StreamInstance one = instanceOf(1);
    struct Case {
        std::string expected;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"Invalid stream mesh", [&] { r.appendStreamMeshes({&empty, 1}); }},
        {"Invalid stream mesh", [&] { r.appendStreamMeshes({&noPositions, 1}); }},
        {"Stream mesh sent twice (model 2)",
         [&] {
             // The valid model 5 stands before the repeated model 2. Had it been stored before the
             // whole batch was checked, the snapshot would differ.
             const StreamMesh m[] = {f.c.mesh(5), f.c.mesh(2)};
             r.appendStreamMeshes(m);
         }},
        {"Stream mesh sent twice (model 5)",  // twice within one batch
         [&] {
             const StreamMesh m[] = {f.c.mesh(5), f.c.mesh(6), f.c.mesh(5)};
             r.appendStreamMeshes(m);
         }},
        {"This scene is larger than the graphics API allows (one GPU buffer of at most 4 GB)",
         [&] { r.appendStreamMeshes({&huge, 1}); }},
        {"Invalid mesh indices (stream model 7)",
         [&] {
             // Model 6 is valid and comes first here and in the next case. If this batch left it
             // behind, the next one would fail with "sent twice (model 6)" instead of its own
             // message.
             const StreamMesh m[] = {f.c.mesh(6), bad.mesh(7)};
             r.appendStreamMeshes(m);
         }},
        {"Invalid material layer assignment (stream model 8)",
         [&] {
             const StreamMesh m[] = {f.c.mesh(6), layer0Cut.mesh(8)};
             r.appendStreamMeshes(m);
         }},
        {"Invalid material layer assignment (stream model 8)", [&] {
             const StreamMesh m = layer2.mesh(8);
             r.appendStreamMeshes({&m, 1});
         }},
        {"Stream instances out of order (first 5, expected 3)", [&] { r.appendStreamInstances(5, {&one, 1}); }},
        {"This scene has more instances than the graphics API allows",
         [&] { r.appendStreamInstances(3, std::span<const StreamInstance>(&one, 0x1000000 - 2)); }},
        {"Stream instance 3 replaced before it was sent", [&] { r.replaceStreamInstance(3, one); }},
        {"Stream face patch for a model that has no mesh", [&] { r.applyStreamFacePatch({&unknownPatch, 1}); }},
        {"Stream face patch for a model that has no mesh", [&] { r.applyStreamFacePatch({&nullPatch, 1}); }},
        {"Invalid material layer assignment (stream model 1)", [&] { r.applyStreamFacePatch({&badPatch, 1}); }},
        {"The stream ended with 1 instances whose mesh never arrived",
         [&] { r.checkStreamEnd(*Asset::makeEmpty(1)); }},
        {"The stream ended with 1 instances whose mesh never arrived",
         [&] { r.finishStreamScene(*Asset::makeEmpty(1)); }},
    };
    for (const Case& c : cases) {
        // failure() gives the text of the exception, or an empty string when the call goes
        // through, so a call that is wrongly accepted fails this line too.
        EXPECT_EQ(failure(c.call), c.expected);
        EXPECT_TRUE(Snapshot::of(r) == before) << c.expected;
    }
}

// A mesh whose bottom level would need 4 GB is refused before the tables grow (the sizes
// come in the check pass), so no later instance can bind a mesh without a structure.
TEST(StreamScene, DISABLED_ABottomLevelTooLargeIsRefusedBeforeAnythingChanges) {
    sgpu::DeviceSettings settings;
    settings.kernelFolder = scene_build_test::kKernels;
    settings.accelSizeScale = 1e4;  // a BLAS of 20,000 triangles past 4 GB, a small TLAS not
    // The default settings hold for the whole process and must be in place before the renderer is
    // created. That is why this test is disabled here and is run in a child process by the test
    // below.
    sgpu::setDefaultDeviceSettings(settings);
    auto r = streamRenderer();
    r->beginStream(StreamHints{});
    MeshData a = square(1.0f);  // 20,000 triangles over four vertices
    a.indices.clear();
    // 10,000 rounds of two triangles give 20,000 faces over the same four vertices. The upload
    // stays small, so the refusal comes from the size of the structure and not from a geometry
    // buffer.
    for (int f = 0; f < 10000; ++f) a.indices.insert(a.indices.end(), {0, 1, 2, 0, 2, 3});
    // One colour per face. StreamMesh carries bare pointers and a face count, so each array that
    // is passed must really hold 20,000 entries.
    a.colours.assign(20000, 0xFF808080u);
    // The square's records and normals cover two faces only. Once they are empty, mesh() passes
    // null for both, and nothing reads past their end.
    a.records.clear();
    a.normals.clear();
    const StreamMesh m = a.mesh(4);
    const std::string refusal = failure([&] { r->appendStreamMeshes({&m, 1}); });
    // rfind from position 0 succeeds only when the message starts with this text. The megabyte
    // figure between this part and the ending depends on the device's size estimate and is left
    // unchecked.
    EXPECT_EQ(refusal.rfind("This scene is larger than the graphics API allows: one mesh has 20000 triangles, and its "
                            "ray-tracing structure would need ",
                            0),
              0u)
        << refusal;
    EXPECT_TRUE(refusal.ends_with(" MB in one GPU buffer (at most 4 GB). Split that mesh in 3ds Max or Blender (or lower "
                                  "its displacement / subdivision detail) and update the scene."))
        << refusal;
    EXPECT_TRUE(r->sceneBuild().meshRecords.empty());
    EXPECT_EQ(r->streamSceneStats().vertices, 0u);
    const StreamInstance i = instanceOf(4);
    r->appendStreamInstances(0, {&i, 1});
    EXPECT_EQ(r->streamSceneStats().waiting, 1u);  // it waits: model 4 never arrived
}

TEST(StreamScene, ABottomLevelTooLargeIsRefusedBeforeAnythingChanges) {
    const auto child = runChildTest("StreamScene.DISABLED_ABottomLevelTooLargeIsRefusedBeforeAnythingChanges", {});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    // GoogleTest also exits with 0 when its filter matches no test, so the exit code alone would
    // not show that the disabled test ran.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// 65 meshes: two groups (64 and 1), each built in one submission and compacted after a
// read-back of its sizes; with HALCYTE_BLAS_COMPACTION=0 neither.
TEST(StreamScene, DISABLED_SixtyFiveMeshesBuildInTwoGroups) {
    // The child gets the variable either as 0 or not at all, so its mere presence stands for
    // compaction being off.
    const bool compaction = std::getenv("HALCYTE_BLAS_COMPACTION") == nullptr;
    LogCapture log;
    auto r = streamRenderer();
    r->beginStream(StreamHints{1000, 1000, 65, 0});
    std::vector<MeshData> data;
    for (int i = 0; i < 65; ++i) data.push_back(square(0.1f + 0.01f * i));
    std::vector<StreamMesh> meshes;
    for (int i = 0; i < 65; ++i) meshes.push_back(data[i].mesh(100 + i));
    const std::uint64_t before = r->fenceValue();
    // The fence moves by 1 + 2 x 3 = 7 with compaction and by 1 + 2 x 1 = 3 without. A group limit
    // other than 64 or one submission per mesh would change the figure.
    r->appendStreamMeshes(meshes);
    // One upload, then per group one build and, with compaction, a read-back and the copies.
    EXPECT_EQ(r->fenceValue() - before, compaction ? 7u : 3u);
    EXPECT_EQ(r->streamRoom().state->compactedSizes != nullptr, compaction);
    const StreamSceneStats s = r->streamSceneStats();
    if (compaction) EXPECT_LT(s.blasAfterBytes, s.blasBeforeBytes);
    else EXPECT_EQ(s.blasAfterBytes, s.blasBeforeBytes);
    // Mesh 64 is the only one in the second group, so its name shows that compaction also reached
    // the last, incomplete group.
    EXPECT_EQ(r->blasList()[64]->name(), compaction ? "BLAS mesh 64 (compacted)" : "BLAS mesh 64");
    // The counts are fixed: 65 squares x 4 vertices = 260 and x 2 faces = 130. Times and video
    // memory vary from run to run and are matched by pattern only.
    EXPECT_TRUE(std::regex_match(log.last("STREAM MESHES"),
                                 std::regex("STREAM MESHES batch=1 meshes=65 vertices=260 faces=130 total_meshes=65 "
                                            "total_faces=130 committed_mb=0 grow_copies=0 upload_ms=\\d+\\.\\d "
                                            "blas_ms=\\d+\\.\\d ms=\\d+\\.\\d vram_mb=\\d+")))
        << log.last("STREAM MESHES");
}

TEST(StreamScene, SixtyFiveMeshesBuildInTwoGroups) {
    for (const auto& env : std::vector<std::map<std::string, std::string>>{{}, {{"HALCYTE_BLAS_COMPACTION", "0"}}}) {
        const auto child = runChildTest("StreamScene.DISABLED_SixtyFiveMeshesBuildInTwoGroups", env);
        EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
        EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    }
}

TEST(StreamScene, InstancesWaitBindAndMoveAndCommitsRestartThePicture) {
    LogCapture log;
    Fixture f;
    Renderer& r = *f.r;
    EXPECT_EQ(r.streamSceneStats().waiting, 1u);
    // The waiting instance is in the structure, invisible and without a bottom level.
    EXPECT_EQ(r.staticDescriptors()[2].instanceMask(), 0u);
    EXPECT_EQ(r.staticDescriptors()[2].accelerationStructure, 0u);
    const float down[3] = {0, 0, -1};
    // The rays start at z = 0 and point straight down at squares lying at z = -4, so a hit has t =
    // 4. They pass through the centre of a square, on the diagonal its two triangles share, so the
    // primitive number is not checked.
    const float overWaiting[3] = {6, 0, 0}, overFirst[3] = {0, 0, 0};
    EXPECT_FALSE(scene_rays::trace(r.staticTlas(), overWaiting, down).hit);
    const auto hit = scene_rays::trace(r.staticTlas(), overFirst, down);
    EXPECT_TRUE(hit.hit);
    EXPECT_EQ(hit.instance, 0u);
    EXPECT_FLOAT_EQ(hit.t, 4.0f);

    // Nothing to do: no submission, no line.
    const std::uint64_t fence = r.fenceValue();
    const std::size_t commits = log.count("STREAM COMMIT");
    // The fixture has already committed its changes. A commit with nothing pending returns false.
    EXPECT_FALSE(r.commitStreamBatch());
    EXPECT_EQ(r.fenceValue(), fence);
    EXPECT_EQ(log.count("STREAM COMMIT"), commits);

    // Model 3 arrives: the instance binds. A replacement parks instance 0 on a missing model,
    // another binds it again as a moving instance.
    const StreamMesh m = f.c.mesh(3);
    r.appendStreamMeshes({&m, 1});
    EXPECT_EQ(r.streamSceneStats().waiting, 0u);
    // Model 9 is not sent in this test, so an instance that was bound goes back to waiting.
    r.replaceStreamInstance(0, instanceOf(9));
    EXPECT_EQ(r.streamSceneStats().waiting, 1u);
    r.replaceStreamInstance(0, instanceOf(1, 0, 0, -4, 0xFF, 1));
    EXPECT_EQ(r.streamSceneStats().waiting, 0u);
    // Cleared by hand, so that the true seen after the commit can only come from that commit.
    r.frameState().objectMovedPending = false;
    EXPECT_TRUE(r.commitStreamBatch());
    EXPECT_TRUE(r.frameState().objectMovedPending);
    // The commit is n=2 because the fixture made the first one and the empty call above did not
    // count. Three meshes of two triangles give faces=6.
    EXPECT_TRUE(std::regex_match(log.last("STREAM COMMIT"),
                                 std::regex("STREAM COMMIT n=2 meshes=3 instances=3 waiting=0 faces=6 tlas_mb=0 "
                                            "tlas_scratch_mb=0 ms=\\d+\\.\\d vram_mb=\\d+")))
        << log.last("STREAM COMMIT");
    EXPECT_TRUE(scene_rays::trace(r.staticTlas(), overWaiting, down).hit);
    EXPECT_FALSE(scene_rays::trace(r.staticTlas(), overFirst, down).hit);  // moving: bound but invisible
    EXPECT_NE(r.staticDescriptors()[0].accelerationStructure, 0u);
    EXPECT_EQ(r.movingStreamInstances(), std::vector<std::uint32_t>{0});
    // Bounds of the three squares: x from -0.5 to 8, y from -2 to 2, all at z = -4.
    const float expected[6] = {-0.5f, -2, -4, 8, 2, -4};
    // Exact comparison works because these values have exact float forms. The lowest x, -0.5,
    // comes from instance 0 alone, so a moving instance counts in the scene box although rays miss
    // it. The highest, 8, is instance 2: 6 + 2.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r.sceneBuild().sceneBounds[k], expected[k]) << k;
    EXPECT_EQ(r.sceneBuild().instancedTriangles, 6u);
}

TEST(StreamScene, PatchesRebuildOnlyMeshesWhoseOpacityChangedAndTheEndLogsItsFigures) {
    LogCapture log;
    Fixture f;
    Renderer& r = *f.r;
    const StreamMesh m = f.c.mesh(3);
    r.appendStreamMeshes({&m, 1});
    // Model 1 becomes cut out by two patches before the commit; model 3 keeps its opacity.
    std::vector<std::uint32_t> cut = {0, 0, 0, 0x40000001u, 0, 0, 0, 1}, plain = {9, 9, 9, 1, 9, 9, 9, 1};
    // One cut-out face among two is enough to turn mesh 0 from opaque to cut out. The patch for
    // model 3 changes the other words but keeps layer 1 without bit 30, so its structure can stay.
    const StreamFacePatch first[] = {{1, cut.data()}, {3, plain.data()}};
    r.applyStreamFacePatch(first);
    // Sends the patch for model 1 a second time. The list must still name mesh 0 once, or the
    // commit would rebuild it twice.
    r.applyStreamFacePatch({first, 1});
    // The list holds mesh indices, not model numbers: model 1 arrived first and is mesh 0. A patch
    // only notes the mesh, and the commit does the rebuild.
    EXPECT_EQ(r.streamRoom().state->rebuildList, std::vector<std::uint32_t>{0});
    const sgpu::Resource* oldBlas = r.blasList()[0].get();
    EXPECT_TRUE(r.commitStreamBatch());
    EXPECT_NE(r.blasList()[0].get(), oldBlas);
    EXPECT_EQ(r.streamSceneStats().blasRebuilt, 1u);
    // Six faces of 16 bytes each, in the order the meshes arrived: model 1 at byte 0, model 2 at
    // 32 and model 3 at 64.
    const auto records = readBytes(r, r.materialFaceRecords(), 6 * 16);
    EXPECT_EQ(std::memcmp(records.data(), cut.data(), 32), 0);
    EXPECT_EQ(std::memcmp(records.data() + 64, plain.data(), 32), 0);

    // The end: tables without geometry, then the scene written from the stream.
    std::unique_ptr<Asset> tables = Asset::makeEmpty(1);
    tables->environmentTexels.assign(4, 0.8f);
    tiny_scene::Builder withMesh;
    withMesh.quad(1);
    EXPECT_EQ(failure([&] { r.applyStreamTables(withMesh.asset(), 2); }), "Stream tables must not carry geometry");
    // The stream's normals belong to generation 1, the default of streamRenderer, so tables of
    // generation 5 are refused.
    EXPECT_EQ(failure([&] { r.applyStreamTables(*Asset::makeEmpty(5), 2); }),
              "Stream tables are of another material generation than the stream's normals");
    r.applyStreamTables(*tables, 2);
    EXPECT_EQ(log.last("STREAM TABLES"), "STREAM TABLES revision=2 layers=2");
    // Besides checking, this call writes the streamed meshes, instances and face records into the
    // asset it is given. The lines below read them from there.
    r.checkStreamEnd(*tables);
    EXPECT_EQ(tables->meshes.size(), 3u);
    // The mask 0xFF is in the top byte and the id in the low 24 bits. The id is 1, the mesh index
    // of model 2.
    EXPECT_EQ(tables->instances[1].idAndMask, 0xFF000001u);
    EXPECT_EQ(std::vector<std::uint32_t>(tables->faceRecords.begin(), tables->faceRecords.begin() + 8), cut);
    // The instances are numbered 0 to 2, so 3 names none of them. The refusal leaves the stream
    // open, and the same asset is accepted below once the number is valid.
    tables->movingInstance = 3;
    EXPECT_EQ(failure([&] { r.finishStreamScene(*tables); }), "The stream's final scene does not match what was streamed");
    EXPECT_EQ(r.streamSceneStats().commits, 3u);  // the end's commit ran, and the stream is still open
    tables->movingInstance = 0;
    sgpu::Resource* positions = r.vertexPositions();
    r.finishStreamScene(*tables);
    EXPECT_EQ(r.vertexPositions(), positions);  // the stream's buffers stay
    // commits=3 although finishStreamScene ran twice: the refused attempt had already committed
    // what was pending, and the second found nothing to add. batches=2 counts the two mesh
    // appends, not the instances or patches.
    EXPECT_TRUE(std::regex_match(
        log.last("STREAM END"),
        std::regex("STREAM END meshes=3 instances=3 faces=6 batches=2 commits=3 buffers=reserved geometry_used_mb=0 "
                   "geometry_committed_mb=0 grow_copies=0 grow_copy_mb=0 grow_peak_mb=0 tile_commits=5 "
                   "blas_before_mb=0 blas_after_mb=0 blas_rebuilt=1 upload_ms=\\d+\\.\\d blas_ms=\\d+\\.\\d "
                   "grow_ms=\\d+\\.\\d patch_ms=\\d+\\.\\d commit_ms=\\d+\\.\\d vram_peak_mb=\\d+ end_ms=\\d+\\.\\d")))
        << log.last("STREAM END");
    EXPECT_EQ(r.streamSceneStats().meshes, 0u);
    // Once the stream is closed, a commit is an error and no longer the quiet false of a commit
    // without work.
    EXPECT_EQ(failure([&] { r.commitStreamBatch(); }), "No streamed scene has begun");
    EXPECT_TRUE(r.movingStreamInstances().empty());
    bool found = false;
    // The stream's position buffer can still be looked up after the end. Its 12 vertices use 144
    // bytes, but the capacity is a full 64 KB, the size of one tile of a reserved resource.
    EXPECT_EQ(r.streamGeometryCapacity(positions, &found, 1), 64u * 1024u);
    EXPECT_TRUE(found);
}

TEST(StreamScene, ProgressiveFacesReplaceRangesInPlace) {
    Fixture f;
    Renderer& r = *f.r;  // four faces
    const std::vector<std::uint32_t> normals = {1, 2, 3, 4, 5, 6};
    const auto coloursBefore = readBytes(r, r.faceColours(), 16);
    EXPECT_EQ(failure([&] { r.updateProgressiveFaces(0, 0, nullptr, nullptr, normals.data()); }), "");
    // Face 5 lies outside the four faces, yet the call passes: with no data given there is nothing
    // to write, and the range is not held against it.
    EXPECT_EQ(failure([&] { r.updateProgressiveFaces(5, 1, nullptr, nullptr, nullptr); }), "");  // nothing given
    // {3, 2} and {0, 5} end at 5, one past the four faces, and {4, 1} starts at the end. In the
    // last two the 64-bit sum wraps, 1 + ~0 to 0 and ~0 + 2 to 1, so comparing the plain sum with
    // the face count would let them pass.
    for (const auto& [first, count] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {3, 2}, {4, 1}, {0, 5}, {1, ~0ull}, {~0ull, 2}})
        EXPECT_EQ(failure([&] { r.updateProgressiveFaces(first, count, nullptr, nullptr, normals.data()); }),
                  "Progressive face range is outside the loaded scene")
            << first << "+" << count;
    // streamRoom() hands out a const reference, hence the cast. The flag is cleared so that the
    // update is seen to set it.
    const_cast<StreamRoom&>(r.streamRoom()).faceDataArrived = false;
    r.updateProgressiveFaces(2, 2, nullptr, nullptr, normals.data());  // ends at the face count
    EXPECT_TRUE(r.streamRoom().faceDataArrived);
    const auto normalsAfter = readBytes(r, r.shadingNormals(), 48);
    // Normals take 12 bytes per face, so face 2 starts at byte 24, and the six words fill faces 2
    // and 3.
    EXPECT_EQ(std::memcmp(normalsAfter.data() + 24, normals.data(), 24), 0);
    // A null array leaves its buffer alone, so the colours keep their bytes while the normals
    // change.
    EXPECT_EQ(readBytes(r, r.faceColours(), 16), coloursBefore);
}

TEST(StreamScene, TheEndRefusesWhatDoesNotAddUp) {
    // No stream at all: a renderer of a scene with meshes.
    tiny_scene::Builder loaded;
    loaded.place(loaded.quad(1));
    // This renderer loaded its mesh and instance directly and did not call beginStream, so each of
    // the three end calls is refused.
    Renderer plain(0, loaded.asset(), kRay, 16, 16);
    EXPECT_EQ(failure([&] { plain.applyStreamTables(*Asset::makeEmpty(1), 1); }), "No streamed scene");
    EXPECT_EQ(failure([&] { plain.checkStreamEnd(*Asset::makeEmpty(1)); }), "No streamed scene");
    EXPECT_EQ(failure([&] { plain.finishStreamScene(*Asset::makeEmpty(1)); }), "No streamed scene has begun");

    // A stream without an instance.
    auto empty = streamRenderer();
    empty->beginStream(StreamHints{});
    EXPECT_EQ(failure([&] { empty->checkStreamEnd(*Asset::makeEmpty(1)); }),
              "The stream ended without a mesh or an instance");

    // A moving instance past the instances; final tables of another generation.
    Fixture f;
    // Model 3 has to arrive first. Otherwise the waiting instance would be reported before the
    // checks meant here are reached.
    const StreamMesh m = f.c.mesh(3);
    f.r->appendStreamMeshes({&m, 1});
    const Snapshot before = Snapshot::of(*f.r);
    std::unique_ptr<Asset> scene = Asset::makeEmpty(1);
    scene->movingInstance = 3;
    EXPECT_EQ(failure([&] { f.r->checkStreamEnd(*scene); }), "The stream's moving instance is outside its instances");
    EXPECT_EQ(scene->instances.size(), 3u);  // the scene was written before the check
    scene->movingInstance = 2;
    // The stream runs on generation 1. The moving instance is set back to a valid 2 just above, so
    // only the generation can be refused.
    scene->materialVersion = 5;
    EXPECT_EQ(failure([&] { f.r->finishStreamScene(*scene); }),
              "The stream's final tables are of another material generation than its normals");
    EXPECT_EQ(f.r->streamSceneStats().meshes, 3u);  // still open
    // Only the geometry bytes are compared here, not the descriptors, counters or fence that a
    // full Snapshot comparison would include.
    EXPECT_EQ(before.buffers, Snapshot::of(*f.r).buffers);
}
