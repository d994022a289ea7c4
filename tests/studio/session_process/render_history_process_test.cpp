// The render history dialog in a real studio on the sample room under Xvfb: two saved stills
// listed newest first, Set A / Set B and a split drag (A left of the divider, B right), B =
// viewport, a region drawn on the compare view, Save as through a fake zenity (byte-equal,
// "[saved]") and Delete (files and history.json entry gone, read back by Python's json).
#include "studio_session.h"
#include "sample_project.h"
#include "window_geometry.h"

#include "storage/project_file.h"
#include "support/peer_tools.h"
#include "support/visible_windows.h"

#include <fstream>
#include <sstream>

namespace {

using namespace studio_test;

struct HistoryStudio {
    StudioSession s;
    fs::path history;

    void launch(const fs::path& folder) {
        history = folder / "history";
        s.env["HALCYTE_HISTORY_DIR"] = history.string();
        StudioProject room = storage::loadStudioProject(fs::canonical(kSampleProject));
        room.scenePath = fs::canonical(kSampleProject.parent_path() / "scene.pgr");
        room.finalDenoiserOidn = false;
        const fs::path project = folder / "room.pstudio";
        storage::writeStudioProjectFile(project, room);
        const json launched = s.result({"studio", "launch", project.string(), "--log", s.log.string()});
        s.pid = launched.value("pid", 0);
        ASSERT_GT(s.pid, 0) << s.logText();
        ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "600"})["sceneOpen"], true) << s.logText();
    }
    int xdo(const std::vector<std::string>& args) { return s.x.run("xdotool", args); }
    void render(const fs::path& output, int width) {
        const json done = s.result({"studio", "render", "start", "--output", output.string(), "--width", std::to_string(width),
                                    "--height", std::to_string(width * 9 / 16), "--samples", "4", "--wait"});
        ASSERT_EQ(done["saved"], true) << done.dump() << s.logText();
        // The result card's Close (right on its button row): the card would take clicks over it.
        std::string card;
        for (int i = 0; i < 200 && card.empty(); ++i, std::this_thread::sleep_for(50ms)) card = s.window("^Render saved");
        ASSERT_FALSE(card.empty());
        const std::size_t from = s.logText().size();
        const Geometry c = geometryOf(s.x, card);
        xdo({"mousemove", std::to_string(c.left + c.width - 18 - 44), std::to_string(c.top + c.height - 32), "click", "1"});
        ASSERT_TRUE(s.waitForLog("RENDER PROGRESS HIDE", 20s, from)) << s.logText().substr(from);
    }
    void shot(const std::string& name) {
        s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / name).string()});
    }
};

// Mean brightness (0..765) of a vertical strip of the screen.
double brightness(XvfbServer& x, int left, int top, int height) {
    double sum = 0;
    int n = 0;
    for (int y = top; y < top + height; y += 6)
        for (int dx = 0; dx < 12; dx += 3, ++n) {
            const std::uint32_t p = x.rootPixel(left + dx, y);
            sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
        }
    return sum / n;
}

TEST(RenderHistoryProcess, TheDialogComparesSavesAndDeletesRenders) {
    HistoryStudio h;
    ASSERT_TRUE(h.s.x.running());
    const fs::path folder = test_support::freshFolder("render-history");
    h.launch(folder);
    if (HasFatalFailure()) return;
    StudioSession& s = h.s;
    h.render(folder / "first.png", 640);
    h.render(folder / "second.png", 320);
    // The viewport shows a brighter picture than the renders once the new exposure reaches the
    // screen (on a busy machine that takes a few frames).
    s.result({"studio", "lighting", "set", "exposure=6"});
    bool brighter = false;
    for (int i = 0; i < 600 && !brighter; ++i, std::this_thread::sleep_for(100ms)) brighter = brightness(s.x, 800, 300, 300) > 600;
    ASSERT_TRUE(brighter) << s.logText();
    const std::string order = peers::python(
        "import json, sys\nprint(' '.join(e['output'].split('/')[-1] for e in json.load(open(sys.argv[1]))['entries']))",
        {(h.history / "history.json").string()});
    ASSERT_EQ(order.substr(0, order.find('\n')), "second.png first.png") << "newest first";

    std::size_t from = s.logText().size();
    h.xdo({"windowactivate", "--sync", s.window("Halcyte")});
    ASSERT_TRUE(test_support::keysIntoMenu(s.x, "alt+t", {"Down", "Down", "Down", "Down", "Down", "Return"}));
    ASSERT_TRUE(s.waitForLog("RENDER HISTORY dialog entries=2", 30s, from)) << s.logText().substr(from);
    std::string dialog;
    for (int i = 0; i < 100 && dialog.empty(); ++i, std::this_thread::sleep_for(100ms)) dialog = s.window("^Render history$");
    ASSERT_FALSE(dialog.empty());
    const Geometry d = geometryOf(s.x, dialog);
    // The form's places (860 wide): list rows, the compare view (420 high) and the button row.
    const auto click = [&](int x, int y) { h.xdo({"mousemove", std::to_string(d.left + x), std::to_string(d.top + y), "click", "1"}); };
    const auto row = [&](int index) { click(300, 28 + 22 * index); };
    const int viewTop = 163, imageLeft = 17 + 40, imageWidth = 746;
    const int buttonY = 664, drawRegion = 69, setA = 297, setB = 393, viewportB = 499, saveAs = 606, remove = 703;

    // A = the older render, B = the viewport (brighter since the exposure went up); a click in
    // the view puts the divider there and a drag carries it to a quarter of the image.
    const int labelProbe = d.left + imageLeft + imageWidth - 6 - 40, labelY = d.top + viewTop + 12;
    const auto wideLabel = [&](bool wanted) {  // "B: viewport" has a wider box than "B"
        bool now = !wanted;
        for (int i = 0; i < 50 && now != wanted; ++i, std::this_thread::sleep_for(100ms))
            now = s.x.rootPixel(labelProbe, labelY) == 0xA65508u;
        return now == wanted;
    };
    row(1);
    click(setA, buttonY);
    click(viewportB, buttonY);
    EXPECT_TRUE(wideLabel(true));
    click(imageLeft + imageWidth * 3 / 4, viewTop + 200);
    h.xdo({"mousemove", std::to_string(d.left + imageLeft + imageWidth / 2), std::to_string(d.top + viewTop + 200), "mousedown", "1"});
    h.xdo({"mousemove", std::to_string(d.left + imageLeft + imageWidth / 3), std::to_string(d.top + viewTop + 210)});
    h.xdo({"mousemove", std::to_string(d.left + imageLeft + imageWidth / 4), std::to_string(d.top + viewTop + 210), "mouseup", "1"});
    const int top = d.top + viewTop + 60, split = d.left + imageLeft + imageWidth / 4;
    bool divider = false;
    for (int i = 0; i < 50 && !divider; ++i, std::this_thread::sleep_for(100ms))
        for (int dx = -3; dx <= 3 && !divider; ++dx) divider = s.x.rootPixel(split + dx, top + 20) == 0xE87D0Du;
    EXPECT_TRUE(divider);
    h.shot("render-history-split.png");
    const double left = brightness(s.x, split - 60, top, 300), right = brightness(s.x, split + 60, top, 300);
    // Set B takes the selected render instead of the viewport: the strip right of the divider
    // darkens (the render has the old exposure) and the strip left of it, A, stays as it was.
    row(0);
    click(setB, buttonY);
    EXPECT_TRUE(wideLabel(false));
    const double leftAfter = brightness(s.x, split - 60, top, 300), rightAfter = brightness(s.x, split + 60, top, 300);
    EXPECT_LT(rightAfter * 1.15, right) << "B right of the divider: the brighter viewport, then the render";
    EXPECT_NEAR(leftAfter, left, 1.0) << "A left of the divider";

    // A region drawn on the compare view is the studio's region "on the final render".
    from = s.logText().size();
    click(drawRegion, buttonY);
    h.xdo({"mousemove", std::to_string(d.left + imageLeft + imageWidth / 4), std::to_string(d.top + viewTop + 105), "mousedown", "1"});
    h.xdo({"mousemove", std::to_string(d.left + imageLeft + imageWidth / 2), std::to_string(d.top + viewTop + 200)});
    h.xdo({"mousemove", std::to_string(d.left + imageLeft + 3 * imageWidth / 4), std::to_string(d.top + viewTop + 315), "mouseup", "1"});
    EXPECT_TRUE(s.waitForLog("REGION SET 0.2", 20s, from)) << s.logText().substr(from);
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Region set on the final render: 50% \xC3\x97 50% of the frame.", 20s, from));

    // Save as (the fake zenity answers): a byte-equal copy, and the entry is kept.
    const fs::path copy = folder / "kept.png";
    std::ofstream(s.answerFile) << copy.string() << "\n";
    row(0);
    click(saveAs, buttonY);
    ASSERT_TRUE(s.waitForLog("RENDER HISTORY saved", 30s, from)) << s.logText().substr(from);
    const std::string kept = peers::python(
        "import json, sys\ne = json.load(open(sys.argv[1]))['entries']\n"
        "print(e[0]['kept'], open(sys.argv[2], 'rb').read() == open(sys.argv[3] + '/' + e[0]['image'], 'rb').read())",
        {(h.history / "history.json").string(), copy.string(), h.history.string()});
    EXPECT_EQ(kept.substr(0, kept.find('\n')), "True True");

    // Delete the older render: its files and its entry go.
    const std::string older = peers::python("import json, sys\ne = json.load(open(sys.argv[1]))['entries'][1]\nprint(e['image'], e['thumbnail'])",
                                            {(h.history / "history.json").string()});
    std::istringstream names(older);
    std::string image, thumbnail;
    names >> image >> thumbnail;
    ASSERT_TRUE(fs::exists(h.history / image));
    row(1);
    click(remove, buttonY);
    std::this_thread::sleep_for(500ms);
    h.xdo({"key", "Return"});  // Yes, the box's default
    ASSERT_TRUE(s.waitForLog("RENDER HISTORY deleted", 30s, from)) << s.logText().substr(from);
    EXPECT_FALSE(fs::exists(h.history / image));
    EXPECT_FALSE(fs::exists(h.history / thumbnail));
    const std::string remaining = peers::python("import json, sys\nprint(len(json.load(open(sys.argv[1]))['entries']))",
                                                {(h.history / "history.json").string()});
    EXPECT_EQ(remaining.substr(0, remaining.find('\n')), "1");
}

}  // namespace
