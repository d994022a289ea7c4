/*
 * Feeds project texts to storage::parseStudioProject and storage::loadStudioProject and checks the
 * values, paths and error wording that come out. The table tests add one section to a minimal
 * valid text from projectText and compare the result of loadError with an expected message, where
 * "ok" means the text was read. A Fixture supplies the folder and the scene file that the parser
 * looks for, so a case fails for its own section and not for a missing scene. Some tests also
 * write a project and read it again, to check that what was loaded can be saved without loss.
 */
#include "app/records/post_file_lists.h"
#include "storage/project_file.h"
#include "storage/project_json.h"
#include "storage_test_support.h"

#include <gtest/gtest.h>

using namespace storage_test;

namespace {

// A project text naming the scene beside it, with `members` added to the top level.
std::string projectText(const std::string& members) {
    // The text is joined by hand, not through a JSON writer, so that cases can hold wrong types or
    // broken syntax. `members` must be whole "key":value pairs with no comma at either end.
    std::string text = R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr")";
    if (!members.empty()) text += "," + members;
    return text + "}";
}

// Turns both outcomes into one string so that a table can hold them side by side. Only the outcome
// is kept; tests that need the loaded values call parseStudioProject themselves.
std::string loadError(const std::string& text, const fs::path& projectPath) {
    try {
        storage::parseStudioProject(text, projectPath);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "ok";
}

// `folder` must stay declared before `projectPath`, since members are initialised in that order
// and the path is built from the folder. Only the scene file is created: parseStudioProject takes
// the text as an argument and needs the project path just to resolve names and word its errors.
struct Fixture {
    fs::path folder = test_support::freshFolder("project-reader");
    fs::path projectPath = folder / "project.pstudio";
    Fixture() { std::ofstream(folder / "scene.pgr") << "scene"; }
};

}  // namespace

TEST(ProjectReader, FileSizeCapTagVersionAndSceneChecks) {
    Fixture f;
    // Exactly 32 MiB is read; one byte more is refused before parsing.
    std::string text = projectText("");
    // Spaces after the closing brace are valid JSON, so the padding brings the file to the cap
    // without changing what it says.
    text.resize(storage::kProjectFileSizeCap, ' ');
    std::ofstream(f.projectPath, std::ios::binary) << text;
    EXPECT_NO_THROW(storage::loadStudioProject(f.projectPath));
    // Appending one space gives 33,554,433 bytes, one over the cap. The temporary stream closes at
    // the end of the statement, so the load below sees the full size.
    std::ofstream(f.projectPath, std::ios::binary | std::ios::app) << ' ';
    try {
        storage::loadStudioProject(f.projectPath);
        // Reached only if nothing was thrown; without it a load that wrongly succeeds would pass
        // unnoticed.
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Project file exceeds 32 megabytes: " + f.projectPath.string());
    }
    try {
        storage::loadStudioProject(f.folder / "none.pstudio");
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open project: " + (f.folder / "none.pstudio").string() + " (file not found)");
    }

    // This message carries no "Cannot read project" lead and shows the resolved path. That is why
    // "other.pgr" and ".\sub\..\other.pgr" expect the same text: the folder "sub" does not exist,
    // so the dots are collapsed by name alone.
    const std::string missingScene = "Project scene cache is missing: " + (f.folder / "other.pgr").string() +
                                     " (named by the project " + f.projectPath.string() + "; export the scene again)";
    const std::string lead = "Cannot read project " + f.projectPath.string() + ": ";
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {projectText(""), "ok"},
        {"\xEF\xBB\xBF" + projectText(""), "ok"},
        {R"({"format":"TulvoStudio","version":1,"scene":"scene.pgr"})", "ok"},
        {R"({"format":"TulvoStudio","version":3,"scene":"scene.pgr"})", lead + "Unsupported project format at version"},
        {R"({"format":"TulvoStudio","version":2.5,"scene":"scene.pgr"})", lead + "Unsupported project format at version"},
        {R"({"format":"tulvostudio","version":2,"scene":"scene.pgr"})", lead + "Unsupported project format at format"},
        {R"({"format":"TulvoStudio","scene":"scene.pgr"})", lead + "Project is missing a required member at version"},
        {R"({"format":"TulvoStudio","version":"2","scene":"scene.pgr"})",
         lead + "expected a number, found a string at version"},
        {R"({"format":"TulvoStudio","version":2,"scene":"other.pgr"})", missingScene},
        {R"({"format":"TulvoStudio","version":2,"scene":".\\sub\\..\\other.pgr"})", missingScene},
        {projectText("").substr(0, 30), lead + "not valid JSON at line 1, column 31 (invalid string: missing closing quote"},
        {"{\n  \"format\": \"TulvoStudio\",\n  \"version\": 2,,\n}",
         lead + "not valid JSON at line 3, column 16 (unexpected ','"},
        {"[1,2,3]", lead + "expected an object, found an array"},
        {std::string(100000, '[') + std::string(100000, ']'), lead + "Project file is not valid JSON (nested too deeply)"},
        {projectText(R"("unknownKey":{"x":[1,2]})"), "ok"},
        {projectText(R"("viewportVsync":"yes")"), lead + "expected a boolean, found a string at viewportVsync"},
    };
    for (const Case& c : cases) {
        // The trace is cut to 80 characters, as one case is 200,000 brackets long.
        SCOPED_TRACE(c.text.substr(0, 80));
        const std::string message = loadError(c.text, f.projectPath);
        // A syntax error ends with the parser's own words in parentheses.
        if (c.message.find("not valid JSON at") != std::string::npos) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. The deep nesting message says "not valid JSON (" without "at" and is therefore
            // compared in full below.
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
        // The JSON library starts its own messages with this tag; it must be stripped before the
        // text reaches the caller.
        EXPECT_EQ(message.find("[json.exception"), std::string::npos);
    }
}

// A failure names the file and the key: the value itself for a number out of range, a type
// or a missing member; the record it belongs to for other faults.
TEST(ProjectReader, FailuresNameTheirKey) {
    Fixture f;
    const std::string lead = "Cannot read project " + f.projectPath.string() + ": ";
    struct Case {
        std::string members;
        std::string message;
    };
    // Indexes count from 0, so the second camera is cameras[1]. A missing member is named by the
    // path it would have had, as with renderQueue[0].samples. For the repeated light id the path
    // stops at the second record, because the fault lies in the pair and not in one value. Of
    // width 800 and height 8193 only the height breaks the limit of 8192, so the message names the
    // height.
    const Case cases[] = {
        {R"("lighting":{"exposure":0,"sunElevation":0})", "Project contains an invalid numeric value at lighting.sunElevation"},
        {R"("sunLocation":{"hour":24.5})", "Project contains an invalid numeric value at sunLocation.hour"},
        {R"("cameras":[{"name":"A","view":{}},{"name":"B","view":{"elevation":"high"}}])",
         "expected a number, found a string at cameras[1].view.elevation"},
        {R"("renderQueue":[{"name":"A","output":"a.png","camera":{},"lighting":{}}])",
         "Project is missing a required member at renderQueue[0].samples"},
        {R"("lights":[{"id":7},{"id":7}])", "Invalid light identity or tint at lights[1]"},
        {R"("width":800,"height":8193)", "Output size must be 16 to 8192 pixels per side at height"},
        {R"("materials":{"layer":1})", "expected an array, found an object at materials"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        // The whole message is compared, path included; the larger section table below checks only
        // how a message begins.
        EXPECT_EQ(loadError(projectText(c.members), f.projectPath), lead + c.message);
    }
}

TEST(ProjectReader, EitherSeparatorAndRelativeScenePaths) {
    Fixture f;
    fs::create_directories(f.folder / "scenes" / "lobby");
    std::ofstream(f.folder / "scenes" / "lobby" / "scene.pgr") << "x";
    // Four backslashes here are two in the JSON text and one after parsing. The third name mixes
    // both separators and passes through a folder "x" that does not exist: "scenes/x/../lobby"
    // collapses to "scenes/lobby" without asking the disk.
    for (const char* scene : {"scenes/lobby/scene.pgr", "scenes\\\\lobby\\\\scene.pgr", ".\\\\scenes/x/..\\\\lobby/scene.pgr"}) {
        SCOPED_TRACE(scene);
        const StudioProject p = storage::parseStudioProject(
            std::string(R"({"format":"TulvoStudio","version":2,"scene":")") + scene + "\"}", f.projectPath);
        EXPECT_EQ(p.scenePath, f.folder / "scenes" / "lobby" / "scene.pgr");
        // The project path is kept as given, next to the resolved scene path.
        EXPECT_EQ(p.projectFilePath, f.projectPath);
    }
    // With an override the file's own scene need not exist, but the override must.
    const StudioProject p = storage::parseStudioProject(R"({"format":"TulvoStudio","version":2,"scene":"gone.pgr"})",
                                                        f.projectPath, f.folder / "scene.pgr");
    EXPECT_EQ(p.scenePath, f.folder / "scene.pgr");
}

TEST(ProjectReader, SectionRangesAndMessages) {
    Fixture f;
    // The identity as three rows of four. Being a valid transform, it leaves the id 3.5 as the
    // only fault in the light transform case.
    const std::string delta12 = "[1,0,0,0,0,1,0,0,0,0,1,0]";
    const std::string job = R"({"name":"A","output":"a.png","samples":SAMPLES,"camera":{},"lighting":{}})";
    // Puts the sample count in as bare text, so "12.5" becomes a JSON number and not a string.
    // Each call works on its own copy, which lets one case hold two jobs that differ only in
    // samples and output.
    auto jobWith = [&](const std::string& samples) {
        std::string j = job;
        j.replace(j.find("SAMPLES"), 7, samples);
        return j;
    };
    struct Case {
        std::string members;
        std::string message;
    };
    // Names follow different rules by section. Render outputs and camera groups ignore case, so
    // a.png and A.PNG collide, as do "Été" and "éTÉ", while "Ete" is a different group because
    // accents count. Hidden object keys are case-sensitive, so "Lamp" and "lamp" may stand
    // together. Numbers get a small tolerance at their limits: 0.99995 passes for sunElevation,
    // but 1.0002 fails for curveRedY3. Light ids are not one unbroken range, since 7 and 196607
    // are accepted but 4096 is not. Of the two transforms, the first mirrors x and the second
    // scales by 1000.
    const Case cases[] = {
        // lighting and sun
        {R"("lighting":{"sunElevation":0})", "Project contains an invalid numeric value"},
        {R"("lighting":{"sunElevation":0.99995})", "ok"},
        {R"("lighting":{"curveRedY3":1.0002})", "Project contains an invalid numeric value"},
        {R"("lighting":{"watermarkPath":")" + std::string(4097, 'w') + "\"}", "Post image path is too long"},
        {R"("sunLocation":{"hour":24.5})", "Project contains an invalid numeric value"},
        // render queue
        {R"("renderQueue":[)" + jobWith("12.5") + "]", "Invalid render job sample count"},
        {R"("renderQueue":[)" + jobWith("1000000") + "]", "ok"},
        {R"("renderQueue":[)" + jobWith("1") + "," + jobWith("2").replace(jobWith("2").find("a.png"), 5, "A.PNG") + "]",
         "Duplicate render queue output"},
        {R"("renderQueue":[)" + jobWith("1").replace(jobWith("1").find("a.png"), 5, "shot.psd") + "]",
         "Invalid render queue output path"},
        // options
        {R"("caustics":{"quality":"ultra"})", "Invalid caustics quality"},
        {R"("outputAspectRatio":0)", "Invalid outputAspectRatio"},
        {R"("stateTransition":{"seconds":10.0001})", "Invalid stateTransition seconds"},
        {R"("motionBlur":{"exposure":0})", "Invalid motion blur setting"},
        {R"("startExposure":"Host")", "Invalid startExposure"},
        {R"("hqElements":"diffuse,foo")", "Invalid render output settings: "},
        // lights
        {R"("lights":[{"id":4096}])", "Invalid light identity or tint"},
        {R"("lights":[{"id":7},{"id":7,"source":"other"}])", "Invalid light identity or tint"},
        {R"("lights":[{"id":196607,"sunSize":57.00005}])", "ok"},
        {R"("userLights":[{"type":"Spot"}])", "Unknown viewer light type"},
        {R"("userLights":[{"position":[10000000,0,0]}])", "Invalid viewer light"},
        {R"("userLights":[{"type":"ies"}])", "IES viewer light without a file"},
        // cameras and groups
        {R"("camera":{"eye":[0,0,0],"forward":[0,1,0],"up":[0,2,0]})", "Explicit camera forward/up must be non-zero and not parallel"},
        {R"("cameras":[{"name":"A","view":{},"thumbnailPng":"AAAA"}])", "Invalid camera thumbnail"},
        {R"("cameraGroups":[{"name":"Team"},{"name":"team"}])", "Duplicate camera group name"},
        {"\"cameraGroups\":[{\"name\":\"\xC3\x89t\xC3\xA9\"},{\"name\":\"\xC3\xA9T\xC3\x89\"}]", "Duplicate camera group name"},
        {"\"cameraGroups\":[{\"name\":\"\xC3\x89t\xC3\xA9\"},{\"name\":\"Ete\"}]", "ok"},
        {R"("cameraGroups":[{"name":" Team"}])", "Invalid camera group name"},
        {R"("renderCameras":{"source":"All"})", "Invalid render camera source"},
        // objects and transforms
        {R"("objects":{"hidden":["Lamp","lamp"]})", "ok"},
        {R"("objects":{"hidden":["Lamp","Lamp"]})", "Invalid or duplicate hidden object key"},
        {R"("transforms":{"objects":[{"key":"a","delta":[-1,0,0,0,0,1,0,0,0,0,1,0]}]})",
         "Invalid transform (singular, mirrored or out of range)"},
        {R"("transforms":{"objects":[{"key":"a","delta":[1000,0,0,0,0,1000,0,0,0,0,1000,0]}]})",
         "Invalid transform (singular, mirrored or out of range)"},
        {R"("transforms":{"lights":[{"id":3.5,"delta":)" + delta12 + "}]}", "Invalid or duplicate light transform id"},
        // materials
        {R"("materials":[{"layer":1},{"layer":1}])", "Invalid material identity or color"},
        {R"("materials":[{"layer":1,"baseCC":{"tint":[1,1]}}])", "Material colour needs three values"},
        {R"("viewerMaterials":[{"format":"HalcyteMaterial","version":1,"name":"G"},{"format":"HalcyteMaterial","version":1,"name":"G"}])",
         "Duplicate Halcyte material name"},
        // states
        {R"("sceneStates":[{"name":"Day","lighting":{}},{"name":"Day","lighting":{}}])", "Duplicate scene state name"},
        // clippers and sizes
        {R"("clippers":{"normal":[0,0,0]})", "Invalid clipper: The clipper normal is zero"},
        {R"("sectionPlane":{"capLayer":65536})", "Invalid sectionPlane: Invalid clipper cap layer"},
        {R"("width":8192.5,"height":600)", "Output size must be 16 to 8192 pixels per side"},
    };
    const std::string lead = "Cannot read project " + f.projectPath.string() + ": ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members.substr(0, 120));
        std::string message = loadError(projectText(c.members), f.projectPath);
        // The lead with the project path is removed only where present, so that the table can list
        // bare messages and "ok" alike.
        if (message.rfind(lead, 0) == 0) message.erase(0, lead.size());
        // Only the start is compared, which leaves out the " at key" ending and any detail after
        // the expected words. FailuresNameTheirKey covers those endings.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
    }
}

TEST(ProjectReader, ReadValuesFollowTheirSectionRules) {
    Fixture f;
    auto load = [&](const std::string& members) { return storage::parseStudioProject(projectText(members), f.projectPath); };
    // With no lighting section the mode is 2; a section that sets physicalSunSky but no mode gives
    // 0 instead.
    EXPECT_EQ(load("").lighting[lighting::word::sunColorMode], 2.0f);
    EXPECT_EQ(load(R"("lighting":{"physicalSunSky":1})").lighting[lighting::word::sunColorMode], 0.0f);
    // A lighting object in a project is read as a whole, so glare without a mode means 0 here. The
    // same member laid over live settings with readLightingJson gives 2.
    EXPECT_EQ(load(R"("lighting":{"glareEnabled":1})").lighting[lighting::word::glareMode], 0.0f);
    EXPECT_TRUE(load("").frameSceneOnOpen);
    // The stored frameScene flag does not decide the result: false still frames the scene, and
    // true does not once the camera has a focus. A view given in the file must not be replaced on
    // opening.
    EXPECT_TRUE(load(R"("camera":{"frameScene":false})").frameSceneOnOpen);
    EXPECT_FALSE(load(R"("camera":{"frameScene":true,"focus":[0,0,0]})").frameSceneOnOpen);
    EXPECT_EQ(load(R"("viewportPerformance":0.5)").viewportPerformance, 0);
    EXPECT_EQ(load(R"("viewportUpscaler":"FSR")").viewportUpscalerFsr, true);
    // Fractions are cut, not rounded: 2.9 steps become 2.
    EXPECT_EQ(load(R"("motionBlur":{"steps":2.9})").motionBlur.steps, 2);
    // A multiplier is turned into stops by log2, so 4 becomes 2.
    EXPECT_FLOAT_EQ(load(R"("hostExposure":{"multiplier":4})").hostExposure.ev, 2.0f);
    const StudioProject host = load(R"("startExposure":"host","hostExposure":{"ev":20})");
    // The exposure taken from the host stops at 16, although the file asks for 20.
    EXPECT_EQ(host.lighting[lighting::word::exposure], 16.0f);
    EXPECT_TRUE(host.useHostExposure && host.startExposureApplied && !host.autoExposure);
    // An empty "clippers" list does not hide the entries under "clipper".
    EXPECT_EQ(load(R"("clippers":[],"clipper":[{"normal":[1,0,0]}])").clippers.size(), 1u);
    // The section plane has a fixed name; the one in the file is replaced.
    EXPECT_EQ(load(R"("sectionPlane":{"name":"cut"})").sectionPlane.name, "viewer:section");
    // A value just under the limit is accepted and brought to the limit, so 0.99995 reads as
    // exactly 1.
    EXPECT_EQ(load(R"("materials":[{"layer":1,"ior":0.99995,"waterType":"Pool"}])").materials[0].ior, 1.0f);
    const StudioProject groups = load(R"("cameras":[{"name":"A","view":{},"group":"Exterior"},{"name":"B","view":{},"group":"lobby"}],"cameraGroups":[{"name":"Lobby"}])");
    // The camera group "lobby" matches the declared "Lobby" regardless of case and adds nothing.
    // "Exterior" is not declared, so it is appended after the declared groups, giving two.
    ASSERT_EQ(groups.cameraGroups.size(), 2u);
    EXPECT_EQ(groups.cameraGroups[1].name, "Exterior");
    // A clipper with no normal but a (possibly empty) plane list saves in a form that opens again.
    const StudioProject zero = load(R"("clippers":{"normal":[0,0,0],"planes":[]})");
    std::vector<std::string> warnings;
    // A zero normal alone is refused as an invalid clipper, so the writer must keep the plane list
    // even when it is empty; otherwise the saved file would not open.
    EXPECT_EQ(storage::parseStudioProject(storage::serializeStudioProject(zero, f.projectPath, warnings), f.projectPath).clippers,
              zero.clippers);
    const StudioProject lights = load(R"("userLights":[{"type":"ies","ies":"profiles\\wall.ies"}])");
    // The backslash in the stored name is taken as a separator, and the result is a full path
    // beside the project.
    EXPECT_EQ(lights.userLights[0].ies, (f.folder / "profiles" / "wall.ies").string());
}

// A package's project names its files relative to itself; read from any current folder, the
// look, plate and sky are the ones beside it. A relative name with nothing beside the project
// is read as before, and absolute names are kept.
TEST(ProjectReader, RelativeFilesResolveBesideTheProject) {
    Fixture f;
    for (const char* name : {"grade.cube", "plate.jpg", "dusk.hdr"}) {
        fs::create_directories(f.folder / "assets");
        std::ofstream(f.folder / "assets" / name) << "x";
    }
    // If the test ran from the project folder, names resolved against the current folder would
    // give the same paths and the checks below would prove nothing.
    ASSERT_NE(fs::current_path(), f.folder);
    const StudioProject p = storage::parseStudioProject(
        projectText(R"("environmentFile":"assets/dusk.hdr","lighting":{"lutPath":"assets/grade.cube",)"
                    R"("backplatePath":"assets\\plate.jpg","watermarkPath":"assets/mark.png","lensDirtPath":"/elsewhere/dirt.png"},)"
                    R"("sceneStates":[{"name":"Day","lighting":{"lutPath":"assets/grade.cube"}}])"),
        f.projectPath);
    namespace word = lighting::word;
    // The lighting settings hold numbers, so a path is stored as an index into a file list and has
    // to be looked up to compare it.
    EXPECT_EQ(render_output::lutFileForIndex(p.lighting[word::lutPath]), f.folder / "assets" / "grade.cube");
    // Scene states carry lighting of their own, whose relative paths need the same resolving as
    // the main section.
    EXPECT_EQ(render_output::lutFileForIndex(p.sceneStates[0].lighting[word::lutPath]), f.folder / "assets" / "grade.cube");
    EXPECT_EQ(render_output::backplateFileForIndex(p.lighting[word::backplatePath]), f.folder / "assets" / "plate.jpg");
    EXPECT_EQ(p.environmentFile, (f.folder / "assets" / "dusk.hdr").string());
    // mark.png was not created beside the project, so its name is resolved against the current
    // folder instead.
    EXPECT_EQ(render_output::backplateFileForIndex(p.lighting[word::watermarkPath]), fs::current_path() / "assets" / "mark.png");
    EXPECT_EQ(render_output::backplateFileForIndex(p.lighting[word::lensDirtPath]), fs::path("/elsewhere/dirt.png"));
    // Saved and read again, it names the same files.
    std::vector<std::string> warnings;
    const StudioProject again = storage::parseStudioProject(storage::serializeStudioProject(p, f.projectPath, warnings), f.projectPath);
    // Comparing the indexes is enough: both reads happen in one process, and an equal index means
    // the same entry in the file list.
    EXPECT_EQ(again.lighting[word::lutPath], p.lighting[word::lutPath]);
    EXPECT_EQ(again.lighting[word::backplatePath], p.lighting[word::backplatePath]);
    EXPECT_EQ(again.environmentFile, p.environmentFile);
}

TEST(ProjectReader, SceneIsWrittenRelativeLexicallyOrThroughLinksByItsSwitch) {
    const fs::path base = test_support::freshFolder("project-relative");
    fs::create_directories(base / "real");
    std::ofstream(base / "real" / "scene.pgr") << "x";
    // "link" and "real" are siblings, and the project is saved through "link" while its scene lies
    // in "real". The two ways of forming a relative path then give different texts.
    fs::create_directory_symlink(base / "real", base / "link");
    StudioProject project;
    project.scenePath = base / "real" / "scene.pgr";
    struct Case {
        std::optional<std::string> value;
        std::string scene;
    };
    // By name alone, the way from base/link to the scene is "../real/scene.pgr". With links
    // followed, the project folder is "real" itself and "scene.pgr" is enough. Only "0" selects
    // the second way; "false" counts as leaving the switch on.
    const Case cases[] = {{std::nullopt, "../real/scene.pgr"}, {"false", "../real/scene.pgr"}, {"0", "scene.pgr"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("unset"));
        std::map<std::string, std::string> values;
        if (c.value) values["HALCYTE_PROJECT_LEXICAL_RELATIVE"] = *c.value;
        // Must live until the end of the loop body, as both the write and the read below run under
        // this setting.
        ScopedEnvironment env(values);
        // The unset case needs the variable gone, or a value inherited from the calling shell
        // would decide the result.
        if (!c.value) ::unsetenv("HALCYTE_PROJECT_LEXICAL_RELATIVE");
        std::vector<std::string> warnings;
        const std::string text = storage::serializeStudioProject(project, base / "link" / "p.pstudio", warnings);
        EXPECT_EQ(storage::Json::parse(text)["scene"], c.scene);
        // Either way the file names the same scene.
        EXPECT_EQ(fs::canonical(storage::parseStudioProject(text, base / "link" / "p.pstudio").scenePath),
                  fs::canonical(project.scenePath));
    }
}
