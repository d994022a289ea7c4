// `project validate` and `project set`, driven as processes on fixture projects.
#include "cli_test_support.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using cli_test::answer;
using cli_test::joined;
using cli_test::patchProject;
using cli_test::ProjectFixture;
using cli_test::readFile;
using cli_test::runCli;
using cli_test::writeFile;
using cli_test::writeProject;
using nlohmann::json;

// The inode number tells whether a path still leads to the same file: rewriting the file's bytes
// keeps the number, while renaming a new file over the path changes it. The check inside is EXPECT
// and not ASSERT because an ASSERT can only stand in a function that returns void.
ino_t inodeOf(const std::filesystem::path& path) {
    // The word struct is needed because the function stat has the same name as the type. The
    // braces zero the record, so a failed call gives inode 0 after the failure is recorded.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// Names only, one level deep. They are sorted because a directory iterator gives no fixed order,
// and two listings are compared with ==.
std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Most values here are exact in binary (1.25, -0.5, 0.125), so they can be compared with == after
// passing through the project file and JSON. The f-stop 2.8 is not, and needs a tolerant
// comparison.
CameraBookmark hallCamera() {
    CameraBookmark hall;
    hall.name = "Hall";
    hall.fieldOfView = 50.0f;
    hall.camera.azimuth = 1.25f;
    hall.camera.elevation = -0.5f;
    hall.camera.distance = 12.0f;
    hall.camera.focus = {4.0f, 5.0f, 6.0f};
    hall.camera.roll = 0.125f;
    // The two flags mark the lens and depth of field groups as part of the camera. Without them,
    // as in the plain camera, choosing the camera must leave those lighting words alone.
    hall.hasLens = true;
    hall.lens.lensShiftX = 0.25f;
    hall.lens.lensShiftY = -0.5f;
    hall.lens.clipNear = 0.75f;
    hall.lens.physicalIso = 400.0f;
    hall.hasDepthOfField = true;
    hall.depthOfField.dofEnabled = 1.0f;
    hall.depthOfField.dofFStop = 2.8f;
    hall.depthOfField.dofFocusDistance = 3.5f;
    hall.outputWidth = 1280;
    hall.outputHeight = 720;
    return hall;
}

// Two cameras whose names differ only in letter case, and a plain one.
StudioProject cameraProject() {
    StudioProject p;
    // The twin differs from the first camera only in its name and field of view, so 50 or 90 read
    // back later tells which of the two was matched.
    CameraBookmark twin = hallCamera();
    twin.name = "HALL";
    twin.fieldOfView = 90.0f;
    CameraBookmark plain;
    plain.name = "Plain";
    plain.fieldOfView = 30.0f;
    // The order matters: "Hall" must come before "HALL" for the first-match cases, and the refusal
    // message lists the names in this order.
    p.cameras = {hallCamera(), twin, plain};
    return p;
}

// Reads the settings back through a separate run of the program, so a test sees what was really
// written to disk. With --json the answer is wrapped, and the data sits under "result".
json settingsOf(const std::filesystem::path& project) {
    const auto r = runCli({"project", "settings", project.string(), "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return answer(r)["result"];
}

// The picture size as the program reports it, not as it is stored: a size set to 0 by 0 comes back
// as 1920 by 1080 with projectDefault true.
json outputOf(const std::filesystem::path& project) {
    const auto r = runCli({"project", "info", project.string(), "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return answer(r)["result"]["output"];
}

TEST(CliProjectValidate, ReportsErrorsAndWarnings) {
    // A scene the renderer reads; each case may damage one of its files.
    const scene_writer::Scene cube = scene_writer::makeCubeScene();
    // The intact bytes are kept so that a case can cut off the last 7 and still have a correct
    // beginning.
    const std::string whole = scene_writer::packedSceneBytes(cube);
    struct Case {
        std::string name;
        bool lightsBin;
        json patch;        // applied to the written document; null for none
        std::string raw;   // replaces the document when not empty
        std::string scene; // replaces scene.pgr when not empty
        bool valid;
        std::vector<std::string> errors;  // each the start of the error at its place
        std::vector<std::string> warnings;
    };
    // Each row spoils at most one thing, so an error can only come from that. Width 15 is one
    // below the smallest allowed side, and a missing lights.bin gives a warning while the project
    // stays valid.
    const Case cases[] = {
        {"whole", true, nullptr, "", "", true, {}, {}},
        {"nolights", false, nullptr, "", "", true, {}, {"the scene folder has no lights.bin"}},
        {"badsize", true, {{"width", 15}, {"height", 600}}, "", "", false,
         {"Cannot read project PROJECT: Output size must be 16 to 8192 pixels per side at width"}, {}},
        {"notproject", false, nullptr, R"({"format":"Other","version":2,"scene":"scene/scene.pgr"})", "", false,
         {"Cannot read project PROJECT: Unsupported project format at format"}, {}},
        // What a render would refuse: a scene file cut short, or one that is no scene.
        {"cutscene", true, nullptr, "", whole.substr(0, whole.size() - 7), false, {"Incomplete scene file"}, {}},
        {"notscene", true, nullptr, "", "PGR1", false, {"Incomplete scene file"}, {}},
    };
    for (const Case& c : cases) {
        StudioProject record;
        CameraBookmark sized;
        sized.name = "Sized";
        // 8192 and 16 are the two ends of the allowed range, so the valid cases also show that
        // both limits are accepted for a camera's size.
        sized.outputWidth = 8192;
        sized.outputHeight = 16;
        record.cameras = {sized};
        const ProjectFixture f = writeProject("validate-" + c.name, record, c.lightsBin);
        // The damage comes after the fixture is written, since writing it would undo the damage.
        // The text to compare with is read last, so it already holds the patch or the replacement.
        if (!c.scene.empty()) writeFile(f.scene, c.scene);
        if (!c.patch.is_null()) patchProject(f.project, c.patch);
        if (!c.raw.empty()) writeFile(f.project, c.raw);
        const std::string before = readFile(f.project);

        const auto r = runCli({"project", "validate", f.project.string(), "--json"});
        // An invalid project gives exit code 1, yet "ok" in the answer stays true: the command
        // itself worked, and "valid" carries the verdict.
        EXPECT_EQ(r.exitCode, c.valid ? 0 : 1) << c.name;
        // The report is a normal answer even when the project is not valid.
        const json a = answer(r);
        EXPECT_EQ(a["ok"], true) << c.name;
        EXPECT_EQ(a["result"]["file"], f.project.string()) << c.name;
        EXPECT_EQ(a["result"]["valid"], c.valid) << c.name;
        EXPECT_EQ(a["result"]["warnings"], json(c.warnings)) << c.name;
        // This has to stop the test when the counts differ, because the loop below indexes the
        // reported errors by the expected count.
        ASSERT_EQ(a["result"]["errors"].size(), c.errors.size()) << a.dump();
        for (std::size_t i = 0; i < c.errors.size(); ++i) {
            // A copy, as the table is const. The 7 letters of PROJECT stand for the fixture's
            // path, which is known only at run time.
            std::string start = c.errors[i];
            if (const std::size_t at = start.find("PROJECT"); at != std::string::npos) {
                start.replace(at, 7, f.project.string());
            }
            // rfind with position 0 can match only at the very start, so this is a prefix test;
            // whatever detail follows in the message is left open.
            EXPECT_EQ(a["result"]["errors"][i].get<std::string>().rfind(start, 0), 0u) << a.dump();
        }
        EXPECT_EQ(readFile(f.project), before) << c.name;
    }

    // Anything under the side file's name counts as present; both missing give two warnings in order.
    const ProjectFixture f = writeProject("validate-folders", StudioProject{}, false);
    std::filesystem::remove(f.scene.parent_path() / "materials.bin");
    const auto bare = runCli({"project", "validate", f.project.string(), "--json"});
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(answer(bare)["result"]["warnings"],
              (json{"the scene folder has no materials.bin", "the scene folder has no lights.bin"}));
    std::filesystem::create_directories(f.scene.parent_path() / "materials.bin");
    std::filesystem::create_directories(f.scene.parent_path() / "lights.bin");
    const auto folders = runCli({"project", "validate", f.project.string(), "--json"});
    // json::array() is an empty list; a default json value would be null and not equal to it.
    EXPECT_EQ(answer(folders)["result"]["warnings"], json::array());
}

TEST(CliProjectSet, RefusalsLeaveTheProjectUntouched) {
    const ProjectFixture f = writeProject("set-refusals", cameraProject());
    const std::string before = readFile(f.project);
    // The content, inode and folder listing are taken once, before all the cases. They share one
    // project, so a case that wrote something would also show in those after it.
    const ino_t inode = inodeOf(f.project);
    const std::vector<std::string> entries = folderEntries(f.folder);
    const std::string p = f.project.string();
    const std::string keyHint = " (width, height, camera, lighting.<key>)";
    // In this table a command worded wrongly exits with 2 and bad_args, while a well-formed one
    // that the project cannot satisfy exits with 1 and not_found or failed.
    struct Case {
        std::vector<std::string> words;  // after "project set <project>"
        int exit;
        std::string code;
        std::string message;
    };
    // Exposure shows the two stages: 1.5x, 1e999 and nan are refused as numbers with exit code 2,
    // while 17 is a proper number that the project's own check refuses with exit code 1.
    const Case cases[] = {
        {{"width=800", "height=600"}, 2, "bad_args", "give --output <file.pstudio> or --in-place"},
        {{"width=800", "--in-place", "--output", "x.pstudio"}, 2, "bad_args", "give --output <file.pstudio> or --in-place"},
        {{"width=800", "--output", "x.txt"}, 2, "bad_args", "the output must be a .pstudio file"},
        // The value option takes the next word, so the flag is not set.
        {{"width=800", "--output", "--in-place"}, 2, "bad_args", "the output must be a .pstudio file"},
        {{"--in-place"}, 2, "bad_args", "give at least one key=value (width=, height=, camera=, lighting.<key>=)"},
        {{"--in-place", "width=800"}, 2, "bad_args", "set both width and height (or both 0)"},
        {{"--in-place", "width=15", "height=600"}, 2, "bad_args", "width must be 16..8192 (0 = 1920x1080 default)"},
        {{"--in-place", "width=800", "height=8193"}, 2, "bad_args", "height must be 16..8192 (0 = 1920x1080 default)"},
        {{"--in-place", "lighting.exposure=1.5x"}, 2, "bad_args", "'lighting.exposure' needs a number"},
        {{"--in-place", "lighting.exposure="}, 2, "bad_args", "'lighting.exposure' needs a number"},
        {{"--in-place", "lighting.exposure=1e999"}, 2, "bad_args", "'lighting.exposure' needs a number"},
        {{"--in-place", "lighting.exposure=nan"}, 2, "bad_args", "'lighting.exposure' needs a number"},
        {{"--in-place", "lighting.nosuch=1"}, 1, "not_found",
         "unknown or non-numeric lighting key 'nosuch' (project settings lists them)"},
        {{"--in-place", "lighting.exposure=17"}, 1, "failed", "Project contains an invalid numeric value"},
        {{"--in-place", "lighting.=1"}, 2, "bad_args", "unknown key 'lighting.'" + keyHint},
        {{"--in-place", "Width=800"}, 2, "bad_args", "unknown key 'Width'" + keyHint},
        {{"--in-place", "=5"}, 2, "bad_args", "'=5' is not key=value"},
        {{"--in-place", "novalue"}, 2, "bad_args", "'novalue' is not key=value"},
        {{"--in-place", "camera=Nosuch"}, 1, "not_found", "no camera named 'Nosuch' (cameras: Hall, HALL, Plain)"},
        // The first failure ends the command: nothing of the good assignments before it is written.
        {{"--in-place", "width=800", "height=600", "lighting.exposure=2", "lighting.nosuch=1"}, 1, "not_found",
         "unknown or non-numeric lighting key 'nosuch' (project settings lists them)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"project", "set", p};
        words.insert(words.end(), c.words.begin(), c.words.end());
        // Added last, after the case's own words. A case must therefore not end in a bare
        // --output, which would take this word as its value.
        words.push_back("--json");
        // The last argument is the working folder, so a relative output such as x.pstudio would
        // land beside the project and show in the folder listing.
        const auto r = runCli(words, {}, f.folder.string());
        EXPECT_EQ(r.exitCode, c.exit) << joined(words);
        // The whole of the error stream is compared, so the message appears there once and nothing
        // else does, even though --json also puts it in the answer.
        EXPECT_EQ(r.err, "Halcyte cli: " + c.message + "\n") << joined(words);
        const json a = answer(r);
        EXPECT_EQ(a["error"]["code"], c.code) << joined(words);
        EXPECT_EQ(a["error"]["message"], c.message) << joined(words);
        EXPECT_EQ(readFile(f.project), before) << joined(words);
        // Equal bytes alone would not reveal a file replaced by an identical copy; the inode does.
        EXPECT_EQ(inodeOf(f.project), inode) << joined(words);
        EXPECT_EQ(folderEntries(f.folder), entries) << joined(words);
    }

    // A camera list of none names nothing after "cameras: ".
    const ProjectFixture bare = writeProject("set-no-cameras", StudioProject{});
    const auto none = runCli({"project", "set", bare.project.string(), "camera=x", "--in-place", "--json"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(answer(none)["error"]["message"], "no camera named 'x' (cameras: )");
}

TEST(CliProjectSet, WritesToOutputOrReplacesInPlace) {
    const ProjectFixture f = writeProject("set-writes", StudioProject{});
    const std::string source = readFile(f.project);
    // The capital extension shows that the .pstudio check ignores letter case.
    const std::filesystem::path copy = f.folder / "copy.PSTUDIO";

    // --output: a new file; the source stays as it was.
    const auto r = runCli({"project", "set", f.project.string(), "width=800", "width=900", "height=600",
                           "lighting.exposure=1.5", "--output", "copy.PSTUDIO", "--json"},
                          {}, f.folder.string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // "changed" has one entry for each assignment, in the order given, so width appears twice; the
    // later value, 900, is the one stored. The file is given with its folder although the command
    // got a bare name.
    EXPECT_EQ(answer(r), (json{{"ok", true},
                               {"result", {{"file", copy.string()},
                                           {"changed", {"width", "width", "height", "lighting.exposure"}}}}}));
    EXPECT_EQ(readFile(f.project), source);
    EXPECT_EQ(outputOf(copy), (json{{"width", 900}, {"height", 600}, {"projectDefault", false}}));
    EXPECT_EQ(settingsOf(copy)["lighting"]["exposure"], 1.5);

    // --in-place: the file is replaced in one step (a new inode), and no temporary file is left.
    const ino_t inode = inodeOf(copy);
    // Listed once the copy exists, so the later comparison expects the copy and would show any
    // leftover beside it.
    const std::vector<std::string> entries = folderEntries(f.folder);
    const auto back = runCli({"project", "set", copy.string(), "width=0", "height=0", "--in-place"});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    // Without --json the result is printed bare, with no "ok" or "result" around it, so the output
    // is parsed directly.
    EXPECT_EQ(json::parse(back.out), (json{{"file", copy.string()}, {"changed", {"width", "height"}}}));
    EXPECT_NE(inodeOf(copy), inode);
    EXPECT_EQ(folderEntries(f.folder), entries);
    EXPECT_EQ(outputOf(copy), (json{{"width", 1920}, {"height", 1080}, {"projectDefault", true}}));
}

// A project written into a folder whose name holds a backslash and a quote names its scene
// so that the scene resolves back: the folder is one step up, not two.
TEST(CliProjectSet, OutputIntoAFolderNamedWithABackslashStillFindsItsScene) {
    const ProjectFixture f = writeProject("set-backslash", StudioProject{});
    // The C++ escapes make one folder name: h, a quote, o, a backslash, then "me x". On Linux a
    // backslash is an ordinary character in a name, not a separator.
    const std::filesystem::path folder = f.folder / "h\"o\\me x";
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / "copy.pstudio";
    const auto set = runCli({"project", "set", f.project.string(), "width=800", "height=600", "--output", copy.string()});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(json::parse(readFile(copy))["scene"], "../scene/scene.pgr");
    // Validation reads the scene through the stored relative path, so a valid result shows that
    // the path leads to the real file and does not merely look right.
    const auto validate = runCli({"project", "validate", copy.string(), "--json"});
    EXPECT_EQ(validate.exitCode, 0) << validate.out << validate.err;
    EXPECT_EQ(answer(validate)["result"]["valid"], true) << validate.out;
}

TEST(CliProjectSet, CameraBecomesTheCurrentView) {
    const CameraBookmark hall = hallCamera();
    struct Case {
        std::vector<std::string> assignments;
        unsigned width, height;
    };
    // Assignments take effect from left to right. In the second case 800 by 600 is set and then
    // replaced by the camera's 1280 by 720; in the third the camera comes first, so 800 by 600
    // stays.
    const Case cases[] = {
        // The first name that matches ignoring ASCII case wins; its size replaces an earlier one.
        {{"camera=hall"}, 1280, 720},
        {{"width=800", "height=600", "camera=hALL"}, 1280, 720},
        {{"camera=Hall", "width=800", "height=600"}, 800, 600},
    };
    for (const Case& c : cases) {
        // The project is written again for each case, so none starts from the view the previous
        // one left.
        const ProjectFixture f = writeProject("set-camera", cameraProject());
        std::vector<std::string> words = {"project", "set", f.project.string(), "--in-place"};
        words.insert(words.end(), c.assignments.begin(), c.assignments.end());
        const auto r = runCli(words);
        ASSERT_EQ(r.exitCode, 0) << joined(words) << r.err;

        const auto cameras = runCli({"project", "cameras", f.project.string(), "--json"});
        const json view = answer(cameras)["result"]["currentView"];
        // JSON numbers compare by value, so the integer 12 equals a stored 12.0.
        EXPECT_EQ(view, (json{{"azimuth", 1.25}, {"elevation", -0.5}, {"distance", 12}, {"focus", {4, 5, 6}},
                              {"roll", 0.125}, {"explicitView", false}}))
            << joined(words);
        const json lighting = settingsOf(f.project)["lighting"];
        // 50 is the first camera's field of view; the twin would have given 90.
        EXPECT_EQ(lighting["fieldOfView"], 50) << joined(words);
        EXPECT_EQ(lighting["lensShiftX"], 0.25);
        EXPECT_EQ(lighting["lensShiftY"], -0.5);
        EXPECT_EQ(lighting["clipNear"], 0.75);
        EXPECT_EQ(lighting["physicalIso"], 400);
        // 2.8f widened to double is about 2.79999995, not 2.8, so the value is taken back to float
        // and compared with a small tolerance.
        EXPECT_FLOAT_EQ(lighting["dofFStop"].get<float>(), 2.8f);
        EXPECT_EQ(lighting["dofFocusDistance"], 3.5);
        EXPECT_EQ(outputOf(f.project), (json{{"width", c.width}, {"height", c.height}, {"projectDefault", false}}))
            << joined(words);
    }

    // A camera without lens, depth of field or size leaves those words and the size alone.
    StudioProject record = cameraProject();
    // The size and the two lighting words differ from those of the "Hall" camera, so values taken
    // from the wrong camera would show.
    record.outputWidth = 1000;
    record.outputHeight = 500;
    record.lighting[lighting::word::lensShiftX] = 1.5f;
    record.lighting[lighting::word::dofFStop] = 11.0f;
    const ProjectFixture f = writeProject("set-plain-camera", record);
    // Both snapshots come from the same command, so any rounding in its output is the same on both
    // sides.
    const json before = settingsOf(f.project)["lighting"];
    ASSERT_EQ(runCli({"project", "set", f.project.string(), "camera=plain", "--in-place"}).exitCode, 0);
    json after = settingsOf(f.project)["lighting"];
    EXPECT_EQ(after["fieldOfView"], 30);
    // The one word meant to change is put back to its old value, so a single comparison covers all
    // the other lighting words, including any added later.
    after["fieldOfView"] = before["fieldOfView"];
    EXPECT_EQ(after, before);
    EXPECT_EQ(outputOf(f.project), (json{{"width", 1000}, {"height", 500}, {"projectDefault", false}}));
}

}  // namespace
