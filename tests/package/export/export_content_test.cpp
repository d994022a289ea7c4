// What goes into a player package: scene counts, referenced bitmaps, project assets, safe
// file names and folder names removed from side files.

#include "package/export/asset_collector.h"
#include "package/export/folder_scrub.h"
#include "package/export/referenced_bitmaps.h"
#include "package/export/scene_cache_info.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace fs = std::filesystem;
namespace sw = scene_writer;

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read back at once. Binary mode keeps zero bytes and line ends as given.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Four raw bytes in the machine's byte order. The explicit length keeps zero bytes, which a plain
// C string conversion would cut off.
std::string u32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A packed scene of one mesh of `vertices` and `triangles` and instances naming `meshes`.
std::string packedScene(std::uint32_t vertices, std::uint32_t triangles, const std::vector<std::uint32_t>& instances) {
    // 16-byte header: tag, mesh count 1, instance count, and a zero word.
    std::string bytes = "PGR1" + u32(1) + u32(static_cast<std::uint32_t>(instances.size())) + u32(0);
    // Geometry is zero-filled, 12 bytes a vertex and 16 a triangle, because the tests look at
    // counts only. With 3 vertices, 1 triangle and 1 instance the file is 16 + 8 + 36 + 16 + 52 =
    // 128 bytes.
    bytes += u32(vertices) + u32(triangles) + std::string(vertices * 12 + triangles * 16, '\0');
    for (std::uint32_t mesh : instances) bytes += u32(mesh) + std::string(48, '\0');
    return bytes;
}

TEST(ExportContent, SceneCountsOfPackedScenes) {
    const fs::path folder = test_support::freshFolder("scene-counts");
    sw::Scene empty;
    empty.materialVersion = 9;
    sw::writeScene(folder / "empty", empty);
    SceneCacheInfo info = sceneCacheInfo(folder / "empty" / "scene.pgr");
    // One comparison covers all four counts: the sum of these unsigned values is 0 when each of
    // them is.
    EXPECT_EQ(info.meshes + info.instances + info.triangles + info.instancedTriangles, 0u);
    EXPECT_EQ(info.materialCacheVersion, 9u);

    // Two instances of the mesh, one naming a mesh that does not exist.
    writeText(folder / "odd" / "scene.pgr", packedScene(3, 1, {0, 0, 7}));
    // The tag is not a known one, so the version is expected as 0, while the texture size and
    // layer count are still read from the third and fourth words.
    writeText(folder / "odd" / "materials.bin", "XYZW" + u32(0) + u32(256) + u32(3));
    info = sceneCacheInfo(folder / "odd" / "scene.pgr");
    EXPECT_EQ(info.instances, 3u);
    EXPECT_EQ(info.triangles, 1u);
    // The instance naming mesh 7 counts as an instance but adds no triangles: 1 + 1 + 0 = 2.
    EXPECT_EQ(info.instancedTriangles, 2u);
    EXPECT_EQ(info.materialCacheVersion, 0u);
    EXPECT_EQ(info.textureSize, 256u);
    EXPECT_EQ(info.textureLayers, 3u);

    struct Bad {
        std::string scene;
        bool materials;
        std::string message;
    };
    // Each case breaks one thing only. The 20-byte cut ends right after the vertex count, so the
    // triangle count is already out of reach. The last scene is whole, which leaves the absent
    // materials.bin as the only reason to throw.
    const Bad bad[] = {
        {"PGR2" + std::string(12, '\0'), true, "Not a Halcyte scene cache (PGR1): "},
        {packedScene(3, 1, {0}).substr(0, 20), true, "Truncated scene cache: "},
        {packedScene(3, 1, {0}), false, "The scene folder has no materials.bin (prepare the scene first): "},
    };
    int n = 0;
    for (const Bad& b : bad) {
        // A folder per case, so that a materials.bin written for an earlier case cannot satisfy
        // the last one.
        const fs::path sub = folder / ("bad" + std::to_string(n++));
        writeText(sub / "scene.pgr", b.scene);
        if (b.materials) writeText(sub / "materials.bin", "PGM2" + std::string(12, '\0'));
        try {
            sceneCacheInfo(sub / "scene.pgr");
            ADD_FAILURE() << b.message;
        } catch (const std::runtime_error& e) {
            // Only the start of the message is compared; what follows the colon may vary.
            EXPECT_EQ(std::string(e.what()).rfind(b.message, 0), 0u) << e.what();
        }
    }
}

TEST(ExportContent, ReferencedBitmapsFollowLayersSlotsAndLeadingBitmaps) {
    material_records::Container c;
    c.bitmaps.resize(5);
    c.bitmaps[4].cacheKey[0] = 0xAB;
    c.bitmaps[4].cacheKey[19] = 0x05;
    // Bitmaps 0 and 1 are the leading ones, expected in every result. The slots point at 3 and 4,
    // so bitmap 2 is referenced by nothing and must stay out.
    c.rfb1Count = 2;
    c.slots.resize(2);
    std::uint32_t three = 3, four = 4;
    std::memcpy(c.slots[0].bytes.data(), &three, 4);
    std::memcpy(c.slots[1].bytes.data(), &four, 4);
    c.layers.resize(1);
    // All bits set in a layer's index words means no reference. Zero would be a valid index, so a
    // merely zeroed layer would not do here.
    std::memset(c.layers[0].bytes.data(), 0xFF, 48);
    EXPECT_EQ(referencedBitmaps(c), (std::vector<std::uint32_t>{0, 1}));  // no slot used: the leading ones

    // Slot 0 from the layer, slot 1 from an op of kind 1 of its program.
    std::memset(c.layers[0].bytes.data() + 4, 0, 4);
    // The word at offset 0 now selects program 0, and the one at offset 4 has just been set to
    // slot 0, which leads to bitmap 3.
    std::uint32_t zero = 0;
    std::memcpy(c.layers[0].bytes.data(), &zero, 4);
    // The program spans both ops. The op of kind 1 carries slot 1 in its last field, which leads
    // to bitmap 4.
    c.programs.push_back({0, 2, 0, 0});
    c.ops.push_back({2, {}, {}, 0});
    c.ops.push_back({1, {}, {}, 1});
    EXPECT_EQ(referencedBitmaps(c), (std::vector<std::uint32_t>{0, 1, 3, 4}));
    // 20 key bytes give 40 lower-case hex digits: ab, 18 zero bytes as 36 digits, then 05 with its
    // leading zero kept.
    EXPECT_EQ(bitmapCacheKey(c.bitmaps[4]), "ab" + std::string(36, '0') + "05");
}

TEST(ExportContent, ProjectAssetsAreCopiedOnceUnderUniqueNames) {
    const fs::path folder = test_support::freshFolder("assets");
    // Each file holds its own relative path as text, so a copy shows which source it came from.
    for (const char* f : {"a/plate.jpg", "b/plate.jpg", "c/plate.jpg", "d/Plate.JPG", "e/grade.cube"})
        writeText(folder / f, f);
    fs::create_directories(folder / "somefolder");
    const std::string root = folder.string();
    // The order of the keys matters: the ordered JSON type keeps it, and both the numbering of the
    // copies and the log below follow it. With sorted keys "again" would be visited before
    // "plate".
    nlohmann::ordered_json project = {
        {"plate", root + "/a/plate.jpg"},
        {"again", root + "/a/../a/plate.jpg"},
        {"plates", {root + "/b/plate.jpg", root + "/c/plate.jpg", root + "/d/Plate.JPG"}},
        {"lut", {{"file", root + "/e/grade.cube"}, {"strength", 0.5}}},
        {"folder", root + "/somefolder"},
        {"missing", root + "/nothing/here.png"},
        {"kept", {"textures/wood.png", "https://example.org/x.png", "C:", "/x", "plain"}},
    };
    AssetCollector collector;
    collector.folder = folder / "package" / "assets";
    const nlohmann::ordered_json out = collectProjectAssets(collector, project, "project");
    EXPECT_EQ(out["plate"], "assets/plate.jpg");
    // The path is spelled differently but names the same file once a/../a is resolved, so the
    // first copy is reused.
    EXPECT_EQ(out["again"], "assets/plate.jpg");
    // Names clash without regard to case, so Plate.JPG gets number 4 after three files called
    // plate.jpg, yet keeps its own capitals in the stem and extension.
    EXPECT_EQ(out["plates"], nlohmann::ordered_json({"assets/plate-2.jpg", "assets/plate-3.jpg", "assets/Plate-4.JPG"}));
    EXPECT_EQ(out["lut"]["file"], "assets/grade.cube");
    EXPECT_EQ(out["lut"]["strength"], 0.5);
    // An existing folder is cleared like a missing file, since only files can be packaged.
    EXPECT_EQ(out["folder"], "");
    EXPECT_EQ(out["missing"], "");
    // Strings that are not absolute path candidates pass through unchanged, among them a bare
    // drive and a single name after a slash.
    EXPECT_EQ(out["kept"], project["kept"]);
    std::ifstream copy(collector.folder / "plate-3.jpg");
    std::string text;
    copy >> text;
    EXPECT_EQ(text, "c/plate.jpg");
    // "again" has no line because nothing new was copied. The log names targets from the package
    // root (scene/assets), while the project stores them relative to the scene folder (assets).
    const std::vector<std::string> log = {
        "packaged project.plate: " + root + "/a/plate.jpg -> scene/assets/plate.jpg",
        "packaged project.plates[0]: " + root + "/b/plate.jpg -> scene/assets/plate-2.jpg",
        "packaged project.plates[1]: " + root + "/c/plate.jpg -> scene/assets/plate-3.jpg",
        "packaged project.plates[2]: " + root + "/d/Plate.JPG -> scene/assets/Plate-4.JPG",
        "packaged project.lut.file: " + root + "/e/grade.cube -> scene/assets/grade.cube",
        "cleared missing path project.folder = " + root + "/somefolder",
        "cleared missing path project.missing = " + root + "/nothing/here.png",
    };
    EXPECT_EQ(collector.log, log);
}

TEST(ExportContent, PathCandidates) {
    // A drive letter needs a separator after its colon, so C:x is out. A path starting with one
    // slash needs a second component: /home/x.png counts, /x.png does not. A double slash counts
    // with backslashes only.
    const std::pair<const char*, bool> cases[] = {
        {"C:\\a\\x.png", true}, {"d:/x.png", true}, {"\\\\server\\share\\x", true}, {"/home/x.png", true},
        {"/x.png", false},      {"C:", false},      {"C:x", false},                 {"//x/y", false},
        {"a/b.png", false},     {"http://a/b", false},
    };
    for (const auto& [text, candidate] : cases) EXPECT_EQ(isAbsolutePathCandidate(text), candidate) << text;
}

TEST(ExportContent, SafeFileNames) {
    // Forbidden characters and the tab become one underscore each, and trailing dots and spaces
    // are dropped. If nothing is left, as with ". .", the name is Project. The limit is 80 UTF-16
    // units: 79 + 2 = 81 is over it, so the last character goes whole instead of being split.
    const std::pair<std::string, std::string> cases[] = {
        {"a:b?.txt..", "a_b_.txt"},
        {". .", "Project"},
        {"", "Project"},
        {std::string(100, 'n'), std::string(80, 'n')},
        {"tab\there<>|*\"/\\", "tab_here_______"},
        // 79 ASCII characters and one that takes two UTF-16 units: it does not fit.
        {std::string(79, 'a') + "\xF0\x9F\x98\x80", std::string(79, 'a')},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safeFileName(in), out) << in;
}

TEST(ExportContent, FolderNamesLeaveJsonStrings) {
    // These are raw literals of JSON text, so a doubled backslash is one separator in the value
    // and the four before "server" are the two of a network path. Relative paths and a bare drive
    // stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"plate":"C:\\Users\\ann\\Pictures\\plate.jpg"})", R"({"plate":"plate.jpg"})"},
        {R"({"plate":"C:/Users/ann/plate.jpg"})", R"({"plate":"plate.jpg"})"},
        {R"({"ies":"\\\\server\\share\\lamp.ies"})", R"({"ies":"lamp.ies"})"},
        {R"({"drive":"C:"})", R"({"drive":"C:"})"},
        {R"({"doc":"/home/ann/work/room.max","rel":"tex/a.png"})", R"({"doc":"room.max","rel":"tex/a.png"})"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(scrubFolderNames(in), out) << in;
    // This function takes the plain string, not JSON text, so the backslashes below are single
    // ones in the value.
    EXPECT_EQ(withoutFolderNames("/home/ann/room.max"), "room.max");
    EXPECT_EQ(withoutFolderNames("C:\\work\\room.max"), "room.max");
    // The path must start the string; one in the middle of a sentence is left in place.
    EXPECT_EQ(withoutFolderNames("unsaved /tmp/x"), "unsaved /tmp/x");
}

}  // namespace
