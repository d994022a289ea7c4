// The acting control commands as a script meets them: a real studio under Xvfb driven
// through `halcyte cli studio …`; opened projects, a saved settings document read back with
// Python's zipfile and the document reader, lighting and materials, a viewport image read by
// Pillow, control renders canceled before they ran and run in a child (oiiotool reads the
// image), and a quit that discards.
#include "studio_session.h"

#include "batch/transform_overrides.h"
#include "storage/document_files.h"
#include "support/peer_tools.h"

#include <regex>

namespace {

using namespace studio_test;

json waitForRender(StudioSession& s, std::uint64_t id) {
    json status;
    for (int i = 0; i < 600; ++i, std::this_thread::sleep_for(100ms)) {
        status = s.result({"studio", "render", "status"});
        if (status.value("id", std::uint64_t{0}) == id && status.value("done", false) && !status.value("running", true)) break;
    }
    return status;
}

std::string errorOf(const cli_test::CliRun& run) {
    const json answer = json::parse(run.out, nullptr, false);
    return answer.is_object() ? answer["error"].value("code", "") + ": " + answer["error"].value("message", "") : run.out;
}

}  // namespace

TEST(ControlActionsProcess, OpenSaveLightingRenderAndQuit) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    StudioProject record;
    // Per-camera looks off: the lighting the channel sets is the project's own, not a look of
    // the home card the studio opens on.
    record.cameraEnvironments = false;
    // The control renders are read for their size, file and state only: not denoised.
    record.finalDenoiserOidn = false;
    record.cameras = {camera("Front"), camera("Hall")};
    MaterialOverride oak;
    oak.layer = 1;
    oak.name = "Oak";
    oak.tint = 0x123456;
    oak.overrideRoughness = true;
    record.materials = {oak};
    const cli_test::ProjectFixture project = cli_test::writeProject("acts", record);
    cli_test::writeFile(project.scene.parent_path() / "material-audit.json",
                        R"({"surface_maps":[{"layer":3,"material":"Wall_Paint #2"},{"layer":1,"material":"Oak"}]})");
    const cli_test::ProjectFixture other = cli_test::writeProject("acts-other", StudioProject());

    const json launched = s.result({"studio", "launch", project.project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "120"})["sceneOpen"], true) << s.logText();

    // Before any control render: all zero.
    const json zero = s.result({"studio", "render", "status"});
    EXPECT_EQ(zero, json::parse(R"({"id":0,"running":false,"controlRenderActive":false,"done":false,"saved":false,)"
                                R"("canceled":false,"requested":"","file":"","error":"","note":"","samples":0,)"
                                R"("background":false,"heldForScene":false,"fraction":0,"completedSamples":0,)"
                                R"("elapsedSeconds":0})"));

    // Open: refusals, then another project (a switch the loop runs), and back.
    const fs::path broken = project.folder / "broken.pstudio";
    cli_test::writeFile(broken, "{\"format\":");
    std::string loader;
    try {
        storage::loadStudioProject(broken);
    } catch (const std::exception& e) {
        loader = e.what();
    }
    const cli_test::CliRun relative = s.cli({"studio", "open", "acts.pstudio"});
    EXPECT_EQ(relative.exitCode, 2);
    EXPECT_EQ(errorOf(relative), "bad_args: the file must be an absolute path");
    EXPECT_EQ(errorOf(s.cli({"studio", "open", project.folder.string()})), "not_found: no such file: " + project.folder.string());
    EXPECT_EQ(errorOf(s.cli({"studio", "open", broken.string()})), "failed: " + loader);
    for (const cli_test::ProjectFixture* next : {&other, &project}) {
        EXPECT_EQ(s.result({"studio", "open", next->project.string()}),
                  json({{"file", next->project.string()}, {"openPending", true}}));
        json state;
        for (int i = 0; i < 300; ++i, std::this_thread::sleep_for(100ms)) {
            state = s.result({"studio", "wait", "--frame", "--timeout", "120"});
            if (state.value("scene", "") == next->scene.string()) break;
        }
        EXPECT_EQ(state.value("scene", ""), next->scene.string());
    }

    // Save: a settings document whose project entry both Python and our reader read.
    const fs::path settings = project.folder / "look.halcyte";
    EXPECT_EQ(errorOf(s.cli({"studio", "save", (project.folder / "look.pstudio").string()})),
              "failed: the settings file must be an absolute .halcyte path");
    EXPECT_EQ(s.result({"studio", "save", settings.string()}), json({{"file", settings.string()}}));
    // The save's own line with the file's size, and the status line names the file.
    EXPECT_TRUE(s.waitForLog("\nHALCYTE SAVE SETTINGS ok (control) file=" + settings.string() +
                             " bytes=" + std::to_string(fs::file_size(settings)) + "\n"))
        << s.logText();
    EXPECT_TRUE(s.waitForLog("\nSTATUS MESSAGE text=Settings saved: look.halcyte\n")) << s.logText();
    // A package name is a settings document's name too.
    const fs::path packaged = project.folder / "look.k4pkg";
    EXPECT_EQ(s.result({"studio", "save", packaged.string()}), json({{"file", packaged.string()}}));
    EXPECT_EQ(storage::inspectDocumentFile(packaged).kind, storage::DocumentKind::Settings);
    EXPECT_TRUE(s.waitForLog("\nSTATUS MESSAGE text=Settings saved: look.k4pkg\n")) << s.logText();
    const json saved = json::parse(peers::python(
        "import sys, zipfile, json\nz = zipfile.ZipFile(sys.argv[1])\n"
        "print(json.dumps(json.loads(z.read('settings/project.pstudio'))['lighting']))\n",
        {settings.string()}));
    EXPECT_EQ(storage::readDocumentSettings(settings, std::nullopt, project.folder / "extract").project.cameras.size(), 2u);
    EXPECT_EQ(json::parse(s.result({"studio", "lighting", "get"})["lighting"].dump()), saved);

    // The viewport before the lighting changes, to compare with the picture after them (the view
    // rests after its first sample, and its resting picture takes the exposure).
    const fs::path before = project.folder / "shots" / "before.png";
    s.result({"studio", "viewport", "save", before.string(), "--wait"});

    // Lighting: refusals change nothing, a change is one logged edit and unsaved until saved.
    struct Edit {
        std::string pair;
        int exit;
        std::string error;
    };
    for (const Edit& e : std::vector<Edit>{
             {"=x", 2, "bad_args: '=x' is not key=value"},
             {"noSuchKey=1", 1, "not_found: unknown lighting key 'noSuchKey' (studio lighting get lists the keys)"},
             {"exposure=abc", 2, "bad_args: 'exposure' needs a number"},
             {"exposure=1e30", 1, "failed: Project contains an invalid numeric value"}}) {
        const cli_test::CliRun run = s.cli({"studio", "lighting", "set", "exposure=0.25", e.pair});
        EXPECT_EQ(run.exitCode, e.exit) << e.pair;
        EXPECT_EQ(errorOf(run).substr(0, e.error.size()), e.error) << e.pair;
    }
    EXPECT_EQ(json::parse(s.result({"studio", "lighting", "get"})["lighting"].dump()), saved);
    EXPECT_EQ(s.result({"studio", "lighting", "set", "exposure=1.5"})["lighting"]["exposure"], 1.5);
    EXPECT_TRUE(s.waitForLog("CONTROL LIGHTING {\"exposure\":1.5}"));
    EXPECT_EQ(errorOf(s.cli({"studio", "quit"})),
              "unsaved: the settings changed since they were opened or saved (studio save <file.halcyte>, or quit --discard)");

    EXPECT_EQ(s.result({"studio", "material", "list"}),
              json::parse(R"({"materials":[{"layer":1,"name":"Oak","exportName":"Oak"},{"layer":3,"name":)" +
                          json(batch::materialDisplayName("Wall_Paint #2")).dump() + R"(,"exportName":"Wall_Paint #2"}],)"
                          R"("overrides":[{"layer":1,"name":"Oak","tint":"#123456","roughness":0.649999976,)"
                          R"("overrideRoughness":true}],"selectedLayer":0})"));

    // The viewport image, into a folder that does not exist yet.
    const fs::path shot = project.folder / "shots" / "deep" / "view.PNG";
    s.result({"studio", "viewport", "save", shot.string(), "--wait"});
    EXPECT_EQ(peers::python("import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).format)\n", {shot.string()}),
              "PNG\n");
    // The exposure set through the control channel is what the viewport traces (a denoised
    // picture fading in when it was set finishes its fade first).
    ASSERT_LT(saved["exposure"].get<double>(), 1.0);
    std::string brighter;
    const auto isBrighter = [&] {
        brighter = peers::python(
            "import sys\nfrom PIL import Image, ImageStat\n"
            "m = [sum(ImageStat.Stat(Image.open(p).convert('L')).mean) for p in sys.argv[1:]]\n"
            "print('brighter' if m[1] > 1.3 * m[0] else 'means %.1f %.1f' % (m[0], m[1]))\n",
            {before.string(), shot.string()});
        return brighter == "brighter\n";
    };
    if (!isBrighter()) s.viewportUntil(shot, isBrighter, 200ms);
    EXPECT_EQ(brighter, "brighter\n");

    // A render canceled before the studio loop took it (or, once taken, told to stop).
    const fs::path still = project.folder / "renders" / "still.png";
    const json started = s.result({"studio", "render", "start", "--output", still.string(), "--samples", "100000"});
    EXPECT_EQ(started["controlRenderActive"], true);
    EXPECT_EQ(s.result({"studio", "render", "cancel"})["canceled"], true);
    json status = waitForRender(s, 1);
    EXPECT_EQ(status["canceled"], true);
    EXPECT_EQ(status["saved"], false);

    // Another size goes to a child renderer; --wait ends with the saved image.
    const fs::path small = project.folder / "renders" / "small.exr";
    status = s.result({"studio", "render", "start", "--width", "640", "--height", "360", "--output", small.string(),
                       "--samples", "2", "--wait"});
    EXPECT_EQ(status["saved"], true) << s.logText();
    EXPECT_EQ(status["file"], small.string());
    const std::string info = peers::tool("oiiotool", {"--info", small.string()});
    EXPECT_TRUE(std::regex_search(info, std::regex(": +640 x +360,"))) << info;
    EXPECT_NE(s.logText().find("CONTROL RENDER START id=2 samples=2 size=640x360 child=1"), std::string::npos);

    // A running child ends on cancel, with its whole group.
    const std::size_t logBefore = s.logText().size();
    s.result({"studio", "render", "start", "--width", "640", "--height", "360", "--output",
              (project.folder / "renders" / "long.exr").string(), "--samples", "1000000"});
    EXPECT_TRUE(s.waitForLog("RENDER JOB START", 30s, logBefore));
    // The project copy lives, closed to others, in the studio's private temp folder until the end.
    std::smatch copyMatch;
    const std::string text = s.logText().substr(logBefore);
    ASSERT_TRUE(std::regex_search(text, copyMatch, std::regex("RENDER JOB START pid=\\d+ \"[^\"]+\" \"--render\" \"([^\"]+)\"")));
    const fs::path copy = copyMatch[1].str();
    EXPECT_EQ(copy.filename().string().rfind("job-", 0), 0u) << copy;
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0) << copy;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(s.result({"studio", "render", "cancel"})["canceled"], true);
    status = waitForRender(s, 3);
    EXPECT_EQ(status["done"], true);
    EXPECT_EQ(status["canceled"], true);
    EXPECT_FALSE(fs::exists(copy));

    // quit --discard closes without a prompt.
    const json quit = s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
    EXPECT_EQ(s.logText().find("CLOSE PROMPT"), std::string::npos);
    EXPECT_NE(s.logText().find("CONTROL QUIT discard=1"), std::string::npos);
}
