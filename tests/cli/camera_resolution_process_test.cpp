// A saved camera's own output size in a real studio on a private X server: View > Camera
// resolution opened and filled by xdotool (aspect presets, typed ratios, a refused size), then
// `halcyte cli studio resolution get` / `set` (no undo step) and the camera saved in a settings
// document, all agreeing.
#include "studio_session.h"

#include "support/peer_tools.h"

namespace {

using namespace studio_test;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

struct ResolutionSession : StudioSession {
    std::string main;

    int xdo(std::vector<std::string> args) { return x.run("xdotool", args); }
    // Keys to whatever has the keyboard focus now (the menu or the dialog).
    void keys(const std::vector<std::string>& k) {
        std::vector<std::string> args{"key", "--delay", "60"};
        args.insert(args.end(), k.begin(), k.end());
        xdo(args);
    }
    void type(const std::string& text) { xdo({"type", "--delay", "60", text}); }
    // View > Camera resolution from the keyboard: the menu's last item is the Gizmos popup,
    // five up from it is Camera resolution. Answers the dialog's window once it shows.
    std::string openDialog() {
        xdo({"windowactivate", "--sync", main});
        keys({"alt+v", "End", "Up", "Up", "Up", "Up", "Up", "Return"});
        std::string dialog;
        for (int i = 0; i < 100 && dialog.empty(); ++i, std::this_thread::sleep_for(100ms)) dialog = window("^Custom resolution$");
        if (!dialog.empty()) xdo({"windowfocus", "--sync", dialog});
        return dialog;
    }
    json output() { return result({"studio", "resolution", "get"})["output"]; }
};

json size(int width, int height) { return {{"width", width}, {"height", height}, {"fromCamera", true}}; }

}  // namespace

TEST(CameraResolutionProcess, TheDialogTheControlChannelAndTheSavedCameraAgree) {
    ResolutionSession s;
    ASSERT_TRUE(s.x.running());
    StudioProject record;
    // Both cards look away from the view the project opens with, so none is active at start.
    for (const char* name : {"Front", "Hall"}) {
        record.cameras.push_back(camera(name));
        record.cameras.back().camera.azimuth = 1.0f + 0.5f * static_cast<float>(record.cameras.size());
    }
    const cli_test::ProjectFixture project = cli_test::writeProject("resolution", record);
    const json launched = s.result({"studio", "launch", project.project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--timeout", "120"}).value("sceneOpen", false), true) << s.logText();
    s.main = s.window("Halcyte");
    ASSERT_FALSE(s.main.empty());

    // Without an active card the dialog does not open and the status line says why.
    std::size_t from = s.logText().size();
    s.xdo({"windowactivate", "--sync", s.main});
    s.keys({"alt+v", "End", "Up", "Up", "Up", "Up", "Up", "Return"});
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Click a camera card first: the resolution belongs to the active camera.", 30s, from))
        << s.logText().substr(from);
    ASSERT_EQ(s.result({"studio", "camera", "select", "Front"})["selected"]["name"], "Front");

    // 21:9 on 1000 x 1000 keeps the width. The focus starts in the width with its text selected;
    // Shift+Tab twice from the height reaches the aspect list, dropped open with F4 so that only
    // the preset taken with Return (after 1:1) applies, not each one passed on the way. The
    // pointer waits in a corner: an open list follows the pointer over it.
    struct Preset {
        std::string side;
        std::vector<std::string> downs;
        std::string stored;
        json output;
    };
    for (const Preset& c : std::vector<Preset>{{"1000", {"Down"}, "size=1000x422", size(1000, 422)},
                                               {"20", {"Down", "Down"}, "size=4608x8192", size(4608, 8192)}}) {
        from = s.logText().size();
        ASSERT_EQ(s.xdo({"mousemove", "0", "0"}), 0);
        const std::string dialog = s.openDialog();
        ASSERT_FALSE(dialog.empty()) << s.logText().substr(from);
        s.type(c.side);
        s.keys({"Tab"});
        s.type(c.side);
        s.keys({"shift+Tab", "shift+Tab"});
        s.keys({"F4"});
        s.keys(c.downs);
        s.keys({"Return", "Return"});
        EXPECT_TRUE(s.waitForLog("CAMERA RESOLUTION dialog camera=0 " + c.stored, 30s, from)) << s.logText().substr(from);
        EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Front: output ", 30s, from));
        EXPECT_EQ(s.output(), c.output) << c.stored;
    }

    // A typed ratio, in any of its spellings, snaps to 16:9; leaving the row applies it.
    for (const std::string typed : {"16:9", "16/9", "1,7778"}) {
        from = s.logText().size();
        const std::string dialog = s.openDialog();
        ASSERT_FALSE(dialog.empty()) << typed;
        s.type("1600");
        s.keys({"Tab", "Tab"});
        s.type(typed);
        s.keys({"Tab"});
        EXPECT_TRUE(s.waitForLog("CAMERA SIZE typed ratio=1.7777777777777777 size=1600x900", 30s, from))
            << typed << "\n" << s.logText().substr(from);
        s.keys({"Return"});
        EXPECT_TRUE(s.waitForLog("CAMERA RESOLUTION dialog camera=0 size=1600x900", 30s, from)) << typed;
        EXPECT_EQ(s.output(), size(1600, 900)) << typed;
    }

    // 15 x 15 is refused and the dialog stays open; Escape leaves the size as it was.
    from = s.logText().size();
    ASSERT_FALSE(s.openDialog().empty());
    s.type("15");
    s.keys({"Tab"});
    s.type("15");
    s.keys({"Return"});
    EXPECT_TRUE(s.waitForLog("CAMERA SIZE refused size=15x15", 30s, from)) << s.logText().substr(from);
    EXPECT_EQ(s.result({"studio", "state"}).value("dialogOpen", false), true);
    s.keys({"Escape"});
    bool open = true;
    for (int i = 0; i < 100 && open; ++i, std::this_thread::sleep_for(100ms))
        open = s.result({"studio", "state"}).value("dialogOpen", true);
    EXPECT_FALSE(open);
    EXPECT_EQ(s.logText().find("CAMERA RESOLUTION dialog", from), std::string::npos);
    EXPECT_EQ(s.output(), size(1600, 900));

    // The control channel stores the size, records no undo step, and the saved camera carries it.
    from = s.logText().size();
    EXPECT_EQ(s.result({"studio", "resolution", "set", "1280", "720"})["output"], size(1280, 720));
    EXPECT_EQ(s.output(), size(1280, 720));
    EXPECT_TRUE(s.waitForLog("CONTROL RESOLUTION camera=0 size=1280x720", 30s, from));
    EXPECT_EQ(s.logText().find("UNDO RECORD", from), std::string::npos) << s.logText().substr(from);
    const fs::path settings = project.folder / "sizes.halcyte";
    s.result({"studio", "save", settings.string()});
    const json cameras = json::parse(peers::python(
        "import sys, zipfile, json\nz = zipfile.ZipFile(sys.argv[1])\n"
        "p = json.loads(z.read('settings/project.pstudio'))\n"
        "print(json.dumps([[c['name'], c.get('width', 0), c.get('height', 0)] for c in p['cameras']]))\n",
        {settings.string()}));
    EXPECT_EQ(cameras, json::parse(R"([["Front", 1280, 720], ["Hall", 0, 0]])"));
}
