// Add bundle folders written from the formats by the test writer and read back: every
// failure of the geometry and layers files, and the logged refusals of the optional files.
#include "renderer/live/add_bundle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "app/process/log_stream.h"
#include "scene/material_records.h"
#include "support/add_bundle_writer.h"
#include "support/process_driver.h"
#include "support/log_capture.h"

namespace fs = std::filesystem;
namespace abw = add_bundle_writer;

namespace {

using Log = test_support::LogCapture;

// Reads the folder with default switches and turns the outcome into one string: the exception
// text, or "read" on success. The non-empty success word keeps a success distinct from an
// exception with an empty message.
std::string errorOf(const fs::path& folder, bool octahedral = true) {
    try {
        readAddBundle(folder, octahedral, AddBundleSwitches{});
    } catch (const std::exception& e) {
        return e.what();
    }
    return "read";
}

// Both helpers overwrite four bytes in place, so the length and all later offsets stay valid.
// Nothing checks the range: at + 4 must not pass the end of the string.
void putU32(std::string& s, std::size_t at, std::uint32_t v) { std::memcpy(&s[at], &v, 4); }
void putF32(std::string& s, std::size_t at, float v) { std::memcpy(&s[at], &v, 4); }

// Writes a complete valid bundle first and applies the damage afterwards, so a case differs from a
// readable bundle only by its own edit. An empty function leaves the bundle intact.
fs::path folderWith(const std::string& name, const abw::Bundle& bundle,
                    const std::function<void(const fs::path&)>& damage = {}) {
    const fs::path dir = test_support::freshFolder(name);
    abw::writeBundle(dir, bundle);
    if (damage) damage(dir);
    return dir;
}

// Byte offsets in the one-triangle add.pgr: header 16, mesh counts 8, positions 36,
// indices 12, colours 4, then the instance (4 + 48).
constexpr std::size_t kMesh = 16, kPositions = 24, kIndices = 60, kColours = 72, kInstance = 76, kMatrix = 80;

}  // namespace

TEST(LiveAddBundle, GeometryFailuresEndTheBundle) {
    const abw::Bundle tri = abw::oneTriangle();
    const std::string pgr = abw::pgrBytes(tri);
    // Makes a damage step that edits a copy of the clean geometry bytes and writes it over
    // add.pgr. The inner lambda captures the bytes and the edit by value because it runs later,
    // from the case table, and each run must start from clean bytes.
    auto pgrEdit = [&](std::function<void(std::string&)> edit) {
        return [pgr, edit](const fs::path& dir) {
            std::string bytes = pgr;
            edit(bytes);
            abw::writeText(dir / "add.pgr", bytes);
        };
    };
    // Replaces the instance's 3x4 matrix, stored row by row, with the translation in elements 3, 7
    // and 11. Element 3, for example, lands at byte 80 + 12 = 92.
    auto matrix = [&](std::array<float, 12> m) {
        return pgrEdit([m](std::string& s) {
            for (int k = 0; k < 12; ++k) putF32(s, kMatrix + 4 * k, m[k]);
        });
    };
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> damage;
        std::string message;  // empty: the bundle reads
    };
    // The geometry cases follow the file's layout, and several probe a limit from both sides.
    // 16000001 vertices break the budget, while 16000000 pass it and fail later for lack of data.
    // A translation of 1e8 is accepted, and 1.0000001e8f is the next float above it, 8 units more.
    // Index 3 is one past the last of three vertices. In rankDeficient the second row is twice the
    // first, so the matrix has no inverse. Trailing bytes are an error in add.pgr but are accepted
    // in the face and normal files.
    const std::vector<Case> cases = {
        {"clean", {}, ""},
        {"header", pgrEdit([](std::string& s) { s.resize(12); }), "Add bundle: truncated header"},
        {"magic", pgrEdit([](std::string& s) { s[3] = '2'; }), "Add bundle: invalid PGR1 header"},
        {"meshes0", pgrEdit([](std::string& s) { putU32(s, 4, 0); }), "Add bundle: invalid PGR1 header"},
        {"meshes4097", pgrEdit([](std::string& s) { putU32(s, 4, 4097); }), "Add bundle: invalid PGR1 header"},
        {"instances65537", pgrEdit([](std::string& s) { putU32(s, 8, 65537); }), "Add bundle: invalid PGR1 header"},
        {"mesh", pgrEdit([](std::string& s) { s.resize(kMesh + 6); }), "Add bundle: truncated mesh"},
        {"zeroVertices", pgrEdit([](std::string& s) { putU32(s, kMesh, 0); }),
         "Add bundle: mesh outside the live budget (16M vertices / faces)"},
        {"budget", pgrEdit([](std::string& s) { putU32(s, kMesh, 16000001); }),
         "Add bundle: mesh outside the live budget (16M vertices / faces)"},
        {"atBudget", pgrEdit([](std::string& s) { putU32(s, kMesh, 16000000); }), "Add bundle: truncated vertices"},
        {"indices", pgrEdit([](std::string& s) { s.resize(kIndices + 4); }), "Add bundle: truncated indices"},
        {"colours", pgrEdit([](std::string& s) { s.resize(kColours + 2); }), "Add bundle: truncated colours"},
        {"index", pgrEdit([](std::string& s) { putU32(s, kIndices + 8, 3); }), "Add bundle: invalid mesh indices"},
        {"nan", pgrEdit([](std::string& s) { putF32(s, kPositions + 16, NAN); }), "Add bundle: vertex is not finite"},
        {"instance", pgrEdit([](std::string& s) { s.resize(kInstance + 2); }), "Add bundle: truncated instance"},
        {"instanceMesh", pgrEdit([](std::string& s) { putU32(s, kInstance, 1); }), "Add bundle: invalid instance mesh"},
        {"instanceMatrix", pgrEdit([](std::string& s) { s.resize(kMatrix + 40); }),
         "Add bundle: truncated instance matrix"},
        {"translation1e8", matrix({1, 0, 0, 1e8f, 0, 1, 0, -1e8f, 0, 0, 1, 0}), ""},
        {"translationOver", matrix({1, 0, 0, 1.0000001e8f, 0, 1, 0, 0, 0, 0, 1, 0}),
         "Transform exceeds finite scene coordinate budget"},
        {"infinite", matrix({1, 0, 0, 0, 0, INFINITY, 0, 0, 0, 0, 1, 0}), "Transform exceeds finite scene coordinate budget"},
        {"tiny", matrix({1e-9f, 1e-9f, 1e-9f, 0, 1e-9f, 1e-9f, 1e-9f, 0, 1e-9f, 1e-9f, 1e-9f, 0}),
         "Singular or undersized instance transform"},
        {"rankDeficient", matrix({1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0}), "Singular or ill-conditioned instance transform"},
        {"extraByte", pgrEdit([](std::string& s) { s.push_back(0); }), "Add bundle: unexpected PGR payload"},
        {"noPgr", [](const fs::path& d) { fs::remove(d / "add.pgr"); }, "Add bundle not found: "},
        {"noFaces", [](const fs::path& d) { fs::remove(d / "add-faces.bin"); }, "Add bundle: truncated face header"},
        {"faceMagic", [](const fs::path& d) { abw::writeText(d / "add-faces.bin", "PADX" + abw::facesBytes(1, 0).substr(4)); },
         "Add bundle: face records do not match the geometry"},
        {"faceCount", [](const fs::path& d) { abw::writeText(d / "add-faces.bin", abw::facesBytes(2, 0)); },
         "Add bundle: face records do not match the geometry"},
        {"faceCountShort",
         [](const fs::path& d) {
             // Only the count at byte 4 is raised to 2; the data still holds one record. The
             // expected message shows that the count is compared with the geometry before the
             // records are read, otherwise this would be a truncation error.
             std::string b = abw::facesBytes(1, 0);
             putU32(b, 4, 2);
             abw::writeText(d / "add-faces.bin", b);
         },
         "Add bundle: face records do not match the geometry"},
        {"faceRecords", [](const fs::path& d) { abw::writeText(d / "add-faces.bin", abw::facesBytes(1, 0).substr(0, 30)); },
         "Add bundle: truncated face records"},
        {"faceExtra", [](const fs::path& d) { abw::writeText(d / "add-faces.bin", abw::facesBytes(1, 0) + "extra"); }, ""},
        {"noNormals", [](const fs::path& d) { fs::remove(d / "add-normals.bin"); }, "Add bundle: truncated normal header"},
        {"normalMagic",
         [](const fs::path& d) { abw::writeText(d / "add-normals.bin", "PADX" + abw::normalsBytes(1, 1).substr(4)); },
         "Add bundle: normal records do not match the geometry"},
        {"normalEncoding", [](const fs::path& d) { abw::writeText(d / "add-normals.bin", abw::normalsBytes(1, 0)); },
         "Add bundle: normal encoding differs from the session (prepare it with the session's format)"},
        {"normals", [](const fs::path& d) { abw::writeText(d / "add-normals.bin", abw::normalsBytes(1, 1).substr(0, 20)); },
         "Add bundle: truncated normals"},
        {"normalExtra", [](const fs::path& d) { abw::writeText(d / "add-normals.bin", abw::normalsBytes(1, 1) + "x"); }, ""},
    };
    for (const Case& c : cases) {
        // Folder names include the case name, so each case has a folder of its own that can be
        // inspected after a failure.
        const fs::path dir = folderWith("bundle_" + c.name, tri, c.damage);
        const std::string got = errorOf(dir);
        if (c.message.empty()) {
            EXPECT_EQ(got, "read") << c.name;
        } else if (c.name == "noPgr") {
            // This message ends with the full path, which is known only once the folder exists, so
            // the table holds just its beginning.
            EXPECT_EQ(got, "Add bundle not found: " + (dir / "add.pgr").string());
        } else {
            EXPECT_EQ(got, c.message) << c.name;
        }
    }

    // A clean bundle: two meshes, first vertex and face as running totals, records as written.
    abw::Bundle two = abw::oneTriangle();
    two.meshes.push_back(abw::quad(1.0f));
    // Instance of mesh 1, scaled by 2 and moved 5 along x; the 5 is the transform[3] checked
    // below.
    two.instances.push_back({1, {2, 0, 0, 5, 0, 2, 0, 0, 0, 0, 2, 0}});
    // The shift binds tighter than the or, so this is layer 7 with bit 30 set. The reader must
    // hand the word back unchanged.
    two.faceLayer = 7 | 1u << 30;
    const AddBundle b = readAddBundle(folderWith("bundle_two", two), true, AddBundleSwitches{});
    ASSERT_EQ(b.meshes.size(), 2u);
    // The triangle brings 3 vertices and 1 face, so the quad's data starts at vertex 3 and face 1.
    EXPECT_EQ(b.meshes[1].firstVertex, 3u);
    EXPECT_EQ(b.meshes[1].firstFace, 1u);
    EXPECT_EQ(b.indices.size(), 9u);
    // Element 8 is the last corner of the quad's second face. It reads 3, not 6, because the
    // mesh's firstVertex is not added to the indices.
    EXPECT_EQ(b.indices[3 * 2 + 2], 3u);  // relative to its mesh
    // Three faces with four words each. Element 11 is therefore the last word of the last face,
    // the one that carries the layer.
    EXPECT_EQ(b.faceRecords.size(), 12u);
    EXPECT_EQ(b.faceRecords[11], 7u | 1u << 30);
    // One normal per face corner: 3 faces * 3 corners, independent of the vertex count.
    EXPECT_EQ(b.normals.size(), 9u);
    EXPECT_EQ(b.instances[1].mesh, 1u);
    EXPECT_EQ(b.instances[1].transform[3], 5.0f);
    // A bundle without the layer and material files is complete; these lists just stay empty.
    EXPECT_TRUE(b.layerRows.empty());
    EXPECT_TRUE(b.materialRows.empty());
    // The older normal encoding in an older session.
    abw::Bundle older = abw::oneTriangle();
    older.normalEncoding = 7;
    // The same reader accepts this encoding once the session is not octahedral, while a mismatch
    // in the table above was refused.
    EXPECT_EQ(errorOf(folderWith("bundle_older", older), false), "read");
}

TEST(LiveAddBundle, LayersTable) {
    // A line has exactly eight tab-separated fields: layer, kind, three colour channels,
    // roughness, index of refraction and name. The cases show layers from 65280 to 65535, kinds up
    // to 2, colours up to 1, no NaN, and a name that is neither empty nor 1025 bytes long. The
    // last two cases expect the bare text of the failed standard conversion, "stoll" or "stof", so
    // they depend on the wording of the standard library in use.
    struct Case {
        std::string line;
        std::string message;
    } cases[] = {
        {"65280\t0\t0.5\t0.25\t1\t0.5\t1.5\tRed paint", ""},
        {"65280\t0\t0.5\t0.25\t1\t0.5\t1.5\tRed paint\textra", "Add bundle: invalid add-layers.tsv line"},
        {"65280\t0\t0.5\t0.25\t1\t0.5\t1.5", "Add bundle: invalid add-layers.tsv line"},
        {"65279\t0\t0.5\t0.25\t1\t0.5\t1.5\tx", "Add bundle: invalid material in add-layers.tsv"},
        {"65536\t0\t0.5\t0.25\t1\t0.5\t1.5\tx", "Add bundle: invalid material in add-layers.tsv"},
        {"65535\t3\t0.5\t0.25\t1\t0.5\t1.5\tx", "Add bundle: invalid material in add-layers.tsv"},
        {"65535\t2\t1.01\t0.25\t1\t0.5\t1.5\tx", "Add bundle: invalid material in add-layers.tsv"},
        {"65535\t2\t0.5\t0.25\t1\tnan\t1.5\tx", "Add bundle: invalid material in add-layers.tsv"},
        {"65535\t2\t0.5\t0.25\t1\t0.5\t1.5\t", "Add bundle: invalid material in add-layers.tsv"},
        {"65535\t2\t0.5\t0.25\t1\t0.5\t1.5\t" + std::string(1025, 'n'), "Add bundle: invalid material in add-layers.tsv"},
        {"layer\t2\t0.5\t0.25\t1\t0.5\t1.5\tx", "stoll"},
        {"65535\t2\tred\t0.25\t1\t0.5\t1.5\tx", "stof"},
    };
    for (const Case& c : cases) {
        abw::Bundle b = abw::oneTriangle();
        b.layerLines = {c.line};
        EXPECT_EQ(errorOf(folderWith("layers", b)), c.message.empty() ? "read" : c.message) << c.line;
    }
    // Prefixes, clamping, CR line ends, empty lines and repeated ids.
    const fs::path dir = folderWith("layers_ok", abw::oneTriangle());
    // Numbers are read as prefixes, so the leading space and the x after 65300 do no harm.
    // Roughness and index of refraction outside their range are clamped, unlike colours, which are
    // refused: roughness 0 becomes 0.04 and 2 becomes 1, index 20 becomes 10 and 0.5 becomes 1.
    abw::writeText(dir / "add-layers.tsv",
                   " 65300x\t2\t0.1\t0.2\t0.3\t0\t20\tGlass \xC3\xA9\r\n\n65300\t1\t1\t1\t1\t2\t0.5\tMetal\n");
    const AddBundle b = readAddBundle(dir, true, AddBundleSwitches{});
    // The empty line adds no row, and two lines with the same layer id give two rows in file
    // order; the reader does not merge them.
    ASSERT_EQ(b.layerRows.size(), 2u);
    EXPECT_EQ(b.layerRows[0].layer, 65300u);
    EXPECT_EQ(b.layerRows[0].kind, 2);
    EXPECT_EQ(b.layerRows[0].roughness, 0.04f);
    EXPECT_EQ(b.layerRows[0].ior, 10.0f);
    // The carriage return is stripped from the name, while its UTF-8 bytes pass through unchanged.
    EXPECT_EQ(b.layerRows[0].name, "Glass \xC3\xA9");
    EXPECT_EQ(b.layerRows[1].roughness, 1.0f);
    EXPECT_EQ(b.layerRows[1].ior, 1.0f);
}

TEST(LiveAddBundle, OptionalMaterialFilesAreLoggedAndDropped) {
    abw::Bundle base = abw::oneTriangle();
    // Two layers, so the optional files must describe two entries to match.
    base.layerLines = {"65280\t0\t0.5\t0.5\t0.5\t0.5\t1.5\tA", "65281\t2\t0.5\t0.5\t0.5\t0.5\t1.5\tB"};
    abw::MaterialRow row;
    row.row[0] = 1.5f;
    row.bsdf = {1.0f, 2.0f};
    // The layout is a 16-byte header, then per layer a 112-byte material row, the BSDF words (2 *
    // 4 = 8 bytes here) and the surface words. The truncation cases below cut at sums of these
    // sizes.
    const std::string goodRows = abw::materialRowsBytes({row, row}, 2);
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> files;
        std::string error;  // empty: the material rows are kept
    };
    // The records file needs one record more than there are layers, so 3 match two layers and 2 do
    // not. Each truncation lands inside a different part: 10 bytes in the header, 100 in the first
    // row, 16 + 112 + 4 in the BSDF words, 16 + 112 + 8 + 8 in the surface words. A directory in
    // place of the file counts as absent and is not logged.
    const std::vector<Case> cases = {
        {"records", [](const fs::path& d) { abw::writeText(d / "add-records.bin", abw::recordsBytes(3)); }, ""},
        {"recordsShort", [](const fs::path& d) { abw::writeText(d / "add-records.bin", abw::recordsBytes(2)); },
         "add-records.bin does not match add-layers.tsv"},
        {"rows", [&](const fs::path& d) { abw::writeText(d / "add-material-rows.bin", goodRows); }, ""},
        {"rowsCount",
         [&](const fs::path& d) { abw::writeText(d / "add-material-rows.bin", abw::materialRowsBytes({row}, 2)); },
         "add-material-rows.bin does not match add-layers.tsv"},
        {"rowsBsdf4097",
         [&](const fs::path& d) { abw::writeText(d / "add-material-rows.bin", abw::materialRowsBytes({row, row}, 4097)); },
         "add-material-rows.bin does not match add-layers.tsv"},
        {"rowsNan",
         [&](const fs::path& d) {
             // Only the second row is bad, yet both are dropped: the file is taken as a whole or
             // not at all.
             abw::MaterialRow bad = row;
             bad.bsdf[1] = NAN;
             abw::writeText(d / "add-material-rows.bin", abw::materialRowsBytes({row, bad}, 2));
         },
         "add-material-rows.bin holds a value that is not finite"},
        {"rowsPayload", [&](const fs::path& d) { abw::writeText(d / "add-material-rows.bin", goodRows + "x"); },
         "add-material-rows.bin: unexpected payload"},
        {"rowsHeader", [&](const fs::path& d) { abw::writeText(d / "add-material-rows.bin", goodRows.substr(0, 10)); },
         "Add bundle: truncated material rows header"},
        {"rowsRow", [&](const fs::path& d) { abw::writeText(d / "add-material-rows.bin", goodRows.substr(0, 100)); },
         "Add bundle: truncated material row"},
        {"rowsBsdf", [&](const fs::path& d) { abw::writeText(d / "add-material-rows.bin", goodRows.substr(0, 16 + 112 + 4)); },
         "Add bundle: truncated BSDF record"},
        {"rowsSurface",
         [&](const fs::path& d) { abw::writeText(d / "add-material-rows.bin", goodRows.substr(0, 16 + 112 + 8 + 8)); },
         "Add bundle: truncated surface metadata"},
        {"rowsFolder", [](const fs::path& d) { fs::create_directory(d / "add-material-rows.bin"); }, "absent"},
    };
    for (const Case& c : cases) {
        Log log;
        const AddBundle b = readAddBundle(folderWith("optional_" + c.name, base, c.files), true, AddBundleSwitches{});
        // Holds in every case: losing an optional file never costs the constant layer values, so
        // the bundle can still be added.
        EXPECT_EQ(b.layerRows.size(), 2u) << c.name;
        if (c.error == "absent") {
            EXPECT_TRUE(b.materialRows.empty()) << c.name;
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        } else if (c.error.empty()) {
            ASSERT_EQ(b.materialRows.size(), 2u) << c.name << log.joined();
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        } else {
            EXPECT_TRUE(b.materialRows.empty()) << c.name;
            // Comparing the whole list also proves that exactly one line was logged, with the
            // reason in brackets and the consequence after it.
            EXPECT_EQ(log.lines(), std::vector<std::string>{"LIVE ADD TEXTURES ignored (" + c.error +
                                                          "): the new materials show their constant colour"})
                << c.name;
        }
    }
    // Both files: rows refer to records 1 and 2 of one shared container, with their row words.
    const fs::path both = folderWith("optional_both", base, [&](const fs::path& d) {
        abw::writeText(d / "add-records.bin", abw::recordsBytes(3));
        abw::writeText(d / "add-material-rows.bin", goodRows);
    });
    const AddBundle b = readAddBundle(both, true, AddBundleSwitches{});
    ASSERT_EQ(b.materialRows.size(), 2u);
    // Record 0 belongs to neither layer, so layer i uses record i + 1.
    EXPECT_EQ(b.materialRows[1].record, 2u);
    // Both rows hold the same container, so the records are not duplicated per layer.
    EXPECT_EQ(b.materialRows[0].records, b.materialRows[1].records);
    EXPECT_TRUE(b.materialRows[1].hasMaterialRow);
    EXPECT_EQ(b.materialRows[1].bsdf.size(), 2u);
    // Switched off: nothing is read.
    EXPECT_TRUE(readAddBundle(both, true, AddBundleSwitches{false, true, true}).materialRows.empty());
}

TEST(LiveAddBundle, CompositesReflectionsAndLobeMaps) {
    abw::Bundle base = abw::oneTriangle();
    base.layerLines = {"65280\t0\t0.5\t0.5\t0.5\t0.5\t1.5\tA", "65281\t0\t0.5\t0.5\t0.5\t0.5\t1.5\tB"};
    abw::MaterialRow lobed;
    lobed.bsdf.assign(68, 0.0f);
    // The words are written as floats and non-finite ones are refused, so the flag is set inside
    // 1.0f. The result is 1.0009765625, which is finite and has bit 0x2000 set.
    lobed.bsdf[0] = std::bit_cast<float>(0x2000u | 0x3F800000u);  // bit 0x2000 in a finite word
    // From word 64 on, a negative value refers to a line in add-lobe-maps.tsv: -3 means index 3.
    // Zero means no map.
    lobed.bsdf[64] = -3.0f;
    abw::MaterialRow missing = lobed;
    // Starts as a copy of the first row, so its reference to 3 can be resolved, but index 9 has no
    // line in the file.
    missing.bsdf[65] = -9.0f;
    // 64 hexadecimal digits make 32 bytes, each 0xAA, which is why the last one is checked at
    // index 31.
    const std::string key(64, 'a');
    const fs::path dir = folderWith("maps", base, [&](const fs::path& d) {
        abw::writeText(d / "add-material-rows.bin", abw::materialRowsBytes({lobed, missing}, 68));
        abw::writeText(d / "add-composite.bin", abw::compositeBytes({0, 2}, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {"/masks/m.png"}));
        abw::writeText(d / "add-reflection.tsv",
                       "1\t6\t2\t5\t1\t1\t1\t0\t0\t0\t" + key + "\t/refl/sky.hdr\n" +      // kept
                           "2\t6\t2\t5\t1\t1\t1\t0\t0\t0\t" + key + "\t/refl/x.hdr\n" +     // row out of range
                           "0\t4\t0\t0\t1\t1\t1\t0\t0\t0\t" + key + "\t/refl/x.hdr\n" +     // channel 4
                           "0\t6\t0\t0\t1\t1\t1\t0\t0\t0\t" + key.substr(2) + "\t/x\n");     // short key
        // A line is split at its first tab only, so the path may contain tabs. Index 0 is refused,
        // since a reference of 0 already means no map, and so is a line without a tab.
        abw::writeText(d / "add-lobe-maps.tsv", "3\t/lobes/old.png\n3\t/lobes/new\tmap.png\n0\t/zero.png\nnotab\n");
    });
    Log log;
    const AddBundle b = readAddBundle(dir, true, AddBundleSwitches{});
    EXPECT_EQ(b.compositeOffsets, (std::vector<std::uint32_t>{0, 2}));  // offset = rowCount is accepted
    EXPECT_EQ(b.maskPaths, std::vector<fs::path>{"/masks/m.png"});
    ASSERT_EQ(b.materialRows.size(), 2u);
    const AddMaterialRow& r = b.materialRows[1];
    EXPECT_TRUE(r.hasReflection);
    // Channel 6 in the file comes back as the pair 4 and 6.
    EXPECT_EQ(r.reflectionChannels, (std::array<std::uint8_t, 2>{4, 6}));
    EXPECT_EQ(r.reflectionMode, 2);
    // The file gives 5 for this field, and it is stored as 1.
    EXPECT_EQ(r.reflectionFlag, 1u);
    EXPECT_EQ(r.reflectionKey[31], 0xAA);
    EXPECT_EQ(r.reflectionPath, "/refl/sky.hdr");
    EXPECT_FALSE(b.materialRows[0].hasReflection);
    // Lobe maps: the second line for index 3 wins (tabs kept); a row naming a missing index loses its maps.
    EXPECT_EQ(b.materialRows[0].lobeMapPaths[0], "/lobes/new\tmap.png");
    EXPECT_TRUE(b.materialRows[0].lobeMapPaths[1].empty());
    // One missing map discards all maps of the row: the flag is cleared, and so is word 64,
    // although index 3 does exist. A flag left set would point to maps that are not there.
    EXPECT_EQ(r.bsdf[0] & 0x2000u, 0u);
    EXPECT_EQ(r.bsdf[64], 0u);
    EXPECT_TRUE(r.lobeMapPaths[0].empty());
    const std::string all = log.joined();
    EXPECT_NE(all.find("LIVE ADD REFLECTION line ignored: 2\\t6\\t2"), std::string::npos) << all;
    // The unresolved index 9 adds no line of its own; only refused input lines are logged.
    EXPECT_EQ(log.lines().size(), 5u) << all;  // tabs in peer text are escaped: three reflection, two lobe-map lines
    EXPECT_NE(all.find("LIVE ADD LOBE MAPS line ignored: notab"), std::string::npos) << all;

    // Composite refusals empty the composite members only.
    struct Case {
        // With two rows present, offset 3 is past the end, whereas the 2 used above equals the row
        // count and is accepted. A single offset does not match the two layers, and the last case
        // cuts the file at 30 bytes, inside the rows.
        std::string bytes, error;
    } cases[] = {
        {abw::compositeBytes({0, 3}, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {}), "add-composite.bin: record out of range"},
        {abw::compositeBytes({0}, {}, {}), "add-composite.bin does not match add-layers.tsv"},
        {abw::compositeBytes({0, 0}, {}, {std::string(32769, 'p')}), "add-composite.bin: mask path too long"},
        {abw::compositeBytes({0, 0}, {}, {}) + "x", "add-composite.bin: unexpected payload"},
        {abw::compositeBytes({0, 1}, {{1, 2, 3, 4}}, {}).substr(0, 30), "Add bundle: truncated composite rows"},
    };
    for (const Case& c : cases) {
        const fs::path d = folderWith("composite", base, [&](const fs::path& f) {
            abw::writeText(f / "add-composite.bin", c.bytes);
        });
        Log capture;
        const AddBundle cb = readAddBundle(d, true, AddBundleSwitches{});
        // The three members are emptied together, so no offsets remain that refer to dropped rows
        // or paths.
        EXPECT_TRUE(cb.compositeOffsets.empty() && cb.compositeRows.empty() && cb.maskPaths.empty());
        EXPECT_EQ(capture.lines(), std::vector<std::string>{"LIVE ADD COMPOSITES ignored (" + c.error +
                                                          "): the new composites show their base entry"});
    }
}
