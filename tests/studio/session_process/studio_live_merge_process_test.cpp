// The live merge in the real studio on a private X server, against a host as 3ds Max
// (tests/peers/live_host.py "merge") on a scene with a named lamp, an instance group of three
// and two light materials: the Light Mix apply button appears once the host polls, its click
// queues the changed rows (the group once, the light-materials value folded into each row) and
// the next poll carries them; the host's results and its echo settle them; a host change of an
// unsent override wins; of a delivered, unanswered one it becomes a conflict shown in the tab's
// Live Link button and row note and listed in the merge menu; a light made in the studio is
// sent as a new host light and leaves the studio when the host's light arrives.
#include "studio_session.h"
#include "window_geometry.h"

#include <bit>
#include <fstream>
#include <memory>
#include <thread>

#include "support/live_process.h"
#include "support/loopback_port.h"
#include "support/peer_tools.h"
#include "support/scene_writer.h"
#include "support/visible_windows.h"

namespace {

using namespace studio_test;

scene_writer::Words24 pointLight(float x, float y, float z) {
    scene_writer::Words24 light = scene_writer::makeCubeScene().lights->front();
    const auto set = [&](int w, float v) { light[static_cast<std::size_t>(w)] = std::bit_cast<std::uint32_t>(v); };
    set(0, x), set(1, y), set(2, z);
    return light;
}

// Checks the apply batch as the host received it.
const char* const kCheckApply = R"(
import json, sys
items = json.loads(sys.argv[1])
by_light = {i['light']: i for i in items}
assert len(items) == 4, items
key = dict(by_light[0]); del key['id']
assert key == {'kind': 'light', 'light': 0, 'source': 'lamp-a', 'enabled': False, 'multiplier': 2}, key
group = [i for i in items if i['light'] in (1, 2, 3)]
assert len(group) == 1 and group[0]['light'] == 2 and group[0]['multiplier'] == 0.5, group
assert by_light[0x20002]['multiplier'] == 2 and by_light[0x20003]['multiplier'] == 0.5, items
assert 0x20000 not in by_light
print('ok')
)";

struct MergeStudio {
    StudioSession s;
    fs::path folder = test_support::freshFolder("live-merge-studio");
    std::uint16_t port = test_support::freeLoopbackPort();
    std::unique_ptr<test_support::LiveProcess> studio, host;
    Geometry g;

    MergeStudio() {
        scene_writer::Scene scene = scene_writer::makeCubeScene();
        scene.lights = std::vector<scene_writer::Words24>{pointLight(0.5f, 3, 0.5f), pointLight(2.5f, 3, 0.5f),
                                                          pointLight(-1.5f, 3, 0.5f), pointLight(1.5f, 3, 2.5f)};
        scene_writer::writeScene(folder, scene);
        peers::python(R"(
import json, sys
folder = sys.argv[1]
json.dump({'lights': [
    {'id': 0, 'name': 'Key', 'source': 'lamp-a', 'lumens': 900},
    {'id': 1, 'name': 'B_1', 'source': 'lamp-b1', 'lumens': 900, 'instance': 'B'},
    {'id': 2, 'name': 'B_2', 'source': 'lamp-b2', 'lumens': 900, 'instance': 'B'},
    {'id': 3, 'name': 'B_3', 'source': 'lamp-b3', 'lumens': 900, 'instance': 'B'}]},
    open(folder + '/light-audit.json', 'w'))
json.dump({'emission': [{'layer': 2, 'flags': 1, 'material': 'Glow', 'radiance': [1, 1, 1]},
                        {'layer': 3, 'flags': 1, 'material': 'Panel', 'radiance': [1, 1, 1]}]},
    open(folder + '/material-audit.json', 'w'))
json.dump({'format': 'PentraxExportOwners', 'instance_count': 2, 'owners': [
    {'first': 0, 'count': 1, 'export_node': 'CubeA'}, {'first': 1, 'count': 1, 'export_node': 'CubeB'}]},
    open(folder + '/scene.owners.json', 'w'))
json.dump({'format': 'TulvoStudio', 'version': 2, 'scene': 'scene.pgr',
    'camera': {'azimuth': 0.6, 'elevation': 0.3, 'distance': 7, 'roll': 0, 'focus': [1.5, 0.5, 0.5]},
    'width': 96, 'height': 54, 'cameraEnvironments': False,
    'lights': [{'id': 0, 'source': 'lamp-a', 'multiplier': 2, 'enabled': False},
               {'id': 1, 'source': 'lamp-b1', 'multiplier': 3},
               {'id': 2, 'source': 'lamp-b2', 'multiplier': 0.5},
               {'id': 3, 'source': 'lamp-b3', 'multiplier': 0.5},
               {'id': 131072, 'source': 'halcyte:light-materials', 'multiplier': 0.5},
               {'id': 131074, 'source': 'halcyte:light-material:Glow', 'multiplier': 4}],
    'objects': {'hidden': ['CubeB']}},
    open(folder + '/merge.pstudio', 'w'))
)",
                      {folder.string()});
    }
    bool start() {
        if (!s.x.running()) return false;
        // The test reads the log, the host's side and the panel, not the view's picture: the
        // view traces a quarter of its size.
        s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
        test_support::ProcessOptions options;
        options.setEnv = s.env;
        studio = std::make_unique<test_support::LiveProcess>(
            test_support::halcyteBinary(),
            std::vector<std::string>{(folder / "merge.pstudio").string(), "--live-port=" + std::to_string(port)}, options);
        s.pid = studio->pid();
        if (!studio->waitForLine("FIRST FRAME scene=", std::chrono::seconds(90))) return false;
        const std::string window = s.window("Halcyte");
        if (window.empty()) return false;
        g = geometryOf(s.x, window);
        click(g.left + g.width - 331 + 86 + 28, g.top + 87);  // the Lights tab
        return true;
    }
    void startHost() {
        host = std::make_unique<test_support::LiveProcess>(
            peers::resolve("python3"),
            std::vector<std::string>{std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port),
                                     "merge"},
            test_support::ProcessOptions{});
    }
    // One host command; its answer's JSON text.
    std::string hostStep(const std::string& command) {
        EXPECT_TRUE(host->writeInput(command + "\n"));
        const std::string word = command.substr(0, command.find(' '));
        const std::optional<std::string> line = host->waitForLine("DONE " + word, std::chrono::seconds(90));
        EXPECT_TRUE(line) << command << "\n" << (host->lines().empty() ? "" : host->lines().back());
        return line ? line->substr(6 + word.size()) : std::string();
    }
    // Polls until the outbox answers items (the studio hands queued items over on its next pass).
    json pollItems() {
        for (int i = 0; i < 40; ++i) {
            const json items = json::parse(hostStep("poll"), nullptr, false);
            if (items.is_array() && !items.empty()) return items;
            std::this_thread::sleep_for(250ms);
        }
        return json::array();
    }
    void click(int x, int y) { s.x.run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }
    // The first line from `from` on that starts with `prefix`, or empty.
    std::string lineFrom(std::size_t from, const std::string& prefix, std::chrono::seconds limit = 30s) {
        const std::optional<std::size_t> at = studio->waitForLineFrom(from, prefix, limit);
        return at ? studio->lines()[*at] : std::string();
    }
    std::size_t mark() const { return studio->lines().size(); }
    // The window command's line, posted until it shows `want` (the studio catches up with the host).
    std::string postUntil(int command, const std::string& prefix, const std::string& want) {
        std::string line;
        for (int i = 0; i < 40; ++i) {
            const std::size_t from = mark();
            s.raw("window.post", "{\"command\":" + std::to_string(command) + "}");
            line = lineFrom(from, prefix);
            if (line.find(want) != std::string::npos) return line;
            std::this_thread::sleep_for(250ms);
        }
        return line;
    }
    // Opens the Lights tab's merge menu and clicks the item `below` pixels under the button's
    // bottom edge (negative: a screenshot and Escape, then a dump); the first line starting with
    // `prefix` after it.
    std::string menuChoice(int below, const std::string& prefix, bool look = false) {
        const int buttonLeft = g.left + g.width - 331 + 6 + 161, buttonBottom = g.top + 174 + 72;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::size_t from = mark();
            const int before = test_support::visibleUnnamedWindows(s.x);
            click(buttonLeft + 80, buttonBottom - 14);
            // The menu opens: its window shows (each try waits longer for it).
            for (int i = 0; i < 40 * (attempt + 1) && test_support::visibleUnnamedWindows(s.x) <= before; ++i)
                std::this_thread::sleep_for(50ms);
            if (below < 0) {
                if (look) screenshot("live-merge-menu.png");
                s.x.run("xdotool", {"key", "Escape"});
                s.raw("window.post", "{\"command\":2770}");
            } else {
                click(buttonLeft - 80, buttonBottom + below);
            }
            const std::string line = lineFrom(from, prefix, 5s);
            if (!line.empty()) return line;
            s.x.run("xdotool", {"key", "Escape"});
        }
        return {};
    }
    void screenshot(const std::string& name) {
        s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / name).string()});
    }
};

}  // namespace

TEST(StudioLiveMergeProcess, StudioEditsReachTheHostAndHostChangesAreMerged) {
    MergeStudio m;
    ASSERT_TRUE(m.start());
    EXPECT_NE(m.postUntil(6110, "LIGHTMIX APPLY", "shown=0").find("shown=0 enabled=0"), std::string::npos);

    // Apply: shown once the host polls, counting the rows it would send.
    m.startHost();
    EXPECT_EQ(m.hostStep("poll"), "[]");
    const std::string shown = m.postUntil(6110, "LIGHTMIX APPLY", "shown=1");
    EXPECT_NE(shown.find("shown=1 enabled=1 unapplied=4 accent=1 text=Apply to 3ds Max  (4 changes)"), std::string::npos)
        << shown;
    m.screenshot("live-merge-apply-shown.png");
    std::size_t from = m.mark();
    // The apply button sits below the add buttons, under the tab's 78-pixel Live Link banner.
    m.click(m.g.left + m.g.width - 331 + 6 + 160, m.g.top + 174 + 78 + 316 + 16);
    EXPECT_EQ(m.lineFrom(from, "LIGHTMIX APPLY queued"), "LIGHTMIX APPLY queued lights=4 new_lights=0 group_members=2");
    const std::string items = m.pollItems().dump();
    EXPECT_EQ(peers::python(kCheckApply, {items}), "ok\n") << items;

    // Results and the echo settle them; the light-material rows fold after the echo window.
    const json sent = json::parse(items);
    json results = json::array();
    for (const json& item : sent) results.push_back({{"id", item["id"]}, {"status", "applied"}});
    from = m.mark();
    m.hostStep("result " + results.dump());
    EXPECT_NE(m.lineFrom(from, "STATUS MESSAGE text=3ds Max applied").find("3ds Max applied 4 Halcyte edit(s) (undo in 3ds Max: Ctrl+Z)."),
              std::string::npos);
    from = m.mark();
    m.hostStep(R"(lights [{"id":0,"enabled":false,"intensityScale":2},{"id":2,"intensityScale":0.5}])");
    EXPECT_EQ(m.lineFrom(from, "LIVE OUTBOX ECHO"), "LIVE OUTBOX ECHO settled=2");
    const std::string folded = m.postUntil(2770, "LIVE MERGE DUMP", "lights=1:x3:tint=ffffff; materials");
    EXPECT_NE(folded.find("LIVE MERGE DUMP lights=1:x3:tint=ffffff; materials= viewer_lights=0"), std::string::npos)
        << folded;

    // Host wins over an override that never left.
    m.s.raw("window.post", R"({"command":2771,"value":150})");
    EXPECT_NE(m.postUntil(2770, "LIVE MERGE DUMP", "0:x1.5").find("0:x1.5"), std::string::npos);
    from = m.mark();
    m.hostStep(R"(lights [{"id":0,"intensityScale":3}])");
    EXPECT_EQ(m.lineFrom(from, "LIGHTMIX HOST WINS"), "LIGHTMIX HOST WINS lights=1");
    EXPECT_NE(m.lineFrom(from, "STATUS MESSAGE text=3ds Max changed").find(": its value replaces the unapplied Halcyte change of that light."),
              std::string::npos);
    EXPECT_EQ(m.postUntil(2770, "LIVE MERGE DUMP", "lights=1:x3").find("0:x"), std::string::npos);

    // A delivered, unanswered change, changed again, and a host change: a conflict, shown and listed.
    m.s.raw("window.post", R"({"command":2771,"value":250})");
    m.postUntil(2770, "LIVE MERGE DUMP", "0:x2.5");
    from = m.mark();
    m.s.raw("window.post", R"({"command":2766})");
    EXPECT_EQ(m.lineFrom(from, "LIVE OUTBOX QUEUED"), "LIVE OUTBOX QUEUED lights=1 new_lights=0 materials=0");
    const json unanswered = m.pollItems();
    ASSERT_EQ(unanswered.size(), 1u) << unanswered;
    // Changed again after it left: the host's change takes out what it holds and meets the rest.
    m.s.raw("window.post", R"({"command":2771,"value":300})");
    m.postUntil(2770, "LIVE MERGE DUMP", "0:x3");
    from = m.mark();
    m.hostStep(R"(lights [{"id":0,"intensityScale":4}])");
    EXPECT_EQ(m.lineFrom(from, "LIVE MERGE CONFLICTS"), "LIVE MERGE CONFLICTS added=1 total=1");
    EXPECT_NE(m.postUntil(2770, "LIVE MERGE DUMP", "conflicts=1").find("conflicts=1 [0:0:2:]"), std::string::npos);
    m.screenshot("live-merge-conflict.png");
    // The tab's Live Link button opens the merge menu (it opens leftwards from the button here).
    EXPECT_NE(m.menuChoice(-1, "LIVE MERGE DUMP", true).find("conflicts=1"), std::string::npos);
    EXPECT_EQ(m.menuChoice(148, "STATUS MESSAGE text=Live Link: locked"),
              "STATUS MESSAGE text=Live Link: locked to 3ds Max. Detach in a tab to edit it here.");
    EXPECT_EQ(m.menuChoice(148, "STATUS MESSAGE text=Live Link: Halcyte edits allowed"),
              "STATUS MESSAGE text=Live Link: Halcyte edits allowed while linked (they are overrides on top of 3ds Max).");
    // Taking every host value of the tab drops the override and the conflict.
    EXPECT_EQ(m.menuChoice(52, "STATUS MESSAGE text=Live Link: took"),
              "STATUS MESSAGE text=Live Link: took 1 3ds Max value(s); the Halcyte overrides of those parameters are removed.");
    EXPECT_NE(m.postUntil(2770, "LIVE MERGE DUMP", "conflicts=0").find("lights=1:x3:tint=ffffff; materials"), std::string::npos);
    // "kept" answers the change: the studio keeps its value and says so.
    json kept = json::array();
    for (const json& item : unanswered) kept.push_back({{"id", item["id"]}, {"status", "kept"}, {"message", "locked in 3ds Max"}});
    from = m.mark();
    m.hostStep("result " + kept.dump());
    EXPECT_NE(m.lineFrom(from, "STATUS MESSAGE text=3ds Max applied")
                  .find("3ds Max applied 0 Halcyte edit(s); 1 stay Halcyte overrides (locked in 3ds Max) (undo in 3ds Max: Ctrl+Z)."),
              std::string::npos);

    // A light made in the studio becomes a host light, and the host's new light replaces it.
    m.s.raw("window.post", R"({"command":2772,"value":40})");
    EXPECT_NE(m.postUntil(2770, "LIVE MERGE DUMP", "viewer_lights=1").find("viewer_lights=1"), std::string::npos);
    from = m.mark();
    m.s.raw("window.post", R"({"command":2766})");
    EXPECT_NE(m.lineFrom(from, "LIVE OUTBOX QUEUED").find("new_lights=1"), std::string::npos);
    const json created = m.pollItems();
    json createResults = json::array();
    bool down = false;
    for (const json& item : created) {
        createResults.push_back({{"id", item["id"]}, {"status", "applied"}});
        if (item["kind"] == "createLight") {
            const json& d = item["direction"];
            down = std::abs(d[0].get<double>()) < 1e-6 && std::abs(d[1].get<double>()) < 1e-6 &&
                   std::abs(d[2].get<double>() + 1) < 1e-6 && item["name"] == "QA Point 1" && item["power"] == 40;
        }
    }
    EXPECT_TRUE(down) << created;
    m.hostStep("result " + createResults.dump());
    from = m.mark();
    m.hostStep(R"(lights [{"id":4,"name":"QA Point 1","record":{"position":[0,0,2.5],"type":3,"color":[1,1,1],"radiance":40,)"
               R"("axisU":[1,0,0],"radius":0.1,"axisV":[0,1,0],"area":0,"normal":[0,0,-1],"flags":0,"directional":0}}])");
    EXPECT_NE(m.lineFrom(from, "LIVE OUTBOX ECHO").find("settled="), std::string::npos);
    EXPECT_NE(m.postUntil(2770, "LIVE MERGE DUMP", "viewer_lights=0").find("viewer_lights=0"), std::string::npos);

    // The host shows an object hidden here: one conflict; taking the host's values shows it.
    from = m.mark();
    m.hostStep(R"(visibility [{"instance":1,"visible":true}])");
    EXPECT_EQ(m.lineFrom(from, "LIVE MERGE CONFLICTS"), "LIVE MERGE CONFLICTS added=1 total=1");
    EXPECT_NE(m.postUntil(2770, "LIVE MERGE DUMP", "conflicts=1").find("hidden=1 conflicts=1 [2:0:1:CubeB]"), std::string::npos);
    m.s.raw("window.post", R"({"command":2767})");
    EXPECT_NE(m.postUntil(2770, "LIVE MERGE DUMP", "hidden=0").find("hidden=0 conflicts=0"), std::string::npos);

    // A change the host took but never answered ends when the host goes away.
    m.s.raw("window.post", R"({"command":2771,"value":200})");
    m.postUntil(2770, "LIVE MERGE DUMP", "0:x2");
    m.s.raw("window.post", R"({"command":2766})");
    ASSERT_EQ(m.pollItems().size(), 1u);
    from = m.mark();
    m.host->closeInput();
    EXPECT_EQ(m.host->finish(), 0);
    EXPECT_EQ(m.lineFrom(from, "LIVE OUTBOX ENDED"), "LIVE OUTBOX ENDED answered_failed=1");
    EXPECT_NE(m.lineFrom(from, "STATUS MESSAGE text=3ds Max applied").find("1 failed (the connection ended before 3ds Max answered)"),
              std::string::npos);
    EXPECT_NE(m.postUntil(2770, "LIVE MERGE DUMP", "host_outbox=0").find("0:x2:tint=ffffff;"), std::string::npos);
}
