// Card thumbnails in a real studio: a camera activated through the control channel gets the
// viewport's picture as its thumbnail once the view rests at the sample limit, the saved
// settings document carries it (Pillow reads an opaque, not flat, 150 x 84 picture), going
// away and back takes it again, and a failing encoder leaves the card without one and says
// so on the status line.
#include "studio_session.h"

#include "platform/os/ini_file.h"
#include "renderer/post/thumbnail_encoding.h"
#include "support/peer_tools.h"

namespace {

using namespace studio_test;

// The two cubes seen from two sides; the first camera carries an old, flat grey thumbnail.
cli_test::ProjectFixture cubeProject(const std::string& name) {
    StudioProject record;
    for (float azimuth : {2.0f, 0.6f}) {
        CameraBookmark c = camera(azimuth > 1 ? "Front" : "Side");
        c.camera.azimuth = azimuth;
        c.camera.elevation = 0.5f;
        c.camera.distance = 7;
        c.camera.focus = {1.5f, 0.5f, 0.5f};
        record.cameras.push_back(c);
    }
    record.cameras[0].thumbnailPng = encodeThumbnailPng(std::vector<std::uint8_t>(150 * 84 * 4, 128), 150, 84);
    record.camera = record.cameras[1].camera;
    return cli_test::writeProject(name, record);
}

// A studio whose viewport rests after 4 samples.
void startStudio(StudioSession& s, const cli_test::ProjectFixture& project) {
    s.env["XDG_CONFIG_HOME"] = s.home + "/config";
    fs::create_directories(fs::path(s.home) / "config" / "halcyte");
    ini_file::writeString(fs::path(s.home) / "config" / "halcyte" / "viewer.ini", "viewer", "sampleLimit", "4");
    const json launched = s.result({"studio", "launch", project.project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_TRUE(s.waitForLog("FIRST FRAME scene=", 120s)) << s.logText();
}

// Each saved camera's thumbnail as Pillow sees it: "none", or size, mode, the alpha range
// and whether the colours vary.
std::string savedThumbnails(StudioSession& s, const fs::path& file) {
    s.result({"studio", "save", file.string()});
    return peers::python(
        "import sys, zipfile, json, base64, io\n"
        "from PIL import Image\n"
        "project = json.loads(zipfile.ZipFile(sys.argv[1]).read('settings/project.pstudio'))\n"
        "for c in project['cameras']:\n"
        "    if 'thumbnailPng' not in c:\n"
        "        print(c['name'], 'none'); continue\n"
        "    im = Image.open(io.BytesIO(base64.b64decode(c['thumbnailPng'])))\n"
        "    im.load()\n"
        "    ranges = im.getextrema()\n"
        "    flat = all(lo == hi for lo, hi in ranges[:3])\n"
        "    print(c['name'], im.format, im.size, im.mode, ranges[3], 'flat' if flat else 'varied')\n",
        {file.string()});
}

}  // namespace

TEST(CardThumbnailProcess, AnActivatedCameraTakesTheRestingViewAndKeepsItInTheSavedFile) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const cli_test::ProjectFixture project = cubeProject("thumbs");
    startStudio(s, project);
    // The project opens on Side's view: its card is the active one and takes the resting view.
    ASSERT_TRUE(s.waitForLog("CAMERA THUMBNAIL index=1 name=Side reason=shown samples=", 120s)) << s.logText();
    EXPECT_EQ(savedThumbnails(s, project.folder / "before.halcyte"),
              "Front PNG (150, 84) RGBA (255, 255) flat\nSide PNG (150, 84) RGBA (255, 255) varied\n");

    s.result({"studio", "camera", "select", "Front"});
    ASSERT_TRUE(s.waitForLog("CAMERA THUMBNAIL index=0 name=Front reason=shown samples=", 120s)) << s.logText();
    EXPECT_EQ(savedThumbnails(s, project.folder / "first.halcyte"),
              "Front PNG (150, 84) RGBA (255, 255) varied\nSide PNG (150, 84) RGBA (255, 255) varied\n");

    // Away to the other camera and back: each is taken, the first again.
    const std::size_t away = s.logText().size();
    s.result({"studio", "camera", "select", "Side"});
    ASSERT_TRUE(s.waitForLog("CAMERA THUMBNAIL index=1 name=Side reason=shown samples=", 120s, away)) << s.logText();
    const std::size_t back = s.logText().size();
    s.result({"studio", "camera", "select", "Front"});
    ASSERT_TRUE(s.waitForLog("CAMERA THUMBNAIL index=0 name=Front reason=shown samples=", 120s, back)) << s.logText();
    EXPECT_EQ(savedThumbnails(s, project.folder / "second.halcyte"),
              "Front PNG (150, 84) RGBA (255, 255) varied\nSide PNG (150, 84) RGBA (255, 255) varied\n");

    const json quit = s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
}

TEST(CardThumbnailProcess, AFailingEncoderLeavesTheCardWithoutAThumbnailAndSaysSo) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    s.env["HALCYTE_THUMBNAIL_FAIL"] = "1";
    const cli_test::ProjectFixture project = cubeProject("failing");
    startStudio(s, project);
    EXPECT_EQ(savedThumbnails(s, project.folder / "before.halcyte"), "Front PNG (150, 84) RGBA (255, 255) flat\nSide none\n");

    s.result({"studio", "camera", "select", "Front"});
    ASSERT_TRUE(s.waitForLog("CAMERA THUMBNAIL failed index=0 name=Front reason=shown\n", 120s)) << s.logText();
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Camera preview failed: Thumbnail PNG encoder HRESULT=2147500037\n"))
        << s.logText();
    EXPECT_EQ(savedThumbnails(s, project.folder / "after.halcyte"), "Front none\nSide none\n");

    const json quit = s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
}
