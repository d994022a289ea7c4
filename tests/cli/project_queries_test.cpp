// Offline project queries, driven as processes on fixture projects that the project
// writer wrote: resolving the project argument, info, cameras, lights, materials and
// settings.
#include "cli_test_support.h"
#include "support/peer_tools.h"

#include <gtest/gtest.h>

namespace {

using cli_test::answer;
using cli_test::joined;
using cli_test::patchProject;
using cli_test::ProjectFixture;
using cli_test::runCli;
using cli_test::writeFile;
using cli_test::writeProject;
using nlohmann::json;
using nlohmann::ordered_json;

// Makes a bookmark whose view is the same for each caller; only name and field of view vary. The
// numbers have exact binary fractions, so a float written to JSON and read back equals the literal
// in an assertion. Fields not set here keep their defaults, and the camera test relies on that for
// `roll` and `explicitView`.
CameraBookmark camera(const std::string& name, float fov) {
    CameraBookmark c;
    c.name = name;
    c.fieldOfView = fov;
    c.camera.azimuth = 0.5f;
    c.camera.elevation = 0.25f;
    c.camera.distance = 8.0f;
    c.camera.focus = {1.0f, 2.0f, 3.0f};
    return c;
}

// Several tests compare a command's answer with literals that mirror the values set here, so a
// change to either side needs the other changed too. `folder` serves only to form the render
// queue's paths; nothing is created in it.
StudioProject richProject(const std::filesystem::path& folder) {
    StudioProject p;
    p.outputWidth = 1280;
    p.outputHeight = 720;
    p.viewportDenoiser = false;
    p.finalDenoiserOidn = false;
    p.lighting[lighting::word::exposure] = 0.5f;
    p.lighting[lighting::word::fieldOfView] = 60.0f;

    // Hall leaves group, source, scene state, hidden and depth of field at their defaults, so its
    // full comparison in the camera test also pins how unset fields are answered.
    CameraBookmark hall = camera("Hall", 50.0f);
    hall.outputWidth = 640;
    hall.outputHeight = 480;
    hall.hasLens = true;
    // Kitchen sets the optional fields that Hall leaves alone, so between them both values of
    // `hidden` and of the depth of field flag are seen. 35.5 shows that a fractional field of view
    // is not rounded.
    CameraBookmark kitchen = camera("Kitchen", 35.5f);
    kitchen.group = "Ground";
    kitchen.source = "host-cam-7";
    kitchen.sceneState = "Day";
    kitchen.hidden = true;
    kitchen.hasDepthOfField = true;
    p.cameras = {hall, kitchen};

    SceneState day;
    day.name = "Day";
    SceneState night;
    night.name = "Night";
    p.sceneStates = {day, night};

    // The quotes in the name must survive escaping on the way into the file and out in the answer.
    // The tint is a number here and is answered as text: 0xFF8000 becomes "#ff8000", in lower
    // case.
    MaterialOverride wood;
    wood.layer = 3;
    wood.name = "Wood \"oak\"";
    wood.tint = 0xFF8000;
    wood.roughness = 0.25f;
    wood.overrideRoughness = true;
    p.materials = {wood};

    LightOverride lamp;
    lamp.id = 7;
    lamp.source = "Lamp";
    lamp.enabled = false;
    lamp.multiplier = 2.5f;
    lamp.tint = 0xFF8000;
    p.lightOverrides = {lamp};

    // `enabled` is left at its default, which the lights test expects to be true. The negative
    // coordinate shows that signs are kept.
    ViewerLight key;
    key.name = "Key";
    key.position = {1.0f, -2.0f, 3.5f};
    key.power = 150.0f;
    p.userLights = {key};

    // This entry sets its samples, size and enabled flag, so the info test can tell stored values
    // from defaults.
    RenderQueueEntry still;
    still.name = "Still";
    still.job.camera = CameraState{};
    still.job.lighting = LightingSettings{};
    still.job.output = folder / "out" / "still.png";
    still.job.samples = 64;
    still.job.width = 800;
    still.job.height = 600;
    still.enabled = false;
    // Samples, size and `enabled` stay unset here: info is expected to answer 512, 0 by 0 and true
    // for them.
    RenderQueueEntry anim;
    anim.name = "Anim";
    anim.job.camera = CameraState{};
    anim.job.lighting = LightingSettings{};
    anim.job.output = folder / "out" / "anim.mp4";
    // The sequence path is what sets this entry apart as an animation in the info answer; `still`
    // has none and is answered with false. No such file is written, so the queries must not depend
    // on its being there.
    anim.sequencePath = folder / "seq.json";
    p.renderQueue = {still, anim};
    return p;
}

// Takes `ordered_json` because plain `json` keeps its members sorted by name and would hide the
// order in which they were printed.
std::vector<std::string> keysOf(const ordered_json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// For commands that must succeed without a word on stderr. The checks are EXPECT, since gtest's
// fatal assertions cannot be used in a function that returns a value; after a failed check the
// code still goes on to read the answer.
json resultOf(const std::vector<std::string>& words) {
    std::vector<std::string> withJson = words;
    withJson.push_back("--json");
    const auto r = runCli(withJson);
    EXPECT_EQ(r.exitCode, 0) << joined(words) << r.err;
    EXPECT_EQ(r.err, "") << joined(words);
    const json a = answer(r);
    EXPECT_EQ(a["ok"], true) << r.out;
    return a["result"];
}

TEST(CliProjectFront, ProjectArgumentMustBeAnExistingPstudioFile) {
    const ProjectFixture f = writeProject("front", StudioProject{});
    const std::filesystem::path upper = f.folder / "UPPER.PSTUDIO";
    // The copy is a valid project, so the upper-case name can only be refused for its extension.
    // Its case below expects success: the extension is compared without regard to case.
    std::filesystem::copy_file(f.project, upper);
    writeFile(f.folder / "doc.halcyte", "{}");
    writeFile(f.folder / "notes.txt", "{}");
    // A folder with the right extension: existing is not enough, and the case below expects the
    // same answer as for a missing file.
    std::filesystem::create_directories(f.folder / "dir.pstudio");

    const std::string badExtension =
        "offline project commands read .pstudio projects (.halcyte files: open them in the studio, docs/CLI.md)";
    struct Case {
        std::string argument;  // relative to the fixture folder
        int exit;
        std::string code;
        std::string message;
    };
    // `missing.halcyte` expects not_found rather than bad_args, so existence has to be tested
    // before the extension. Messages name the absolute path although the argument is relative.
    // This test creates no `sub` folder, so the last case passes only if `sub/..` is folded as
    // text before the file is looked up.
    const Case cases[] = {
        {"missing.pstudio", 1, "not_found", "no such project: " + (f.folder / "missing.pstudio").string()},
        {"missing.halcyte", 1, "not_found", "no such project: " + (f.folder / "missing.halcyte").string()},
        {"dir.pstudio", 1, "not_found", "no such project: " + (f.folder / "dir.pstudio").string()},
        {"doc.halcyte", 2, "bad_args", badExtension},
        {"notes.txt", 2, "bad_args", badExtension},
        {"UPPER.PSTUDIO", 0, "", ""},
        {"./sub/../front.pstudio", 0, "", ""},
    };
    // The three commands must treat the argument alike, so each case runs through each of them.
    for (const char* command : {"info", "settings", "validate"}) {
        for (const Case& c : cases) {
            const std::vector<std::string> words = {"project", command, c.argument, "--json"};
            // The last argument is the child's working directory, against which the relative
            // arguments are resolved.
            const auto r = runCli(words, {}, f.folder.string());
            EXPECT_EQ(r.exitCode, c.exit) << joined(words) << r.err;
            const json a = answer(r);
            if (c.exit == 0) {
                EXPECT_EQ(a["ok"], true);
                continue;
            }
            EXPECT_EQ(a["error"]["code"], c.code) << joined(words);
            EXPECT_EQ(a["error"]["message"], c.message) << joined(words);
            // Even with --json the sentence also goes to stderr, behind a fixed prefix, so both
            // outputs must carry the same text.
            EXPECT_EQ(r.err, "Halcyte cli: " + c.message + "\n");
        }
    }
    // The folded absolute path is what the answer names.
    const auto r = runCli({"project", "info", "./sub/../front.pstudio", "--json"}, {}, f.folder.string());
    EXPECT_EQ(answer(r)["result"]["file"], f.project.string());
}

TEST(CliProjectQueries, InfoSummarisesTheProject) {
    // Kept in a variable so that `expected` can name the same output paths that `richProject`
    // stored.
    const std::filesystem::path folder = test_support::freshFolder("cli-info-paths");
    const ProjectFixture f = writeProject("info", richProject(folder));
    const json info = resultOf({"project", "info", f.project.string()});
    // The comparison covers the whole object, so a member added to the answer must be added here
    // as well. Numbers compare by value: 60 equals an answered 60.0.
    const json expected = {
        {"file", f.project.string()},
        {"scene", f.scene.string()},
        {"sceneExists", true},
        {"output", {{"width", 1280}, {"height", 720}, {"projectDefault", false}}},
        {"cameras", {"Hall", "Kitchen"}},
        {"sceneStates", {"Day", "Night"}},
        {"materialOverrides", 1},
        {"lightOverrides", 1},
        {"viewerLights", 1},
        {"renderQueue",
         {{{"name", "Still"}, {"file", (folder / "out" / "still.png").string()}, {"samples", 64}, {"width", 800},
           {"height", 600}, {"enabled", false}, {"animation", false}},
          {{"name", "Anim"}, {"file", (folder / "out" / "anim.mp4").string()}, {"samples", 512}, {"width", 0},
           {"height", 0}, {"enabled", true}, {"animation", true}}}},
        {"viewportDenoiser", false},
        {"finalOidn", false},
        {"exposure", 0.5},
        {"fieldOfView", 60},
    };
    EXPECT_EQ(info, expected);

    // Members come in their documented order.
    const auto r = runCli({"project", "info", f.project.string(), "--json"});
    // Parsed again as `ordered_json`, because the value from `resultOf` has already lost the
    // printed order.
    const ordered_json ordered = ordered_json::parse(r.out)["result"];
    EXPECT_EQ(keysOf(ordered),
              (std::vector<std::string>{"file", "scene", "sceneExists", "output", "cameras", "sceneStates",
                                        "materialOverrides", "lightOverrides", "viewerLights", "renderQueue",
                                        "viewportDenoiser", "finalOidn", "exposure", "fieldOfView"}));
    EXPECT_EQ(keysOf(ordered["renderQueue"][0]),
              (std::vector<std::string>{"name", "file", "samples", "width", "height", "enabled", "animation"}));

    // Without --json the same result is printed indented.
    const auto text = runCli({"project", "info", f.project.string()});
    // The text form is the bare result, without the `ok` and `result` wrapper that --json puts
    // round it.
    EXPECT_EQ(json::parse(text.out), expected);
    EXPECT_NE(text.out.find("\n  \"file\": "), std::string::npos);
}

TEST(CliProjectQueries, InfoOutputSizeFallsBackToTheProjectDefault) {
    struct Case {
        unsigned width, height;
        unsigned answeredWidth, answeredHeight;
        bool projectDefault;
    };
    // The project reader refuses a size with only one side set, so only whole sizes reach the answer.
    const Case cases[] = {{0, 0, 1920, 1080, true}, {16, 8192, 16, 8192, false}};
    const ProjectFixture f = writeProject("sizes", StudioProject{});
    for (const Case& c : cases) {
        // An unset size is stored as no members at all.
        const json width = c.width ? json(c.width) : json(nullptr);
        const json height = c.height ? json(c.height) : json(nullptr);
        // Both sides change in one patch, since a file with just one of them would be refused. The
        // same project serves both cases: 0 by 0 is answered as 1920 by 1080 with `projectDefault`
        // true, then 16 by 8192 comes back unchanged with false.
        patchProject(f.project, {{"width", width}, {"height", height}});
        const json info = resultOf({"project", "info", f.project.string()});
        EXPECT_EQ(info["output"], (json{{"width", c.answeredWidth}, {"height", c.answeredHeight},
                                        {"projectDefault", c.projectDefault}}))
            << c.width << "x" << c.height;
        EXPECT_EQ(info["sceneExists"], true);
    }
}

TEST(CliProjectQueries, CamerasLightsAndMaterials) {
    const ProjectFixture f = writeProject("lists", richProject(test_support::freshFolder("cli-lists-paths")));
    const json cameras = resultOf({"project", "cameras", f.project.string()});
    ASSERT_EQ(cameras["cameras"].size(), 2u);
    const json view = {{"azimuth", 0.5}, {"elevation", 0.25}, {"distance", 8}, {"focus", {1, 2, 3}}, {"roll", 0},
                       {"explicitView", false}};
    // Hall is compared as a whole object, which also catches unexpected members; for Kitchen only
    // chosen members are checked.
    EXPECT_EQ(cameras["cameras"][0], (json{{"index", 0}, {"name", "Hall"}, {"fieldOfView", 50}, {"width", 640},
                                           {"height", 480}, {"group", ""}, {"source", ""}, {"sceneState", ""},
                                           {"hasLens", true}, {"hasDof", false}, {"hidden", false}, {"view", view}}));
    EXPECT_EQ(cameras["cameras"][1]["index"], 1);
    EXPECT_EQ(cameras["cameras"][1]["fieldOfView"], 35.5);
    EXPECT_EQ(cameras["cameras"][1]["group"], "Ground");
    EXPECT_EQ(cameras["cameras"][1]["source"], "host-cam-7");
    EXPECT_EQ(cameras["cameras"][1]["sceneState"], "Day");
    EXPECT_EQ(cameras["cameras"][1]["hasDof"], true);
    EXPECT_EQ(cameras["cameras"][1]["hidden"], true);
    // `richProject` sets no current view, so only its presence and the three focus coordinates are
    // checked, not their values.
    EXPECT_TRUE(cameras.contains("currentView"));
    EXPECT_EQ(cameras["currentView"]["focus"].size(), 3u);

    const json lights = resultOf({"project", "lights", f.project.string()});
    // The innermost pairs form an object and the braces round them an array of one; dropping a
    // pair of braces would change the expected shape.
    EXPECT_EQ(lights, (json{{"lightOverrides", {{{"id", 7}, {"source", "Lamp"}, {"enabled", false}, {"multiplier", 2.5},
                                                  {"tint", "#ff8000"}}}},
                            {"viewerLights", {{{"name", "Key"}, {"enabled", true}, {"power", 150},
                                               {"position", {1, -2, 3.5}}}}}}));

    // No audit file beside the scene: no materials, the overrides still answered.
    const json materials = resultOf({"project", "materials", f.project.string()});
    EXPECT_EQ(materials, (json{{"materials", json::array()},
                               {"overrides", {{{"layer", 3}, {"name", "Wood \"oak\""}, {"tint", "#ff8000"},
                                               {"roughness", 0.25}, {"overrideRoughness", true}}}}}));

    // An empty project: empty lists, and the current view is still there.
    const ProjectFixture empty = writeProject("empty", StudioProject{});
    const json none = resultOf({"project", "cameras", empty.project.string()});
    EXPECT_EQ(none["cameras"], json::array());
    EXPECT_EQ(none["currentView"]["explicitView"], false);
}

TEST(CliProjectQueries, MaterialAuditIsReadAsFarAsItCanBe) {
    const ProjectFixture f = writeProject("audit", StudioProject{});
    // The audit is looked for beside the scene file, not beside the project, so the path is built
    // from `f.scene`.
    const std::filesystem::path audit = f.scene.parent_path() / "material-audit.json";
    struct Case {
        std::string text;
        json materials;
    };
    // The layer is truncated before its sign is judged: -0.5 becomes 0 and is kept, while -2 is
    // dropped. 4294967297 is 2^32 + 1 and would wrap to layer 1 in 32 bits. The last four texts
    // have no usable list and must give an empty one.
    const Case cases[] = {
        // A fractional layer is truncated toward zero; a negative or too large one would land on
        // another layer: skipped.
        {R"({"surface_maps":[{"layer":3.9,"material":"Oak"},{"layer":-0.5,"material":"Zero"},{"layer":-2,"material":"Neg"},
            {"layer":4294967297,"material":"Wrap"},{"layer":5,"material":"Five"}]})",
         {{{"layer", 3}, {"name", "Oak"}}, {{"layer", 0}, {"name", "Zero"}}, {{"layer", 5}, {"name", "Five"}}}},
        // Elements without a string material, or not objects, are skipped.
        {R"({"surface_maps":[{"layer":1},{"layer":2,"material":5},7,{"layer":4,"material":"Tile"}]})",
         {{{"layer", 4}, {"name", "Tile"}}}},
        // A layer that is not a number ends the list; the entries before it stand.
        {R"({"surface_maps":[{"layer":1,"material":"A"},{"layer":"2","material":"B"},{"layer":3,"material":"C"}]})",
         {{{"layer", 1}, {"name", "A"}}}},
        {R"({"surface_maps":{"layer":1}})", json::array()},
        {R"({"other":[]})", json::array()},
        {"{not json", json::array()},
        {"[1,2]", json::array()},
    };
    for (const Case& c : cases) {
        writeFile(audit, c.text);
        // `resultOf` also demands exit code 0 and an empty stderr, so a damaged audit file must
        // not turn into an error.
        const json materials = resultOf({"project", "materials", f.project.string()});
        EXPECT_EQ(materials["materials"], c.materials) << c.text;
    }
}

TEST(CliProjectQueries, SettingsIsTheWrittenDocumentWithoutThumbnails) {
    StudioProject record = richProject("/tmp");
    // A 150 x 84 PNG header padded to a size the writer keeps.
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                     0,    0,   0,   150, 0,    0,    0,    84};
    // The 24 bytes above are filled up with zeros to 64. No image data follows the header, so the
    // fixture works only while the writer does not decode the picture.
    png.resize(64, 0);
    record.cameras[0].thumbnailPng = png;
    const ProjectFixture f = writeProject("settings", record);
    const json written = json::parse(cli_test::readFile(f.project));
    // Without this guard a writer that dropped the picture would let the test pass with nothing
    // left to strip.
    ASSERT_TRUE(written["cameras"][0].contains("thumbnailPng")) << "fixture camera lost its thumbnail";

    const auto r = runCli({"project", "settings", f.project.string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With --json the whole answer is one line, ended by the single newline.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    json expected = written;
    // Only the first camera has a picture; erasing a key that is absent does nothing, so the loop
    // need not check.
    for (json& c : expected["cameras"]) c.erase("thumbnailPng");
    EXPECT_EQ(answer(r)["result"], expected);
}

TEST(CliProjectQueries, UnreadableProjectsFailWithTheReadersSentence) {
    const ProjectFixture f = writeProject("broken", StudioProject{});
    struct Case {
        std::string text;
        std::string messageStart;
    };
    // The first text fails on its format name. The second gets past that and fails because the
    // scene it names does not exist.
    const Case cases[] = {
        {R"({"format":"Other","version":2,"scene":"scene/scene.pgr"})",
         "Cannot read project " + f.project.string() + ": Unsupported project format at format"},
        {R"({"format":"TulvoStudio","version":2,"scene":"scene/gone.pgr"})", "Project scene cache is missing: "},
    };
    for (const Case& c : cases) {
        writeFile(f.project, c.text);
        for (const char* command : {"info", "cameras", "lights", "materials", "settings"}) {
            const auto r = runCli({"project", command, f.project.string(), "--json"});
            EXPECT_EQ(r.exitCode, 1) << command;
            const json a = answer(r);
            EXPECT_EQ(a["error"]["code"], "failed") << command;
            // `rfind` with position 0 can match only at the start, so this is a prefix test: 0 on
            // a match, `npos` otherwise. The rest of the sentence is left open.
            EXPECT_EQ(a["error"]["message"].get<std::string>().rfind(c.messageStart, 0), 0u) << a.dump();
        }
    }
    // Over the 32 MiB cap.
    writeFile(f.project, std::string((32u << 20) + 1, ' '));
    // The file is one byte over, 33554433 bytes, and holds only spaces. Getting the size message
    // instead of a parse error shows that the size is checked before the content is parsed.
    const auto r = runCli({"project", "info", f.project.string(), "--json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(answer(r)["error"]["message"], "Project file exceeds 32 megabytes: " + f.project.string());
}

// Python's strict reading of an answer: the bytes must decode as UTF-8 and parse as JSON.
// Gives the answer back as ASCII JSON.
json strictlyParsed(const cli_test::CliRun& run) {
    test_support::ProcessOptions options;
    options.input = run.out;
    // `sys.stdin.buffer` hands Python the raw bytes, so the strict decode in the script judges
    // them and not the locale's text layer.
    const auto r = test_support::runProcess(
        peers::resolve("python3"),
        {"-c", "import json, sys; print(json.dumps(json.loads(sys.stdin.buffer.read().decode('utf-8', 'strict'))))"},
        options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A null value marks failure; a caller that indexes deeper should first check for an object,
    // as the loop over damaged projects does.
    return r.exitCode == 0 ? json::parse(r.out) : json();
}

// Whatever bytes a project file or its name holds, every answer is UTF-8: each broken
// sequence reads as one U+FFFD.
TEST(CliProjectQueries, AnswersAreUtf8WhateverTheFileOrItsNameHolds) {
    const std::string replacement = "\xef\xbf\xbd";
    // A reader's message that quotes the damaged bytes.
    const ProjectFixture f = writeProject("not-utf8", StudioProject{});
    // Written as raw text because the JSON library's `dump` throws by default on strings that are
    // not valid UTF-8.
    writeFile(f.project, "{\"format\":\"TulvoStudio\",\"version\":2,\"scene\":\"\xff\xfe\"}");
    for (const char* command : {"info", "settings", "validate"}) {
        const auto r = runCli({"project", command, f.project.string(), "--json"});
        EXPECT_EQ(r.exitCode, 1) << command;
        const json a = strictlyParsed(r);
        ASSERT_TRUE(a.is_object()) << command;
        // `info` and `settings` report the reader's sentence as an error, while `validate` may
        // list it in its result; both forms come with exit code 1 and are read here.
        const std::string message = a.contains("error") ? a["error"]["message"].get<std::string>()
                                                        : a["result"]["errors"].at(0).get<std::string>();
        EXPECT_NE(message.find("ill-formed UTF-8"), std::string::npos) << message;
        EXPECT_NE(message.find(replacement), std::string::npos) << message;
    }

    // A folder name that is not UTF-8 (two stray bytes, then a cut-off three-byte sequence).
    const std::filesystem::path folder = test_support::freshFolder("odd\xff\xfe-\xe2\x82");
    // 0xff and 0xfe can never occur in UTF-8 and count as one broken sequence each; the cut-off
    // pair 0xe2 0x82 counts as one together. That gives two marks, the dash, then one mark.
    const std::string shown = folder.parent_path().string() + "/odd" + replacement + replacement + "-" + replacement;
    // The scene must exist before the project is queried, as a project whose scene is missing is
    // refused.
    writeFile(folder / "scene" / "scene.pgr", "PGR1");
    StudioProject project;
    project.scenePath = folder / "scene" / "scene.pgr";
    storage::writeStudioProjectFile(folder / "a.pstudio", project);
    // The argument itself is plain ASCII; the odd bytes enter the answer through the working
    // directory, when the path is made absolute.
    const json info = strictlyParsed(runCli({"project", "info", "a.pstudio", "--json"}, {}, folder.string()));
    EXPECT_EQ(info["result"]["file"], shown + "/a.pstudio");
    EXPECT_EQ(info["result"]["scene"], shown + "/scene/scene.pgr");
    // A writing command must clean its paths too; with --output the answer names the new file, not
    // the one it read.
    const json set = strictlyParsed(
        runCli({"project", "set", "a.pstudio", "width=640", "height=480", "--output", "b.pstudio", "--json"}, {},
               folder.string()));
    EXPECT_EQ(set["result"]["file"], shown + "/b.pstudio");
    // The error route puts the path inside a sentence, so it is checked apart from the results.
    const json missing = strictlyParsed(runCli({"project", "info", "gone.pstudio", "--json"}, {}, folder.string()));
    EXPECT_EQ(missing["error"]["message"], "no such project: " + shown + "/gone.pstudio");
}

}  // namespace
