// The light buffer: its bytes against an independent packing of the layout in Python,
// the data offsets and link masks, and the buffer a renderer uploads from a loaded scene.
#include "renderer/lights/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "renderer/core/render_switches.h"
#include "renderer/frame_test_support.h"
#include "renderer/gpu_buffer_io.h"
#include "renderer/light_fixtures.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

namespace {

using namespace light_fixtures;
namespace fs = std::filesystem;

// Copies the leading bytes of a 96-byte record, so T must be trivially copyable and no larger than
// that. A copy avoids reading the words through a pointer of another type.
template <typename T>
T recordAs(const LightTableRow& row) {
    T value;
    std::memcpy(static_cast<void*>(&value), row.data(), sizeof value);
    return value;
}

// Stores the bits of each float in the row's words and leaves the rest zero. A row has 24 words
// and nothing checks the count, so pass no more than that.
LightTableRow floatRow(std::initializer_list<float> values) {
    LightTableRow row{};
    std::size_t i = 0;
    for (float v : values) std::memcpy(&row[i++], &v, 4);
    return row;
}

// The result lists the lights that emit, scene before viewer but with out-of-tree lights moved to
// the end, then the tree records, the scene table, the viewer table and, if a light uses linking,
// the masks. The tests below compute their indices from this order.
LightBufferContents assemble(const std::vector<SceneLight>& scene, const std::vector<SceneLight>& viewer,
                             const std::vector<LightTableRow>& sceneTable,
                             const std::vector<LightTableRow>& viewerTable, const std::vector<std::uint32_t>& masks) {
    LightBufferInputs in;
    in.sceneLights = scene;
    in.viewerLights = viewer;
    in.sceneTable = sceneTable;
    in.viewerTable = viewerTable;
    in.linkMasks = masks;
    return assembleLightBuffer(in);
}

// The Python side reads the inputs and packs the buffer it expects from the layout alone.
constexpr const char* kPackLayout = R"PY(
import struct, sys
import numpy as np
f = np.float32
data = open(sys.argv[1], 'rb').read()
nS, nV, nST, nVT, nM = struct.unpack_from('<5I', data, 0)
at = 20
LIGHT = '<3fI3ff3ff3ff3fIffff'
def take(n, size):
    global at
    out = [data[at + size * i: at + size * (i + 1)] for i in range(n)]
    at += size * n
    return out
scene = [list(struct.unpack(LIGHT, r)) for r in take(nS, 96)]
viewer = [list(struct.unpack(LIGHT, r)) for r in take(nV, 96)]
scene_table = take(nST, 96)
viewer_table = take(nVT, 96)
masks = list(struct.unpack('<%dI' % nM, data[at:at + 4 * nM]))
T, COL, RAD, U, R, V, AREA, N, FLAGS, DIFF, SPEC, PAD = 3, 4, 7, 8, 11, 12, 15, 16, 19, 21, 22, 23
def emits(l):
    return not (l[FLAGS] & 8) and l[RAD] > 0 and max(l[COL:COL + 3]) > 0
lights = [l for l in scene if emits(l)]
for l in viewer:
    if not emits(l): continue
    l = list(l)
    if (l[T] == 3 and l[FLAGS] & 0x60) or (l[T] in (1, 2) and l[FLAGS] & 0x400000):
        l[PAD] = float(f(l[PAD]) + f(nST * 24))
    lights.append(l)
lights = [l for l in lights if not l[FLAGS] & 0x800000] + [l for l in lights if l[FLAGS] & 0x800000]
in_tree = [i for i, l in enumerate(lights) if not l[FLAGS] & 0x800000]
items = [i for i in in_tree if lights[i][T] != 4]
directional = [i for i in in_tree if lights[i][T] == 4]
assert len(items) == 2
def energy(l):
    lum = f(0.2126) * f(l[COL]) + f(0.7152) * f(l[COL + 1]) + f(0.0722) * f(l[COL + 2])
    return max(f(0), lum * f(l[RAD]) * max(f(l[DIFF]), f(l[SPEC])))
def bounds(l):
    assert l[T] in (0, 3)  # spheres and IES points emit everywhere
    e = energy(l)
    if l[T] == 0: e = e * (f(l[AREA]) * f(0.25))
    r = f(l[R])
    return [f(l[k]) - r for k in range(3)], [f(l[k]) + r for k in range(3)], e
items.sort(key=lambda i: lights[i][0])  # two items split along x, lower centre first
bs = [bounds(lights[i]) for i in items]
def block(lo, hi, e, ref):
    return struct.pack('<3ff3ff3fI', *lo, e, *hi, 1e18, 0, 0, 1, ref)
root_lo = [min(bs[0][0][k], bs[1][0][k]) for k in range(3)]
root_hi = [max(bs[0][1][k], bs[1][1][k]) for k in range(3)]
root_e = f(0) + bs[0][2] + bs[1][2]
tree_entries = 1 + 1 + len(directional)
for l in lights:
    if (l[T] == 3 and l[FLAGS] & 0x60) or (l[T] in (1, 2) and l[FLAGS] & 0x400000):
        l[PAD] = float(f(l[PAD]) + f(tree_entries * 24))
out = b''.join(struct.pack(LIGHT, *l) for l in lights)
linked = any(l[FLAGS] & 0x500 for l in lights)
group_a = any(l[FLAGS] & 0x100 for l in lights)
mask_start = len(lights) + tree_entries + nST + nVT
head = [1, len(directional), 2, 0, 0, 0, 0, struct.unpack('<I', b'LTR2')[0], 0, 0, 0, 0]
if linked:
    head[3], head[4], head[5] = mask_start - len(lights), nM, int(group_a)
out += block(root_lo, root_hi, root_e, 1) + struct.pack('<12I', *head)
out += block(*bs[0], items[0] | 0x80000000) + block(*bs[1], items[1] | 0x80000000)
for i in directional:
    l = lights[i]
    n = np.array(l[N:N + 3], dtype=f)
    n = n / np.sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2])
    a = max(f(l[R]), f(0))
    out += struct.pack('<3fI3ff3ffff10I', 0, 0, 0, i | 0x80000000, 0, 0, 0, energy(l), *n, a, np.cos(a), np.sin(a), *[0] * 10)
out += b''.join(scene_table) + b''.join(viewer_table)
if linked:
    words = masks + [0] * (-len(masks) % 24)
    out += struct.pack('<%dI' % len(words), *words)
sys.stdout.write(out.hex())
)PY";

}  // namespace

// The script handles just what this scene needs: it asserts exactly two in-tree lights that are
// not directional, and that these are spheres or points. The linked sphere and the IES light fill
// those places, and the sun takes the directional one. Adding another such light here means
// extending the script's tree first.
TEST(LightBuffer, MatchesAnIndependentPackingOfTheLayout) {
    SceneLight linkedSphere = sphereLight({0, 0, 0}, 1.0f);
    // Areas and radiances that are small powers of two keep the energies free of rounding noise:
    // the sphere's area of 2 times the script's factor of 0.25 is exactly 0.5.
    linkedSphere.area = 2;
    linkedSphere.radiance = 2;
    // One light with a link group is enough for the masks to be appended and the header's mask
    // fields to be filled.
    linkedSphere.flags |= kLinkGroupA | 0x200 | 0x3000;
    SceneLight textured = rectLight({5, 5, 5}, {0, 0, 1});
    // An out-of-tree light placed second in the scene shows the reordering: it has to end up
    // behind the sun and the viewer's IES light, and the tree must refer to the new positions.
    textured.flags |= kOutOfTree | kLightTexture;
    SceneLight off = sphereLight({1, 1, 1});
    // This light is dropped, so the sun behind it gets index 1 and not 3.
    off.flags |= kOff;
    // The length of 2 is deliberate input: the light's own record keeps -2 in z, while the
    // directional record in the tree holds the unit vector with -1.
    const SceneLight sun = directionalLight({0, 0, -2}, 0.0f);
    SceneLight ies = iesLight({10, 0, 0}, 0);
    ies.radius = 0.25f;
    ies.color = {0.5f, 1, 0};
    ies.radiance = 3;
    ies.diffuse = 0.5f;
    // The larger of diffuse and specular scales the energy, here 2: the colour's luminance 0.1063
    // + 0.7152 = 0.8215, times the radiance 3, times 2, gives about 4.93.
    ies.specular = 2;
    SceneLight viewerTextured = rectLight({-5, 5, 5}, {0, 0, -1});
    viewerTextured.flags |= kOutOfTree | kLightTexture;
    const std::vector<SceneLight> scene{linkedSphere, textured, off, sun}, viewer{ies, viewerTextured};
    // Table rows pass through the packing byte for byte, so their values need not form a valid
    // table. The two rows differ so that swapping the tables would show.
    const std::vector<LightTableRow> sceneTable{floatRow({1, 1, 0, 0, 0.1f, 0.2f, 0.3f, 0.4f})};
    const std::vector<LightTableRow> viewerTable{floatRow({2, 1, 0, 0, 1, 0.5f})};
    const std::vector<std::uint32_t> masks{1, 0, 5};

    const fs::path input = fs::path(test_support::freshFolder("light_buffer_golden")) / "inputs.bin";
    {
        std::ofstream out(input, std::ios::binary);
        // The script reads these five counts and then the lists back to back. The counts and the
        // byte sizes below are written by hand, so a light, row or mask added above has to be
        // added here as well.
        const std::uint32_t counts[5] = {4, 2, 1, 1, 3};
        out.write(reinterpret_cast<const char*>(counts), sizeof counts);
        out.write(reinterpret_cast<const char*>(scene.data()), 96 * 4);
        out.write(reinterpret_cast<const char*>(viewer.data()), 96 * 2);
        out.write(reinterpret_cast<const char*>(sceneTable.data()), 96);
        out.write(reinterpret_cast<const char*>(viewerTable.data()), 96);
        out.write(reinterpret_cast<const char*>(masks.data()), 12);
    }
    const LightBufferContents b = assemble(scene, viewer, sceneTable, viewerTable, masks);
    std::string actual;
    static const char hex[] = "0123456789abcdef";
    // Spells the records as the script's hex() does, two lower-case digits per byte with the high
    // half first, so that 0x3f becomes "3f" and the texts compare directly.
    for (const LightTableRow& row : b.records)
        for (std::size_t i = 0; i < 96; ++i) {
            const auto byte = reinterpret_cast<const std::uint8_t*>(row.data())[i];
            actual += hex[byte >> 4];
            actual += hex[byte & 15];
        }
    EXPECT_EQ(actual, peers::python(kPackLayout, {input.string()}));
    // Five lights, three tree records (the root with the header, the two leaves, the sun), one row
    // for each table, and one record for the three mask words padded to 24. Offsets count from the
    // end of the lights, so the IES light's 0 becomes 24 for the scene table plus 72 for the tree,
    // 96 words or 4 records, which lands on record 9, the viewer table's row.
    EXPECT_EQ(b.records.size(), 5u + 3u + 1u + 1u + 1u);
    EXPECT_EQ(b.lightCount, 5u);
    EXPECT_EQ(b.outOfTreeCount, 2u);
    EXPECT_EQ(b.treeNodeCount, 3u);
}

// Offsets move in two stages. uploadedLights holds the lights after viewer offsets have moved past
// the scene table, and the records hold them after all data offsets have moved past the tree as
// well. The loop checks the second stage and the fixed values at the end check the first.
TEST(LightBuffer, DataOffsetsMoveByTheTreeAndViewerDataByTheSceneTable) {
    std::vector<SceneLight> scene = randomLights(7, 300);
    for (std::size_t i = 0; i < scene.size(); ++i) {
        // Gives the lights different starting offsets of 0, 24 and 48, so that a move which
        // overwrote the offset instead of adding to it would fail.
        if (scene[i].flags & (kIesProfile | kLightExtras)) scene[i].padding = 24.0f * float(i % 3);
        if (scene[i].type == kRect && i % 5 == 0) {
            scene[i].flags |= kLightTexture;
            scene[i].padding = 48;
        }
    }
    std::vector<SceneLight> viewer{iesLight({1, 2, 3}, 0), iesLight({4, 5, 6}, 24), pointLight({0, 0, 0}),
                                   rectLight({0, 1, 2}, {0, 0, -1}), discLight({2, 1, 0}, {0, 0, 1})};
    viewer[2].padding = 7;  // a spot drop-off, not an offset
    viewer[3].flags |= kLightTexture;  // a texture and an extras block in the viewer table too
    viewer[3].padding = 24;
    // The type has to change along with the flag: the extras flag marks `padding` as an offset on
    // a point light, while on a disc only the texture flag does.
    viewer[4].type = kPoint;
    viewer[4].flags |= kLightExtras;
    viewer[4].padding = 8;
    const std::vector<LightTableRow> sceneTable(5), viewerTable(2);
    const LightBufferContents b = assemble(scene, viewer, sceneTable, viewerTable, {});

    std::size_t moved = 0;
    for (std::uint32_t i = 0; i < b.lightCount; ++i) {
        const SceneLight in = b.uploadedLights[i], out = recordAs<SceneLight>(b.records[i]);
        // Restates the rule for when `padding` is an offset. Any other light must keep its value
        // exactly, as `padding` means something else there. The float comparison is exact because
        // the offsets are small whole numbers.
        const bool data = (in.type == kPoint && (in.flags & (kIesProfile | kLightExtras))) ||
                          ((in.type == kRect || in.type == kDisc) && (in.flags & kLightTexture));
        EXPECT_EQ(out.padding - in.padding, data ? 24.0f * float(b.treeEntries) : 0.0f) << "light " << i;
        moved += data;
    }
    // Without a lower bound the loop would also pass on a mix in which hardly any light carries
    // data.
    EXPECT_GT(moved, 20u);
    // The viewer lights come after the scene lights that emit, their data offsets moved past the
    // scene table.
    const std::size_t firstViewer = b.lightCount - 5 - b.outOfTreeCount;
    // No viewer light here is out of the tree, so the five of them end right before the
    // out-of-tree lights: with 290 lights of which 6 are out of the tree, the first would be at
    // 290 - 5 - 6 = 279. The scene table's 5 rows move an offset by 120 words, so 0 becomes 120
    // and 24 becomes 144, while the plain point light keeps its 7.
    EXPECT_EQ(b.uploadedLights[firstViewer].padding, 5.0f * 24);
    EXPECT_EQ(b.uploadedLights[firstViewer + 1].padding, 24.0f + 5 * 24);
    EXPECT_EQ(b.uploadedLights[firstViewer + 2].padding, 7.0f);
    EXPECT_EQ(b.uploadedLights[firstViewer + 3].padding, 24.0f + 5 * 24);
    EXPECT_EQ(b.uploadedLights[firstViewer + 4].padding, 8.0f + 5 * 24);
    EXPECT_EQ(b.records.size(), b.lightCount + b.treeEntries + 5 + 2);
}

// The masks are passed in all cases, so it is the lights' flags alone that decide whether they
// reach the buffer.
TEST(LightBuffer, LinkMasksFollowOnlyWhenALightUsesLinking) {
    const std::vector<std::uint32_t> masks(30, 0xABu);
    struct Case {
        const char* what;
        std::uint32_t flags;
        bool appended;
        std::uint32_t groupA;
    };
    // Group B by itself still needs the masks but must leave usesGroupA at 0, which is why the two
    // expectations are separate columns.
    const Case cases[] = {
        {"no linking", 0, false, 0},
        {"group A", kLinkGroupA, true, 1},
        {"group B only", kLinkGroupB | 0x800, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneLight a = sphereLight({0, 0, 0});
        a.flags |= c.flags;
        const LightBufferContents b = assemble({a, pointLight({3, 0, 0})}, {}, {LightTableRow{}}, {}, masks);
        // The header shares the first tree record, which follows the two lights.
        const auto header = recordAs<LightTreeHeader>(b.records[2]);
        const std::size_t base = 2 + b.treeEntries + 1;
        // Thirty mask words fill one record of 24 and 6 words of a second. With two tree records
        // the base is 2 + 2 + 1 = 5, the masks take records 5 and 6, and the header gives their
        // offset as 3, since it counts from the end of the lights. The size is asserted because
        // the checks below index those records.
        ASSERT_EQ(b.records.size(), base + (c.appended ? 2 : 0));
        EXPECT_EQ(header.maskOffsetRecords, c.appended ? base - 2 : 0);
        EXPECT_EQ(header.maskWords, c.appended ? 30u : 0u);
        EXPECT_EQ(header.usesGroupA, c.groupA);
        if (c.appended) {
            EXPECT_EQ(b.records[base][0], 0xABu);
            EXPECT_EQ(b.records[base + 1][5], 0xABu);
            EXPECT_EQ(b.records[base + 1][6], 0u);  // zero padded to whole records
        }
    }
}

TEST(LightBuffer, RendererUploadsTheBufferOfItsLoadedScene) {
    scene_writer::Scene scene = scene_writer::makeCubeScene();
    std::vector<scene_writer::Words24> lights;
    // The scene writer takes each light as 24 raw words, so the record is copied bit for bit.
    auto words = [](const SceneLight& l) {
        scene_writer::Words24 w;
        std::memcpy(w.data(), &l, 96);
        return w;
    };
    SceneLight off = sphereLight({0, 0, 3});
    off.flags |= kOff;
    lights.push_back(words(sphereLight({0, 0, 2})));
    lights.push_back(words(off));
    lights.push_back(words(spotLight({1, 0, 2}, 0.7f)));
    scene.lights = lights;
    const fs::path folder = test_support::freshFolder("light_buffer_scene");
    scene_writer::writeScene(folder, scene);
    Asset asset(folder / "scene.pgr");

    Renderer r(0, asset, fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 16, 16);
    // The sampler's kernels arriving part way would restart the image under another reason.
    const frame_test::LegacySamplerPin legacySampler;
    EXPECT_EQ(r.lightCount(), 3u);  // as loaded, the off light included
    EXPECT_EQ(r.lights().bufferLightCount, 2u);
    EXPECT_FALSE(r.lightBufferDirty());

    // Starts from the renderer's own light list, so this compares the upload and not the loading.
    // The tables and masks stay empty because none of the three lights refers to any.
    LightBufferInputs in;
    in.sceneLights = r.lights().effectiveLights;
    const LightBufferContents expected = assembleLightBuffer(in);
    const auto bytes = gpu_buffer_io::read(r, r.lights().buffer.get(), sgpu::ResourceStates::NonPixelShaderResource);
    ASSERT_EQ(bytes.size(), expected.records.size() * 96);
    EXPECT_EQ(std::memcmp(bytes.data(), expected.records.data(), bytes.size()), 0);

    // The frame tells the kernels the buffer's record count, where its tree starts.
    auto environmentLightCount = [&r] {
        // Each call draws a frame, which is also what applies a pending light edit. The camera and
        // settings are the same every time so that they do not restart the image themselves.
        r.draw(frame_test::explicitCamera({0, 0, 5}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, LightingSettings{});
        std::uint32_t count = 0;
        std::memcpy(&count, r.frameState().lastEnvironment.data() + frame_contract::environment_offset::kLightCount, 4);
        return count;
    };
    EXPECT_EQ(environmentLightCount(), 2u);
    EXPECT_EQ(environmentLightCount(), 2u);  // a second sample, so that a restart is one
    EXPECT_FALSE(r.frameState().results.lightsChanged);

    // A viewer light joins the buffer at the next frame, which restarts the accumulation;
    // the scene light count stays.
    ViewerLight v;
    v.type = static_cast<std::int32_t>(ViewerLightType::Sphere);
    // Setting the lights only marks the buffer as out of date; the next draw rebuilds it, so the
    // dirty flag is checked on both sides of that draw.
    r.setViewerLights({v}, false);
    EXPECT_TRUE(r.lightBufferDirty());
    EXPECT_EQ(environmentLightCount(), 3u);
    EXPECT_FALSE(r.lightBufferDirty());
    EXPECT_TRUE(r.frameState().results.lightsChanged);
    EXPECT_EQ(r.frameState().accumulation.lastRestartReason, "lights");
    // The two threes count different things: three loaded scene lights with the off one included,
    // and in the buffer two emitting scene lights plus the viewer's.
    EXPECT_EQ(r.lightCount(), 3u);
    EXPECT_EQ(r.lights().bufferLightCount, 3u);
    EXPECT_EQ(r.lights().buffer->getDesc().width, r.lights().bufferRecords * 96);
    // The initialiser goes by position, so this order must match the fields of LightBufferInputs.
    // This time the renderer's tables and masks are passed too.
    const LightBufferContents withViewer = assembleLightBuffer(
        LightBufferInputs{r.lights().effectiveLights, r.lights().viewerRecords, r.lights().sceneTable,
                          r.lights().viewerTable, r.lights().linkMasks});
    // The buffer is looked up again instead of kept from the first read: its width equals its
    // contents exactly, so a larger light list needs a new resource.
    const auto uploaded = gpu_buffer_io::read(r, r.lights().buffer.get(), sgpu::ResourceStates::NonPixelShaderResource);
    ASSERT_EQ(uploaded.size(), withViewer.records.size() * 96);
    EXPECT_EQ(std::memcmp(uploaded.data(), withViewer.records.data(), uploaded.size()), 0);

    // A soft edit is rebuilt too, but keeps the image.
    environmentLightCount();
    // The frame drawn just before takes the accumulation past the restart caused by adding the
    // light, so a restart seen below could only come from this edit.
    v.power *= 2;
    r.setViewerLights({v}, true);
    // The soft mark lasts until the next draw uses it up; if it stayed set, a later hard edit
    // could be taken for a soft one.
    EXPECT_TRUE(r.softLightEdit());
    EXPECT_EQ(environmentLightCount(), 3u);
    EXPECT_TRUE(r.frameState().results.lightsChanged);
    EXPECT_FALSE(r.frameState().results.accumulationRestarted);
    EXPECT_FALSE(r.softLightEdit());
}
