// Saved cameras in a real studio on a private X server: F1 to F3, Home and H, Ctrl+K and
// Ctrl+Shift+K by xdotool, and `halcyte cli studio camera select`; activation's log line with
// its scene-state binding, lens and depth of field only from cameras that carry them, and a
// camera's own look made by a lighting edit, left and entered again, saved apart from the
// shared lighting (read back with Python's zipfile and json).
#include "studio_session.h"
#include "support/peer_tools.h"

#include <cmath>
#include <regex>

namespace {

using namespace studio_test;
using namespace std::chrono_literals;
namespace w = lighting::word;

struct CameraSession : StudioSession {
    std::size_t mark = 0;  // log bytes already looked at

    // Waits for `text` after the mark; the mark moves past the line that holds it.
    std::string expectLine(const std::string& text) {
        if (!waitForLog(text, 30s, mark)) {
            ADD_FAILURE() << "no \"" << text << "\" after byte " << mark << ":\n" << logText().substr(mark);
            return {};
        }
        const std::string log = logText();
        const std::size_t at = log.find(text, mark);
        const std::size_t end = log.find('\n', at);
        mark = end == std::string::npos ? log.size() : end + 1;
        return log.substr(at, end - at);
    }
    void key(const std::string& keys) { x.run("xdotool", {"key", "--delay", "60", keys}); }
    json lightingNow() { return result({"studio", "lighting", "get"})["lighting"]; }
};

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

StudioProject camerasProject() {
    StudioProject record;
    SceneState dusk;
    dusk.name = "Dusk";
    dusk.lighting[w::sunElevation] = 5.0f;
    record.sceneStates = {dusk};
    CameraGroup outside;
    outside.name = "Exteriors";
    outside.lightingState = "Dusk";
    outside.viewOverrides.environment = ViewLook{};
    outside.viewOverrides.environment->lighting[w::sunElevation] = 15.0f;
    record.cameraGroups = {outside};

    CameraBookmark lens = camera("Lens");
    lens.hasLens = true;
    lens.lens.lensShiftX = 0.25f;
    lens.hasDepthOfField = true;
    lens.depthOfField.dofEnabled = 1.0f;
    lens.depthOfField.dofFStop = 2.8f;
    CameraBookmark grouped = camera("Grouped");
    grouped.group = "exteriors";
    CameraBookmark bound = camera("Bound");
    bound.sceneState = "Dusk";
    CameraBookmark physical = camera("P");
    LightingSettings post;
    post[w::exposureMode] = 1.0f;
    post[w::physicalFNumber] = 8.0f;
    post[w::physicalShutter] = 125.0f;
    post[w::physicalIso] = 100.0f;
    physical.viewOverrides.post = post;
    record.cameras = {camera("[home] x"), camera("[Home] Start"), lens, grouped, bound, camera("A"), camera("B"), physical};
    float azimuth = 0.1f;
    for (CameraBookmark& c : record.cameras) c.camera.azimuth = (azimuth += 0.2f);
    return record;
}

}  // namespace

TEST(StudioCamerasProcess, KeysCommandsAndLooks) {
    CameraSession s;
    ASSERT_TRUE(s.x.running());
    const cli_test::ProjectFixture project = cli_test::writeProject("cameras", camerasProject());
    const json launched = s.result({"studio", "launch", project.project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--timeout", "120"})["sceneOpen"], true) << s.logText();
    const json before = s.lightingNow();

    // Selection by the control channel, then the keys (the viewport has the focus now).
    s.result({"studio", "camera", "select", "Bound"});
    s.expectLine("CAMERA ACTIVATE index=4 name=Bound state=Dusk view_states=Dusk binding=own group=");
    s.key("F1");
    s.expectLine("CAMERA ACTIVATE index=0 name=[home] x state= view_states= binding=none group=");
    EXPECT_EQ(s.lightingNow()["lensShiftX"], before["lensShiftX"]);
    EXPECT_EQ(s.lightingNow()["dofFStop"], before["dofFStop"]);
    s.key("F2");
    s.expectLine("CAMERA ACTIVATE index=2 name=Lens state= view_states= binding=none group=");
    json now = s.lightingNow();
    EXPECT_NEAR(now["lensShiftX"].get<double>(), 0.25, 1e-6);
    EXPECT_NEAR(now["dofFStop"].get<double>(), 2.8, 1e-6);
    s.key("F3");
    s.expectLine("VIEW ENVIRONMENT ENTER source=group camera=Grouped sunElevation=15 ");
    s.expectLine("CAMERA ACTIVATE index=3 name=Grouped state= view_states=Dusk binding=group group=exteriors");
    now = s.lightingNow();
    EXPECT_NEAR(now["lensShiftX"].get<double>(), 0.25, 1e-6) << "a camera without a lens leaves the lens words";
    EXPECT_NEAR(now["dofFStop"].get<double>(), 2.8, 1e-6);
    EXPECT_NEAR(now["sunElevation"].get<double>(), 15.0, 1e-6) << "lighting get shows the group's look on screen";

    // Home and H reach the first "[Home]" card, never the "[home]" one.
    s.key("Home");
    s.expectLine("CAMERA ACTIVATE index=1 name=[Home] Start ");
    s.key("F2");
    s.expectLine("CAMERA ACTIVATE index=2 name=Lens ");
    s.key("h");
    s.expectLine("CAMERA ACTIVATE index=1 name=[Home] Start ");

    // Ctrl+K twice, then Ctrl+Shift+K updates the new card.
    s.key("ctrl+k");
    s.expectLine("CAMERA ADD name=Camera 1");
    s.key("ctrl+k");
    s.expectLine("CAMERA ADD name=Camera 2");
    s.key("ctrl+shift+k");
    s.expectLine("STATUS MESSAGE text=Updated Camera 2 from the current view.");
    EXPECT_EQ(count(s.logText(), "CAMERA ADD name="), 2u);
    EXPECT_EQ(s.result({"studio", "camera", "list"})["cameras"].size(), 10u);

    // A lighting edit with A active becomes A's own environment.
    s.result({"studio", "camera", "select", "A"});
    s.expectLine("CAMERA ACTIVATE index=5 name=A ");
    s.result({"studio", "lighting", "set", "sunElevation=20"});
    s.expectLine("VIEW ENVIRONMENT CAPTURE first=1 parts=environment camera=A sunElevation=20 ");
    s.expectLine("STATUS MESSAGE text=A now has its own environment; the other cameras keep theirs.");
    s.result({"studio", "lighting", "set", "sunElevation=22"});
    s.expectLine("VIEW ENVIRONMENT CAPTURE first=0 parts=environment camera=A sunElevation=22 ");
    EXPECT_EQ(count(s.logText(), "now has its own"), 1u);
    EXPECT_NEAR(s.lightingNow()["sunElevation"].get<double>(), 22.0, 1e-6);

    s.result({"studio", "camera", "select", "B"});
    s.expectLine("VIEW ENVIRONMENT LEAVE camera=A sunElevation=5 ");
    s.result({"studio", "camera", "select", "A"});
    s.expectLine("VIEW ENVIRONMENT ENTER source=own camera=A sunElevation=22 ");

    // Saved with A's look on screen: the shared sun in "lighting", A's in A's "viewOverrides".
    const fs::path saved = fs::path(s.home) / "looks.halcyte";
    s.result({"studio", "save", saved.string()});
    test_support::ProcessOptions options;
    const auto read = test_support::runProcess(
        peers::resolve("python3"),
        {"-c",
         "import json, sys, zipfile\n"
         "z = zipfile.ZipFile(sys.argv[1])\n"
         "name = [n for n in z.namelist() if n.endswith('.pstudio')][0]\n"
         "p = json.loads(z.read(name))\n"
         "a = [c for c in p['cameras'] if c['name'] == 'A'][0]\n"
         "b = [c for c in p['cameras'] if c['name'] == 'B'][0]\n"
         "print(float(p['lighting']['sunElevation']), float(a['viewOverrides']['environment']['lighting']['sunElevation']),"
         " 'viewOverrides' in b)\n",
         saved.string()},
        options);
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, "5.0 22.0 False\n");

    // A post look in physical mode: f/8, 1/125 s, ISO 100.
    s.result({"studio", "camera", "select", "P"});
    const std::string entered = s.expectLine("VIEW ENVIRONMENT ENTER source=own camera=P ");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(entered, m, std::regex(" exposure=(-?[0-9.e+-]+) "))) << entered;
    EXPECT_NEAR(std::stod(m[1].str()), 9.152707 - std::log2(8000.0), 1e-4) << entered;
    EXPECT_NEAR(std::stod(m[1].str()), -3.813, 1e-3);
}
