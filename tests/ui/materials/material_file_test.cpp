// Material files read as viewer materials (both generations), written back, and free names.

#include "ui/materials/material_file.h"

#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using material_lister::ViewerMaterial;
using material_lister::ViewerMaterialKind;

namespace {

// The temporary stream closes at the end of its statement, so the bytes are on disk before the
// path goes back to the caller. Binary mode keeps the length exact, which the size cap test counts
// on.
fs::path writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Gives the message of the exception thrown by the reader, or "" when the file was accepted. An
// empty result therefore means "read without complaint", and a refusal must carry a text to be
// seen. Catching std::exception also takes in errors thrown by the JSON library.
std::string failureOf(const fs::path& path) {
    try {
        material_lister::readMaterialFile(path);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A ViewerMaterial holds its kind as a plain byte, so the enum value is cast once here for
// comparing and assigning.
std::uint8_t kindOf(ViewerMaterialKind k) { return static_cast<std::uint8_t>(k); }

}  // namespace

TEST(MaterialFile, RefusedFilesNameTheirFault) {
    const std::string folder = test_support::freshFolder("material-file-refused");
    struct Case {
        std::string text;
        std::string failure;
    };
    // The two formats have their own rules and texts. A missing version fails just like version 5,
    // and the format name is matched by case. An array at the root parses as JSON but is refused
    // with the same text as broken JSON, since only an object can be a material.
    const Case cases[] = {
        {R"({"format":"HalcyteMaterial","version":1,"name":"A","notes":"x"})",
         "Halcyte Material does not support field: notes"},
        {R"({"format":"HalcyteMaterial","version":2,"name":"A"})", "Unsupported Halcyte Material format or version"},
        {R"({"format":"HalcyteMaterial","version":1,"name":"A","ior":25})", "Halcyte Material value out of range"},
        {R"({"format":"HalcyteMaterial","version":1,"name":"A","kind":"plastic"})", "Unknown Halcyte Material kind"},
        {R"({"format":"HalcyteMaterial","version":1,"name":"A","color":[0.5,0.5]})", "Halcyte Material colour needs three values"},
        {R"({"format":"HalcyteMaterial","version":1,"name":"A","color":[0.5,1.5,0]})", "Halcyte Material colour outside 0..1"},
        {R"({"format":"HalcyteMaterial","version":1,"name":""})", "Invalid Halcyte Material"},
        {R"({"format":"PentraxMaterial","version":5})", "Unsupported Halcyte Material version"},
        {R"({"format":"PentraxMaterial"})", "Unsupported Halcyte Material version"},
        {R"({"format":"PentraxMaterial","version":1,"tint":[1,1]})", "Halcyte Material tint needs three sRGB components"},
        {R"({"format":"PentraxMaterial","version":1,"tint":[1,1,1.01]})", "Halcyte Material tint out of range"},
        {R"({"format":"PentraxMaterial","version":1,"roughness":{"value":"rough"}})", "Halcyte Material field must be a number"},
        {R"({"format":"PentraxMaterial","version":1,"roughness":{"value":0.03}})", "Halcyte Material value out of range"},
        {R"({"format":"pentraxmaterial","version":1})", "Not a Halcyte material (.hmat / .pgmat)"},
        {R"({"version":1})", "Not a Halcyte material (.hmat / .pgmat)"},
        {R"([1,2])", "Material file is not valid JSON"},
        {"{not json", "Material file is not valid JSON"},
        {"", "Material file is not valid JSON"},
    };
    // The same m.hmat is overwritten for each case, so the extension and name stay fixed and only
    // the text decides the outcome.
    for (const Case& c : cases) EXPECT_EQ(failureOf(writeText(folder + "/m.hmat", c.text)), c.failure) << c.text;
    // A "tint" that is not an array fails in the JSON layer.
    EXPECT_NE(failureOf(writeText(folder + "/m.hmat", R"({"format":"PentraxMaterial","version":1,"tint":5})")), "");
    // Only the presence of a message is checked for a missing file; its wording is left open.
    EXPECT_EQ(failureOf(folder + "/missing.hmat").empty(), false);
}

TEST(MaterialFile, EditFilesGiveTheirBaseValues) {
    const std::string folder = test_support::freshFolder("material-file-edit");
    struct Case {
        std::string body;  // members after format and version
        int version;
        std::uint8_t kind;
        float ior;
        std::uint32_t layers;
    };
    // One body serves four versions. From version 2 on, a transmission of 0.5 makes it Glass
    // although metal is true, and an ior of 25 is pulled down to 10. With 0.49 the metal flag
    // decides instead, and an ior of 0.5 is raised to 1. The other format refuses an ior of 25
    // outright.
    const std::string k4 = R"("k4Material":{"params":{"metal":true,"transmission":0.5,"ior":25},"layers":{"items":[1,2,3]}})";
    const Case cases[] = {
        // Version 1 ignores "k4Material"; version 2 reads its parameters; version 3 counts layers.
        {k4, 1, kindOf(ViewerMaterialKind::Dielectric), 1.5f, 0},
        {k4, 2, kindOf(ViewerMaterialKind::Glass), 10.0f, 0},
        {k4, 3, kindOf(ViewerMaterialKind::Glass), 10.0f, 3},
        {k4, 4, kindOf(ViewerMaterialKind::Glass), 10.0f, 3},
        {R"("k4Material":{"metal":true,"transmission":0.49,"ior":0.5})", 2, kindOf(ViewerMaterialKind::Metal), 1.0f, 0},
        // Parameters of another JSON type count as missing; "params" that is no object leaves the
        // parameters on "k4Material" itself.
        {R"("k4Material":{"metal":"yes","transmission":"1","ior":"2"})", 2, kindOf(ViewerMaterialKind::Dielectric), 1.5f, 0},
        {R"("k4Material":{"params":[1],"metal":true})", 2, kindOf(ViewerMaterialKind::Metal), 1.5f, 0},
        {R"("k4Material":[1],"extra":1)", 3, kindOf(ViewerMaterialKind::Dielectric), 1.5f, 0},
    };
    for (const Case& c : cases) {
        const std::string text =
            R"({"format":"PentraxMaterial","version":)" + std::to_string(c.version) + "," + c.body + "}";
        // Starts at a value no case expects, so a reader that leaves the count unwritten fails
        // even where 0 layers are wanted.
        std::uint32_t layers = 99;
        const ViewerMaterial m = material_lister::readMaterialFile(writeText(folder + "/Oak floor.hmat", text), &layers);
        EXPECT_EQ(m.kind, c.kind) << text;
        EXPECT_EQ(m.ior, c.ior) << text;
        EXPECT_EQ(layers, c.layers) << text;
        // Without a name the stem names it; the origin is always the file name.
        EXPECT_EQ(m.name, "Oak floor");
        EXPECT_EQ(m.origin, "file:Oak floor.hmat");
        EXPECT_EQ(m.parent, "");
    }

    // The tint is sRGB and becomes linear; a viewer material's colour stays as it stands.
    const ViewerMaterial grey = material_lister::readMaterialFile(writeText(
        folder + "/g.pgmat", R"({"format":"PentraxMaterial","version":1,"name":"G","tint":[0.5,0.5,0.5],"roughness":{"value":0.3,"x":1}})"));
    // 0.5 in sRGB is ((0.5 + 0.055) / 1.055)^2.4, about 0.2140 in linear light.
    EXPECT_NEAR(grey.color.x, 0.2140, 1e-4);
    EXPECT_NEAR(grey.color.z, 0.2140, 1e-4);
    // Roughness is an object here and its number sits in "value"; the extra member "x" is passed
    // over, unlike an unknown field in a HalcyteMaterial file.
    EXPECT_FLOAT_EQ(grey.roughness, 0.3f);
    const ViewerMaterial white = material_lister::readMaterialFile(
        writeText(folder + "/w.hmat", R"({"format":"PentraxMaterial","version":1,"tint":[1,1,1],"name":""})"));
    // Compared exactly: the conversion must map 1 to 1 with no rounding left over, or plain white
    // would drift.
    EXPECT_EQ(white.color, (Vec3f{1, 1, 1}));
    // An empty name counts as no name in this format and the stem steps in, while a
    // HalcyteMaterial file with an empty name is refused.
    EXPECT_EQ(white.name, "w");
    const ViewerMaterial stored = material_lister::readMaterialFile(
        writeText(folder + "/s.hmat", R"({"format":"HalcyteMaterial","version":1,"name":"S","color":[0.5,0.5,0.5],"parent":"Oak"})"));
    EXPECT_EQ(stored.color, (Vec3f{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(stored.origin, "file:s.hmat");
    // The reader takes over a parent found in the file, even though the writer does not store one.
    EXPECT_EQ(stored.parent, "Oak");

    // A long name is cut to 128 UTF-16 units without splitting a character.
    std::string longName;
    for (int i = 0; i < 127; ++i) longName += "a";
    longName += "\xF0\x9F\x98\x80";  // two units, the 128th and 129th
    const ViewerMaterial cut = material_lister::readMaterialFile(writeText(
        folder + "/c.hmat", R"({"format":"PentraxMaterial","version":1,"name":")" + longName + "\"}"));
    // A cut at exactly 128 units would keep half of the surrogate pair, so the whole character
    // goes and 127 letters remain.
    EXPECT_EQ(cut.name, longName.substr(0, 127));
}

TEST(MaterialFile, SizeCapAndByteOrderMark) {
    const std::string folder = test_support::freshFolder("material-file-size");
    const std::string head = R"({"format":"HalcyteMaterial","version":1,"name":"Big"})";
    std::string text = "\xEF\xBB\xBF" + head;
    // Padding with spaces keeps the JSON valid and brings the file to exactly the cap. The three
    // bytes of the mark are part of text.size(), so they count towards the limit too.
    text.append(material_lister::kMaterialFileSizeCap - text.size(), ' ');
    EXPECT_EQ(material_lister::readMaterialFile(writeText(folder + "/big.hmat", text)).name, "Big");
    // One byte more is over: the cap itself is still allowed.
    text += ' ';
    EXPECT_EQ(failureOf(writeText(folder + "/over.hmat", text)), "Material file exceeds 1 MiB");
}

TEST(MaterialFile, WrittenFileHoldsExactlyTheObjectMembers) {
    const std::string folder = test_support::freshFolder("material-file-write");
    ViewerMaterial m;
    m.name = "Red \xC3\xA9";
    m.parent = "Mtl_Oak_12_brdf";
    m.kind = kindOf(ViewerMaterialKind::Metal);
    m.color = {0.8f, 0.1f, 0.05f};
    m.roughness = 0.3f;
    m.ior = 2.5f;
    const fs::path path = folder + "/red.hmat";
    material_lister::writeMaterialFile(path, m);
    // An independent JSON parser looks at the file, so a mistake shared by the writer and the
    // reader can't cancel itself out.
    const std::string python = peers::python(
        "import json, sys\nd = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "print(json.dumps(sorted(d)), d['name'] == 'Red \\u00e9', d['kind'], d['color'][1], d['ior'])\n",
        {path.string()});
    // The sorted keys show that neither parent nor origin is written. Kind is stored as a word,
    // and 0.1f appears as 0.1 rather than with the long tail of a float widened to double.
    EXPECT_EQ(python, "[\"color\", \"format\", \"ior\", \"kind\", \"name\", \"roughness\", \"version\"] True metal "
                      "0.1 2.5\n");
    // Read back: the same values, no parent, the origin of the file.
    ViewerMaterial back = material_lister::readMaterialFile(path);
    EXPECT_EQ(back.origin, "file:red.hmat");
    EXPECT_EQ(back.parent, "");
    // Origin and parent are expected to differ after the round trip, so they are evened out first;
    // the comparison below then covers the remaining members, floats included, for exact equality.
    back.origin = m.origin;
    back.parent = m.parent;
    EXPECT_EQ(back, m);

    // An invalid record touches nothing; a failed rename keeps the old file and leaves no temporary.
    ViewerMaterial bad = m;
    // Below the accepted roughness range, so the writer has to refuse the record before it creates
    // any file.
    bad.roughness = 0.01f;
    EXPECT_THROW(material_lister::writeMaterialFile(folder + "/bad.hmat", bad), std::runtime_error);
    // A folder with content stands where the file should go, which makes the final rename fail
    // after the temporary has been written.
    fs::create_directories(folder + "/blocked.hmat/inside");
    try {
        material_lister::writeMaterialFile(folder + "/blocked.hmat", m);
        ADD_FAILURE() << "the rename onto a folder succeeded";
    } catch (const std::system_error& e) {
        // A system_error adds the system's own error text to its message, so only our part is
        // searched for.
        EXPECT_NE(std::string(e.what()).find("Replace output file"), std::string::npos);
    }
    // Lists the whole folder: a stray temporary or a bad.hmat would show up as an extra name.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"blocked.hmat", "red.hmat"}));
    EXPECT_TRUE(fs::exists(folder + "/blocked.hmat/inside"));
}

TEST(MaterialFile, UniqueNames) {
    std::set<std::string> taken = {"Material", "Material 2"};
    // Captures the set by reference, so the later assignments to taken change its answers.
    const auto isTaken = [&](const std::string& n) { return taken.count(n) > 0; };
    // Numbering starts at 2: "Material" and "Material 2" are taken, so the next try is 3.
    EXPECT_EQ(material_lister::makeUniqueMaterialName(ViewerMaterial{}, isTaken), "Material 3");
    ViewerMaterial oak;
    oak.name = "Oak";
    EXPECT_EQ(material_lister::makeUniqueMaterialName(oak, isTaken), "Oak");
    // 150 characters are cut to 120 before the number; a character is never split.
    ViewerMaterial longer;
    // The four-byte character fills units 120 and 121, so a cut at 120 falls inside it and the
    // base shrinks to 119 letters.
    longer.name = std::string(119, 'x') + "\xF0\x9F\x98\x80" + std::string(29, 'y');
    taken = {std::string(119, 'x')};
    EXPECT_EQ(material_lister::makeUniqueMaterialName(longer, isTaken), std::string(119, 'x') + " 2");
    longer.name = std::string(150, 'z');
    // The full name of 150 letters is free, yet the result is numbered: the cut comes before the
    // first check. The number is added after the cut, giving 122 characters.
    taken = {std::string(120, 'z')};
    EXPECT_EQ(material_lister::makeUniqueMaterialName(longer, isTaken), std::string(120, 'z') + " 2");
    EXPECT_THROW(
        {
            try {
                // With no name ever free the search must end in an error instead of running on.
                // The inner catch checks the text and rethrows, so that EXPECT_THROW still sees
                // the type.
                material_lister::makeUniqueMaterialName(oak, [](const std::string&) { return true; });
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "No free material name");
                throw;
            }
        },
        std::runtime_error);
}
