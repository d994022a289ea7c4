/*
 * Checks how manifest text becomes a PackageManifest and back: defaults, conversions, refusals
 * with their code word and sentence, and the file-level calls around them. Most cases splice one
 * JSON member into a small valid manifest, parse it, and compare a field or the thrown
 * PackageError. The tables run in a loop with the input as the trace, so a failure names its row.
 * Later tests cover the writer by a round trip, then write times and manifest reading on real
 * files in a folder of their own.
 */
#include "package/manifest.h"
#include "package_test_support.h"

#include <functional>

using namespace package_test;

namespace {

// Has the length of a SHA-256 in hex, 64 digits. The parser checks the form of a hash, as the
// refusal of 63 digits further down shows, but no file is hashed here, so any digit will do.
const std::string kSha(64, 'e');

// A valid manifest listing scene/project.pstudio, with `members` added at the top level.
std::string manifestWith(const std::string& members) {
    // The extra members go in front of "files", and the comma after them is added only when there
    // are some, so that empty input still gives valid JSON. A member that repeats a fixed one,
    // such as formatVersion, leaves the key in the text twice, with the added one later.
    return R"({"format":"PentraxScenePackage","formatVersion":1,"project":"scene/project.pstudio",)" + members +
           (members.empty() ? "" : ",") + R"("files":[{"path":"scene/project.pstudio","bytes":3,"sha256":")" + kSha + R"("}]})";
}

}  // namespace

// Pins what a reader gets for members that are absent. The home camera reads as -1, so 0 stays
// free to mean a real camera index.
TEST(PackageManifestMembers, TheLeastManifestReadsWithEveryDefault) {
    const k4pkg::PackageManifest m = k4pkg::parseManifest(manifestWith(""));
    EXPECT_EQ(m.title, "Untitled project");
    EXPECT_EQ(m.defaultQuality, "balanced");
    EXPECT_EQ(m.resolutionWidth, 1920u);
    EXPECT_EQ(m.resolutionHeight, 1080u);
    EXPECT_TRUE(m.saveCamera && m.focalLength && m.verticalCorrection && m.video && m.moveSun);
    EXPECT_EQ(m.kind, "scene");
    EXPECT_EQ(m.homeCamera, -1);
    EXPECT_TRUE(m.cameras.empty() && m.moods.empty() && m.cover.empty());
}

// Members that read with a clamp, a fallback or a conversion: what each reads as.
TEST(PackageManifestMembers, MembersReadAsTheirRulesSay) {
    // Holds the JSON members to splice in and a check on the parsed result. The std::function lets
    // rows with different generic lambdas share one array.
    struct Case {
        const char* members;
        std::function<void(const k4pkg::PackageManifest&)> check;
    };
    // Rows next to each other show both sides of a rule. Index 2.7 is cut to 2, not rounded to 3.
    // With three cameras, homeCamera 3 falls back to -1, while a negative -5 is kept as it is.
    // Resolutions are clamped per side, 100x100 to 320x180 and 10000x9000 to 7680x4320, but an
    // array without exactly two entries is dropped whole for 1920x1080.
    const Case cases[] = {
        {R"("formatVersion":1.0)", [](const auto& m) { EXPECT_EQ(m.formatVersion, 1); }},
        {R"("cameras":[{"index":2.7,"name":"A"}])", [](const auto& m) { EXPECT_EQ(m.cameras.at(0).index, 2); }},
        {R"("cameras":[{"index":0},{"index":1},{"index":2}],"homeCamera":3)", [](const auto& m) { EXPECT_EQ(m.homeCamera, -1); }},
        {R"("cameras":[{"index":0}],"homeCamera":-5)", [](const auto& m) { EXPECT_EQ(m.homeCamera, -5); }},
        {R"("moods":[{"name":"Dusk"}])",
         [](const auto& m) {
             // A mood that gives only its name uses that name as its source too, and its kind
             // falls back to sceneState.
             EXPECT_EQ(m.moods.at(0).source, "Dusk");
             EXPECT_EQ(m.moods.at(0).kind, "sceneState");
         }},
        {R"("defaultQuality":"ultra")", [](const auto& m) { EXPECT_EQ(m.defaultQuality, "balanced"); }},
        {R"("defaultQuality":"performance")", [](const auto& m) { EXPECT_EQ(m.defaultQuality, "performance"); }},
        {R"("defaultResolution":[100,100])",
         [](const auto& m) { EXPECT_EQ(std::pair(m.resolutionWidth, m.resolutionHeight), std::pair(320u, 180u)); }},
        {R"("defaultResolution":[10000,9000])",
         [](const auto& m) { EXPECT_EQ(std::pair(m.resolutionWidth, m.resolutionHeight), std::pair(7680u, 4320u)); }},
        {R"("defaultResolution":[800])",
         [](const auto& m) { EXPECT_EQ(std::pair(m.resolutionWidth, m.resolutionHeight), std::pair(1920u, 1080u)); }},
        {R"("defaultResolution":[800,600,3])",
         [](const auto& m) { EXPECT_EQ(std::pair(m.resolutionWidth, m.resolutionHeight), std::pair(1920u, 1080u)); }},
        {R"("playerFeatures":"none")", [](const auto& m) { EXPECT_TRUE(m.saveCamera && m.video && m.moveSun); }},
        {R"("playerFeatures":7)", [](const auto& m) { EXPECT_TRUE(m.saveCamera && m.video && m.moveSun); }},
        {R"("playerFeatures":{"video":false})",
         [](const auto& m) {
             // Features are read one by one, so turning one off leaves the unnamed ones on. The
             // rows above show that a value that is not an object turns nothing off.
             EXPECT_FALSE(m.video);
             EXPECT_TRUE(m.saveCamera && m.focalLength && m.verticalCorrection && m.moveSun);
         }},
        {R"("logo":{"file":"logo.png","sizePercent":100,"opacity":0})",
         [](const auto& m) {
             // Out-of-range numbers are pulled to the nearest limit instead of being refused: 100
             // percent becomes 40, and opacity 0 becomes 0.1. The comparison is exact, so the
             // limits must be these float values.
             EXPECT_EQ(m.overlay.sizePercent, 40.0f);
             EXPECT_EQ(m.overlay.opacity, 0.1f);
         }},
        {R"("logo":{"corner":"top-left"})", [](const auto& m) { EXPECT_TRUE(m.overlay.file.empty()); }},
        {R"("cover":"","cameras":[{"index":0,"thumbnail":""}],"logo":{"file":""})",
         [](const auto& m) { EXPECT_TRUE(m.cover.empty()); }},
        {R"("prepareVersion":{"tool":"prep","n":2})",
         [](const auto& m) { EXPECT_EQ(m.prepareVersion, R"({"tool":"prep","n":2})"); }},
        {R"("requirements":{"minVramMb":4096},"scene":{"triangles":5000000,"materialCacheVersion":3})",
         [](const auto& m) {
             // Requirements are independent of each other: one that is left out reads as 0 and
             // does not borrow its neighbour's value.
             EXPECT_EQ(m.minVramMb, 4096u);
             EXPECT_EQ(m.recommendedVramMb, 0u);
             EXPECT_EQ(m.triangles, 5000000u);
             EXPECT_EQ(m.materialCacheVersion, 3u);
         }},
        {R"("cover":"covers/Küche.jpg","unknown":{"x":[1]},"scene":{"future":1})",
         [](const auto& m) { EXPECT_EQ(m.cover, "covers/Küche.jpg"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        c.check(k4pkg::parseManifest(manifestWith(c.members)));
    }
}

TEST(PackageManifestMembers, FaultyMembersAreRefusedWithTheirSentence) {
    // Both the code word and the full sentence are compared, so rewording a message in the parser
    // means changing its row here.
    struct Case {
        std::string text;
        const char* word;
        std::string message;
    };
    // 4294967296 is 2^32, one more than 32 bits hold. Narrowed to 32 bits before the check it
    // would become 0 and be reported as an invalid version; the expected message needs the number
    // whole.
    const std::string bigVersion = R"({"format":"PentraxScenePackage","formatVersion":4294967296})";
    // The short texts also fix the order of the checks. The one with the large version has no file
    // list, yet the version is what gets reported, so that check comes first. The text with an
    // empty file list gives no project, and its message shows the default scene/project.pstudio;
    // an empty project string gets no such default.
    const Case cases[] = {
        {R"({"format":"PentraxScenePackage","formatVersion":0})", "bad-manifest", "manifest formatVersion is missing or invalid"},
        {R"({"format":"PentraxScenePackage","formatVersion":1.5})", "bad-manifest", "manifest formatVersion is missing or invalid"},
        {R"({"format":"PentraxScenePackage","formatVersion":"1"})", "bad-manifest", "manifest key formatVersion must be a number"},
        {bigVersion, "unsupported-version",
         "This package uses format version 4294967296; this Player reads version 1. Update Halcyte Player."},
        {R"({"format":"pentraxscenepackage","formatVersion":1})", "not-a-package",
         "manifest.json format is \"pentraxscenepackage\", expected PentraxScenePackage"},
        {R"({"format":"PentraxScenePackage","formatVersion":1,"files":[]})", "bad-manifest",
         "manifest project scene/project.pstudio is not in the file list"},
        {R"({"format":"PentraxScenePackage","formatVersion":1})", "bad-manifest", "manifest has no file list"},
        {R"({"format":"PentraxScenePackage","formatVersion":1,"project":""})", "bad-manifest", "manifest project is empty"},
        {manifestWith(R"("cameras":[{"name":"A"}])"), "bad-manifest", "manifest camera index missing"},
        {manifestWith(R"("cameras":[{"index":0,"thumbnail":"/t.jpg"}])"), "bad-manifest",
         "manifest camera thumbnail is not a safe relative path: /t.jpg"},
        {manifestWith(R"("cover":"a/../b")"), "bad-manifest", "manifest cover is not a safe relative path: a/../b"},
        {manifestWith(R"("logo":{"file":"C:/logo.png"})"), "bad-manifest", "manifest logo is not a safe relative path: C:/logo.png"},
        {manifestWith(R"("moods":[{"kind":"sceneState"}])"), "bad-manifest", "manifest mood entry invalid"},
        {manifestWith(R"("moods":[{"name":"A","kind":"preset"}])"), "bad-manifest", "manifest mood entry invalid"},
        {manifestWith(R"("prepareVersion":"v2")"), "bad-manifest", "manifest prepareVersion must be an object"},
        {manifestWith(R"("source":[1])"), "bad-manifest", "manifest source must be an object"},
        {manifestWith(R"("kind":"movie")"), "bad-manifest", "manifest kind must be \"scene\" or \"settings\""},
        {manifestWith(R"("logo":{"file":"l.png","onLoading":1})"), "bad-manifest", "manifest key onLoading must be true/false"},
        {manifestWith(R"("homeCamera":null)"), "bad-manifest", "manifest key homeCamera must be a number"},
        {R"({"format":"PentraxScenePackage","formatVersion":1,"project":"p","files":[{"path":"p","bytes":1,"sha256":")" +
             std::string(63, 'a') + R"("}]})",
         "bad-manifest", "manifest file p has no SHA-256"},
        {R"({"format":"PentraxScenePackage","formatVersion":1,"project":"p","files":[{"bytes":1}]})", "bad-manifest",
         "manifest file entry without path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expectPackageError([&] { k4pkg::parseManifest(c.text); }, c.word, c.message);
    }
    // Containers of the wrong kind fail in the JSON object model, named as such.
    for (const char* members : {R"("defaultResolution":["wide",100])", R"("cameras":{"index":0})", R"("moods":[1])",
                                R"("requirements":3)"}) {
        SCOPED_TRACE(members);
        try {
            k4pkg::parseManifest(manifestWith(members));
            // Reached only when parsing did not throw. ADD_FAILURE records that and lets the
            // remaining members run.
            ADD_FAILURE() << "read";
        } catch (const k4pkg::PackageError& error) {
            EXPECT_EQ(error.codeWord(), "bad-manifest");
            // rfind with position 0 is a test for a prefix. The text after "manifest.json: " is
            // left open, since it describes the JSON error itself.
            EXPECT_EQ(std::string(error.what()).rfind("manifest.json: ", 0), 0u) << error.what();
        }
    }
}

TEST(PackageManifestMembers, WritingLeavesOutEmptyOptionalMembersAndReadsBackTheSame) {
    k4pkg::PackageManifest manifest;
    manifest.files.push_back({"scene/project.pstudio", 3, kSha, 0, "project"});
    // The writer must leave out a prepareVersion that is not a JSON object, because the parser
    // refuses such a value and the written manifest could not be read again.
    manifest.prepareVersion = "not an object";
    const std::string text = k4pkg::writeManifest(manifest);
    for (const char* key : {"\"logo\"", "\"cover\"", "\"appVersion\"", "\"prepareVersion\"", "\"source\""}) {
        EXPECT_EQ(text.find(key), std::string::npos) << key;
    }
    // The bad value was not written, so it would read back as empty and differ from the struct.
    // Clearing it first makes the whole-struct comparison fair.
    manifest.prepareVersion.clear();
    manifest.title = "Untitled project";  // what a missing title reads as; the writer always writes it
    EXPECT_EQ(k4pkg::parseManifest(k4pkg::writeManifest(manifest)), manifest);
}

TEST(PackageManifestMembers, FileWriteTimesAreReadAndSetExactly) {
    const fs::path folder = test_support::freshFolder("manifest-write-times");
    writeFile(folder / "a.bin", "a");
    const k4pkg::FileTime time = 133'000'000'123'456'700ull;  // a 2022 time with 100 ns left over
    k4pkg::setFileWriteTime(folder / "a.bin", time);
    EXPECT_EQ(k4pkg::fileWriteTime(folder / "a.bin"), time);
    // Zero stands for "no time known": setting it leaves the file's time alone, and a missing file
    // reads as zero. A time taken from a missing file can therefore be passed on without harm.
    k4pkg::setFileWriteTime(folder / "a.bin", 0);  // nothing
    EXPECT_EQ(k4pkg::fileWriteTime(folder / "a.bin"), time);
    EXPECT_EQ(k4pkg::fileWriteTime(folder / "absent.bin"), 0u);
    // Setting a time on a missing file must neither throw nor create the file.
    k4pkg::setFileWriteTime(folder / "absent.bin", time);
    EXPECT_FALSE(fs::exists(folder / "absent.bin"));
}

TEST(PackageManifestMembers, ManifestFilesAreReadWhole) {
    const fs::path folder = test_support::freshFolder("manifest-file");
    EXPECT_FALSE(k4pkg::hasManifestFile(folder));
    expectPackageError([&] { k4pkg::readManifestFile(folder / "manifest.json"); }, "not-found",
                       "Cannot read " + (folder / "manifest.json").string());
    writeFile(folder / "manifest.json", manifestWith(""));
    EXPECT_TRUE(k4pkg::hasManifestFile(folder));
    EXPECT_EQ(k4pkg::readManifestFile(folder / "manifest.json"), manifestWith(""));
    EXPECT_EQ(k4pkg::readManifest(folder).project, "scene/project.pstudio");
    // Grows the file to 67108865 bytes, one past 64 MiB. The size is what gets refused, before the
    // content matters.
    fs::resize_file(folder / "manifest.json", (64u << 20) + 1);
    expectPackageError([&] { k4pkg::readManifestFile(folder / "manifest.json"); }, "bad-manifest", "manifest.json is too large");
}
