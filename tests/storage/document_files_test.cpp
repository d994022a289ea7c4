/*
 * Tests Halcyte documents from the outside: telling their kind, saving settings packages, reading
 * them back, opening whole scenes and refusing damaged files. writeSceneDocument builds a small
 * scene package whose header and manifest can be made to disagree, and projectText supplies its
 * project. errorOf turns an exception into text, so refusals are compared word for word. Settings
 * packages are also read with unzip, python3 and sha256sum, so a mistake shared by our writer and
 * reader would still show.
 */
#include "package/package_error.h"
#include "package/package_writer.h"
#include "package/sha256.h"
#include "storage/document_files.h"
#include "storage/package_verification.h"
#include "storage/project_file.h"
#include "storage_test_support.h"
#include "support/program_path.h"

#include <gtest/gtest.h>

using namespace storage_test;

namespace {

// A PackageError is given with its code word in front, as in "bad-manifest: ...", other exceptions
// with their message alone, and "ok" means that nothing was thrown. The handler for PackageError
// stands first, so the general one cannot take it and lose the code word.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const k4pkg::PackageError& error) {
        return std::string(error.codeWord()) + ": " + error.what();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "ok";
}

std::string projectText(const std::string& scene, const std::string& extra = "") {
    // Both parts are pasted in without escaping: the scene must hold no quotes or backslashes, and
    // extra has to begin with its own comma.
    return R"({"format":"TulvoStudio","version":2,"scene":")" + scene + "\"" + extra + "}";
}

// A scene document as the package exporter writes it: header, project, assets, manifest.
fs::path writeSceneDocument(const fs::path& file, const std::string& project, const std::string& headerKind = "scene",
                            const std::string& manifestKind = "scene") {
    k4pkg::PackageManifest manifest;
    manifest.kind = manifestKind;
    k4pkg::PackageWriter writer = k4pkg::createPackageFile(file);
    // An empty headerKind leaves the header out, which gives a document that only its manifest can
    // identify.
    if (!headerKind.empty()) writer.writeFileHeader(headerKind, "1.0");
    auto add = [&](const std::string& path, const std::string& bytes, const std::string& role) {
        // addBytes returns the digest that the manifest records, so each entry is written first
        // and listed with what was really stored.
        manifest.files.push_back({path, bytes.size(), writer.addBytes(path, bytes, 0), 0, role});
    };
    add("scene/project.pstudio", project, "project");
    add("scene/scene.pgr", "PGR1 geometry", "asset");
    add("scene/textures/wood.png", "png bytes", "asset");
    // Listed with an empty role, so that a later test can show that only entries with the role
    // "asset" are extracted.
    add("scene/notes.txt", "not an asset", "");
    // The manifest comes last because it needs the size and digest of the entries before it, and
    // it does not list itself.
    writer.addBytes("manifest.json", k4pkg::writeManifest(manifest), 0);
    writer.finish();
    return file;
}

}  // namespace

TEST(DocumentFiles, KindsAreToldByExtensionHeaderAndManifest) {
    const fs::path folder = test_support::freshFolder("document-kinds");
    writeSceneDocument(folder / "scene.halcyte", projectText("scene.pgr"));
    writeSceneDocument(folder / "noheader.k4pkg", projectText("scene.pgr"), "");
    writeSceneDocument(folder / "capital.halcyte", projectText("scene.pgr"), "", "Settings");
    writeSceneDocument(folder / "disagree.halcyte", projectText("scene.pgr"), "scene", "settings");
    fs::create_directories(folder / "Model.PSTUDIO");
    fs::create_directories(folder / "unpacked");
    // Only the manifest exists in this folder. The project it lists does not, so telling the kind
    // must not depend on reading that file.
    std::ofstream(folder / "unpacked" / "manifest.json")
        << R"({"format":"PentraxScenePackage","formatVersion":1,"kind":"settings","project":"settings/project.pstudio",)"
        << R"("files":[{"path":"settings/project.pstudio","bytes":2,"sha256":")" << std::string(64, '0') << R"("}]})";
    struct Case {
        const char* name;
        storage::DocumentKind kind;
        bool headerMissing;
    };
    // The first two are told by their extension alone, in any mix of capitals: Model.PSTUDIO is
    // really a folder, and x.VrScene does not exist at all. An unpacked folder has no header file
    // here and so reports it as missing.
    const Case cases[] = {{"Model.PSTUDIO", storage::DocumentKind::Project, false},
                          {"x.VrScene", storage::DocumentKind::Vrscene, false},
                          {"scene.halcyte", storage::DocumentKind::Scene, false},
                          {"noheader.k4pkg", storage::DocumentKind::Scene, true},
                          {"unpacked", storage::DocumentKind::Settings, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const storage::DocumentFileInfo info = storage::inspectDocumentFile(folder / c.name);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.headerMissing, c.headerMissing);
    }
    // There is no header to fall back on, and the kind in the manifest is compared exactly, so
    // "Settings" with a capital is refused.
    EXPECT_EQ(errorOf([&] { storage::inspectDocumentFile(folder / "capital.halcyte"); }),
              "bad-manifest: manifest kind must be \"scene\" or \"settings\"");
    EXPECT_EQ(errorOf([&] { storage::inspectDocumentFile(folder / "disagree.halcyte"); }),
              "bad-manifest: The file header and manifest disagree about the kind of file (damaged file).");
    // 9 is no named kind; the name function must still return text for it.
    EXPECT_STREQ(storage::documentKindName(static_cast<storage::DocumentKind>(9)), "unknown");
    struct Extension {
        const char* path;
        bool document;
    };
    // Only the last extension of the last path part counts, so "scene.halcyte.pstudio" and
    // "dir.halcyte/scene.pgr" are no packages. ".halcyte" is a bare file name without an extension
    // by the rules of std::filesystem.
    const Extension extensions[] = {
        {"scene.halcyte", true},  {"Scene.HALCYTE", true},          {"a/b.k4pkg", true},  {"x.K4Pkg", true},
        {".halcyte", false},      {"scene.halcyte.pstudio", false}, {"scene.pgr", false}, {"halcyte", false},
        {"dir.halcyte/scene.pgr", false},
    };
    for (const Extension& e : extensions) EXPECT_EQ(storage::hasDocumentPackageExtension(e.path), e.document) << e.path;
}

TEST(DocumentFiles, SettingsDocumentIsAProperZipThatReadsBackAndKeepsAnyOldSceneWhole) {
    UserFolders user("document-settings");
    ScopedEnvironment env(user.env);
    const fs::path folder = user.base / "work";
    fs::create_directories(folder);
    std::ofstream(folder / "scene.pgr") << "scene";
    StudioProject project;
    project.scenePath = folder / "scene.pgr";
    project.viewportVsync = true;
    const storage::HostBindings bindings{"3dsMax", "C:\\Jobs\\Lobby.max", "", "key-7"};
    std::vector<std::string> stages;
    const storage::SettingsSaveResult saved = storage::saveSettingsPackage(
        folder / "Lobby.halcyte", project, bindings, R"({"prepare":2})", "2.1", [&](const std::string& s) { stages.push_back(s); });
    EXPECT_EQ(saved.path, folder / "Lobby.halcyte");
    EXPECT_EQ(saved.bytes, static_cast<std::int64_t>(fs::file_size(saved.path)));
    EXPECT_EQ(stages, std::vector<std::string>{"written"});

    // Python's zipfile and unzip accept it; the manifest's digest is sha256sum's.
    const auto unzip = test_support::runProcess(test_support::programPath("unzip"), {"-t", saved.path.string()});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.out;
    // The script gets the package and a place for the extracted project as its two arguments.
    // testzip returns None only if the checksums of all entries match, so a bad one ends the
    // script with an error.
    const auto py = test_support::runProcess(test_support::programPath("python3"), {"-c", R"(
import sys, zipfile, json
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(",".join(z.namelist()))
m = json.loads(z.read("manifest.json"))
print(m["kind"], m["title"], m["createdBy"], m["source"]["document"], m["prepareVersion"]["prepare"])
f = m["files"][0]
print(f["path"], f["bytes"], f["sha256"], f["role"])
open(sys.argv[2], "wb").write(z.read("settings/project.pstudio"))
)", saved.path.string(), (folder / "extracted.pstudio").string()});
    // Stops here on failure, since the checks below read the file that the script extracts.
    ASSERT_EQ(py.exitCode, 0) << py.err;
    const std::string text = readText(folder / "extracted.pstudio");
    const auto sum = test_support::runProcess(test_support::programPath("sha256sum"), {(folder / "extracted.pstudio").string()});
    // The first line fixes the order of the entries, with the header first and the manifest last.
    // The title Lobby is the file's name without its extension, the 2 comes from the prepare text
    // passed in, and the first 64 characters of sha256sum's output are the digest in hex.
    EXPECT_EQ(py.out, "halcyte-header.json,settings/project.pstudio,manifest.json\n"
                      "settings Lobby Halcyte Save settings C:\\Jobs\\Lobby.max 2\n"
                      "settings/project.pstudio " + std::to_string(text.size()) + " " + sum.out.substr(0, 64) + " settings\n");

    // It reads back, with its scene relative to the document's folder.
    const storage::OpenedSettingsFile opened = storage::readSettingsFile(saved.path, user.base / "extract");
    EXPECT_EQ(opened.document.kind, storage::DocumentKind::Settings);
    EXPECT_EQ(opened.sceneReference, folder / "scene.pgr");
    EXPECT_TRUE(opened.project.viewportVsync);

    // Saving settings over a whole scene keeps the scene under a name no later save reuses.
    const fs::path sceneDoc = writeSceneDocument(folder / "Scene.halcyte", projectText("scene.pgr"));
    const std::string sceneBytes = readText(sceneDoc);
    storage::saveSettingsPackage(sceneDoc, project, bindings, "", "2.1");
    // The first save moves the whole scene to .scene.bak. This second one finds a settings file in
    // its place and moves that to .bak, so the scene's copy is not overwritten.
    storage::saveSettingsPackage(sceneDoc, project, bindings, "", "2.1");
    EXPECT_EQ(readText(folder / "Scene.halcyte.scene.bak"), sceneBytes);
    EXPECT_EQ(storage::inspectDocumentFile(folder / "Scene.halcyte.bak").kind, storage::DocumentKind::Settings);

    // A path that ends in a slash has an empty file name, so there is nothing to save under.
    EXPECT_EQ(errorOf([&] { storage::saveSettingsPackage(folder.string() + "/", project, bindings, "", ""); }), "No file name");
    // The folder "gone" was never made, and saving reports that instead of creating it.
    EXPECT_EQ(errorOf([&] { storage::saveSettingsPackage(folder / "gone" / "x.halcyte", project, bindings, "", ""); }),
              "Create output temporary file: No such file or directory");
    // From here on the saved settings point to a scene that is no longer there; every reading
    // check that needs it has to come before this line.
    fs::rename(folder / "scene.pgr", folder / "moved.pgr");
    EXPECT_EQ(errorOf([&] { storage::readSettingsFile(saved.path, user.base / "extract"); }),
              "The scene these settings were saved with is not on this computer any more. Project scene cache is missing: " +
                  (folder / "scene.pgr").string() + " (named by the project " + (folder / "settings.pstudio").string() +
                  "; export the scene again)");
    // The content decides, not the name: this backup is a whole scene and is refused as settings.
    // The next check covers the reverse, settings opened as a scene.
    EXPECT_EQ(errorOf([&] { storage::readSettingsFile(sceneDoc.string() + ".scene.bak", user.base / "x"); }),
              "Not a settings file: " + sceneDoc.string() + ".scene.bak");
    EXPECT_EQ(errorOf([&] { storage::openSceneDocument(saved.path, {}, {}); }),
              "unsupported: This .halcyte file holds settings only (no 3D scene). Open a scene first, then open this file "
              "to apply its settings.");
}

TEST(DocumentFiles, SceneDocumentWritesItsAssetsAndItsJobsLoseTheirOverwrite) {
    UserFolders user("document-scene");
    std::map<std::string, std::string> values = user.env;
    // Keeps the files that openSceneDocument unpacks inside this test's own folder.
    values["HALCYTE_FILE_CACHE"] = (user.base / "file-cache").string();
    ScopedEnvironment env(values);
    const fs::path folder = user.base / "docs";
    fs::create_directories(folder);
    const std::string job = R"(,"renderQueue":[{"name":"A","output":"a.png","samples":4,"overwrite":true,"camera":{},"lighting":{}}])";
    const fs::path document = writeSceneDocument(folder / "Lobby.halcyte", projectText("scene.pgr", job));
    const fs::path extract = user.base / "extract";
    std::ofstream(user.base / "stale.png") << "old";
    // std::nullopt means that no other scene is given, so the project's own scene is used; an
    // empty path, tried further down, counts as a given scene and fails.
    const storage::OpenedSettingsFile opened = storage::readDocumentSettings(document, std::nullopt, extract);
    EXPECT_EQ(opened.extractedAssets, (std::vector<std::string>{"asset scene/scene.pgr", "asset scene/textures/wood.png"}));
    EXPECT_EQ(readText(extract / "scene" / "textures" / "wood.png"), "png bytes");
    EXPECT_FALSE(fs::exists(extract / "scene" / "notes.txt"));
    EXPECT_EQ(opened.project.scenePath, extract / "scene" / "scene.pgr");
    ASSERT_EQ(opened.project.renderQueue.size(), 1u);
    // The job was stored with overwrite set to true, and reading it from a document must clear
    // that.
    EXPECT_FALSE(opened.project.renderQueue[0].job.overwrite);
    // The relative output "a.png" is resolved against the folder of the extracted project, not
    // against that of the document.
    EXPECT_EQ(opened.project.renderQueue[0].job.output, extract / "scene" / "a.png");

    // An empty scene override reaches the reader as empty: the scene must then be missing.
    EXPECT_EQ(errorOf([&] { storage::readDocumentSettings(document, fs::path(), extract); }).rfind("Project scene cache is missing: ", 0), 0u);
    EXPECT_EQ(errorOf([&] { storage::readSettingsFile(folder / "none.pstudio", extract); }),
              "Cannot read " + (folder / "none.pstudio").string());

    // Opened into the file cache, then every file checks.
    const k4pkg::OpenedPackage package = storage::openSceneDocument(document, {}, {});
    EXPECT_EQ(package.folder.parent_path(), storage::fileCacheFolder());
    // An empty text means that all files agree with the manifest.
    EXPECT_EQ(storage::verifyPackageFiles(package), "");
}

TEST(DocumentFiles, DamagedDocumentsAreRefusedAndChangeNothing) {
    UserFolders user("document-damaged");
    ScopedEnvironment env(user.env);
    const fs::path folder = user.base / "docs";
    fs::create_directories(folder);
    const fs::path good = writeSceneDocument(folder / "Lobby.halcyte", projectText("scene.pgr"));
    std::string bytes = readText(good);
    // The search works because the entry's bytes stand in the package unchanged; the check below
    // stops the test if they do not.
    const size_t at = bytes.find("png bytes");
    ASSERT_NE(at, std::string::npos);
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    std::string tampered = bytes;
    // One letter changes and the length does not, so the ZIP structure still holds and only a
    // check of the content can notice.
    tampered[at] = 'P';
    // Cutting 40 bytes takes away the ZIP end record, which closes the file and is at least 22
    // bytes long, so the list of entries cannot be found. "hello" fails earlier, for want of a ZIP
    // header, and gets a different code word.
    const Case cases[] = {
        {"truncated", bytes.substr(0, bytes.size() - 40),
         "corrupt-file: The file ends early: it was not downloaded or copied completely."},
        {"tampered", tampered, "corrupt-file: Package entry is damaged: scene/textures/wood.png"},
        {"not a zip", "hello", "not-a-package: Not a Halcyte file (no ZIP header)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / (std::string(c.name) + ".halcyte");
        std::ofstream(file, std::ios::binary) << c.bytes;
        const fs::path extract = user.base / ("extract-" + std::string(c.name));
        EXPECT_EQ(errorOf([&] { storage::readDocumentSettings(file, std::nullopt, extract); }), c.message);
        // A refused document must stay byte for byte as it was, with no attempt to repair or
        // replace it.
        EXPECT_EQ(readText(file), c.bytes);
    }
}
