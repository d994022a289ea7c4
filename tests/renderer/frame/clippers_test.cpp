// Clipper planes, flags, the effective list, the clipper block against the Python writer,
// and the "CLIPPER" lines and restarts of a renderer.
#include "renderer/frame/clippers.h"

#include <gtest/gtest.h>

#include "renderer/frame_test_support.h"
#include "support/golden_bytes.h"

namespace {

using namespace frame_test;
using nlohmann::json;

// The fields not set here keep their defaults, and the tests rely on that: a plain plane is
// enabled and its flag word is kClipperActive alone. The normal need not be unit length, since
// clipperPlanes normalizes it.
Clipper plane(Vec3d origin, Vec3d normal) {
    Clipper c;
    c.present = true;
    c.origin = origin;
    c.normal = normal;
    return c;
}

// Each plane gets its own direction and distance, so a swapped or dropped plane shows in the
// bytes. The normals have length sqrt(1.25), about 1.118, so the writers have to normalize them
// too.
Clipper meshClipper(int planes) {
    Clipper c;
    c.present = true;
    c.mesh = true;
    for (int i = 0; i < planes; ++i) c.planes.push_back({std::cos(i * 0.3), std::sin(i * 0.3), 0.5, -2.0 - i});
    return c;
}

// The instance list is sent only as its span count, and the name is not sent at all, so the block
// comparison covers neither the span contents nor the name.
json toJson(const Clipper& c) {
    json planes = json::array();
    for (const ClipperPlane& p : c.planes) planes.push_back({p.nx, p.ny, p.nz, p.d});
    return {{"present", c.present},        {"enabled", c.enabled},     {"origin", {c.origin.x, c.origin.y, c.origin.z}},
            {"normal", {c.normal.x, c.normal.y, c.normal.z}}, {"color", {c.color.x, c.color.y, c.color.z}},
            {"cameraOnly", c.cameraOnly},  {"objectMaterial", c.objectMaterial}, {"clipLights", c.clipLights},
            {"caps", c.caps},              {"listMode", c.listMode},   {"spans", c.instances.size()},
            {"mesh", c.mesh},              {"removeInside", c.removeInside}, {"planes", planes},
            {"capLayer", c.capLayer},      {"capScale", c.capScale}};
}

TEST(Clippers, PlanesAndFlagsOfEachKindOfClipper) {
    // A mesh clipper yields at most 24 planes; the other six of the 30 are dropped without an
    // error.
    EXPECT_EQ(clipperPlanes(meshClipper(30)).size(), 24u);
    Clipper mesh;
    mesh.present = true;
    mesh.mesh = true;
    // A zero normal and an infinite distance each drop their plane. The last plane is divided by
    // its normal's length, distance included: {0, 0, 2, 4} over 2 gives {0, 0, 1, 2}.
    mesh.planes = {{0, 0, 0, 1}, {0, 1, 0, std::numeric_limits<double>::infinity()}, {0, 0, 2, 4}};
    EXPECT_EQ(clipperPlanes(mesh), (std::vector<std::array<double, 4>>{{0, 0, 1, 2}}));
    EXPECT_EQ(clipperFlags(mesh), kClipperActive | kClipperRemoveInside);
    // The distance is minus the dot product of unit normal and origin: {0, 0, 1} with {1, 2, 3}
    // gives -3, whatever the length of the normal passed in.
    EXPECT_EQ(clipperPlanes(plane({1, 2, 3}, {0, 0, 5})), (std::vector<std::array<double, 4>>{{0, 0, 1, -3}}));
    // One NaN in the origin spoils the distance, so no plane remains, and a clipper without planes
    // loses even its active bit.
    const Clipper nanOrigin = plane({std::nan(""), 0, 0}, {0, 0, 1});
    EXPECT_TRUE(clipperPlanes(nanOrigin).empty());
    EXPECT_EQ(clipperFlags(nanOrigin), 0u);

    Clipper exclude = plane({0, 0, 0}, {1, 0, 0});
    exclude.listMode = 1;  // without spans: not restricted
    EXPECT_EQ(clipperFlags(exclude), kClipperActive);
    exclude.instances.push_back({4, 2});
    EXPECT_EQ(clipperFlags(exclude), kClipperActive | kClipperRestricted);
    Clipper include = plane({0, 0, 0}, {1, 0, 0});
    include.listMode = 2;  // without spans: inactive
    EXPECT_EQ(clipperFlags(include), 0u);
    EXPECT_FALSE(anyActiveClipper({include}));
    Clipper options = plane({0, 0, 0}, {1, 0, 0});
    options.cameraOnly = options.objectMaterial = options.clipLights = true;
    options.caps = false;
    // Literal bits instead of the named constants, so renumbering a flag fails here even if every
    // use of the constant follows along.
    EXPECT_EQ(clipperFlags(options), 0x1u | 0x2u | 0x4u | 0x10u | 0x20u);
}

TEST(Clippers, TheBlockMatchesTheRowTable) {
    Clipper bright = plane({0, 0, 1}, {0, 0, 2});
    bright.color = {2.0, -1.0, std::nan("")};  // clamped, and a non-finite component gives 0
    bright.capScale = 0;                       // written as 1.0
    bright.capLayer = 17;
    Clipper second = meshClipper(24);
    second.removeInside = false;
    Clipper inactive = plane({0, 0, 0}, {0, 0, 0});
    // A mesh with 24 planes takes 26 rows, so two would need 52. The whole block is 784 bytes, or
    // 49 rows of four words, so the second mesh has to be left out whole.
    const std::vector<std::vector<Clipper>> lists = {
        {bright},
        {meshClipper(24), meshClipper(24)},          // 26 rows: the second no longer fits
        {inactive, bright, second, meshClipper(3)},  // slots keep their place in the list
    };
    std::vector<std::pair<std::string, json>> requests;
    for (const auto& list : lists) {
        json clippers = json::array();
        for (const Clipper& c : list) clippers.push_back(toJson(c));
        requests.emplace_back("clipper-block", clippers);
    }
    const auto expected = golden::pythonBatch(requests);
    ASSERT_EQ(expected.size(), lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const std::vector<std::uint32_t> block = buildClipperBlock(lists[i]);
        // This has to be an ASSERT: the comparison below reads 784 bytes from the pointer and
        // would run past a shorter block.
        ASSERT_EQ(block.size() * 4, 784u);
        EXPECT_EQ(std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(block.data()),
                                            reinterpret_cast<const std::uint8_t*>(block.data()) + 784),
                  expected[i])
            << "list " << i;
    }
    const std::vector<std::uint32_t> full = buildClipperBlock(lists[1]);
    EXPECT_EQ(full[0], 1u);   // one written
    EXPECT_EQ(full[2], 26u);  // rows used
    EXPECT_EQ(full[3], 1u);   // one that did not fit
}

TEST(Clippers, ARendererLogsItsSlotsAndRestartsOnlyOnChanges) {
    static const std::filesystem::path folder = kernelFolderWithout("clippers", {"-clip"});
    Renderer r(0, *tiny_scene::Builder().take(), folder / "ray.dxil", 16, 16);
    LogCapture log;
    r.setClipperList({}, false);  // the same empty list: nothing
    EXPECT_EQ(log.lines().size(), 0u);
    // Eight planes fill every slot, so the section plane has to displace one of them: the
    // effective list stays at eight and its last entry, slot 7, is the section.
    std::vector<Clipper> eight(8, plane({0, 0, 0}, {1, 0, 0}));
    Clipper section = plane({0, 0, 2}, {0, 0, -1});
    // The section is given an instance list on purpose. The effective copy must come back with
    // list mode 0 and no spans, otherwise it would cut only the listed instance.
    section.listMode = 2;
    section.instances.push_back({1, 1});
    testing::internal::CaptureStderr();  // the clip kernels are not in this kernel folder
    r.setClipperList(eight, false);
    r.setSectionPlane(section);
    const std::string errors = testing::internal::GetCapturedStderr();
    // Both setters run inside one capture. The message must open the output at position 0 and not
    // occur again from position 1 on, so the second change does not repeat it.
    EXPECT_EQ(errors.find("CLIPPER kernels missing ("), 0u);
    EXPECT_EQ(errors.find("CLIPPER kernels missing (", 1), std::string::npos);  // once
    const std::vector<Clipper> effective = effectiveClipperList(r.clipperList(), r.sectionPlane());
    ASSERT_EQ(effective.size(), 8u);
    EXPECT_EQ(effective[7].origin.z, 2.0);
    EXPECT_EQ(effective[7].listMode, 0u);  // the section plane applies to every instance
    EXPECT_TRUE(effective[7].instances.empty());
    // Slot 7 first held the eighth plain plane with its origin at 0,0,0, so this exact line can
    // come only from the section plane. It reads flags=1 and list=0 because the instance list was
    // removed.
    EXPECT_EQ(log.count("CLIPPER slot=7 name= present=1 enabled=1 flags=1 origin=0,0,2 normal=0,0,-1 list=0 spans=0 mesh=0 "
                        "planes=0 cap_layer=0"),
              1u);
    log.clear();
    r.setSectionPlane(section);  // identical: nothing logged
    EXPECT_TRUE(log.lines().empty());

    // An inactive list that keeps its length keeps the image.
    Clipper off = plane({0, 0, 0}, {1, 0, 0});
    off.enabled = false;
    r.setSectionPlane(Clipper{});
    r.setClipperList({off}, false);
    // No frame has been drawn, so the history is marked valid by hand. Recolouring the disabled
    // clipper must leave the mark alone, while emptying the list changes its length and must clear
    // it.
    r.frameState().accumulation.historyValid = true;
    off.color = {0, 1, 0};
    r.setClipperList({off}, false);
    EXPECT_TRUE(r.frameState().accumulation.historyValid);
    r.setClipperList({}, false);
    EXPECT_FALSE(r.frameState().accumulation.historyValid);
    EXPECT_EQ(log.last("CLIPPER"), "CLIPPER slot=-1 none");

    // A frame that wants the clip kernels goes on without them and says so.
    testing::internal::CaptureStderr();
    // This clipper is active, unlike the disabled one above, so the frame needs the missing
    // kernels. The draw must return normally and report the gap through kernelSetMissing; stderr
    // is captured here only to keep the test output quiet.
    r.setClipperList({plane({0, 0, 0}, {1, 0, 0})}, false);
    r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, LightingSettings{});
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.frameState().results.kernelSetMissing);
}

TEST(Clippers, NamesAreEscapedAndCutAtACharacterBoundary) {
    Clipper c = plane({0, 0, 0}, {1, 0, 0});
    c.name = "cut\nCLIPPER slot=9 forged";
    // The name holds a line break followed by text that looks like a log entry of its own. The
    // break must be written as a backslash and an n, so that one clipper stays one line for
    // whoever reads the log by line.
    const std::string line = clipperLine(0, c);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // rfind with position 0 tests only the start of the string, so a result of 0 means the line
    // begins with this text.
    EXPECT_EQ(line.rfind("CLIPPER slot=0 name=cut\\nCLIPPER slot=9 forged present=1 ", 0), 0u) << line;
    // 159 ASCII bytes and a two-byte character across the 160-byte limit: the character goes whole.
    c.name = std::string(159, 'a') + "\xC3\xA9" + "tail";
    const std::string cut = clipperLine(1, c);
    // " present=1" straight after the last a shows that neither half of the split character nor
    // the tail is left.
    EXPECT_EQ(cut.rfind("CLIPPER slot=1 name=" + std::string(159, 'a') + " present=1", 0), 0u) << cut;
    c.name = std::string(158, 'a') + "\xC3\xA9" + "tail";  // ends exactly at 160
    EXPECT_EQ(clipperLine(1, c).rfind("CLIPPER slot=1 name=" + std::string(158, 'a') + "\xC3\xA9 present=1", 0), 0u);
}

}  // namespace
