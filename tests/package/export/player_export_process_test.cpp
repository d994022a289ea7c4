// The real `halcyte --export-player-package` on the sample room: the package read back with
// Python's zipfile and hashlib and with our own opener, its failures, cancel, folder mode
// and `halcyte cli export-player`.

#include "app/records/lighting_settings.h"
#include "image/texture_cache_key.h"
#include "image/texture_formats.h"
#include "app/records/post_file_lists.h"
#include "package/manifest.h"
#include "package/open_package.h"
#include "storage/project_file.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_folder_copy.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes unchanged for comparison. A file that cannot be opened reads as
// empty text, not as an error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Makes missing parent folders and replaces an existing file. The stream is a temporary, so it is
// closed before the function returns and a process started next sees all the bytes.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::uint8_t> bytesOf(const fs::path& path) {
    const std::string text = readFile(path);
    return {text.begin(), text.end()};
}

// The sample room copied into a test folder, with a project of three saved cameras (two with
// card images), two scene states, and a plate and a LUT at absolute paths outside it.
class PlayerExport : public ::testing::Test {
protected:
    // The order matters: the pictures and the LUT must be on disk before the project refers to
    // them, and the project is written only once it is complete, because the child processes see
    // nothing but the files.
    void SetUp() override {
        root = test_support::freshFolder("player-export");
        home = root / "home";
        room = root / "room";
        // The sample lies next to the folder that holds the binary: /w/build/halcyte leads to
        // /w/fixtures/interior.
        const fs::path sample = fs::path(HALCYTE_BIN).parent_path().parent_path() / "fixtures" / "interior";
        test_support::copySceneFiles(sample, room);
        // The comma expression in the argument list makes the pictures folder before Python
        // starts, since the script saves plate.jpg into it. The two cards differ in colour, so
        // they are different files.
        peers::python(R"(
import sys
from PIL import Image
d = sys.argv[1]
Image.new('RGB', (150, 84), (200, 40, 40)).save(d + '/card-home.png')
Image.new('RGB', (150, 84), (40, 200, 40)).save(d + '/card-desk.png')
Image.new('RGB', (64, 32), (10, 20, 30)).save(d + '/pictures/plate.jpg')
Image.new('RGBA', (32, 32), (255, 255, 255, 128)).save(d + '/logo.png')
)", {(fs::create_directories(root / "pictures"), root.string())});
        // A look that swaps red and blue, so a render without it shows.
        writeFile(root / "looks" / "grade.cube", "LUT_3D_SIZE 2\n0 0 0\n0 0 1\n0 1 0\n0 1 1\n1 0 0\n1 0 1\n1 1 0\n1 1 1\n");

        StudioProject project = storage::loadStudioProject(room / "interior.pstudio");
        // The order of the names sets the camera indices the tests expect: Window 0, [Home] Entry
        // 1 and Desk 2. The manifest check expects [Home] Entry as the home camera.
        for (const char* name : {"Window", "[Home] Entry", "Desk"}) {
            CameraBookmark camera;
            camera.name = name;
            project.cameras.push_back(camera);
        }
        // Window gets no card image, so each export has a camera without a thumbnail beside two
        // that have one.
        project.cameras[1].thumbnailPng = bytesOf(root / "card-home.png");
        project.cameras[2].thumbnailPng = bytesOf(root / "card-desk.png");
        project.cameras[2].group = "Ground floor";
        CameraGroup group;
        group.name = "Ground floor";
        // Only the group names a scene state, not its camera. The packaged project must carry
        // Evening on Desk itself, which shows that the export resolved the group.
        group.sceneState = "Evening";
        project.cameraGroups.push_back(group);
        for (const char* name : {"Day", "Evening"}) {
            SceneState state;
            state.name = name;
            project.sceneStates.push_back(state);
        }
        // Both files lie outside the room folder, so the package has to bring them in under
        // assets/ and rewrite their paths.
        project.lighting[lighting::word::backplatePath] = render_output::registerBackplateFile(root / "pictures" / "plate.jpg");
        project.lighting[lighting::word::lutPath] = render_output::registerLutFile(root / "looks" / "grade.cube");
        projectFile = room / "interior.pstudio";
        // Overwrites the copied project in the room folder; the fixture's own file stays as it
        // was.
        storage::writeStudioProjectFile(projectFile, project);
        // A side file of the scene that names a file by its absolute path.
        writeFile(room / "light-audit.json", "{\"source\":\"" + (root / "lights" / "lamp.ies").string() + "\"}");
    }

    // An empty program means the halcyte binary. All runs of one test share the same home folder,
    // so what one run leaves there is present for the next; the texture test depends on this.
    test_support::ProcessResult run(std::vector<std::string> args, const std::string& program = "") {
        test_support::ProcessOptions options;
        options.workingDirectory = root.string();
        test_support::isolateUserFolders(options, home.string());
        options.timeout = std::chrono::milliseconds(240000);
        return test_support::runProcess(program.empty() ? test_support::halcyteBinary() : program, args, options);
    }
    // Rendering is always off here, so thumbnails and cover can come only from the card images.
    // Tests that need other flags call run directly.
    test_support::ProcessResult exportTo(const fs::path& output, std::vector<std::string> options) {
        std::vector<std::string> args = {"--export-player-package", projectFile.string(), output.string(), "--no-render"};
        args.insert(args.end(), options.begin(), options.end());
        return run(args);
    }

    // root holds everything a test writes; home stands in for the user's folders, and room is the
    // scene folder that the exports read.
    fs::path root, home, room, projectFile;
};

TEST_F(PlayerExport, PackagesTheSampleRoom) {
    // The preset is given in lower case, while the manifest check expects its proper name, Noon.
    const auto r = exportTo(root / "out", {"--lighting-presets", "noon"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The output has no package extension, so it is taken as a folder and the file is named after
    // the project, interior.pstudio.
    const fs::path package = root / "out" / "interior.halcyte";
    ASSERT_TRUE(fs::is_regular_file(package)) << r.out;
    // The space after the path keeps a longer path with the same beginning from matching.
    EXPECT_NE(r.out.find("EXPORT DONE kind=scene package=" + package.string() + " "), std::string::npos) << r.out;

    // Recounts the scene from its bytes and compares the manifest with that. After a 16-byte head,
    // a mesh takes 8 bytes plus 12 a vertex and 16 a triangle, so 4 vertices and 2 triangles take
    // 88; an instance takes 52 and adds its mesh's triangles again. The memory estimate has a
    // fixed part of 1129545728 bytes: alone it would give a minimum of 1077 MB, and one and a half
    // times that, rounded up to whole GiB, a recommended 2048 MB.
    const std::string checked = peers::python(R"(
import sys, zipfile, hashlib, json, struct, math
package, room, root = sys.argv[1], sys.argv[2], sys.argv[3]
z = zipfile.ZipFile(package)
infos = z.infolist()
assert infos[0].filename == 'halcyte-header.json' and infos[0].header_offset == 0, infos[0]
assert infos[-1].filename == 'manifest.json', infos[-1].filename
m = json.loads(z.read('manifest.json'))
names = [i.filename for i in infos]
assert [f['path'] for f in m['files']] == names[1:-1], names
for f in m['files']:
    data = z.read(f['path'])
    assert hashlib.sha256(data).hexdigest() == f['sha256'], f['path']
    assert len(data) == f['bytes'], f['path']
    assert isinstance(f['writeTime'], str) and f['writeTime'].isdigit(), f
moods = [(x['name'], x['kind'], x['source']) for x in m['moods']]
assert moods == [('Day', 'sceneState', 'Day'), ('Evening', 'sceneState', 'Evening'), ('Noon', 'lightingPreset', 'Noon')], moods
cams = [(c['index'], c['name'], c.get('group', ''), c.get('thumbnail', '')) for c in m['cameras']]
assert cams == [(0, 'Window', '', ''), (1, '[Home] Entry', '', 'thumbs/camera-001.png'),
                (2, 'Desk', 'Ground floor', 'thumbs/camera-002.png')], cams
assert m['homeCamera'] == 1 and m['cover'] == 'thumbs/camera-001.png', (m['homeCamera'], m['cover'])
assert [f['role'] for f in m['files'] if f['path'].startswith('thumbs/')] == ['thumbnail', 'thumbnail']
scene = open(room + '/scene.pgr', 'rb').read()
nm, ni = struct.unpack_from('<II', scene, 4)
off, tris = 16, []
for _ in range(nm):
    v, t = struct.unpack_from('<II', scene, off); tris.append(t); off += 8 + v * 12 + t * 16
inst = 0
for _ in range(ni):
    (mi,) = struct.unpack_from('<I', scene, off); inst += tris[mi] if mi < nm else 0; off += 52
mat = open(room + '/materials.bin', 'rb').read(16)
s = m['scene']
assert (s['meshes'], s['instances'], s['triangles'], s['instancedTriangles']) == (nm, ni, sum(tris), inst), s
assert (s['textureSize'], s['textureLayers'], s['materialCacheVersion']) == struct.unpack_from('<II', mat, 8) + (mat[3] - 48,), s
side = sum(f['bytes'] for f in m['files'] if f['role'] == 'scene' and f['path'] != 'scene/scene.pgr')
est = len(scene) * 4.5 + side * 1.1 + 1920 * 1080 * 480 + 134217728
r = m['requirements']
assert (r['minVramMb'], r['recommendedVramMb']) == (int(est / 2**20 + 0.5), math.ceil(est * 1.5 / 2**30) * 1024), r
project = json.loads(z.read('scene/project.pstudio'))
assert project['scene'] == 'scene.pgr', project['scene']
states = [c.get('sceneState') for c in project['cameras']]
assert states == [None, None, 'Evening'], states  # the group's state baked into its camera
text = z.read('scene/project.pstudio').decode()
assert '"assets/plate.jpg"' in text and '"assets/grade.cube"' in text, text[:2000]
assert z.read('scene/assets/plate.jpg') == open(root + '/pictures/plate.jpg', 'rb').read()
for name in names:
    if name.endswith('.json') or name.endswith('.pstudio'):
        assert root not in z.read(name).decode('utf-8', 'replace'), name
assert z.read('scene/light-audit.json') == b'{"source":"lamp.ies"}', z.read('scene/light-audit.json')
print('OK')
)", {package.string(), room.string(), root.string()});
    // The script prints OK after its last assertion, so a failed one leaves other output and the
    // comparison fails.
    EXPECT_EQ(checked, "OK\n");

    // Our own opener takes it, every digest checked.
    k4pkg::OpenOptions open;
    // Unpacks inside the test folder, so the files opened are those of this run.
    open.cacheRoot = root / "cache";
    const k4pkg::OpenedPackage opened = k4pkg::openPackage(package, open);
    EXPECT_TRUE(fs::is_regular_file(opened.folder / "scene" / "scene.pgr"));
    EXPECT_EQ(opened.manifest.title, "interior");

    // The unpacked project renders the picture of the original: same scene, plate and look.
    const fs::path unpacked = root / "unpacked.png", original = root / "original.png";
    // Sample count and resolution are the same for both projects; otherwise the exact comparison
    // below could not hold.
    for (const auto& [project, picture] : {std::pair{opened.folder / "scene" / "project.pstudio", unpacked},
                                           std::pair{projectFile, original}}) {
        const auto render = run({"--render", project.string(), picture.string(), "16", "--resolution", "320x180"});
        ASSERT_EQ(render.exitCode, 0) << render.err;
    }
    // No tolerance: the largest difference of any channel must be 0. The shapes are compared
    // first, and a mismatch ends the expression before the subtraction.
    EXPECT_EQ(peers::python("import sys, numpy\nfrom PIL import Image\n"
                            "a, b = (numpy.asarray(Image.open(p), dtype=float) for p in sys.argv[1:3])\n"
                            "print(a.shape == b.shape and float(abs(a - b).max()) == 0.0)",
                            {unpacked.string(), original.string()}),
              "True\n");
}

// Save scene is the export with its scene flag: it takes the export's options, treats an
// output without a package extension as a folder, renders nothing, and fills the manifest as
// the export does, marked as a saved scene with its folder names kept.
TEST_F(PlayerExport, SaveSceneIsTheExportWithItsOptions) {
    const fs::path out = root / "saved";
    fs::create_directories(out);
    // Called through run, because exportTo would add --no-render and hide whether --save-scene
    // turns rendering off by itself.
    const auto r = run({"--export-player-package", projectFile.string(), out.string(), "--save-scene", "--title", "Villa day",
                        "--quality", "quality", "--no-states"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The title names the file here, where an export without a title uses the project's name.
    const fs::path document = out / "Villa day.halcyte";
    ASSERT_TRUE(fs::is_regular_file(document)) << r.out;
    EXPECT_EQ(r.out.find("EXPORT TIMING renders seconds="), std::string::npos) << r.out;
    const k4pkg::PackageManifest m = k4pkg::readManifest(document);
    EXPECT_EQ(m.title, "Villa day");
    EXPECT_EQ(m.createdBy, "Halcyte Save scene");
    // Only the length is checked: a time written as YYYY-MM-DDTHH:MM:SSZ has 20 characters.
    EXPECT_EQ(m.createdUtc.size(), 20u) << m.createdUtc;
    EXPECT_EQ(m.defaultQuality, "quality");
    // The project has two scene states, so the empty list comes from --no-states.
    EXPECT_TRUE(m.moods.empty());
    EXPECT_GT(m.meshes, 0u);
    EXPECT_GT(m.triangles, 0u);
    EXPECT_GT(m.minVramMb, 0u);
    EXPECT_EQ(m.kind, "scene");
    // Cameras with card images keep them as thumbnails; nothing is rendered for the others.
    ASSERT_EQ(m.cameras.size(), 3u);
    EXPECT_EQ(m.cameras[0].thumbnail, "");
    EXPECT_EQ(m.cameras[1].thumbnail, "thumbs/camera-001.png");
    // Folder names stay in a saved scene's side files.
    k4pkg::OpenOptions open;
    open.cacheRoot = root / "cache-saved";
    const k4pkg::OpenedPackage opened = k4pkg::openPackage(document, open);
    // Byte for byte the source file with its absolute path, whereas the plain export cuts that
    // path down to lamp.ies.
    EXPECT_EQ(readFile(opened.folder / "scene" / "light-audit.json"), readFile(room / "light-audit.json"));
    // The document renders: its scene file is the one the export listed first.
    const auto render = run({"--render", document.string(), (root / "saved.png").string(), "4", "--resolution", "64x36"});
    EXPECT_EQ(render.exitCode, 0) << render.out << render.err;
    EXPECT_TRUE(fs::is_regular_file(root / "saved.png"));
}

TEST_F(PlayerExport, FailuresLeaveTheTargetAlone) {
    const fs::path target = root / "out" / "room.halcyte";
    // A known text stands in for the earlier package, so any write to the target shows, even an
    // incomplete one.
    writeFile(target, "old package");
    writeFile(root / "not-an-image.png", "GIF89a not a png at all");
    // Reaches the scene folder by a path that does not look like it, so comparing path text alone
    // would not notice that the output lies inside.
    fs::create_directory_symlink(room, root / "link-to-room");
    const fs::path noScene = root / "no-scene.pstudio";
    writeFile(noScene, readFile(projectFile));
    {
        // Builds a project whose scene has vanished: the scene file exists while the project is
        // written and is deleted before the export runs.
        StudioProject project = storage::loadStudioProject(projectFile);
        project.scenePath = root / "gone" / "scene.pgr";
        fs::create_directories(root / "gone");
        writeFile(project.scenePath, "x");
        storage::writeStudioProjectFile(noScene, project);
        fs::remove_all(root / "gone");
    }
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string p = projectFile.string(), t = target.string();
    const std::string outside = "EXPORT FAILED: Choose an output location outside the scene folder (the source is never modified).";
    // The cover case has a PNG name but GIF bytes, so the contents decide, not the extension. The
    // three outside cases reach the scene folder directly, through the link, and through the link
    // in folder mode. The last case pins only the prefix, leaving the reason open.
    const Case cases[] = {
        {{p, t, "--states", "Day;Night"}, "EXPORT FAILED: The project has no scene state named \"Night\"."},
        {{p, t, "--lighting-presets", "Noon;Dusk"}, "EXPORT FAILED: Unknown lighting preset \"Dusk\"."},
        {{p, t, "--cover", (root / "not-an-image.png").string()},
         "EXPORT FAILED: The cover must be a PNG or JPEG image: " + (root / "not-an-image.png").string()},
        {{p, t, "--logo", (root / "pictures" / "plate.jpg").string()},
         "EXPORT FAILED: The logo must be a PNG image (alpha supported): " + (root / "pictures" / "plate.jpg").string()},
        {{p, (room / "out.halcyte").string()}, outside},
        {{p, (root / "link-to-room" / "out.halcyte").string()}, outside},
        {{p, (root / "link-to-room").string(), "--folder"}, outside},
        {{noScene.string(), t}, "EXPORT FAILED: "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--export-player-package"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--no-render");
        const auto r = run(args);
        // 1 is a failed export, distinct from the 2 of a usage error, so these command lines must
        // have been accepted and then failed.
        EXPECT_EQ(r.exitCode, 1) << c.message << r.err;
        // rfind from position 0 answers 0 only when the line begins with the message; text after
        // it is allowed.
        EXPECT_EQ(test_support::firstLineStarting(r.err, "EXPORT FAILED").rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(readFile(target), "old package") << c.message;
    }
    // The refused exports must not have put anything into the scene folder: neither the package
    // file nor the folder that folder mode would name after the project.
    EXPECT_FALSE(fs::exists(room / "out.halcyte"));
    EXPECT_FALSE(fs::exists(room / "interior"));
}

TEST_F(PlayerExport, CancelKeepsTheOldPackage) {
    const fs::path target = root / "out" / "room.halcyte";
    // A real package goes in first, so there is something to lose.
    ASSERT_EQ(exportTo(target, {}).exitCode, 0);
    const std::string before = readFile(target);
    // The file is empty and exists before the export starts: its presence is the signal, not its
    // contents.
    writeFile(root / "cancel", "");
    // The other title would change the manifest, so equal bytes afterwards mean that the old
    // package was not replaced by a new one.
    const auto r = exportTo(target, {"--cancel-file", (root / "cancel").string(), "--title", "Other"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(test_support::firstLineStarting(r.err, "EXPORT FAILED"), "EXPORT FAILED: Cancelled; nothing was replaced.");
    EXPECT_EQ(readFile(target), before);
    // Goes through the target's folder for leftovers, as a temporary file beside the package would
    // otherwise go unnoticed.
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        EXPECT_EQ(entry.path().filename(), "room.halcyte") << "left behind: " << entry.path();
}

TEST_F(PlayerExport, FolderModeReplacesOnlyAPackageFolder) {
    const fs::path out = root / "folder-out";
    // The folder does not exist yet; the package becomes a subfolder of it named after the
    // project.
    ASSERT_EQ(exportTo(out, {"--folder"}).exitCode, 0);
    const fs::path package = out / "interior";
    ASSERT_TRUE(fs::is_regular_file(package / "manifest.json"));
    // Marks the old package: the file survives if the new one is merged into the folder and goes
    // if the folder is replaced.
    writeFile(package / "stale.txt", "from an older package");

    // Given the package folder itself, the old package is replaced as a whole.
    const auto again = exportTo(package, {"--folder", "--no-states"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_FALSE(fs::exists(package / "stale.txt"));
    // readManifest is given a folder here and a package file in other tests; both forms must work.
    const k4pkg::PackageManifest manifest = k4pkg::readManifest(package);
    EXPECT_NE(manifest.findFile("scene/project.pstudio"), nullptr);
    EXPECT_TRUE(fs::is_regular_file(package / "scene" / "project.pstudio"));
    EXPECT_FALSE(fs::exists(package.string() + ".partial"));
    // A nested interior/interior would not show here, but a renamed old package or a work folder
    // left beside the new one would.
    for (const auto& entry : fs::directory_iterator(out)) EXPECT_EQ(entry.path().filename(), "interior") << entry.path();

    // A folder whose manifest.json is none of ours is the user's: the package goes inside.
    const fs::path mine = root / "my-folder";
    writeFile(mine / "manifest.json", "{\"name\": \"my web app\"}");
    writeFile(mine / "notes.txt", "keep me");
    // The manifest.json here is not a package's, so this folder must not be replaced although it
    // has a file of that name. The next checks show both user files unchanged and the package in a
    // subfolder.
    ASSERT_EQ(exportTo(mine, {"--folder"}).exitCode, 0);
    EXPECT_EQ(readFile(mine / "notes.txt"), "keep me");
    EXPECT_EQ(readFile(mine / "manifest.json"), "{\"name\": \"my web app\"}");
    EXPECT_TRUE(fs::is_regular_file(mine / "interior" / "manifest.json"));
}

// Texture-cache files of the material records: found in a cache, encoded when missing, and
// left out (the package still written) when the source changed since the preparation.
TEST_F(PlayerExport, PacksTheTexturesOfTheMaterialRecords) {
    // As in the fixture, the comma expression makes the textures folder before the script saves
    // into it.
    peers::python(R"(
import sys
from PIL import Image
Image.new('RGB', (16, 16), (120, 80, 40)).save(sys.argv[1] + '/wood.png')
Image.new('RGB', (16, 16), (90, 90, 90)).save(sys.argv[1] + '/stone.png')
)", {(fs::create_directories(room / "textures"), (room / "textures").string())});
    scene_writer::RecordsFile records;
    // The explicit length of 38 is needed because the text starts with a zero byte, where a plain
    // conversion would stop. Offset 0 is the empty name, the 17 characters of textures/wood.png
    // start at 1, and textures/stone.png starts at 19.
    records.strings = std::string("\0textures/wood.png\0textures/stone.png\0", 38);
    records.layers = {scene_writer::emptyRecordLayer()};
    const std::uint32_t slotZero = 0, slotOne = 1;
    // The layer's fields at bytes 4 and 8 refer to slots 0 and 1, so the one layer uses both
    // textures.
    std::memcpy(records.layers[0].data() + 4, &slotZero, 4);
    std::memcpy(records.layers[0].data() + 8, &slotOne, 4);
    std::vector<std::string> keys;
    for (std::uint32_t b = 0; b < 2; ++b) {
        const std::vector<std::uint8_t> source = bytesOf(room / "textures" / (b == 0 ? "wood.png" : "stone.png"));
        texsvc::EncodeRequest request;
        // The digest is taken while both pictures are unchanged; stone.png is altered only after
        // the loop, and that makes its record out of date.
        request.sourceDigest = texsvc::sha256(source.data(), source.size());
        request.use = texsvc::kUseAlbedo;
        request.format = texsvc::kFormatBc1Srgb;
        request.transfer = texsvc::kTransferSrgb;
        request.gamma = 1.0f;
        // The key is made from the same digest, use, format, transfer and gamma that go into the
        // record below. If the two differed, the record would name a cache file that its own
        // settings do not produce.
        keys.push_back(texsvc::cacheKeyHex(request, texsvc::encoderId()));
        // Fields are written at fixed byte positions: digest at 0, use, format and transfer at 32
        // to 34, gamma at 36, name offset at 44 and the key at 56 to 75. The rest stays zero.
        std::array<std::uint8_t, 96> bitmap{};
        std::memcpy(bitmap.data(), request.sourceDigest.data(), 32);
        bitmap[32] = request.use, bitmap[33] = request.format, bitmap[34] = request.transfer;
        std::memcpy(bitmap.data() + 36, &request.gamma, 4);
        const std::uint32_t nameOffset = b == 0 ? 1 : 19;
        std::memcpy(bitmap.data() + 44, &nameOffset, 4);
        // Turns the first 40 hex digits of the key into 20 bytes, two digits at a time: "3f"
        // becomes 63, and the last pair is digits 38 and 39.
        for (int i = 0; i < 20; ++i)
            bitmap[56 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::stoi(keys[b].substr(2 * i, 2), nullptr, 16));
        records.bitmaps.push_back(bitmap);
        // A slot begins with the index of its bitmap, so slot 0 leads to wood and slot 1 to stone.
        std::array<std::uint8_t, 64> slot{};
        std::memcpy(slot.data(), &b, 4);
        records.slots.push_back(slot);
    }
    writeFile(room / "material-records.bin", scene_writer::recordsBytes(records));
    // The argument is read in full before writeFile opens and empties the same file. The added
    // bytes change the digest, so the recorded one no longer fits.
    writeFile(room / "textures" / "stone.png", readFile(room / "textures" / "stone.png") + "changed");

    // Cache files are sorted into folders by the first two digits of their key, and the package
    // keeps that layout.
    const std::string woodPath = "scene/texture-cache/" + keys[0].substr(0, 2) + "/" + keys[0] + ".hbc";
    struct Step {
        bool removeCache;
        std::string summary;
    };
    // The steps build on each other and must run in this order: the first finds no cache and
    // encodes wood, the second finds that result, and the third deletes it and must encode again.
    // Stone is missing each time.
    const Step steps[] = {
        {false, "EXPORT material records: 1 HBC1 textures packed (1 encoded now), 1 missing"},
        {false, "EXPORT material records: 1 HBC1 textures packed (0 encoded now), 1 missing"},
        {true, "EXPORT material records: 1 HBC1 textures packed (1 encoded now), 1 missing"},
    };
    for (const Step& step : steps) {
        if (step.removeCache) {
            std::size_t removed = 0;
            // Searches the whole home folder, so the test does not depend on where in it the cache
            // lies.
            for (const auto& entry : fs::recursive_directory_iterator(home))
                if (entry.path().filename() == keys[0] + ".hbc") removed += fs::remove(entry.path()) ? 1 : 0;
            // Exactly one copy must have been there. With none removed, the step would not test a
            // missing file; a second copy would mean another place to find it.
            ASSERT_EQ(removed, 1u);
        }
        const auto r = exportTo(root / "out", {});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(test_support::firstLineStarting(r.out, "EXPORT material records"), step.summary) << r.out;
        // The warning names the key as well as the file, and the exit code above is still 0: a
        // texture that cannot be packed does not stop the export.
        EXPECT_EQ(test_support::firstLineStarting(r.out, "EXPORT texture not packed"),
                  "EXPORT texture not packed (HBC1 " + keys[1] + ": source changed since the preparation): textures/stone.png");
        const k4pkg::PackageManifest manifest = k4pkg::readManifest(root / "out" / "interior.halcyte");
        EXPECT_NE(manifest.findFile(woodPath), nullptr);
    }
}

TEST_F(PlayerExport, CliAnswersThePackageFileWritten) {
    const fs::path out = root / "cli-out";
    fs::create_directories(out);
    // What follows the bare -- is meant for the export, not for the cli command, so --no-render
    // goes there.
    const auto r = run({"cli", "export-player", projectFile.string(), out.string(), "--json", "--", "--no-render"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The parser takes the whole of standard output and throws on extra text, so the export's own
    // progress lines must not appear there.
    const nlohmann::json answer = nlohmann::json::parse(r.out);
    // The output given was a folder; the answer has to name the file written inside it.
    EXPECT_EQ(answer["result"]["output"], (out / "interior.halcyte").string()) << r.out;
    EXPECT_TRUE(fs::is_regular_file(out / "interior.halcyte"));

    // A failed export answers its failure; the export's own reason stays on standard error.
    const auto failed = run({"cli", "export-player", (root / "none.pstudio").string(), out.string(), "--json"});
    EXPECT_EQ(failed.exitCode, 1);
    // The message gives the exit code of the export that the command ran, while the check above is
    // on the command's own exit code.
    EXPECT_EQ(nlohmann::json::parse(failed.out)["error"]["message"], "the export ended with exit code 1") << failed.out;
    EXPECT_EQ(test_support::firstLineStarting(failed.err, "EXPORT FAILED"),
              "EXPORT FAILED: Project not found: " + (root / "none.pstudio").string());
}

}  // namespace
