// The strict material edit file: what the reader refuses, what it reads, and what the writer
// writes (read back by Python's json).

#include "ui/materials/material_edit_file.h"

#include "platform/os/utf8_text.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using materials::MaterialEditFile;

namespace {

// Binary mode keeps the bytes as given, which the byte-order mark and the exact file sizes below
// rely on. The stream is a temporary, closed at the end of its statement, so the file is complete
// when the path is returned.
fs::path writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Gives the text of the exception that f throws, or an empty text when f runs through, so an
// expected "" means success.
template <typename F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A version 1 file with these members replaced or added (a member given as "" is left out).
std::string editFile(const std::string& extra, int version = 1, bool base = true) {
    std::string text = R"({"format":"PentraxMaterial","version":)" + std::to_string(version);
    if (base) text += R"(,"name":"Oak","tint":[1,0.5,0],"roughness":{"override":true,"value":0.5},"normalStrength":2)";
    // The extra text goes in unchanged before the closing brace, so it has to bring its own
    // leading comma.
    return text + extra + "}";
}

}  // namespace

TEST(MaterialEditFile, ReaderRefusesWhatItCannotLoad) {
    const std::string folder = test_support::freshFolder("edit-file-refused");
    const std::string k4 = R"(,"k4Material":{})";
    struct Case {
        std::string text;
        std::string failure;  // empty: the JSON layer's own error
    };
    // Versions 1 to 4 are known, as whole numbers. k4Material is an unknown field in version 1 and
    // a required object from version 2 on, so an array in its place is refused like a missing one.
    // Names are compared with their case, and unknown members are refused inside "source" and
    // "roughness" too. The values just outside the ranges are 0.039 and 1.01 for the roughness and
    // 10.5 for the normal strength.
    const Case cases[] = {
        {editFile("", 5), "Unsupported Halcyte Material format or version"},
        {editFile("", 0), "Unsupported Halcyte Material format or version"},
        {R"({"format":"PentraxMaterial","version":1.5})", "Unsupported Halcyte Material format or version"},
        {R"({"format":"PentraxMaterial"})", "Unsupported Halcyte Material format or version"},
        {R"({"format":"pentraxmaterial","version":1})", "Unsupported Halcyte Material format or version"},
        {editFile(k4, 1), "Halcyte Material does not support field: k4Material"},
        {editFile("", 2), "Halcyte Material v2 / v3 needs a k4Material object"},
        {editFile(R"(,"k4Material":[])", 4), "Halcyte Material v2 / v3 needs a k4Material object"},
        {editFile(R"(,"Name":"x")"), "Halcyte Material does not support field: Name"},
        {editFile(R"(,"source":{"material":"A","layer":1})"), "Halcyte Material does not support field: layer"},
        {R"({"format":"PentraxMaterial","version":1,"name":"Oak","tint":[1,1,1],"roughness":{"override":true,"value":0.5,"v":1},"normalStrength":1})",
         "Halcyte Material does not support field: v"},
        {R"({"format":"PentraxMaterial","version":1,"name":"","tint":[1,1,1],"roughness":{"override":true,"value":0.5},"normalStrength":1})",
         "Invalid Halcyte Material name"},
        {R"({"format":"PentraxMaterial","version":1,"name":"Oak","tint":[1,0,0,0],"roughness":{"override":true,"value":0.5},"normalStrength":1})",
         "Halcyte Material tint needs three sRGB components"},
        {R"({"format":"PentraxMaterial","version":1,"name":"Oak","tint":[],"roughness":{"override":true,"value":0.5},"normalStrength":1})",
         "Halcyte Material tint needs three sRGB components"},
        {R"({"format":"PentraxMaterial","version":1,"name":"Oak","tint":[1.2,0,0],"roughness":{"override":true,"value":0.5},"normalStrength":1})",
         "Halcyte Material tint out of range"},
        {R"({"format":"PentraxMaterial","version":1,"name":"Oak","tint":[1,0,0],"roughness":{"override":true,"value":0.039},"normalStrength":1})",
         "Halcyte Material value out of range"},
        {R"({"format":"PentraxMaterial","version":1,"name":"Oak","tint":[1,0,0],"roughness":{"override":true,"value":1.01},"normalStrength":1})",
         "Halcyte Material value out of range"},
        {R"({"format":"PentraxMaterial","version":1,"name":"Oak","tint":[1,0,0],"roughness":{"override":true,"value":"0.5"},"normalStrength":1})",
         "Halcyte Material field must be a number"},
        {R"({"format":"PentraxMaterial","version":1,"name":"Oak","tint":[1,0,0],"roughness":{"override":true,"value":0.5},"normalStrength":10.5})",
         "Halcyte Material value out of range"},
        {editFile(R"(,"source":{"material":")" + std::string(1025, 's') + "\"}"), "Halcyte Material source name too long"},
        // Missing or mistyped members fail in the JSON layer.
        {R"({"format":"PentraxMaterial","version":"1"})", ""},
        {R"({"format":"PentraxMaterial","version":true,"name":"Oak","tint":[1,1,1],"roughness":{"override":true,"value":0.5},"normalStrength":1})", ""},
        {R"({"format":"PentraxMaterial","version":1,"tint":[1,1,1],"roughness":{"override":true,"value":0.5},"normalStrength":1})", ""},
        {R"({"format":"PentraxMaterial","version":1,"name":"Oak","tint":["1",1,1],"roughness":{"override":true,"value":0.5},"normalStrength":1})", ""},
        {R"({"format":"PentraxMaterial","version":1,"name":"Oak","tint":[1,1,1],"roughness":0.5,"normalStrength":1})", ""},
        {R"({"format":"PentraxMaterial","version":1,"name":"Oak","tint":[1,1,1],"roughness":{"value":0.5},"normalStrength":1})", ""},
        {editFile(R"(,"source":"Oak")"), ""},
        {editFile(R"(,"source":{"material":3})"), ""},
        {"", ""},
        {"[1]", ""},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file, as opening it for writing drops the old content.
        const fs::path path = writeText(folder + "/e.hmat", c.text);
        const std::string failure = failureOf([&] { materials::readMaterialEditFile(path); });
        // The wording of these errors belongs to the JSON library, so the test asks just for a
        // failure and not for its text.
        if (c.failure.empty())
            EXPECT_NE(failure, "") << c.text;
        else
            EXPECT_EQ(failure, c.failure) << c.text;
    }
}

TEST(MaterialEditFile, ReaderTakesEveryVersionAndItsLimits) {
    const std::string folder = test_support::freshFolder("edit-file-read");
    const std::string items = R"(,"k4Material":{"layers":{"items":[{},{}]}})";
    struct Case {
        std::string text;
        std::uint32_t tint;
        std::uint32_t layers;
    };
    // The tint is packed with red in the lowest byte: [1, 0.5, 0] becomes 0xFF for red, 0x80 for
    // green and 0 for blue, together 0x0080FF. Layers are counted from version 3 on; the same two
    // items count as 0 in version 2. A "layers" or "items" of another shape also counts as 0 and
    // doesn't refuse the file. The last case holds the lowest accepted roughness, 0.04, and normal
    // strength, 0.
    const Case cases[] = {
        {editFile(""), 0x0080FF, 0},  // 127.5 rounds away from zero
        {editFile(items, 2), 0x0080FF, 0},
        {editFile(items, 3), 0x0080FF, 2},
        {editFile(items, 4), 0x0080FF, 2},
        {editFile(R"(,"k4Material":{"layers":[1,2]})", 3), 0x0080FF, 0},
        {editFile(R"(,"k4Material":{"layers":{"items":{"a":1}}})", 3), 0x0080FF, 0},
        {R"({"format":"PentraxMaterial","version":1,"name":"Oak","tint":[1,1,1],"roughness":{"override":false,"value":0.04},"normalStrength":0})",
         0xFFFFFF, 0},
    };
    for (const Case& c : cases) {
        const MaterialEditFile file = materials::readMaterialEditFile(writeText(folder + "/e.hmat", c.text));
        EXPECT_EQ(file.tint, c.tint) << c.text;
        EXPECT_EQ(file.hostLayerCount, c.layers) << c.text;
        EXPECT_EQ(file.name, "Oak");
    }

    // A byte-order mark reads like the file without it; a "source" without a material is empty.
    const MaterialEditFile plain = materials::readMaterialEditFile(writeText(folder + "/p.hmat", editFile(R"(,"source":{})")));
    const MaterialEditFile marked =
        materials::readMaterialEditFile(writeText(folder + "/b.hmat", "\xEF\xBB\xBF" + editFile(R"(,"source":{})")));
    // Compares the whole records, so the mark must not change any field that the comparison
    // covers.
    EXPECT_EQ(plain, marked);
    EXPECT_TRUE(plain.roughnessOverride);
    EXPECT_EQ(plain.roughness, 0.5f);
    EXPECT_EQ(plain.normalStrength, 2.0f);
    EXPECT_EQ(plain.sourceMaterial, "");

    // 128 name units and 1024 source units are accepted, counted in UTF-16 units.
    const std::string name = std::string(126, 'n') + "\xF0\x9F\x98\x80";
    // The last character is 4 bytes in UTF-8 but 2 units in UTF-16, so 1022 + 2 = 1024 units are
    // 1026 bytes. A limit counted in bytes would refuse this source, and the name of 126 + 2 units
    // as well.
    const std::string source = std::string(1022, 's') + "\xF0\x9F\x98\x80";
    const MaterialEditFile edge = materials::readMaterialEditFile(writeText(
        folder + "/x.hmat", R"({"format":"PentraxMaterial","version":1,"name":")" + name +
                                R"(","tint":[0,0,1],"roughness":{"override":false,"value":1},"normalStrength":10,"source":{"material":")" +
                                source + "\"}}"));
    EXPECT_EQ(edge.name, name);
    EXPECT_EQ(edge.sourceMaterial, source);
    // Blue alone lands in the highest of the three bytes.
    EXPECT_EQ(edge.tint, 0xFF0000u);
    // 127 + 2 = 129 units, but just 128 characters: a limit counted in code points would let this
    // name through.
    const std::string tooLong = std::string(127, 'n') + "\xF0\x9F\x98\x80";
    EXPECT_EQ(failureOf([&] {
                  materials::readMaterialEditFile(writeText(
                      folder + "/y.hmat", R"({"format":"PentraxMaterial","version":1,"name":")" + tooLong +
                                              R"(","tint":[0,0,1],"roughness":{"override":false,"value":1},"normalStrength":1})"));
              }),
              "Invalid Halcyte Material name");

    // Exactly 1 MiB is read; one byte more is refused by its size.
    std::string big = editFile("");
    // JSON allows spaces after the closing brace, so the padded text stays valid and its size
    // alone decides. Subtracting the text's own length makes the total exactly the cap.
    big.append(materials::kMaterialEditFileSizeCap - big.size(), ' ');
    EXPECT_EQ(materials::readMaterialEditFile(writeText(folder + "/big.hmat", big)).name, "Oak");
    EXPECT_EQ(failureOf([&] { materials::readMaterialEditFile(writeText(folder + "/big.hmat", big + " ")); }),
              "Halcyte Material file exceeds 1 MiB");
    // A missing file has to fail as well and must not come back as an empty record.
    EXPECT_NE(failureOf([&] { materials::readMaterialEditFile(folder + "/missing.hmat"); }), "");
}

TEST(MaterialEditFile, WriterWritesVersionOneThatReadsBack) {
    const std::string folder = test_support::freshFolder("edit-file-write");
    MaterialEditFile file;
    file.name = "Oak \xC3\xA9";
    // Red is the lowest byte, so this has to be written as [255/255, 128/255, 51/255].
    file.tint = 0x3380FF;
    file.roughnessOverride = true;
    file.roughness = 0.3f;
    file.normalStrength = 2.5f;
    const fs::path path = folder + "/oak.hmat";
    materials::writeMaterialEditFile(path, file);
    const std::string script =
        "import json, sys\nraw = open(sys.argv[1], 'rb').read()\nd = json.loads(raw.decode('utf-8'))\n"
        "print(sorted(d), raw[-1:] == b'}', raw[:1] == b'{', d['version'], d['tint'] == [255/255, 128/255, 51/255],"
        " sorted(d['roughness']), d['roughness']['override'], d['normalStrength'], d.get('source'))\n";
    // Python reads the file on its own, so an error shared by this reader and writer would still
    // show. The two byte checks pin a file that starts with the opening brace and ends with the
    // closing one, with no byte-order mark and no final newline. Without a source name the
    // "source" member is left out, hence the None.
    EXPECT_EQ(peers::python(script, {path.string()}),
              "['format', 'name', 'normalStrength', 'roughness', 'tint', 'version'] True True 1 True"
              " ['override', 'value'] True 2.5 None\n");
    MaterialEditFile back = materials::readMaterialEditFile(path);
    // Equality also asks that 0.3f comes back as the same float, so the writer must give enough
    // digits for that.
    EXPECT_EQ(back, file);

    // A source name is written under "source"; saving over the file replaces it.
    file.sourceMaterial = "Mtl_Oak_12_brdf";
    materials::writeMaterialEditFile(path, file);
    // The script prints the whole "source" object, so a second member in it would show here.
    EXPECT_EQ(peers::python("import json, sys\nprint(json.load(open(sys.argv[1]))['source'])\n", {path.string()}),
              "{'material': 'Mtl_Oak_12_brdf'}\n");
    EXPECT_EQ(materials::readMaterialEditFile(path).sourceMaterial, "Mtl_Oak_12_brdf");
}

TEST(MaterialEditFile, WriterRefusesWhatTheReaderWouldRefuse) {
    const std::string folder = test_support::freshFolder("edit-file-refuse-write");
    // The fields left at their defaults are within the ranges; the same record is saved further
    // down with just a source added.
    MaterialEditFile valid;
    valid.name = "Oak";
    struct Case {
        const char* what;
        MaterialEditFile file;
    };
    std::vector<Case> cases;
    // Each case spoils one field of a copy of the valid record, so the refusal can come from that
    // field alone.
    auto add = [&](const char* what, auto change) {
        MaterialEditFile f = valid;
        change(f);
        cases.push_back({what, f});
    };
    add("empty name", [](MaterialEditFile& f) { f.name.clear(); });
    // 127 letters and a character of two UTF-16 units make 129, one more than the name may have.
    add("129 units", [](MaterialEditFile& f) { f.name = std::string(127, 'n') + "\xF0\x9F\x98\x80"; });
    add("tint", [](MaterialEditFile& f) { f.tint = 0x1000000; });
    add("roughness", [](MaterialEditFile& f) { f.roughness = 0.03f; });
    add("normal", [](MaterialEditFile& f) { f.normalStrength = 10.5f; });
    // Every ordered comparison with NaN is false, so a test for "below the lowest or above the
    // highest" alone would let it pass.
    add("nan", [](MaterialEditFile& f) { f.normalStrength = std::nanf(""); });
    // The reader would refuse a source name of 1025 units, so the writer does not write one.
    add("source", [](MaterialEditFile& f) { f.sourceMaterial = std::string(1023, 's') + "\xF0\x9F\x98\x80"; });
    for (const Case& c : cases) {
        // The writer gives one message for all these cases and doesn't name the field, unlike the
        // reader.
        EXPECT_EQ(failureOf([&] { materials::writeMaterialEditFile(folder + "/bad.hmat", c.file); }),
                  "Cannot save invalid Halcyte Material")
            << c.what;
        // The check comes before the file is opened, or at least nothing is left of it: a refused
        // record must not leave a file behind.
        EXPECT_FALSE(fs::exists(folder + "/bad.hmat")) << c.what;
    }
    // 1024 units of source still save and load.
    valid.sourceMaterial = std::string(1022, 's') + "\xF0\x9F\x98\x80";
    materials::writeMaterialEditFile(folder + "/edge.hmat", valid);
    EXPECT_EQ(materials::readMaterialEditFile(folder + "/edge.hmat").sourceMaterial, valid.sourceMaterial);

    // A failed rename keeps what stood there and leaves no temporary file.
    fs::create_directories(folder + "/blocked.hmat/inside");
    // The target is a folder with something in it, so a file can't be renamed over it. The writer
    // has finished its temporary file by then, which makes the rename the step that fails.
    const std::string failure = failureOf([&] { materials::writeMaterialEditFile(folder + "/blocked.hmat", valid); });
    EXPECT_NE(failure.find("Replace output file"), std::string::npos) << failure;
    // A set, because the order in which a folder lists its entries isn't fixed.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    // A temporary file left beside the target would show up as a third name.
    EXPECT_EQ(names, (std::set<std::string>{"blocked.hmat", "edge.hmat"}));
    EXPECT_TRUE(fs::exists(folder + "/blocked.hmat/inside"));
}
