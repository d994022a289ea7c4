// Scene states in the real studio on the sample room, as a new user meets them: the States
// tab's "+" captures the look, a sun change and the ceiling light switched off in Light Mix
// make a second state with "+", Ctrl+1 and Ctrl+2 switch between them with the default
// half-second smooth blend, Ctrl+S saves both into the project, Delete pressed twice
// removes one, and the name field renames the other.
#include "shared_look_sample.h"
#include "sample_project.h"
#include "studio_session.h"
#include "window_geometry.h"

#include <algorithm>
#include <fstream>
#include <thread>

#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/settings_project.h"
#include "support/visible_windows.h"

namespace {

using namespace studio_test;

// The States tab's controls, from the right panel's left edge (331 wide) of the client.
constexpr int kTabX = 276 + 27, kTabY = 87;
// The scene-state row (selector, "+", "↻", "✕", "✎") under the tab, 319 wide at x 6.
constexpr int kAddX = 6 + 187 + 15, kDeleteX = 6 + 255 + 15, kRenameX = 6 + 289 + 15, kButtonY = 146 + 15;
// The name field and the list's first item.
constexpr int kFieldX = 8 + 40, kFieldY = 516 + 12, kListY = 250 + 10;
// Bind to camera, half the tab's width less 8 at x 6.
constexpr int kBindX = 6 + 78, kBindY = 720 + 16;
// The Environment tab and its state row under the section's heading: "+" and "↻" left of "⋯".
constexpr int kEnvironmentTabX = 43, kRowY = 105 + 32 + 15, kRowAddX = 239, kRowUpdateX = 270;
// The Objects and Materials tabs, and the state row's "+" in the strip above the Lights, Objects
// and Materials tabs' panels (319 wide at x 6, y 140).
constexpr int kObjectsTabX = 142 + 32, kMaterialsTabX = 206 + 35, kStripAddX = 6 + 221 + 15, kStripSelectorX = 6 + 100, kStripY = 140 + 15;
// The Lights tab and the enable box of the Light Mix list's fourth row.
constexpr int kLightsTabX = 86 + 28, kLightBoxX = 8 + 33, kLightRowY = 174 + 108 + 3 * 28 + 14;

}  // namespace

TEST(StudioStatesProcess, StatesAreMadeSwitchedSmoothlySavedAndDeleted) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    restViewportAfter(s.home, 64);  // a switch's probe ends once the view holds 64 samples
    test_support::ProcessOptions options;
    options.setEnv = s.env;
    options.setEnv["HALCYTE_STATE_PROBE"] = "1";
    // A switch's probe ends once the view holds 64 samples again, or after a minute. The view
    // traces at a quarter of the viewport's size: the room gets there on a sixteenth of the
    // pixels, where at the full size two crowded cores took the whole minute, and every edit
    // of the test wakes the view for its 64 samples again.
    const fs::path sample = sharedLookSample(kSampleFolder, "states-process");
    setProjectKey(sample, "interactiveResolution", "viewport-25");
    test_support::LiveProcess studio(test_support::halcyteBinary(), {sample.string()}, options);
    s.pid = studio.pid();
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(90)));
    const std::string window = s.window("Halcyte");
    ASSERT_FALSE(window.empty());
    const Geometry g = geometryOf(s.x, window);
    const int panel = g.width - 331;
    auto click = [&](int x, int y) {
        s.x.run("xdotool", {"mousemove", std::to_string(g.left + panel + x), std::to_string(g.top + y), "click", "1"});
    };
    auto lighting = [&] { return s.result({"studio", "lighting", "get"})["lighting"]; };
    auto after = [&](const std::string& prefix) {
        const std::size_t from = studio.lines().size();
        return [&studio, from, prefix] {
            const auto at = studio.waitForLineFrom(from, prefix, std::chrono::seconds(60));
            EXPECT_TRUE(at) << prefix;
            return at ? studio.lines()[*at] : std::string();
        };
    };
    // The Light Mix panel's row of the sample's one ceiling light, as the panel writes it now.
    auto ceilingLight = [&] {
        auto row = after("LIGHTMIX ROW id=0 ");
        s.raw("window.post", "{\"command\":6110}");
        return row();
    };

    click(kTabX, kTabY);
    auto first = after("STATE SETS MASTER NEW");
    click(kAddX, kButtonY);
    EXPECT_EQ(first(), "STATE SETS MASTER NEW name=State 1 created=5");
    const json morning = lighting();

    EXPECT_NE(ceilingLight().find(" enabled=1 "), std::string::npos);

    s.result({"studio", "lighting", "set", "sunAzimuth=40", "sunElevation=12"});
    // The Lights tab: the light's box in its Light Mix row (below the sun's two rows and the
    // "Lights" heading) switches it off.
    click(kLightsTabX, kTabY);
    auto switchedOff = after("UNDO RECORD \"Light lister change\"");
    click(kLightBoxX, kLightRowY);
    switchedOff();
    EXPECT_NE(ceilingLight().find(" enabled=0 "), std::string::npos);
    click(kTabX, kTabY);
    auto second = after("STATE SETS MASTER NEW");
    click(kAddX, kButtonY);
    // The environment and the lights differ from State 1's.
    EXPECT_EQ(second(), "STATE SETS MASTER NEW name=State 2 created=2");

    auto applied1 = after("SCENE STATE APPLY name=State 1");
    auto done1 = after("STATE TRANSITION DONE");
    s.x.run("xdotool", {"key", "ctrl+1"});
    EXPECT_EQ(applied1(), "SCENE STATE APPLY name=State 1 env=1 lights=1 post=1 objects=1 materials=1");
    done1();
    EXPECT_EQ(lighting()["sunAzimuth"], morning["sunAzimuth"]);
    EXPECT_EQ(lighting()["sunElevation"], morning["sunElevation"]);
    EXPECT_NE(ceilingLight().find(" enabled=1 "), std::string::npos);

    // The switch back blends over 0.5 s: its probed frames climb from below 1 to 1.
    auto begin = after("STATE SWITCH BEGIN");
    auto done2 = after("STATE TRANSITION DONE");
    auto settled = after("STATE SWITCH DONE");
    s.x.run("xdotool", {"key", "ctrl+2"});
    const std::string began = begin();
    EXPECT_NE(began.find("kind=state name=State 2"), std::string::npos) << began;
    EXPECT_NE(began.find("transition_s=0.5"), std::string::npos) << began;
    const std::string id = began.substr(began.find("id="), began.find(' ', began.find("id=")) - began.find("id="));
    done2();
    EXPECT_TRUE(settled().starts_with("STATE SWITCH DONE " + id + " "));
    EXPECT_EQ(lighting()["sunAzimuth"], 40.0);
    EXPECT_NE(ceilingLight().find(" enabled=0 "), std::string::npos);
    std::vector<double> blends;
    double work = 0;
    for (const std::string& line : studio.lines()) {
        const auto at = line.find(" blend="), workAt = line.find(" work_ms=");
        if (line.starts_with("STATE SWITCH FRAME " + id + " ") && at != std::string::npos)
            blends.push_back(std::stod(line.substr(at + 7)));
        if (line.starts_with("STATE SWITCH FRAME " + id + " ") && workAt != std::string::npos)
            work += std::stod(line.substr(workAt + 9));
    }
    // The renderer reports its work on the blended sky and lights.
    EXPECT_GT(work, 0.0);
    ASSERT_GE(blends.size(), 2u);
    EXPECT_LT(blends.front(), 1.0);
    EXPECT_TRUE(std::is_sorted(blends.begin(), blends.end()));
    // Twelve frames are probed; a blend that ends within them shows 1 at the end.
    if (blends.size() < 12) {
        EXPECT_EQ(blends.back(), 1.0);
    }

    // Ctrl+S writes the states and the active one's look into the document's project.
    const fs::path folder = test_support::freshFolder("states-save");
    const fs::path project = folder / "states.pstudio", document = folder / "states.halcyte";
    std::ofstream(s.answerFile) << document.string() << "\n";
    auto saved = after("HALCYTE SAVE SETTINGS ok file=" + document.string());
    s.x.run("xdotool", {"key", "ctrl+s"});
    saved();
    ASSERT_TRUE(test_support::extractSettingsProject(document, project));
    const std::string check = R"(
import json, sys
p = json.load(open(sys.argv[1]))
names = [s['name'] for s in p['sceneStates']]
masters = [m['name'] for m in p['stateSets']['masters']]
print(names, masters, p['activeSceneState'], p['lighting']['sunAzimuth'], len(p['stateSets']['environment']),
      [l['enabled'] for l in p['lights']], [len(l['lights']) for l in p['stateSets']['lights']])
)";
    std::string out;
    s.x.run(peers::resolve("python3"), {"-c", check, project.string()}, &out);
    EXPECT_NE(out.find("['State 1', 'State 2'] ['State 1', 'State 2'] 1 40.0 2 [False] [0, 1]"), std::string::npos) << out;
    const cli_test::CliRun info = s.cli({"project", "info", project.string(), "--json"});
    EXPECT_NE(info.out.find("\"sceneStates\":[\"State 1\",\"State 2\"]"), std::string::npos) << info.out << info.err;

    // Delete: the first press arms, the second within 3 s deletes.
    auto armed = after("STATUS MESSAGE text=Press Delete again within 3 s");
    click(kDeleteX, kButtonY);
    armed();
    auto deleted = after("STATUS MESSAGE text=Scene state deleted: State 2");
    click(kDeleteX, kButtonY);
    deleted();

    // The one state left, renamed through the name field and its pencil button.
    click(kFieldX, kListY);
    click(kFieldX, kFieldY);
    s.x.run("xdotool", {"type", "--delay", "50", "Dawn"});
    auto renamed = after("STATUS MESSAGE text=Scene state renamed: State 1 \u2192 Dawn");
    click(kRenameX, kButtonY);
    renamed();
}

// The Environment tab's own state row, File > "Scene state changes..." with Reset all undone in
// one step, and a scene state bound to a camera card with Bind to camera, applied by the card.
TEST(StudioStatesProcess, TabRowsChangesDialogAndCameraBinding) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    test_support::ProcessOptions options;
    options.setEnv = s.env;
    // Every edit of the test wakes the view for its one sample, which nothing here reads: it
    // traces at a quarter of the viewport's size.
    const fs::path sample = sharedLookSample(kSampleFolder, "states-rows");
    setProjectKey(sample, "interactiveResolution", "viewport-25");
    test_support::LiveProcess studio(test_support::halcyteBinary(), {sample.string()}, options);
    s.pid = studio.pid();
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(90)));
    const std::string window = s.window("Halcyte");
    ASSERT_FALSE(window.empty());
    const Geometry g = geometryOf(s.x, window);
    const int panel = g.width - 331;
    auto click = [&](int x, int y) {
        s.x.run("xdotool", {"mousemove", std::to_string(g.left + panel + x), std::to_string(g.top + y), "click", "1"});
    };
    auto lighting = [&] { return s.result({"studio", "lighting", "get"})["lighting"]; };
    auto after = [&](const std::string& prefix) {
        const std::size_t from = studio.lines().size();
        return [&studio, from, prefix] {
            const auto at = studio.waitForLineFrom(from, prefix, std::chrono::seconds(60));
            EXPECT_TRUE(at) << prefix;
            return at ? studio.lines()[*at] : std::string();
        };
    };
    const json original = lighting();

    click(kEnvironmentTabX, kTabY);
    auto created = after("STATE SETS NEW category=environment");
    click(kRowAddX, kRowY);
    EXPECT_EQ(created(), "STATE SETS NEW category=environment name=Environment 1");
    s.result({"studio", "lighting", "set", "sunElevation=12", "exposure=1.5"});
    auto updated = after("STATE SETS UPDATE category=environment");
    click(kRowUpdateX, kRowY);
    EXPECT_EQ(updated(), "STATE SETS UPDATE category=environment name=Environment 1 masters=0");
    const struct {
        int tabX;
        std::string key, name;
    } strips[] = {{kLightsTabX, "lights", "Lights 1"}, {kObjectsTabX, "objects", "Objects 1"}, {kMaterialsTabX, "materials", "Materials 1"}};
    for (const auto& strip : strips) {
        click(strip.tabX, kTabY);
        auto made = after("STATE SETS NEW category=" + strip.key);
        click(kStripAddX, kStripY);
        EXPECT_EQ(made(), "STATE SETS NEW category=" + strip.key + " name=" + strip.name);
    }
    // Rename from the selector's context menu, in place: the typed name is taken with Enter.
    auto begun = after("STATE RENAME BEGIN");
    s.x.run("xdotool", {"mousemove", std::to_string(g.left + panel + kStripSelectorX), std::to_string(g.top + kStripY), "click", "3"});
    s.x.run("xdotool", {"key", "--delay", "300", "Down", "Return"});
    EXPECT_EQ(begun(), "STATE RENAME BEGIN kind=5 name=Materials 1");
    auto renamed = after("STATE RENAME ");
    s.x.run("xdotool", {"key", "--delay", "100", "ctrl+a", "W", "a", "l", "n", "u", "t", "Return"});
    EXPECT_EQ(renamed(), "STATE RENAME DONE kind=5 from=Materials 1 to=Walnut");

    // File > "Scene state changes...": the sun's line comes before the exposure's.
    auto listed = after("STATE CHANGES lines=");
    ASSERT_TRUE(test_support::keysIntoMenu(s.x, "alt+f", {"End", "Up", "Up", "Up", "Return"}));
    const std::string count = listed();
    ASSERT_FALSE(count.empty());
    // The dialog logs its count first and its lines after it: wait for all of them.
    const std::size_t expected = std::stoul(count.substr(count.find("lines=") + 6));
    std::vector<std::string> lines;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
        lines.clear();
        for (const std::string& l : studio.lines())
            if (l.starts_with("STATE CHANGES LINE ")) lines.push_back(l);
        if (lines.size() >= expected || std::chrono::steady_clock::now() > end) break;
    }
    const auto sun = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Sun elevation") != std::string::npos; });
    const auto exposure = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Exposure") != std::string::npos; });
    ASSERT_NE(sun, lines.end());
    ASSERT_NE(exposure, lines.end());
    EXPECT_LT(sun - lines.begin(), exposure - lines.begin());

    // Reset all (the third stop of the dialog's tab order), then Close: one undo step.
    std::string dialog;
    for (int i = 0; i < 100 && dialog.empty(); ++i) {
        dialog = s.window("^Scene state changes$");
        if (dialog.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(dialog.empty());
    auto none = after("STATE CHANGES lines=0");
    s.x.run("xdotool", {"key", "--window", dialog, "--delay", "100", "Tab", "Tab", "space"});
    none();
    auto recorded = after("UNDO RECORD \"Scene state changes\"");
    s.x.run("xdotool", {"key", "--window", dialog, "Escape"});
    recorded();
    EXPECT_EQ(lighting()["sunElevation"], original["sunElevation"]);
    EXPECT_EQ(lighting()["exposure"], original["exposure"]);
    auto undone = after("UNDO ");
    s.x.run("xdotool", {"key", "ctrl+z"});
    undone();
    json back = lighting();
    for (int i = 0; i < 50 && back["sunElevation"] != 12.0; ++i, back = lighting())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(back["sunElevation"], 12.0);
    EXPECT_EQ(back["exposure"], 1.5);

    // A camera card, a scene state of this look bound to every camera, then the card applies it.
    auto card = after("CAMERA ADD");
    s.x.run("xdotool", {"key", "ctrl+k"});
    card();
    click(kTabX, kTabY);
    auto state = after("STATE SETS MASTER NEW");
    click(kAddX, kButtonY);
    EXPECT_NE(state().find("name=State 1 "), std::string::npos);
    auto bound = after("VIEW STATES BIND");
    click(kBindX, kBindY);
    // The menu's last item unbinds, the one above binds every camera.
    s.x.run("xdotool", {"key", "--delay", "300", "End", "Up", "Return"});
    const std::size_t cards = s.result({"studio", "camera", "list"})["cameras"].size();
    EXPECT_EQ(bound(), "VIEW STATES BIND state=State 1 slot=0 changed=" + std::to_string(cards));
    s.result({"studio", "lighting", "set", "sunElevation=30"});
    auto applied = after("VIEW STATES APPLY camera=");
    s.result({"studio", "camera", "select", "0"});
    EXPECT_NE(applied().find(" scene=State 1 "), std::string::npos);
    EXPECT_EQ(lighting()["sunElevation"], 12.0);

    // The list's context menu: the right button on the item offers Apply first; from the Menu
    // key, Delete (the last item) deletes at once.
    // F2 on the list renames its item in place; the same name typed back changes nothing.
    auto listRename = after("STATE RENAME BEGIN");
    click(kFieldX, kListY);
    s.x.run("xdotool", {"key", "--delay", "300", "F2"});
    EXPECT_EQ(listRename(), "STATE RENAME BEGIN kind=0 name=State 1");
    auto unchanged = after("STATE RENAME ");
    s.x.run("xdotool", {"key", "--delay", "100", "Return"});
    EXPECT_EQ(unchanged(), "STATE RENAME UNCHANGED kind=0 name=State 1");

    auto again = after("SCENE STATE APPLY name=State 1 ");
    s.x.run("xdotool", {"mousemove", std::to_string(g.left + panel + kFieldX), std::to_string(g.top + kListY), "click", "3"});
    s.x.run("xdotool", {"key", "--delay", "300", "Down", "Return"});
    again();
    auto deleted = after("STATUS MESSAGE text=Scene state deleted: State 1");
    click(kFieldX, kListY);
    s.x.run("xdotool", {"key", "--delay", "300", "shift+F10", "End", "Return"});
    deleted();
}
