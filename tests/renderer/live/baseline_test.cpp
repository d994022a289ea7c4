// The live baseline: the face scan against numpy on a generated scene, the tables of a
// small scene, the reserve and its switch and limit, the cached index, the timing lines,
// and the lookups of instances and layers.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "app/process/switches.h"
#include "renderer/scene_build_test_support.h"
#include "scene/live_layer_faces.h"
#include "support/peer_tools.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
using tiny_scene::translation;

// The index as text: one line per used layer, "layer word mixed first:count ...".
std::string describe(const LiveLayerFaces& f) {
    std::ostringstream out;
    // Layers go out in ascending order, the order in which `np.unique` yields them in the numpy
    // script, so the two texts can be compared whole.
    for (std::size_t l = 0; l < f.layerCount; ++l) {
        if (!f.layerUsed[l]) {
            // An unused layer must keep a zero word, a zero mixed flag and no runs. Anything left
            // there adds a line that numpy never prints, and the comparison fails.
            if (f.layerFaceWord[l] || f.layerMixed[l] || !f.layerFaceRuns[l].empty()) out << "unused layer " << l << " has data\n";
            continue;
        }
        // The mixed flag is a byte, which the stream would write as a character without the cast.
        out << l << ' ' << f.layerFaceWord[l] << ' ' << int(f.layerMixed[l]);
        for (const FaceRun& r : f.layerFaceRuns[l]) out << ' ' << r.first << ':' << r.count;
        out << '\n';
    }
    return out.str();
}

// A second way to the same index: it drops a partial record, takes each fourth word, skips layer 0
// and layers past the count, and splits a layer's faces wherever their numbers stop being
// consecutive. Faces 3, 4, 7 have differences 1 and 3, so the break after the second gives the
// runs 3:2 and 7:1. `print` ends the last line with a newline, as `describe` does.
constexpr const char* kNumpyScan = R"(
import sys, numpy as np
words = np.fromfile(sys.argv[1], dtype="<u4")
layers = int(sys.argv[2])
w = words[: len(words) // 4 * 4].reshape(-1, 4)[:, 3]
l = w & 0xFFFF
idx = np.nonzero((l != 0) & (l < layers))[0]
out = []
for layer in np.unique(l[idx]):
    faces = idx[l[idx] == layer]
    first = int(w[faces[0]])
    mixed = int(np.any(w[faces] != first))
    breaks = np.nonzero(np.diff(faces) != 1)[0]
    starts = np.concatenate(([0], breaks + 1))
    ends = np.concatenate((breaks + 1, [len(faces)]))
    runs = " ".join("%d:%d" % (faces[s], e - s) for s, e in zip(starts, ends))
    out.append("%d %d %d %s" % (layer, first, mixed, runs))
print("\n".join(out))
)";

// Three meshes (the second without faces) and four instances; mesh 2 has a face that is not opaque.
std::unique_ptr<Asset> smallScene() {
    tiny_scene::Builder s;
    const std::uint32_t a = s.quad(0.5f, 1);
    // One vertex and no indices: mesh 1 takes a mesh number but no face, so mesh 2 begins at face
    // 2.
    s.mesh({0, 0, 0}, {}, 1);
    const std::uint32_t c = s.quad(0.5f, 2);
    // Placement order sets the instance numbers, so instances 0 to 3 use meshes 2, 0, 2, 0.
    s.place(c, translation(0, 0, -4));
    s.place(a, translation(2, 0, -4));
    s.place(c, translation(-2, 0, -4));
    s.place(a, translation(0, 2, -4));
    Asset& asset = s.asset();
    // Global face 3 now differs from face 2 in bit 30, which makes layer 2 mixed as well as giving
    // mesh 2 its alpha.
    asset.faceRecords[4 * 3 + 3] |= 0x40000000u;  // second face of mesh 2
    asset.materialRows.resize(3 * kMaterialRowWords, 0);
    return s.take();
}

// The environment belongs to the whole process and the value outlasts the test that set it, so
// tests that need the default call this with null first. The reset comes after the change so that
// the next baseline sees the new value.
void setReserve(const char* value) {
    if (value) setenv("HALCYTE_LIVE_RESERVE", value, 1);
    else unsetenv("HALCYTE_LIVE_RESERVE");
    switches::resetForTests();
}

}  // namespace

TEST(LiveBaseline, FaceScanMatchesNumpyAcrossChunks) {
    // Runs of random length and layer (0 and out-of-range layers included), words that
    // sometimes differ inside a layer, long enough to cross the scan's chunk borders.
    std::mt19937 rng(29);
    // The draws below give layers 0 to 42, so layer 0 and layers 40 to 42 must be left out by the
    // scan.
    const std::uint32_t layerCount = 40;
    std::vector<std::uint32_t> words;
    while (words.size() < 4u * 700000) {
        const std::uint32_t layer = rng() % (layerCount + 3);
        // About one run in eight may reach 300,000 faces, the rest at most 40, which mixes long
        // runs with many short ones.
        const std::uint32_t length = 1 + rng() % (rng() % 8 == 0 ? 300000 : 40);
        // A flag on a whole run makes words differ between runs of a layer, while the rare bit
        // below makes them differ inside a run.
        const std::uint32_t flags = rng() % 16 == 0 ? 0x20000000u : 0;
        for (std::uint32_t k = 0; k < length; ++k)
            words.insert(words.end(), {k, 0u, 0u, layer | flags | (rng() % 5000 == 0 ? 0x40000000u : 0u)});
    }
    words.push_back(7);  // a partial face record is ignored
    const auto faces = scanLayerFaces(words, layerCount);
    // The count is that of all words given, with the stray one included.
    EXPECT_EQ(faces->faceWordCount, words.size());
    const std::string folder = test_support::freshFolder("live_scan");
    {
        // The inner block closes the stream, so the file is complete on disk before Python reads
        // it.
        std::ofstream out(folder + "/faces.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(words.data()), words.size() * 4);
    }
    const std::string expected = peers::python(kNumpyScan, {folder + "/faces.bin", std::to_string(layerCount)});
    EXPECT_EQ(describe(*faces), expected);
    for (const FaceRun& r : faces->layerFaceRuns[0]) ADD_FAILURE() << "layer 0 run at " << r.first;
}

TEST(LiveBaseline, TablesOfASmallScene) {
    setReserve(nullptr);
    auto asset = smallScene();
    Renderer r(0, *asset, kRay, 16, 16);
    // Without `prepareLiveBaseline` there is no live state, and the instance lookup is empty.
    EXPECT_EQ(r.liveScene(), nullptr);
    EXPECT_TRUE(r.liveInstanceMeshes().empty());
    r.prepareLiveBaseline(*asset);
    ASSERT_TRUE(r.liveScene());
    const LiveSceneState& s = *r.liveScene();
    EXPECT_EQ(s.instanceMesh, (std::vector<std::uint32_t>{2, 0, 2, 0}));
    // Mesh m owns the entries of `meshInstances` from start[m] up to start[m + 1]. Mesh 0 has
    // entries 0 and 1, instances 1 and 3; mesh 1 has the empty range 2 to 2; the last start is the
    // total.
    EXPECT_EQ(s.meshInstanceStart, (std::vector<std::uint32_t>{0, 2, 2, 4}));
    EXPECT_EQ(s.meshInstances, (std::vector<std::uint32_t>{1, 3, 0, 2}));
    // The mesh without faces has no entry.
    EXPECT_EQ(s.meshesByFirstFace, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {2, 2}}));
    EXPECT_EQ(s.meshHasAlpha, (std::vector<std::uint8_t>{0, 0, 1}));
    EXPECT_EQ(s.baselineMasks, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(s.vertexCount, asset->positions.size() / 3);
    EXPECT_EQ(s.faceCount, 4u);
    EXPECT_EQ(s.bufferBytes[kLivePositions], asset->positions.size() * 4);
    // Four faces of four 32-bit words each.
    EXPECT_EQ(s.bufferBytes[kLiveFaceRecords], 64u);
    EXPECT_EQ(s.layerFaceRuns[1], (std::vector<FaceRun>{{0, 2}}));
    EXPECT_EQ(s.layerFaceRuns[2], (std::vector<FaceRun>{{2, 2}}));
    EXPECT_EQ(s.layerMixed, (std::vector<std::uint8_t>{0, 0, 1}));
    // The reserve: 256 layers after the rows (three rows and the extension words), then the pool.
    const std::uint64_t g = (asset->materialRows.size() + asset->materialExtension.size() + 27) / 28;
    EXPECT_EQ(s.baseLayerCount, g);
    EXPECT_EQ(s.layersInUse, g);
    EXPECT_EQ(s.layerCapacity, g + 256);
    // Pool positions count words, not layers or bytes. With g = 3 the pool would start at 259 * 28
    // = 7252 and end at 11348.
    EXPECT_EQ(s.recordPoolNext, (g + 256) * 28);
    EXPECT_EQ(s.recordPoolEnd, s.recordPoolNext + 4096);
    EXPECT_EQ(s.materialRows.size(), s.recordPoolEnd);
    EXPECT_GE(r.sceneBuild().layerHeaders[0].size(), (g + 256) * 4);
    EXPECT_EQ(s.layerWords.size(), r.sceneBuild().layerHeaders[0].size());
    EXPECT_TRUE(r.topLevel().staticUpdatable);
    // Room for 65,536 more descriptors is set aside at once, so appending that many does not
    // reallocate the vector.
    EXPECT_GE(r.staticDescriptors().capacity(), 4u + 65536u);
    EXPECT_EQ(r.liveInstanceMeshes(), s.instanceMesh);

    // Instance lookups.
    std::uint32_t mesh = 99;
    AssetMesh row;
    // The old content must be replaced, not added to. The result also lists the instance that was
    // asked about.
    std::vector<std::uint32_t> same{7, 7};
    EXPECT_TRUE(r.meshOfInstance(2, mesh, row, &same));
    EXPECT_EQ(mesh, 2u);
    EXPECT_EQ(row.firstTriangle, 2u);
    EXPECT_EQ(same, (std::vector<std::uint32_t>{0, 2}));
    // Instance 4 is one past the last of the four.
    EXPECT_FALSE(r.meshOfInstance(4, mesh, row));
    r.setLivePositionBytes(1234);
    EXPECT_EQ(s.bufferBytes[kLivePositions], 1234u);

    // Layer setups that may be copied: runs and one face word; strict also refuses special bits.
    LiveSceneState& w = *r.liveScene();
    EXPECT_FALSE(w.canCopyLayerSetup(0, false));  // no runs
    EXPECT_TRUE(w.canCopyLayerSetup(1, true));
    EXPECT_FALSE(w.canCopyLayerSetup(2, false));  // mixed
    EXPECT_FALSE(w.canCopyLayerSetup(3, false));  // past the indexed layers
    // Bit 27 of the face word is refused only by the strict check. It is cleared again below so
    // that the last check depends on the material row alone.
    w.layerFaceWord[1] |= 0x08000000u;
    EXPECT_TRUE(w.canCopyLayerSetup(1, false));
    EXPECT_FALSE(w.canCopyLayerSetup(1, true));
    w.layerFaceWord[1] &= ~0x08000000u;
    // Row words count from the start of the table, so 28 + 24 is word 24 of layer 1.
    w.materialRows[28 + 24] |= 0x40u;
    EXPECT_FALSE(w.canCopyLayerSetup(1, true));
}

TEST(LiveBaseline, ReserveSwitchLimitAndViewerLayers) {
    auto asset = smallScene();
    Renderer r(0, *asset, kRay, 16, 16);
    // Only the exact text "0" turns the reserve off; "00" and "false" leave it on.
    const struct {
        const char* value;
        bool reserved;
    } switchCases[] = {{"0", false}, {"00", true}, {"false", true}, {"", true}, {nullptr, true}};
    for (const auto& c : switchCases) {
        setReserve(c.value);
        r.prepareLiveBaseline(*asset);
        EXPECT_EQ(r.liveScene()->layerCapacity != 0, c.reserved) << (c.value ? c.value : "unset");
        if (!c.reserved) {
            EXPECT_EQ(r.liveScene()->recordPoolEnd, 0u);
            // With no reserve the rows are just the asset's own words and its extension, without
            // padding or a pool.
            EXPECT_EQ(r.liveScene()->materialRows.size(), asset->materialRows.size() + asset->materialExtension.size());
        }
    }
    setReserve(nullptr);
    // Rows up to 59,743 layers get the reserve, from 59,744 on not (the state is still built).
    for (const std::uint64_t layers : {59743ull, 59744ull}) {
        Asset& a = *asset;
        // One word more than `layers - 1` full rows, extension included, which rounds up to
        // `layers`. This tests the rounding together with the limit.
        a.materialRows.assign((layers - 1) * 28 + 1 - a.materialExtension.size(), 0);
        r.prepareLiveBaseline(a);
        // 59,743 + 256 gives 59,999; one layer more would reach 60,000 and gets no reserve.
        EXPECT_EQ(r.liveScene()->layerCapacity, layers == 59743 ? 59999u : 0u);
        EXPECT_EQ(r.liveScene()->meshes.size(), 3u);
    }
    // The loop above replaced the material rows, so the remaining checks start from a new scene.
    asset = smallScene();
    // Either flag alone is enough to drop the reserve, and it has to be set before the baseline is
    // prepared.
    r.setViewerLayersPresent(false, true);
    r.prepareLiveBaseline(*asset);
    EXPECT_EQ(r.liveScene()->layerCapacity, 0u);
    r.setViewerLayersPresent(true, false);
    r.prepareLiveBaseline(*asset);
    EXPECT_EQ(r.liveScene()->layerCapacity, 0u);
}

TEST(LiveBaseline, CachedIndexOnlyWhenItFits) {
    setReserve(nullptr);
    auto asset = smallScene();
    Renderer r(0, *asset, kRay, 16, 16);
    auto cached = std::make_shared<LiveLayerFaces>(*makeLiveLayerFaces(*asset));
    // The scene has only four faces, so a scan could never produce a run at face 100. Finding it
    // in the live state proves that the cached index was used.
    cached->layerFaceRuns[1] = {{100, 1}};  // marks the cached index
    // The asset shares this object, so the later edits through `cached` reach it without another
    // assignment.
    asset->layerFaces = cached;
    r.prepareLiveBaseline(*asset);
    EXPECT_EQ(r.liveScene()->layerFaceRuns[1], (std::vector<FaceRun>{{100, 1}}));
    cached->faceWordCount += 4;  // built for another face count
    r.prepareLiveBaseline(*asset);
    EXPECT_EQ(r.liveScene()->layerFaceRuns[1], (std::vector<FaceRun>{{0, 2}}));
    // The face count fits again here, leaving the layer count as the only mismatch.
    cached->faceWordCount -= 4;
    cached->layerCount += 1;  // for another row count
    r.prepareLiveBaseline(*asset);
    EXPECT_EQ(r.liveScene()->layerFaceRuns[1], (std::vector<FaceRun>{{0, 2}}));
}

// GoogleTest skips names with this prefix in a normal run; `TimingLines` starts it by name in a
// child process and reads what it prints.
TEST(LiveBaseline, DISABLED_TimingChild) {
    auto asset = smallScene();
    Renderer r(0, *asset, kRay, 16, 16);
    LogCapture log;
    r.prepareLiveBaseline(*asset);
    for (const auto& l : log.all("LIVE BASELINE TIMING")) std::printf("%s\n", l.c_str());
}

TEST(LiveBaseline, TimingLines) {
    // Each value gets its own process, so the environment is in place before the child runs any
    // code. "1x" switches the lines on, "1234" does not.
    const auto on = runChildTest("LiveBaseline.DISABLED_TimingChild", {{"HALCYTE_ASSET_TIMING", "1x"}});
    for (const char* phase : {"layers", "instances", "alpha+reserve", "static-tlas"})
        EXPECT_NE(on.out.find(std::string("LIVE BASELINE TIMING ") + phase + " ms="), std::string::npos) << on.out;
    const auto off = runChildTest("LiveBaseline.DISABLED_TimingChild", {{"HALCYTE_ASSET_TIMING", "1234"}});
    EXPECT_EQ(off.out.find("LIVE BASELINE TIMING"), std::string::npos) << off.out;
}
