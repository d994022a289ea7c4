// Material issues: the file's reader and its refusals, the five kinds, the line text, the
// report's summaries and the block's note texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/materials/material_issues.h"
#include "ui/materials/material_issues_block.h"
#include "ui/materials/material_issues_report.h"

namespace {

using namespace materials;
namespace fs = std::filesystem;

// Sets only the members most cases need. Slot, map, banner and stage keep their defaults, and a
// test that wants them assigns them afterwards.
MaterialIssue issue(std::string material, std::string severity, std::string reason, std::string fallback,
                    std::uint32_t objects = 0, std::vector<std::string> names = {}) {
    MaterialIssue i;
    i.material = std::move(material);
    i.severity = std::move(severity);
    i.reason = std::move(reason);
    i.fallback = std::move(fallback);
    i.objectCount = objects;
    i.objectNames = std::move(names);
    return i;
}

// The host comes first in the list's braces although it is the optional argument here.
MaterialIssueList listOf(std::vector<MaterialIssue> issues, std::string host = {}) { return {std::move(host), std::move(issues)}; }

TEST(MaterialIssuesFile, ParsesMembersAndRefusesForeignFiles) {
    struct Case {
        const char* text;
        bool ok;
        std::size_t issues;
    };
    // Only the format member decides whether a file is ours; a missing or wrongly typed "issues"
    // just gives an empty list. Entries that are not objects are skipped, so [1,"x",{}] yields one
    // issue. A refused file hands over no issues, even if it holds some.
    const Case cases[] = {
        {R"({"format":"HalcyteMaterialIssues","host":"Blender"})", true, 0},
        {R"({"format":"HalcyteMaterialIssues","issues":{}})", true, 0},
        {R"({"format":"OtherIssues","issues":[{}]})", false, 0},
        {R"({"issues":[{}]})", false, 0},
        {R"({"format":"HalcyteMaterialIssues","issues":[1,"x",{}]})", true, 1},
        {R"([{"format":"HalcyteMaterialIssues"}])", false, 0},
        {R"({"format":"HalcyteMaterialIssues","issues":[{})", false, 0},
    };
    for (const Case& c : cases) {
        const MaterialIssuesFile f = parseMaterialIssues(c.text);
        EXPECT_EQ(f.ok, c.ok) << c.text;
        EXPECT_EQ(f.issues.size(), c.issues) << c.text;
    }
    const MaterialIssuesFile empty = parseMaterialIssues(R"({"format":"HalcyteMaterialIssues","issues":[1,"x",{}]})");
    // An entry without members still becomes an issue, with a placeholder name and the severity
    // "material".
    EXPECT_EQ(empty.issues[0], issue("(unnamed material)", "material", "", ""));
    EXPECT_EQ(parseMaterialIssues(R"({"format":"HalcyteMaterialIssues","host":"Blender"})").host, "Blender");
}

TEST(MaterialIssuesFile, ObjectCountsAndNames) {
    // Fractions are cut off, not rounded. Negative numbers, strings and values from 4000000000 up
    // give 0, while 3999999999.5 is still below that bound and keeps its whole part.
    const std::pair<const char*, std::uint32_t> counts[] = {{"3.9", 3}, {"0", 0}, {"-2", 0}, {"4000000000", 0}, {"\"5\"", 0}, {"3999999999.5", 3999999999u}};
    for (const auto& [value, expected] : counts) {
        // The value is pasted in as raw JSON, which is why the string case carries its own quotes.
        const std::string text = std::string(R"({"format":"HalcyteMaterialIssues","issues":[{"objects":)") + value + "}]}";
        EXPECT_EQ(parseMaterialIssues(text).issues.at(0).objectCount, expected) << value;
    }
    const MaterialIssuesFile f =
        parseMaterialIssues(R"({"format":"HalcyteMaterialIssues","issues":[{"object_names":["A",2,"B"],"material":7}]})");
    // The number between the names is dropped and the order of the others is kept.
    EXPECT_EQ(f.issues[0].objectNames, (std::vector<std::string>{"A", "B"}));
    // A name of the wrong JSON type is treated like a missing one.
    EXPECT_EQ(f.issues[0].material, "(unnamed material)");
}

TEST(MaterialIssuesFile, ReadsFilesWithinTheLimitOnly) {
    const fs::path folder = fs::temp_directory_path() / "halcyte-material-issues-read";
    // Clears what an aborted earlier run may have left in this fixed folder.
    fs::remove_all(folder);
    // A folder with a file's name, to show that a path which exists but can't be read as a file
    // comes back as not ok instead of throwing.
    fs::create_directories(folder / "dir.json");
    const std::string body = R"({"format":"HalcyteMaterialIssues","issues":[{"material":"Oak"}]})";
    std::ofstream(folder / "bom.json", std::ios::binary) << "\xEF\xBB\xBF" << body;
    EXPECT_TRUE(readMaterialIssuesFile(folder / "bom.json").ok);
    EXPECT_FALSE(readMaterialIssuesFile(folder / "dir.json").ok);
    EXPECT_FALSE(readMaterialIssuesFile(folder / "missing.json").ok);
    {
        // The inner block closes the stream, so the full size is on disk before the file is read.
        std::ofstream big(folder / "big.json", std::ios::binary);
        big << body;
        // Body plus padding comes to exactly one byte over the limit.
        big << std::string(kMaterialIssuesFileLimit + 1 - body.size(), ' ');
    }
    EXPECT_FALSE(readMaterialIssuesFile(folder / "big.json").ok);
    // Cuts off that single trailing space. The JSON is unchanged, so the size alone turns the
    // refusal into a success.
    fs::resize_file(folder / "big.json", kMaterialIssuesFileLimit);
    EXPECT_TRUE(readMaterialIssuesFile(folder / "big.json").ok);
    fs::remove_all(folder);
}

TEST(MaterialIssueLines, KindsAndLineTexts) {
    MaterialIssue brick = issue("Brick", "map", "file missing", "map-dropped", 1, {"Wall"});
    brick.slot = "bump";
    brick.map = "brick.png";
    // Has neither slot, map nor reason, so the line falls back to "map" and "unknown error".
    MaterialIssue noSlot = issue("Wood", "map", "", "grey");
    // At most two object names are shown, and the ellipsis follows the object count, not the
    // names: 5 objects give "A, B, …", while 2 objects with three names give "A, B". Scene and
    // unsupported lines leave out the object part. A fallback without a wording of its own is
    // printed as it stands, an empty one drops the brackets. The first literal is split after \x9C
    // because the b of "brick" would otherwise be read as another hex digit.
    const struct {
        MaterialIssue issue;
        MaterialIssueKind kind;
        std::string line;
    } cases[] = {
        {brick, MaterialIssueKind::map,
         "Brick / bump \xE2\x80\x9C" "brick.png\xE2\x80\x9D  \xE2\x86\x92  file missing  \xE2\x86\x92  1 object: Wall  (map dropped, constant kept)"},
        {noSlot, MaterialIssueKind::map, "Wood / map  \xE2\x86\x92  unknown error  \xE2\x86\x92  0 objects  (fallback: neutral gray)"},
        {issue("M", "material", "", "mean-colour", 5, {"A", "B", "C"}), MaterialIssueKind::material,
         "M  \xE2\x86\x92  unknown error  \xE2\x86\x92  5 objects: A, B, \xE2\x80\xA6  (mean-colour)"},
        {issue("M", "material", "r", "", 2, {"A", "B", "C"}), MaterialIssueKind::material, "M  \xE2\x86\x92  r  \xE2\x86\x92  2 objects: A, B"},
        {issue("S", "scene", "", "constant"), MaterialIssueKind::scene,
         "S  \xE2\x86\x92    (the scene opened; affected inputs use their constants)"},
        {issue("Fire", "unsupported", "volume", "not-shown"), MaterialIssueKind::unsupported, "Fire  \xE2\x86\x92  volume  (not shown)"},
        {issue("C", "weird", "x", "read-without-plugin", 0), MaterialIssueKind::converted,
         "C  \xE2\x86\x92  x  \xE2\x86\x92  0 objects  (read back from the saved file)"},
        {issue("C", "map", "x", "read-without-plugin", 0), MaterialIssueKind::map,
         "C / map  \xE2\x86\x92  x  \xE2\x86\x92  0 objects  (read back from the saved file)"},
        {issue("V", "material", "x", "converted-to-halcyte", 0), MaterialIssueKind::converted,
         "V  \xE2\x86\x92  x  \xE2\x86\x92  0 objects  (converted to Halcyte Material / Light)"},
    };
    for (const auto& c : cases) {
        // The fallback can override the severity: "converted-to-halcyte" turns a "material" issue
        // into a converted one. Severity "map" is stronger, so "read-without-plugin" leaves it a
        // map issue.
        EXPECT_EQ(materialIssueKind(c.issue), c.kind) << c.line;
        EXPECT_EQ(issueLineText(c.issue), c.line);
    }
    std::vector<MaterialIssue> all;
    // The counters go by kind, not by raw severity, so V counts as converted and not as a
    // material. 3 + 2 + 2 + 1 + 1 makes the nine cases, each counted once.
    for (const auto& c : cases) all.push_back(c.issue);
    EXPECT_EQ(countMapIssues(all), 3u);
    EXPECT_EQ(countMaterialFallbackIssues(all), 2u);
    EXPECT_EQ(countConvertedIssues(all), 2u);
    EXPECT_EQ(countSceneIssues(all), 1u);
    EXPECT_EQ(countUnsupportedIssues(all), 1u);
}

TEST(MaterialIssueLines, StudioIssues) {
    // The text before the colon becomes the material and the rest the reason. Without a colon the
    // whole warning is the reason, the material is "scene" and the fallback "constant".
    const MaterialIssue reduced = sceneWarningIssue("reflection-maps: 4096 px exceed the budget");
    EXPECT_EQ(reduced.material, "reflection-maps");
    EXPECT_EQ(reduced.reason, "4096 px exceed the budget");
    EXPECT_EQ(reduced.fallback, "reduced");
    EXPECT_EQ(reduced.stage, "viewer-load");
    const MaterialIssue plain = sceneWarningIssue("no colon here");
    EXPECT_EQ(plain.material, "scene");
    EXPECT_EQ(plain.reason, "no colon here");
    EXPECT_EQ(plain.fallback, "constant");
    // Only the file name of the path reaches the line.
    EXPECT_EQ(issueLineText(textureServiceIssue("/some/folder/wood.jpg", "decode failed")),
              "Texture / map \xE2\x80\x9Cwood.jpg\xE2\x80\x9D  \xE2\x86\x92  decode failed  \xE2\x86\x92  0 objects  (mean-colour)");
}

TEST(MaterialIssuesReport, Summaries) {
    // Ends each summary that has something to say; an empty list gives an empty text without it.
    const std::string tail = ". Materials tab \xE2\x80\xBA Show material issues.";
    const MaterialIssue mat = issue("M", "material", "r", "grey"), map = issue("P", "map", "r", "map-dropped"),
                        converted = issue("V", "material", "r", "converted-to-halcyte"),
                        readBack = issue("R", "material", "r", "read-without-x");
    const struct {
        std::vector<MaterialIssue> issues;
        std::string summary;
    } cases[] = {
        {{}, ""},
        {{mat, mat, map}, "2 materials could not be translated \xE2\x80\x94 using a fallback; 1 map was dropped" + tail},
        {{converted}, "V-Ray / Corona not installed: their materials and lights were converted to Halcyte" + tail},
        {{converted, readBack, readBack, readBack},
         "V-Ray / Corona not installed: their materials and lights were converted to Halcyte; 3 materials read back from the "
         "saved file" + tail},
        {{readBack}, "V-Ray / Corona not installed: 1 material read back from the saved file" + tail},
        {{issue("S", "scene", "", "constant"), issue("U", "unsupported", "", ""), issue("U", "unsupported", "", "")},
         "1 scene file was loaded with reduced or constant data; 2 fire / smoke volumes are not shown (not supported yet)" + tail},
    };
    // Parts are joined by semicolons, and each count picks its own singular or plural. Converted
    // and read-back issues share one "not installed" opening; only the read-back ones are counted
    // in the text.
    for (const auto& c : cases) EXPECT_EQ(materialIssuesSummary(listOf(c.issues)), c.summary);
}

TEST(MaterialIssuesBlock, NoteTexts) {
    const MaterialIssue mat = issue("M", "material", "r", "grey"), scene = issue("S", "scene", "", "constant");
    MaterialIssue bannered = issue("B", "unsupported", "", "");
    // For an unsupported issue the note consists of its banner; without one it stays empty, and
    // three equal banners appear once.
    bannered.banner = "Volumes are not shown.";
    const struct {
        MaterialIssueList list;
        std::string note;
    } cases[] = {
        {listOf({scene, scene}),
         "2 scene files were loaded with reduced or constant data (the scene still opened). Update the scene in the host to rebuild them."},
        {listOf({scene, mat}),
         "1 material could not be translated \xE2\x80\x94 shown with a fallback. 1 scene file was loaded with reduced or constant "
         "data (the scene still opened). Fix or reassign them in the host; Live Link updates them."},
        {listOf({mat}, "Blender"),
         "1 material could not be translated \xE2\x80\x94 shown with a fallback. Fix or reassign them in Blender; Live Link updates them."},
        {listOf({issue("U", "unsupported", "", "")}), ""},
        {listOf({bannered, bannered, bannered}), "Volumes are not shown."},
    };
    // Materials come before scene files whatever the list order. The closing advice depends on the
    // mix: scene files alone ask for a scene update, while one material is enough for the "Fix or
    // reassign" sentence. An empty host reads as "the host".
    for (const auto& c : cases) EXPECT_EQ(materialIssuesBlockText(c.list), c.note);
    // List order and repeats are kept, and the last line ends in CR LF as well.
    EXPECT_EQ(materialIssuesClipboardText(listOf({mat, scene, mat})),
              issueLineText(mat) + "\r\n" + issueLineText(scene) + "\r\n" + issueLineText(mat) + "\r\n");
    // The height is not simply the number of issues: a short list gets spare rows, a long one
    // stops at fewer rows than it has entries.
    EXPECT_EQ(materialIssuesListRows(2), 4);
    EXPECT_EQ(materialIssuesListRows(30), 12);
}

}  // namespace
