/*
 * Checks the texts that describe a package, its manifest and its small header entry, and the path
 * rules around them. Manifests are filled in as structs, written to text and parsed back, while
 * the damaged ones are JSON typed by hand. Header cases go through real ZIP files that
 * PackageWriter creates in a fresh folder, because readFileHeader takes a file path. Refusals are
 * compared by error word and full message, so rewording a message in the package code means
 * changing it here as well. Path rules are tested on plain text, and on real symbolic links where
 * a file is opened.
 */
#include "package/file_header.h"
#include "package/item_path.h"
#include "package/manifest.h"
#include "package/package_writer.h"
#include "package/relative_path.h"
#include "package_test_support.h"

#include <unistd.h>

using namespace package_test;

TEST(PackageManifest, RoundTripsEveryMemberAndWritesOptionalKeysOnlyWhenSet) {
    k4pkg::PackageManifest manifest;
    // Pins the key order and the defaults. Optional keys such as cover, appVersion, source and
    // overlay are absent while unset. One piece uses the raw string delimiter j because its text
    // contains a closing bracket followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(k4pkg::writeManifest(manifest),
              R"({"format":"PentraxScenePackage","formatVersion":1,"title":"","createdUtc":"","createdBy":"",)"
              R"("project":"scene/project.pstudio","cameras":[],"homeCamera":-1,"moods":[],"defaultQuality":"balanced",)"
              R"("playerFeatures":{"saveCamera":true,"focalLength":true,"verticalCorrection":true,"video":true,"moveSun":true},)"
              R"("defaultResolution":[1920,1080],"requirements":{"minVramMb":0,"recommendedVramMb":0,)"
              R"j("directX":"12 (feature level 12_0)","raytracing":"DXR 1.1","shaderModel":"6.5",)j"
              R"("os":"Windows 10 20H1+ / Windows 11, x64"},"scene":{"meshes":0,"instances":0,"triangles":0,)"
              R"("instancedTriangles":0,"textureLayers":0,"textureSize":0,"materialCacheVersion":0,"packageBytes":0},)"
              R"("kind":"scene","files":[]})");
    // The values set from here on differ from the defaults, so one that the writer or the parser
    // drops makes the comparison with the parsed manifest fail.
    manifest.kind = "settings";
    manifest.project = "settings/project.pstudio";
    manifest.cover = "cover.jpg";
    manifest.cameras = {{0, "Hall", "", "thumbs/0.jpg"}, {4, "Desk", "Office", ""}};
    manifest.homeCamera = 1;
    manifest.moods = {{"Dusk", "lightingPreset", "Evening"}};
    manifest.defaultQuality = "quality";
    manifest.resolutionWidth = 3840;
    manifest.resolutionHeight = 2160;
    manifest.minVramMb = 6000;
    manifest.recommendedVramMb = 12000;
    // Larger than 32 bits can hold (at most 4294967295), so the count has to stay 64 bits wide
    // through writing and parsing.
    manifest.triangles = 123456789012ull;
    manifest.materialCacheVersion = 7;
    manifest.video = false;
    manifest.title = "Lobby";
    manifest.createdUtc = "2026-01-05T07:03:09Z";
    manifest.createdBy = "Halcyte Save settings";
    manifest.appVersion = "2.4.1";
    // This member holds JSON text itself. It is placed in the manifest as an object, not as a
    // quoted string, and has to read back as the same text.
    manifest.prepareVersion = R"({"prepare":3,"tool":"x"})";
    manifest.sourceDocument = "C:\\Jobs\\Lobby.max";
    manifest.sourceSceneKey = "k-1";
    manifest.overlay.file = "logo.png";
    // One half is exact in binary, so it prints as 0.5 and compares equal after the round trip.
    manifest.overlay.opacity = 0.5f;
    manifest.files.push_back({"settings/project.pstudio", 12, std::string(64, 'a'), 133000000000000000ull, "settings"});
    // A file of 0 bytes with no write time and an empty last member has to survive the round trip
    // too.
    manifest.files.push_back({"scene/x.bin", 0, std::string(64, 'b'), 0, ""});
    const std::string text = k4pkg::writeManifest(manifest);
    EXPECT_NE(text.find(R"("prepareVersion":{"prepare":3,"tool":"x"})"), std::string::npos);
    EXPECT_NE(text.find(R"("source":{"host":"","document":"C:\\Jobs\\Lobby.max","sceneKey":"k-1"})"), std::string::npos);
    EXPECT_NE(text.find(R"("sizePercent":12.0,"opacity":0.5)"), std::string::npos);
    // The test does not set this total: it is the sum of the two file sizes, 12 + 0.
    EXPECT_NE(text.find(R"("packageBytes":12})"), std::string::npos);
    EXPECT_EQ(k4pkg::parseManifest(text), manifest);
    // findFile returns a pointer into the manifest's own files list, so the parsed manifest is
    // kept in a variable for as long as the pointer is compared. The path must match in full and
    // in case.
    const k4pkg::PackageManifest read = k4pkg::parseManifest(text);
    EXPECT_EQ(read.findFile("settings/project.pstudio"), &read.files[0]);
    EXPECT_EQ(read.findFile("SETTINGS/Project.pstudio"), nullptr);
    EXPECT_EQ(read.findFile("settings/project"), nullptr);
    // Written as text because the value is above 2^53 = 9007199254740992, beyond which a JSON
    // reader that keeps numbers as doubles can no longer hold every integer exactly.
    EXPECT_NE(text.find(R"("writeTime":"133000000000000000")"), std::string::npos);
}

// A file time is a decimal string; a number as older writers stored it still reads.
TEST(PackageManifest, WriteTimesReadFromTextOrNumber) {
    // The member is pasted into the JSON as it stands, so the quotes inside the raw string decide
    // between text and number. The first value is the largest 64-bit number.
    struct Case {
        const char* member;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {R"("18446744073709551615")", 18446744073709551615ull},
        {"133000000000000000", 133000000000000000ull},
        {R"("12ab")", 12},
        {R"("x12")", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        const std::string text = std::string(R"({"format":"PentraxScenePackage","formatVersion":1,"project":"a.bin","files":[{"path":"a.bin","bytes":1,)") +
                                 R"("sha256":")" + std::string(64, 'a') + R"(","writeTime":)" + c.member + "}]}";
        // Text with trailing letters gives its leading digits, "12ab" as 12, and text without
        // leading digits gives 0; neither makes the manifest invalid.
        EXPECT_EQ(k4pkg::parseManifest(text).files.at(0).writeTime, c.expected);
    }
}

TEST(PackageManifest, HostileOrDamagedManifestsAreRefused) {
    auto files = [](const std::string& path) {
        return R"({"format":"PentraxScenePackage","formatVersion":1,"files":[{"path":)" + path +
               R"(,"bytes":1,"sha256":"x"}]})";
    };
    struct Case {
        std::string text;
        const char* word;
        std::string message;
    };
    // Windows forms such as a drive letter, a share or a backslash step are refused on this system
    // too, because a package may be opened on another one. A negative size is reported like a
    // missing one.
    const Case cases[] = {
        {"[1,2]", "bad-manifest", "manifest.json is not valid JSON"},
        {R"({"format":"Other","formatVersion":1})", "not-a-package", "manifest.json format is \"Other\", expected PentraxScenePackage"},
        {R"({"format":"PentraxScenePackage"})", "bad-manifest", "manifest formatVersion is missing or invalid"},
        {R"({"format":"PentraxScenePackage","formatVersion":4})", "unsupported-version",
         "This package uses format version 4; this Player reads version 1. Update Halcyte Player."},
        {R"({"format":"PentraxScenePackage","formatVersion":1,"title":3})", "bad-manifest", "manifest key title must be a string"},
        {files(R"("../../.bashrc")"), "bad-manifest", "manifest file is not a safe relative path: ../../.bashrc"},
        {files(R"("..\\up")"), "bad-manifest", "manifest file is not a safe relative path: ..\\up"},
        {files(R"("/etc/passwd")"), "bad-manifest", "manifest file is not a safe relative path: /etc/passwd"},
        {files(R"("C:\\Windows\\x")"), "bad-manifest", "manifest file is not a safe relative path: C:\\Windows\\x"},
        {files(R"("\\\\server\\share\\x")"), "bad-manifest",
         "manifest file is not a safe relative path: \\\\server\\share\\x"},
        {R"({"format":"PentraxScenePackage","formatVersion":1,"project":"../p.pstudio"})", "bad-manifest",
         "manifest project is not a safe relative path: ../p.pstudio"},
        {R"({"format":"PentraxScenePackage","formatVersion":1,"files":[{"path":"a","bytes":-1}]})", "bad-manifest",
         "manifest file a has no size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expectPackageError([&] { k4pkg::parseManifest(c.text); }, c.word, c.message);
    }
}

TEST(PackageManifest, ItemPathsStayInsideTheRoot) {
    // Two dots inside a longer name, as in a..b, are harmless: just a whole step made of dots is
    // refused. Names beyond ASCII pass.
    for (const char* safe : {"a", "scene/a.bin", "Ünïcode/名前.txt", "a..b/c"}) {
        EXPECT_TRUE(k4pkg::isSafeRelativePath(safe)) << safe;
    }
    // Refused are empty text, empty steps (also from a slash at either end), steps of one or two
    // dots, drive letters, control characters and any backslash.
    for (const char* unsafe : {"", "..", "a/../../b", "a/./b", "/a", "\\a", "a/", "C:a", "c:\\a", "\\\\?\\C:\\a",
                               "a//b", "a\nb", "scene\\tex\\b.png"}) {
        EXPECT_FALSE(k4pkg::isSafeRelativePath(unsafe)) << unsafe;
    }
    // Here backslashes become separators, whereas isSafeRelativePath turns them down, so the two
    // functions do not accept the same text.
    EXPECT_EQ(k4pkg::itemRelativePath("scene\\tex/b.png"), fs::path("scene/tex/b.png"));
}

TEST(PackageManifest, FileBeneathARootIsNeverReachedThroughALink) {
    const fs::path root = test_support::freshFolder("item-links");
    writeFile(root / "real" / "f.txt", "inside");
    // Placed beside the root folder, so the link escape.txt leads out of it.
    writeFile(root.parent_path() / "item-links-outside.txt", "outside");
    // This link's target lies inside the root and is still refused below: the rule is that no link
    // is followed, not just that the path stays inside.
    fs::create_directory_symlink(root / "real", root / "linked");
    fs::create_symlink(root.parent_path() / "item-links-outside.txt", root / "escape.txt");
    // On success the caller owns the descriptor and has to close it; a refusal is a negative
    // number.
    int fd = k4pkg::openItemForReading(root, "real/f.txt");
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    EXPECT_LT(k4pkg::openItemForReading(root, "linked/f.txt"), 0);
    EXPECT_LT(k4pkg::openItemForReading(root, "escape.txt"), 0);
    EXPECT_LT(k4pkg::createItemForWriting(root, "linked/new.txt"), 0);
    // The refused creation must not have left an empty file behind in the folder the link points
    // to.
    EXPECT_FALSE(fs::exists(root / "real" / "new.txt"));
}

TEST(FileHeader, HeaderEntryIsCheckedAndReportedExactly) {
    const fs::path folder = test_support::freshFolder("file-header");
    // Builds a package whose first entry is chosen by the caller, with a plain manifest entry
    // after it. finish() runs before the path is returned, so the file is complete when it is
    // read.
    auto package = [&](const std::string& name, const std::string& firstName, const std::string& firstBytes) {
        const fs::path file = folder / name;
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(file);
        writer.addBytes(firstName, firstBytes, 0);
        writer.addBytes("manifest.json", "{}", 0);
        writer.finish();
        return file;
    };
    const fs::path good = folder / "good.halcyte";
    {
        // The inner block destroys the writer before the file is opened for reading.
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(good);
        writer.writeFileHeader("settings", "2.0");
        writer.finish();
    }
    EXPECT_EQ(k4pkg::readFileHeader(good), (k4pkg::FileHeader{true, 1, "settings", "2.0"}));
    // A first entry with another name is not an error: the header comes back in its default state.
    // A name that differs just in case counts as another name as well.
    EXPECT_EQ(k4pkg::readFileHeader(package("noheader.k4pkg", "scene/a.bin", "x")), k4pkg::FileHeader{});
    EXPECT_EQ(k4pkg::readFileHeader(package("othercase.halcyte", "Halcyte-Header.json", "{}")), k4pkg::FileHeader{});
    // A header without a kind is read as a scene.
    EXPECT_EQ(k4pkg::readFileHeader(package("nokind.halcyte", "halcyte-header.json",
                                            R"({"format":"Halcyte","formatVersion":1,"appVersion":"9"})")),
              (k4pkg::FileHeader{true, 1, "scene", "9"}));

    const std::string h = "halcyte-header.json";
    struct Case {
        std::string json;
        const char* word;
        std::string message;
    };
    // The version is judged before the kind: version 2 with the unknown kind "movie" is reported
    // as a newer file, not as a damaged one. Version 1.5 is refused as not whole and 0 as too low,
    // and a kind has to match in case.
    const Case cases[] = {
        {R"({"format":"halcyte","formatVersion":1})", "bad-manifest", "Damaged Halcyte file header (format)"},
        {R"({"format":"Halcyte"})", "bad-manifest", "Damaged Halcyte file header (version)"},
        {R"({"format":"Halcyte","formatVersion":1.5})", "bad-manifest", "Damaged Halcyte file header (version)"},
        {R"({"format":"Halcyte","formatVersion":0})", "bad-manifest", "Damaged Halcyte file header (version)"},
        {R"({"format":"Halcyte","formatVersion":2})", "unsupported-version",
         "This file was saved by a newer Halcyte (file format 2; this version reads 1). Update Halcyte."},
        {R"({"format":"Halcyte","formatVersion":1,"kind":"Scene"})", "bad-manifest", "Damaged Halcyte file header (kind)"},
        {R"({"format":"Halcyte","formatVersion":2,"kind":"movie"})", "unsupported-version",
         "This file was saved by a newer Halcyte (file format 2; this version reads 1). Update Halcyte."},
        {R"({"format":3,"formatVersion":1})", "bad-manifest", "manifest key format must be a string"},
        {R"({"format":"Halcyte","formatVersion":"1"})", "bad-manifest", "manifest key formatVersion must be a number"},
        {R"({"format":"Halcyte","formatVersion":1,"appVersion":2})", "bad-manifest", "manifest key appVersion must be a string"},
        {R"(["format","Halcyte"])", "bad-manifest", "Damaged Halcyte file header"},
        {"not json", "bad-manifest", "Damaged Halcyte file header"},
        {std::string(2049, ' '), "bad-manifest", "Damaged Halcyte file header"},
    };
    int i = 0;
    for (const Case& c : cases) {
        // The cut keeps the case of 2049 blanks from filling the trace.
        SCOPED_TRACE(c.json.substr(0, 60));
        const fs::path file = package("case" + std::to_string(i++) + ".halcyte", h, c.json);
        expectPackageError([&] { k4pkg::readFileHeader(file); }, c.word, c.message);
    }
    // A header of allowed size whose data only ends past the first 4096 bytes (a long extra field).
    const auto far = python(R"(import sys, zipfile, struct
info = zipfile.ZipInfo('halcyte-header.json')
info.extra = struct.pack('<HH', 0xCAFE, 2996) + bytes(2996)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(info, '{"format":"Halcyte","formatVersion":1}' + ' ' * 1500)
)",
                            {(folder / "far.halcyte").string()});
    // The entry is stored uncompressed. Its data starts at 30 + 19 (name) + 3000 (extra field) =
    // 3049 and runs for 38 + 1500 = 1538 bytes, so it ends at 4587, past the first 4096.
    ASSERT_EQ(far.exitCode, 0) << far.err;
    expectPackageError([&] { k4pkg::readFileHeader(folder / "far.halcyte"); }, "bad-manifest", "Damaged Halcyte file header");
    // Four bytes with the ZIP signature but no room for the rest of a ZIP header are
    // "not-a-package", while a missing file has its own word, "not-found".
    writeFile(folder / "short.halcyte", "PK\x03\x04");
    expectPackageError([&] { k4pkg::readFileHeader(folder / "short.halcyte"); }, "not-a-package",
                       "Not a Halcyte file (no ZIP header)");
    expectPackageError([&] { k4pkg::readFileHeader(folder / "none.halcyte"); }, "not-found",
                       "File not found: " + (folder / "none.halcyte").string());
}

TEST(RelativeProjectPath, WindowsAndPosixFormsGiveTheirRelativeForm) {
    struct Case {
        const char* path;
        const char* base;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\Jobs\\Lobby\\scene.pgr", "C:\\Jobs\\Lobby", "scene.pgr"},
        {"C:\\Jobs\\Lobby", "C:\\Jobs\\Lobby", "."},
        {"C:/Jobs/Other/scene.pgr", "C:\\Jobs\\Lobby\\projects", "../../Other/scene.pgr"},
        {"C:\\A\\B\\scene.pgr", "C:\\A", "B/scene.pgr"},
        {"C:\\A\\B\\scene.pgr", "C:\\A\\C", "../B/scene.pgr"},
        {"C:\\A\\B\\scene.pgr", "C:\\A\\B\\scene.pgr", "."},
        {"C:\\A\\B\\scene.pgr", "D:\\A", ""},
        {"C:\\A\\B\\scene.pgr", "c:\\A", ""},
        {"C:\\A\\B\\scene.pgr", "C:\\A\\", "B/scene.pgr"},
        {"D:\\scene.pgr", "C:\\Jobs", ""},
        {"\\\\?\\C:\\Jobs\\a.pgr", "\\\\?\\C:\\Jobs", "a.pgr"},
        {"\\\\?\\C:\\Jobs\\a.pgr", "C:\\Jobs", ""},
        {"\\\\server\\share\\a\\b.pgr", "\\\\server\\share\\a", "b.pgr"},
        {"\\\\server\\share\\b.pgr", "\\\\other\\share", ""},
        {"/home/u/scenes/a/scene.pgr", "/home/u/projects", "../scenes/a/scene.pgr"},
        {"/home/u/./x/../scene.pgr", "/home/u/", "scene.pgr"},
        {"relative/scene.pgr", "/home/u", ""},
        {"relative/scene.pgr", "relative", "scene.pgr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " | " + c.base);
        EXPECT_EQ(k4pkg::relativeStoredPath(c.path, c.base), fs::path(c.expected));
    }
}

// This system's own paths separate at "/" only: a backslash, a colon or a quote is part of a
// name, so a folder named with them is one step, and the result resolves back to the path.
TEST(RelativeProjectPath, NativePathsSeparateAtTheSlashOnly) {
    struct Case {
        const char* path;
        const char* base;
        const char* expected;
    };
    // Case matters here: /w/C: and /w/c: are two folders, so the result goes up and down again. A
    // doubled slash at the start counts as one, and mixing a relative with an absolute path gives
    // an empty result.
    const Case cases[] = {
        {"/w/scene/scene.pgr", "/w/h\"o\\me x", "../scene/scene.pgr"},
        {"/w/h\"o\\me x/scene.pgr", "/w/h\"o\\me x", "scene.pgr"},
        {"/w/a\\b/scene.pgr", "/w/a", "../a\\b/scene.pgr"},
        {"/w/C:/scene.pgr", "/w/C:", "scene.pgr"},
        {"/w/C:/scene.pgr", "/w/c:", "../C:/scene.pgr"},
        {"//w/scene.pgr", "/w", "scene.pgr"},
        {"/w/x/../scene.pgr", "/w/", "scene.pgr"},
        {"/w/scene.pgr", "/w/scene.pgr", "."},
        {"w/scene.pgr", "/w", ""},
        {"/w/scene.pgr", "w", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " | " + c.base);
        const fs::path relative = k4pkg::relativeProjectPath(c.path, c.base);
        EXPECT_EQ(relative, fs::path(c.expected));
        // An empty result has nothing to resolve, and a base joined with a dot normalizes to a
        // path with a trailing slash, which would not equal the plain path.
        if (!relative.empty() && relative != ".") {
            // Both sides are normalized because some inputs hold a doubled slash or a step up,
            // such as /w/x/../scene.pgr.
            EXPECT_EQ((fs::path(c.base) / relative).lexically_normal(), fs::path(c.path).lexically_normal());
        }
    }
}

TEST(FileHeader, AnEmptyAppVersionIsLeftOutAndReadsBackEmpty) {
    // The key is missing altogether rather than present with an empty string.
    EXPECT_EQ(k4pkg::fileHeaderJson("settings", ""), R"({"format":"Halcyte","formatVersion":1,"kind":"settings"})");
    EXPECT_EQ(k4pkg::fileHeaderJson("scene", "2.1"), R"({"format":"Halcyte","formatVersion":1,"kind":"scene","appVersion":"2.1"})");
    const fs::path file = fs::path(test_support::freshFolder("header-no-version")) / "s.halcyte";
    {
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(file);
        writer.writeFileHeader("settings", "");
        writer.finish();
    }
    const k4pkg::FileHeader header = k4pkg::readFileHeader(file);
    // The header still counts as present; an empty appVersion then means that none was stored.
    EXPECT_TRUE(header.present);
    EXPECT_EQ(header.kind, "settings");
    EXPECT_EQ(header.appVersion, "");
}
