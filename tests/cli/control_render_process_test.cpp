// A control render that takes the in-studio road: a real studio on the sample room under
// Xvfb, `halcyte cli studio render start --output <png> --wait` at the studio's size; the
// studio traces it in its own viewport, Pillow reads the 1920 x 1080 picture, and a second
// start with the same output gets the "_001" name. CONTROL_RENDER_SCREENSHOT=<png> keeps a
// screenshot of the studio after the renders.
#include "studio_session.h"

#include "storage/project_file.h"
#include "support/peer_tools.h"

namespace {

using namespace studio_test;

const fs::path kSampleProject =
    fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior" / "interior.pstudio";

}  // namespace

TEST(ControlRenderProcess, APngAtTheStudioSizeRendersInTheStudio) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path folder = test_support::freshFolder("control-render-in-studio");
    // The sample room at the studio's default output size (the sample project keeps 960 x 540,
    // which a child renders).
    StudioProject room = storage::loadStudioProject(fs::canonical(kSampleProject));
    room.scenePath = fs::canonical(kSampleProject.parent_path() / "scene.pgr");
    room.outputWidth = room.outputHeight = 0;
    room.finalDenoiserOidn = false;  // the denoiser's own tests run at small sizes
    const fs::path project = folder / "room.pstudio";
    storage::writeStudioProjectFile(project, room);
    const json launched = s.result({"studio", "launch", project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "600"})["sceneOpen"], true) << s.logText();

    // One sample each: the renders are read for their size, names and state, and for a picture
    // rather than one colour; each sample at the studio's size is seconds of both cores.
    const fs::path output = folder / "renders" / "still.png";
    for (const fs::path& expected : {output, folder / "renders" / "still_001.png"}) {
        SCOPED_TRACE(expected.string());
        const json status = s.result({"studio", "render", "start", "--output", output.string(), "--samples", "1", "--wait"});
        EXPECT_EQ(status["saved"], true) << status.dump() << s.logText();
        EXPECT_EQ(status["done"], true);
        EXPECT_EQ(status["running"], false);
        EXPECT_EQ(status["requested"], expected.string());
        EXPECT_EQ(status["file"], expected.string());
        EXPECT_EQ(status["fraction"], 0) << "the render is over";
        // Pillow: the studio's size, and a picture rather than one colour.
        EXPECT_EQ(peers::python("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                                "lo, hi = zip(*im.getextrema())\nprint(im.size[0], im.size[1], max(hi) - min(lo) > 40)\n",
                                {expected.string()}),
                  "1920 1080 True\n");
        EXPECT_TRUE(s.waitForLog("HIGH QUALITY SAVED " + expected.string() + " samples=", 300s));
    }
    ASSERT_TRUE(s.waitForLog("CONTROL RENDER END id=2 ", 300s));
    const std::string text = s.logText();
    EXPECT_NE(text.find("CONTROL RENDER START id=1 samples=1 size=1920x1080 child=0"), std::string::npos);
    EXPECT_NE(text.find("CONTROL RENDER END id=2 saved=1 canceled=0"), std::string::npos);
    EXPECT_EQ(text.find("RENDER JOB START"), std::string::npos) << "no child renderer";
    // The viewport traces on after the render.
    const std::size_t end = text.rfind("HIGH QUALITY SAVED ");
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(s.waitForLog("VIEWER STATUS", 300s, end));
    if (const char* keep = std::getenv("CONTROL_RENDER_SCREENSHOT")) s.x.run("import", {"-window", "root", keep});

    const json quit = s.result({"studio", "quit", "--discard", "--wait", "--timeout", "300"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
}
