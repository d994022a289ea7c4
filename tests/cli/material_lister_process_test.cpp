// The material lister in a real studio under Xvfb, as a user meets it on a scene of two
// cubes (materials "Dark oak floor" and "Plaster wall") with two materials of the studio's
// own: the grid of preview balls read from the screen, search, filter and the list view,
// a new Gold material dragged onto a cube, Alt+dropped everywhere and dropped on the sky,
// the context menu, material files and the library, clay mode, and what a save and a batch
// render of the saved project keep.
#include "material_editor_session.h"

#include "support/loopback_port.h"
#include "support/scene_folder_copy.h"
#include "support/settings_project.h"
#include "support/visible_windows.h"
#include "platform/wl/fonts.h"
#include "ui/materials/material_file.h"
#include "ui/materials/material_lister_window.h"
#include "ui/ui_scale.h"

#include <algorithm>

namespace {

// The left edge of a toolbar button of the lister (0 New, 1 Import, 2 Library, 3 Filter) at
// scale 1: each is as wide as its text needs in the UI font.
int toolbarButtonLeft(std::size_t index) {
    const wl::Font font = createUiFont();
    const int left = materials::listerToolbarButtons(1.0f, font).at(index).rect.left;
    wl::deleteFont(font);
    return left;
}

using namespace material_editor_test;

constexpr const char* kOwners =
    R"({"format":"PentraxExportOwners","instance_count":2,"owners":[)"
    R"({"first":0,"count":1,"export_node":"Box01"},{"first":1,"count":1,"export_node":"Box02"}]})";
constexpr const char* kNames =
    R"({"surface_maps":[{"material":"Dark oak floor","layer":1},{"material":"Plaster wall","layer":2}]})";

// Two cubes on meshes of their own, faces alternating layers 1 and 2.
scene_writer::Scene twoMeshScene() {
    scene_writer::Scene s = scene_writer::makeCubeScene();
    s.meshes.push_back(s.meshes[0]);
    s.instances[1].mesh = 1;
    const std::vector<std::uint32_t> faces = s.faceRecords, normals = s.normals;
    s.faceRecords.insert(s.faceRecords.end(), faces.begin(), faces.end());
    s.normals.insert(s.normals.end(), normals.begin(), normals.end());
    return s;
}

// Reads the lister's grid from a screenshot: per ball (its top-left corner on the screen)
// "glass" when no corner is the content grey, "plain" when three corners are exactly it,
// else "?", then "badge" when the bottom-right corner holds the badge colour.
const char* const kGrid = R"(
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert('RGB')
grey = (28, 28, 28)
for spec in sys.argv[2:]:
    x, y = map(int, spec.split(','))
    corners = [img.getpixel(p) for p in ((x, y), (x + 59, y), (x, y + 59))]
    centre = img.getpixel((x + 30, y + 30))
    kind = 'glass' if all(c != grey for c in corners) else 'plain' if all(c == grey for c in corners) else '?'
    drawn = 'drawn' if centre != grey else 'empty'
    badge = any(img.getpixel((x + 59 - i, y + 59 - j)) == (166, 85, 8) for i in range(4) for j in range(4))
    print(kind, drawn, 'badge' if badge else 'nobadge')
)";

// The mean colour of the middle tenth of a picture.
const char* const kMiddle = R"(
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert('RGB')
w, h = img.size
box = img.crop((w * 9 // 20, h * 9 // 20, w * 11 // 20, h * 11 // 20))
px = list(box.getdata())
print(*['%.1f' % (sum(p[i] for p in px) / len(px)) for i in range(3)])
)";

struct Rgb {
    double r = 0, g = 0, b = 0;
    bool gold() const { return r > 1.25 * b && g > 1.05 * b && r > 25; }
    bool brown() const { return r > 1.25 * b && r > 20; }
};

Rgb middleColour(const fs::path& png) {
    Rgb c;
    std::istringstream(peers::python(kMiddle, {png.string()})) >> c.r >> c.g >> c.b;
    return c;
}

struct ListerSession : EditorSession {
    // The view traces at a quarter of the viewport's size: the colours the tests read are means
    // over patches of the picture, and the picks of drops answer from its frames as well; at full
    // size a frame of even the two cubes takes about half a second on two cores, so a view never
    // reached the rest a test asked for before the test was over.
    explicit ListerSession(const std::string& screen = "1600x1000x24") : EditorSession(screen) {
        env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    }
    int left = 0, top = 0, width = 0;
    std::size_t menuMark = 0;  // the log's size after the last menu the test used

    // The studio's log stays beside the test binary for a look after a failure.
    ~ListerSession() { std::ofstream(fs::path(HALCYTE_TEST_BINARY_DIR) / "material-lister-studio.log") << logText(); }

    // With `sharedMesh` both cubes are instances of one mesh.
    fs::path start(bool sharedMesh = false) {
        folder = test_support::freshFolder("material-lister");
        scene_writer::writeScene(folder / "scene", sharedMesh ? scene_writer::makeCubeScene() : twoMeshScene());
        std::ofstream(folder / "scene" / "scene.owners.json") << kOwners;
        std::ofstream(folder / "scene" / "material-audit.json") << kNames;
        StudioProject p;
        p.camera.focus = {0.5f, 0.5f, 0.5f};
        p.camera.distance = 3.0f;
        p.camera.azimuth = 0.5f;
        p.camera.elevation = 0.35f;
        p.viewportDenoiser = false;
        p.finalDenoiserOidn = false;
        p.scenePath = folder / "scene" / "scene.pgr";
        material_lister::ViewerMaterial glass, wood;
        glass.name = "Clear glass";
        glass.kind = static_cast<std::uint8_t>(material_lister::ViewerMaterialKind::Glass);
        glass.color = {1, 1, 1};
        glass.roughness = 0.04f;
        wood.name = "Wood";
        wood.color = {0.45f, 0.27f, 0.12f};
        p.viewerMaterials = {glass, wood};
        const fs::path project = folder / "lister.pstudio";
        storage::writeStudioProjectFile(project, p);
        return project;
    }
    // Opens the Materials tab and its "Scene materials" section; the lister's place on screen.
    // Without `place` it answers once the lister is made, for a test that reads no place.
    bool showLister(bool place = true) {
        const std::size_t from = logText().size();
        click(panelX(206 + 35), 87);
        click(panelX(150), kPanelTop + 188 + 16);
        // The lister logs a place when it is made, before the panel is laid out; the place it
        // takes on the shown tab comes after the clicks (a frame may take seconds on a crowded
        // machine).
        if (!waitForLog("MATERIAL LISTER PLACE", 60s, from)) return false;
        if (!place) return true;
        return settlePlace();
    }
    // The section opens and paints, and a banner above the panel may move it: takes the place
    // once the log has been quiet about it for three seconds.
    bool settlePlace() {
        std::string line;
        for (int quiet = 0, i = 0; quiet < 30 && i < 600; ++i) {
            std::this_thread::sleep_for(100ms);
            const std::string text = logText();
            const std::size_t at = text.rfind("MATERIAL LISTER PLACE");
            const std::string now = text.substr(at, text.find('\n', at) - at);
            quiet = now == line ? quiet + 1 : 0;
            line = now;
        }
        std::sscanf(line.c_str(), "MATERIAL LISTER PLACE left=%d top=%d width=%d", &left, &top, &width);
        return width > 0;
    }
    int columns() const { return std::max(1, (width - 4) / 92); }
    // The lister's last place on the screen (a banner above the panel moves it while linked).
    void updatePlace() {
        const std::string text = logText();
        const std::size_t at = text.rfind("MATERIAL LISTER PLACE");
        if (at != std::string::npos)
            std::sscanf(text.c_str() + at, "MATERIAL LISTER PLACE left=%d top=%d width=%d", &left, &top, &width);
    }
    // The top-left corner of entry i's ball in the grid.
    std::pair<int, int> ball(int i) {
        updatePlace();
        return {left + 2 + (i % columns()) * 92 + 16, top + 64 + (i / columns()) * 110 + 4};
    }
    void at(int x, int y, const std::string& button = "1") {
        xdo({"mousemove", std::to_string(x), std::to_string(y), "click", button});
    }
    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> args = {"key", "--delay", "60"};
        args.insert(args.end(), names.begin(), names.end());
        xdo(args);
    }
    // Takes the n-th item of the lister menu that opens now (keys count greyed items too).
    void menuItem(int downs) {
        if (!waitForLog("MATERIAL LISTER MENU kind=", 30s, menuMark)) ADD_FAILURE() << "no menu opened";
        menuMark = logText().size();
        std::vector<std::string> k(static_cast<std::size_t>(downs), "Down");
        k.push_back("Return");
        keys(k);
    }
    // The entries the lister shows, from its dump: the dump's line counts them, and their lines
    // follow it.
    std::vector<std::string> entries() {
        const std::size_t from = logText().size();
        raw("window.post", R"({"command":2806})");
        std::vector<std::string> names;
        if (!waitForLog("MATERIAL LISTER DUMP", 30s, from)) return names;
        for (int i = 0; i < 250; ++i, std::this_thread::sleep_for(20ms)) {
            // Whole lines only: the last one may still be written.
            const std::string text = logText().substr(from), whole = text.substr(0, text.rfind('\n') + 1);
            const std::size_t dump = whole.find("MATERIAL LISTER DUMP");
            if (dump == std::string::npos) continue;
            names.clear();
            std::istringstream in(whole.substr(dump));
            for (std::string line; std::getline(in, line);)
                if (line.starts_with("MATERIAL LISTER ENTRY")) names.push_back(line.substr(line.find(" name=") + 6));
            if (names.size() >= std::stoul(whole.substr(whole.find(" entries=", dump) + 9))) break;
        }
        return names;
    }
    // A drag from a ball to a screen point; with `alt` the key is held until the drop is seen.
    // Right-clicks the named entry and takes the menu's n-th item.
    void contextMenu(const std::string& name, int item) {
        const std::vector<std::string> names = entries();
        const auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) {
            ADD_FAILURE() << "no entry " << name;
            return;
        }
        const auto b = ball(static_cast<int>(it - names.begin()));
        at(b.first + 30, b.second + 30, "3");
        menuItem(item);
    }
    void drag(std::pair<int, int> from, int toX, int toY, bool alt = false) {
        const std::size_t before = logText().size();
        xdo({"mousemove", std::to_string(from.first + 30), std::to_string(from.second + 30), "mousedown", "1"});
        for (int i = 1; i <= 8; ++i) {
            if (alt && i == 4) xdo({"keydown", "alt"});
            xdo({"mousemove", std::to_string(from.first + 30 + (toX - from.first - 30) * i / 8),
                 std::to_string(from.second + 30 + (toY - from.second - 30) * i / 8)});
        }
        xdo({"mouseup", "1"});
        if (!alt) return;
        waitForLog("MATERIAL DROP layer=", 30s, before);
        xdo({"keyup", "alt"});
    }
    // Dumps until the lister shows these entries (keys typed reach the studio in their time).
    bool entriesBecome(const std::vector<std::string>& names) {
        for (int i = 0; i < 40; ++i) {
            if (entries() == names) return true;
            std::this_thread::sleep_for(250ms);
        }
        return false;
    }
    std::string grid(const std::vector<int>& indices, const fs::path& png) {
        x.run("import", {"-window", "root", png.string()});
        std::vector<std::string> args;
        for (int i : indices) args.push_back(std::to_string(ball(i).first) + "," + std::to_string(ball(i).second));
        args.insert(args.begin(), png.string());
        return peers::python(kGrid, args);
    }
    // A batch render of the project inside a saved settings file, beside the scene, at
    // `resolution` (the viewport's 16:9 where the picture is compared with it).
    test_support::ProcessResult renderSaved(const fs::path& settings, const fs::path& png, const std::string& samples,
                                            const std::string& resolution) {
        const fs::path project = settings.parent_path() / (settings.stem().string() + ".pstudio");
        peers::python("import sys, zipfile, json\n"
                      "doc = json.loads(zipfile.ZipFile(sys.argv[1]).read('settings/project.pstudio'))\n"
                      "doc['scene'] = 'scene/scene.pgr'\n"
                      "open(sys.argv[2], 'w').write(json.dumps(doc))\n",
                      {settings.string(), project.string()});
        test_support::ProcessOptions options;
        options.timeout = std::chrono::minutes(5);  // beside the studio on a crowded machine
        return test_support::runProcess(test_support::halcyteBinary(),
                                        {"--render", project.string(), png.string(), samples, "--resolution", resolution},
                                        options);
    }
    // Picks row `row` of the viewport bar's interactive resolution menu (3 "25% of the viewport
    // size", 5 "Viewport size, 1:1 pixels"), whose status names `label`. The button shows on a
    // window wide enough for the whole bar: the window is widened (and made low, so the view
    // traces little meanwhile) for the pick, then given back its size, and the lister its place.
    void pickInteractiveResolution(int row, const std::string& label) {
        const std::string window = this->window("Halcyte");
        const int listerLeft = left, listerTop = top;
        const std::size_t from = logText().size();
        xdo({"windowsize", "--sync", window, "2000", "320"});
        std::vector<std::string> downs(static_cast<std::size_t>(row + 1), "Down");
        downs.push_back("Return");
        // A click the bar took before it was laid out at the new width opens nothing: again.
        for (int i = 0; i < 6 && !waitForLog("STATUS MESSAGE text=Interactive resolution: ", 1s, from); ++i)
            test_support::keysIntoMenu(x, [&] { xdo({"mousemove", sx(1221), sy(87), "click", "1"}); }, downs);
        EXPECT_TRUE(waitForLog("STATUS MESSAGE text=Interactive resolution: " + label, 30s, from)) << logText().substr(from);
        xdo({"windowsize", "--sync", window, std::to_string(g.width), std::to_string(g.height)});
        bool placed = false;
        for (int i = 0; i < 300 && !placed; ++i) {
            if (i) std::this_thread::sleep_for(100ms);
            updatePlace();
            placed = left == listerLeft && top == listerTop;
        }
        EXPECT_TRUE(placed) << "the lister's place after the window's size came back: " << left << "," << top;
    }
    fs::path viewportShot(const std::string& name) {
        const fs::path shot = folder / name;
        result({"studio", "viewport", "save", shot.string(), "--wait"});
        return shot;
    }
};

}  // namespace

TEST(MaterialListerProcess, GridSearchFilterDropsMenusFilesAndClay) {
    // The gold cube is compared with a batch render, so while it is read the view traces as the
    // program traces it on a 1600-wide screen, 1:1 (a smaller view's gold face stays darker than
    // the batch render's for longer, which the highlights of the sphere light brighten: at 574 x
    // 322 it missed its wait on two busy cores). Before and after that the view traces at a
    // quarter of its size: the grid, menus and files read no picture, and the later drops and
    // clay switches are read as the brown or grey of the middle of the picture. The test takes
    // about twenty-five seconds on two cores: two studio starts, two batch renders, the many
    // steps a user takes, and the view traced again after each drop and clay switch.
    ListerSession s;
    // The view rests after 64 samples, without a denoise at rest, and each drop and clay switch
    // wakes it: the full-size gold cube matches the batch render's patch within its first twenty
    // samples, and the quarter-size browns and greys read after a few.
    restViewportAfter(s.home, 64);
    const fs::path project = s.start();
    ASSERT_TRUE(s.launch(project)) << s.logText();
    ASSERT_TRUE(s.showLister()) << s.logText();
    EXPECT_TRUE(s.waitForLog("MATERIAL LISTER VIEW mode=grid")) << s.logText();

    // The grid: viewer materials first (Clear glass, Wood), then the scene's; both cubes use
    // both scene materials, so those balls carry a count.
    const std::string expected = "glass drawn nobadge\nplain drawn nobadge\nplain drawn badge\nplain drawn badge";
    std::string grid;
    for (int i = 0; i < 50 && grid != expected + "\n"; ++i) {
        std::this_thread::sleep_for(200ms);
        grid = s.grid({0, 1, 2, 3}, fs::path(HALCYTE_TEST_BINARY_DIR) / "material-lister-grid.png");
    }
    EXPECT_EQ(grid, expected + "\n");
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"Clear glass", "Wood", "Dark oak floor", "Plaster wall"}));

    // Search: "OAK" finds "Dark oak floor" only.
    s.at(s.left + 40, s.top + 14);
    s.xdo({"type", "--delay", "60", "OAK"});
    EXPECT_TRUE(s.entriesBecome({"Dark oak floor"}));
    s.keys({"BackSpace", "BackSpace", "BackSpace"});
    EXPECT_TRUE(s.entriesBecome({"Clear glass", "Wood", "Dark oak floor", "Plaster wall"}));
    // The Glass filter keeps the glass only; "All materials" brings everything back.
    const int filterX = s.left + toolbarButtonLeft(3) + 30, toolbarY = s.top + 47;
    s.at(filterX, toolbarY);
    s.menuItem(5);
    EXPECT_TRUE(s.entriesBecome({"Clear glass"}));
    s.at(filterX, toolbarY);
    s.menuItem(1);
    EXPECT_TRUE(s.entriesBecome({"Clear glass", "Wood", "Dark oak floor", "Plaster wall"}));

    // "+ New ▸ Metal ▸ Gold".
    s.at(s.left + 39, toolbarY);
    ASSERT_TRUE(s.waitForLog("MATERIAL LISTER MENU kind=new", 30s, s.menuMark));
    s.menuMark = s.logText().size();
    s.keys({"Down", "Down", "Right", "Down", "Down", "Down", "Down", "Return"});
    s.mark = 0;
    const std::string created = s.expectLine("MATERIAL CREATE name=Gold layer=");
    EXPECT_NE(created.find(" origin=preset:gold"), std::string::npos) << created;
    ASSERT_TRUE(s.entriesBecome({"Clear glass", "Gold", "Wood", "Dark oak floor", "Plaster wall"}));

    // Gold dragged onto the cube in the middle of the viewport, which traces at its full size
    // now; the picture changes there as a batch render of the saved project shows it.
    s.pickInteractiveResolution(5, "Viewport size, 1:1 pixels");
    const fs::path before = s.viewportShot("before.png");
    const auto vp = s.viewport();
    const int midX = s.g.left + vp[0] + vp[2] / 2, midY = s.g.top + vp[1] + vp[3] / 2;
    s.drag(s.ball(1), midX, midY);
    EXPECT_NE(s.expectLine("MATERIAL DROP layer=").find(" everywhere=0"), std::string::npos);
    s.expectLine("MATERIAL DROP PICK instance=0 ");
    EXPECT_EQ(s.expectLine("MATERIAL ASSIGN object="),
              "MATERIAL ASSIGN object=Box01 from=Dark oak floor to=Gold total=1");
    const fs::path saved = s.folder / "saved.halcyte";
    s.result({"studio", "save", saved.string()});
    const nlohmann::json document = nlohmann::json::parse(peers::python(
        "import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).read('settings/project.pstudio').decode())\n",
        {saved.string()}));
    EXPECT_EQ(document["materialAssignments"].dump(),
              R"([{"from":"Dark oak floor","object":"Box01","to":"Gold"}])");
    EXPECT_EQ(document["viewerMaterials"].size(), 3u) << document["viewerMaterials"].dump();
    const fs::path batch = s.folder / "batch.png";
    const test_support::ProcessResult rendered = s.renderSaved(saved, batch, "64", "320x180");
    ASSERT_EQ(rendered.exitCode, 0) << rendered.out << rendered.err;
    const Rgb was = middleColour(before), batchMiddle = middleColour(batch);
    Rgb shown = was;
    for (int i = 0; i < 60 && (std::abs(shown.r - batchMiddle.r) > 12 || !shown.gold()); ++i) {
        std::this_thread::sleep_for(300ms);
        shown = middleColour(s.viewportShot("gold.png"));
    }
    EXPECT_GT(std::abs(batchMiddle.r - was.r), 30) << "batch " << batchMiddle.r << " before " << was.r;
    // Gold's own warm colour, not the grey of a mirror showing the dim room.
    EXPECT_TRUE(batchMiddle.gold()) << batchMiddle.r << " " << batchMiddle.g << " " << batchMiddle.b;
    EXPECT_TRUE(shown.gold()) << shown.r << " " << shown.g << " " << shown.b;
    EXPECT_LE(std::abs(shown.r - batchMiddle.r), 12) << "viewport " << shown.r << " batch " << batchMiddle.r;
    s.pickInteractiveResolution(3, "25% of the viewport size");

    // A drop on the sky above the cubes, then Wood Alt+dropped on the gold cube: everywhere.
    s.drag(s.ball(1), s.g.left + vp[0] + 8, s.g.top + vp[1] + 8);
    s.expectLine("MATERIAL DROP PICK instance=4294967295");
    s.expectLine("STATUS MESSAGE text=Drop the material on an object.");
    s.drag(s.ball(2), midX, midY, true);
    EXPECT_NE(s.expectLine("MATERIAL DROP layer=").find(" everywhere=1"), std::string::npos);
    EXPECT_EQ(s.expectLine("MATERIAL ASSIGN object=*"), "MATERIAL ASSIGN object=* from=Gold to=Wood total=2");

    // Clay reaches the picture: the brown wood cube turns to grey clay and back when clay is
    // switched off again.
    auto middleUntil = [&s](const char* name, bool brown) {
        Rgb c = middleColour(s.viewportShot(name));
        for (int i = 0; i < 40 && c.brown() != brown; ++i) {
            std::this_thread::sleep_for(300ms);
            c = middleColour(s.viewportShot(name));
        }
        EXPECT_EQ(c.brown(), brown) << name << ": " << c.r << " " << c.g << " " << c.b;
    };
    auto clayFlags = [&s](const char* flags) {
        EXPECT_NE(s.raw("window.post", std::string(R"({"command":2809,"args":")") + flags + "\"}").find("\"posted\":true"),
                  std::string::npos);
    };
    middleUntil("wood.png", true);
    clayFlags("1");
    middleUntil("wood-clay.png", false);
    clayFlags("0");
    middleUntil("wood-again.png", true);

    // The context menu. Gold is still assigned (Gold to Wood everywhere): Delete is refused.
    // Keys count every item of the menu, greyed ones too.
    s.contextMenu("Gold", 8);
    s.expectLine("STATUS MESSAGE text=Delete: Gold is assigned to objects (remove its assignments first).");
    s.contextMenu("Wood", 1);
    EXPECT_NE(s.expectLine("MATERIAL SELECT OBJECTS layer=").find(" items=1"), std::string::npos);
    // That showed the Objects tab; back to the Materials tab.
    s.click(s.panelX(206 + 35), 87);
    s.contextMenu("Wood", 4);
    s.expectLine("MATERIAL CREATE name=Wood copy ");
    s.entries();
    EXPECT_NE(s.expectLine("MATERIAL LISTER DUMP").find(" name=Wood copy "), std::string::npos);
    s.contextMenu("Gold", 7);
    s.expectLine("STATUS MESSAGE text=Assignments of Gold removed: the objects show the host material again.");

    // Files: an export Python reads without "parent"; a file imported twice; a damaged file.
    const fs::path exported = s.folder / "exported.hmat";
    std::ofstream(s.answerFile) << exported.string() << "\n";
    s.contextMenu("Wood copy", 5);
    s.expectLine("MATERIAL EXPORT file=");
    EXPECT_EQ(peers::python("import sys, json\nd = json.load(open(sys.argv[1]))\nprint(d['name'], 'parent' in d)\n",
                            {exported.string()}),
              "Wood copy False\n");
    material_lister::ViewerMaterial teak;
    teak.name = "Teak";
    material_lister::writeMaterialFile(s.folder / "teak.hmat", teak);
    std::ofstream(s.answerFile) << (s.folder / "teak.hmat").string() << "\n";
    const int importX = s.left + toolbarButtonLeft(1) + 32;
    for (const char* name : {"Teak", "Teak 2"}) {
        s.at(importX, toolbarY);
        EXPECT_NE(s.expectLine("MATERIAL CREATE name=").find(std::string("name=") + name + " "), std::string::npos);
    }
    std::ofstream(s.folder / "damaged.hmat") << "{\"format\":\"HalcyteMaterial\",";
    std::ofstream(s.answerFile) << (s.folder / "damaged.hmat").string() << "\n";
    s.at(importX, toolbarY);
    s.expectLine("MATERIAL IMPORT failed: ");
    // Its "Import material" box holds the studio until Return closes it; nothing was added.
    bool dialog = false;
    for (int i = 0; i < 100 && !dialog; ++i, std::this_thread::sleep_for(100ms))
        dialog = s.result({"studio", "state"}).value("dialogOpen", false);
    EXPECT_TRUE(dialog);
    s.keys({"Return"});
    for (int i = 0; i < 100 && dialog; ++i, std::this_thread::sleep_for(100ms))
        dialog = s.result({"studio", "state"}).value("dialogOpen", false);
    EXPECT_FALSE(dialog);
    EXPECT_EQ(s.entries().size(), 8u);
    // The library: "A/B:C" saved as A_B_C.hmat, listed by its stem, imported from the menu.
    material_lister::ViewerMaterial odd;
    odd.name = "A/B:C";
    material_lister::writeMaterialFile(s.folder / "odd.hmat", odd);
    std::ofstream(s.answerFile) << (s.folder / "odd.hmat").string() << "\n";
    s.at(importX, toolbarY);
    s.expectLine("MATERIAL CREATE name=A/B:C ");
    s.contextMenu("A/B:C", 6);
    const std::string saved2 = s.expectLine("MATERIAL EXPORT file=");
    EXPECT_NE(saved2.find("/halcyte/Materials/A_B_C.hmat"), std::string::npos) << saved2;
    s.at(s.left + toolbarButtonLeft(2) + 34, toolbarY);
    s.menuItem(1);
    EXPECT_NE(s.expectLine("MATERIAL CREATE name=A/B:C 2 ").find(" origin=library:A_B_C.hmat"), std::string::npos);

    // Clay on: two viewport pictures differ.
    const Rgb plain = middleColour(s.viewportShot("plain.png"));
    EXPECT_NE(s.raw("window.post", R"({"command":2809,"args":"27"})").find("\"posted\":true"), std::string::npos);
    // The lister's dump names the clay word the command set.
    bool clayOn = false;
    for (int i = 0; i < 120 && !clayOn; ++i) {
        s.entries();
        clayOn = s.logText().find("clay=2151022592", s.mark) != std::string::npos;
        if (!clayOn) std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(clayOn);
    auto apart = [&plain](const Rgb& c) { return std::abs(c.r - plain.r) + std::abs(c.g - plain.g) + std::abs(c.b - plain.b); };
    Rgb clay = plain;
    for (int i = 0; i < 30 && apart(clay) < 10; ++i) {
        std::this_thread::sleep_for(300ms);
        clay = middleColour(s.viewportShot("clay.png"));
    }
    EXPECT_GE(apart(clay), 10) << clay.r << " " << clay.g << " " << clay.b << " plain " << plain.r << " " << plain.g << " "
                               << plain.b;
    const fs::path clayProject = s.folder / "clay.halcyte";
    s.result({"studio", "save", clayProject.string()});
    // Only the render's set-up line is read: one sample of a tiny picture.
    const test_support::ProcessResult clayRender = s.renderSaved(clayProject, s.folder / "clay.png", "1", "32x18");
    EXPECT_NE((clayRender.out + clayRender.err).find("CLAY flags=" + std::to_string(0x20000u | 0x40000u | 0x100000u |
                                                                                    0x200000u | (64u << 25))),
              std::string::npos)
        << clayRender.out << clayRender.err;

    // The view button's "List" is kept in viewer.ini; the next start opens in list mode.
    s.at(s.left + s.width - 33, s.top + 16);
    s.menuItem(2);
    s.expectLine("MATERIAL LISTER VIEW mode=list");
    std::string view;
    for (const auto& f : fs::recursive_directory_iterator(s.home))
        if (f.path().filename() == "viewer.ini") view = ini_file::readString(f.path(), "viewer", "materialListerView", "");
    EXPECT_EQ(view, "list");
    s.result({"studio", "quit", "--discard", "--wait"});
    fs::remove(s.log);
    // The second start is read for its lister's mode only: its view rests after one sample, and
    // the lister's place on screen is not waited for.
    restViewportAfter(s.home, 1);
    ASSERT_TRUE(s.launch(project));
    ASSERT_TRUE(s.showLister(false));
    EXPECT_TRUE(s.waitForLog("MATERIAL LISTER VIEW mode=list")) << s.logText();
}

// Both cubes share one mesh: Wood dropped on one of them changes the other too, and the
// status line says so. The viewport rests at its sample limit first: a drop wakes it for the
// frame that answers its pick.
TEST(MaterialListerProcess, ADropOnAnInstancedCubeNamesTheCopyThatChangesToo) {
    ListerSession s;
    restViewportAfter(s.home, 16);
    const fs::path project = s.start(true);
    ASSERT_TRUE(s.launch(project)) << s.logText();
    ASSERT_TRUE(s.waitForLog("VIEWER IDLE samples=16", 120s)) << s.logText();
    ASSERT_TRUE(s.showLister()) << s.logText();
    ASSERT_TRUE(s.entriesBecome({"Clear glass", "Wood", "Dark oak floor", "Plaster wall"}));
    const auto vp = s.viewport();
    s.drag(s.ball(1), s.g.left + vp[0] + vp[2] / 2, s.g.top + vp[1] + vp[3] / 2);
    EXPECT_EQ(s.expectLine("MATERIAL ASSIGN object="), "MATERIAL ASSIGN object=Box01 from=Dark oak floor to=Wood total=1");
    s.mark = 0;
    s.expectLine("STATUS MESSAGE text=Material assigned. 1 instanced copy shares this geometry and changed too.");
}

// A scene whose owners name the cube but whose audit does not name the material under the
// drop: the assignment is kept but moves no face, and the status line says it was not applied
// instead of reporting a replacement.
TEST(MaterialListerProcess, ADropTheSceneCannotResolveSaysItWasNotApplied) {
    ListerSession s;
    const fs::path project = s.start();
    std::ofstream(s.folder / "scene" / "material-audit.json", std::ios::trunc)
        << R"({"surface_maps":[{"material":"Plaster wall","layer":2}]})";
    ASSERT_TRUE(s.launch(project)) << s.logText();
    ASSERT_TRUE(s.showLister()) << s.logText();
    std::vector<std::string> names;
    for (int i = 0; i < 40 && std::find(names.begin(), names.end(), "Wood") == names.end(); ++i) {
        names = s.entries();
        std::this_thread::sleep_for(250ms);
    }
    const auto wood = std::find(names.begin(), names.end(), "Wood");
    ASSERT_NE(wood, names.end());
    const auto vp = s.viewport();
    s.drag(s.ball(static_cast<int>(wood - names.begin())), s.g.left + vp[0] + vp[2] / 2, s.g.top + vp[1] + vp[3] / 2);
    EXPECT_EQ(s.expectLine("MATERIAL ASSIGN object="), "MATERIAL ASSIGN object=Box01 from=Material 1 to=Wood total=1");
    s.mark = 0;
    s.expectLine("MATERIAL ASSIGN skipped=1 (unknown objects / materials)");
    s.expectLine("STATUS MESSAGE text=Assign material: Wood was not applied on Box01 (this scene does not know that "
                 "object or Material 1).");
    EXPECT_EQ(s.logText().find(" replaces "), std::string::npos) << s.logText();
}

// The mean colour of the 5 x 5 screen pixels around a point.
const char* const kSpot = R"(
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert('RGB')
x, y = int(sys.argv[2]), int(sys.argv[3])
px = [img.getpixel((x + i, y + j)) for i in range(-2, 3) for j in range(-2, 3)]
print(*['%.1f' % (sum(p[c] for p in px) / len(px)) for c in range(3)])
)";

// Wood, a material of the studio's own, chosen in the lister: the editor's header ball shows
// its brown, not the grey of a layer whose colour is unknown.
TEST(MaterialListerProcess, AStudioMaterialShowsItsOwnColourInTheEditor) {
    ListerSession s;
    restViewportAfter(s.home, 16);
    const fs::path project = s.start();
    ASSERT_TRUE(s.launch(project)) << s.logText();
    ASSERT_TRUE(s.showLister()) << s.logText();
    ASSERT_TRUE(s.entriesBecome({"Clear glass", "Wood", "Dark oak floor", "Plaster wall"}));
    const auto wood = s.ball(1);
    s.at(wood.first + 30, wood.second + 30);
    int layer = 0;
    for (int i = 0; i < 60 && layer <= 2; ++i, std::this_thread::sleep_for(250ms))
        layer = s.result({"studio", "material", "list"}).value("selectedLayer", 0);
    ASSERT_GT(layer, 2) << "Wood is not selected";
    // The header ball's middle, lit: Wood's (0.45, 0.27, 0.12) reads about (186, 148, 100).
    const fs::path shot = fs::path(HALCYTE_TEST_BINARY_DIR) / "material-editor-header.png";
    Rgb c;
    for (int i = 0; i < 60 && !(c.r > c.b + 50); ++i, std::this_thread::sleep_for(250ms)) {
        s.x.run("import", {"-window", "root", shot.string()});
        std::istringstream(peers::python(kSpot, {shot.string(), std::to_string(s.g.left + s.panelX(35)),
                                                 std::to_string(s.g.top + kPanelTop + 61)})) >>
            c.r >> c.g >> c.b;
    }
    EXPECT_GT(c.r, c.b + 50) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(c.r, 186, 20) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(c.b, 100, 20) << c.r << " " << c.g << " " << c.b;
}

// A Live Link host paints "Dark oak floor" red: its ball in the lister turns red as well,
// where it kept the colour it was first drawn with.
TEST(MaterialListerProcess, AHostsColourReachesTheMaterialsBall) {
    ListerSession s;
    restViewportAfter(s.home, 16);
    s.livePort = test_support::freeLoopbackPort();
    const fs::path project = s.start();
    ASSERT_TRUE(s.launch(project)) << s.logText();
    ASSERT_TRUE(s.showLister()) << s.logText();
    ASSERT_TRUE(s.entriesBecome({"Clear glass", "Wood", "Dark oak floor", "Plaster wall"}));
    const fs::path shot = fs::path(HALCYTE_TEST_BINARY_DIR) / "material-lister-host-colour.png";
    const auto ballMiddle = [&] {
        const auto oak = s.ball(2);
        s.x.run("import", {"-window", "root", shot.string()});
        Rgb c;
        std::istringstream(peers::python(kSpot, {shot.string(), std::to_string(oak.first + 30), std::to_string(oak.second + 30)})) >>
            c.r >> c.g >> c.b;
        return c;
    };
    // The ball as first drawn from the layer's surface, once it holds still.
    Rgb was = ballMiddle();
    for (int steady = 0, i = 0; steady < 4 && i < 80; ++i) {
        std::this_thread::sleep_for(500ms);
        const Rgb now = ballMiddle();
        steady = now.r == was.r && now.g == was.g && now.b == was.b && now.r != 28 ? steady + 1 : 0;
        was = now;
    }
    ASSERT_LT(was.r, was.g + 60) << was.r << " " << was.g << " " << was.b;
    ASSERT_TRUE(s.hostSetsColour(1, "0.9", "0.1", "0.1"));
    s.expectLine("LIVE APPLY seq=1 materials=1 ");
    Rgb red = ballMiddle();
    for (int i = 0; i < 60 && !(red.r > red.g + 60); ++i, std::this_thread::sleep_for(250ms)) red = ballMiddle();
    EXPECT_GT(red.r, red.g + 60) << red.r << " " << red.g << " " << red.b;
    EXPECT_GT(red.r, red.b + 60) << red.r << " " << red.g << " " << red.b;
}

// With a Live Link host (as 3ds Max): each assignment goes to the host once, a scene material's
// waits for the host's echo, which drops the studio's own; Convert reaches the host too.
TEST(MaterialListerProcess, AssignmentsAndConvertGoToTheLinkedHost) {
    ListerSession s;
    const fs::path project = s.start();
    s.livePort = test_support::freeLoopbackPort();
    ASSERT_TRUE(s.launch(project)) << s.logText();
    const fs::path stop = s.folder / "host-stop";
    test_support::ProcessResult host;
    std::thread peer([&] {
        test_support::ProcessOptions options;
        options.timeout = std::chrono::seconds(300);
        host = test_support::runProcess(peers::resolve("python3"),
                                        {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py",
                                         std::to_string(s.livePort), "materials", stop.string(), "", ""},
                                        options);
    });
    struct Stop {
        fs::path file;
        std::thread& peer;
        ~Stop() {
            std::ofstream(file) << "stop";
            if (peer.joinable()) peer.join();
        }
    } stopper{stop, peer};
    ASSERT_TRUE(s.showLister()) << s.logText();
    bool linked = false;
    for (int i = 0; i < 120 && !linked; ++i) {
        s.entries();
        linked = s.expectLine("MATERIAL LISTER DUMP").find(" linked=1") != std::string::npos;
        if (!linked) std::this_thread::sleep_for(250ms);
    }
    ASSERT_TRUE(linked) << s.logText();

    const auto vp = s.viewport();
    const int midX = s.g.left + vp[0] + vp[2] / 2, midY = s.g.top + vp[1] + vp[3] / 2;
    // A scene material onto the cube: "to"."layer", applied, then echoed by the host.
    // The link's banner moves the lister: the balls are found once it holds still.
    ASSERT_TRUE(s.entriesBecome({"Clear glass", "Wood", "Dark oak floor", "Plaster wall"}));
    ASSERT_TRUE(s.settlePlace());
    s.drag(s.ball(3), midX, midY);
    const std::string queued = s.expectLine("MATERIAL ASSIGN WRITEBACK QUEUED id=");
    EXPECT_NE(queued.find("\"to\":{\"layer\":2"), std::string::npos) << queued;
    EXPECT_NE(s.expectLine("MATERIAL ASSIGN WRITEBACK RESULT id=").find(" status=applied"), std::string::npos);
    EXPECT_EQ(s.expectLine("MATERIAL ASSIGN ECHO object="), "MATERIAL ASSIGN ECHO object=Box01 to=Plaster wall");
    bool dropped = false;
    for (int i = 0; i < 60 && !dropped; ++i) {
        s.entries();
        dropped = s.expectLine("MATERIAL LISTER DUMP").find(" assignments=0 ") != std::string::npos;
        if (!dropped) std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(dropped);
    // A viewer material goes as "to"."create" and stays a studio assignment.
    s.drag(s.ball(1), midX, midY);
    EXPECT_NE(s.expectLine("MATERIAL ASSIGN WRITEBACK QUEUED id=").find("\"create\":{"), std::string::npos);
    EXPECT_NE(s.expectLine("MATERIAL ASSIGN WRITEBACK RESULT id=").find(" status=applied"), std::string::npos);
    s.expectLine("STATUS MESSAGE text=Material assignment written to the host: Assigned on 1 object (one undo step there; "
                 "the scene file is not saved).");
    // Convert a scene material in 3ds Max.
    s.contextMenu("Dark oak floor", 9);
    s.expectLine("MATERIAL CONVERT QUEUED id=");
    s.expectLine("STATUS MESSAGE text=3ds Max: Dark oak floor is a Halcyte Material now (one undo step there; the scene "
                 "file is not saved).");
}

// On a screen wide enough for the whole viewport bar, the Clay button opens its menu; "Clay
// mode" switches clay on, and the button's text and the menu's check mark follow. The Library
// menu of an empty library greys its "(library is empty)" row.
TEST(MaterialListerProcess, TheClayButtonItsMenuAndTheEmptyLibraryOnAWideScreen) {
    ListerSession s("2400x1000x24");
    restViewportAfter(s.home, 16);  // the test reads the bar and menus, not the viewport
    const fs::path project = s.start();
    ASSERT_TRUE(s.launch(project)) << s.logText();
    const std::string window = s.window("Halcyte");
    s.x.run("xdotool", {"windowsize", "--sync", window, "2000", "900"});
    s.g.width = 2000;
    // The button sits at x 825 of the window, after the view mode, CC, Guides and Region buttons
    // (y 75, 60 x 25); its menu opens below it.
    const int buttonX = s.g.left + 825, buttonY = s.g.top + 75;
    const fs::path dir(HALCYTE_TEST_BINARY_DIR);
    // Differing pixels of two screenshots inside a box.
    auto changed = [](const fs::path& a, const fs::path& b, int x, int y, int w, int h) {
        return std::stoi(peers::python(
            "import sys\nfrom PIL import Image, ImageChops\n"
            "x, y, w, h = map(int, sys.argv[3:7])\n"
            "a, b = (Image.open(p).convert('RGB').crop((x, y, x + w, y + h)) for p in sys.argv[1:3])\n"
            "print(sum(1 for p in ImageChops.difference(a, b).getdata() if max(p) > 40))\n",
            {a.string(), b.string(), std::to_string(x), std::to_string(y), std::to_string(w), std::to_string(h)}));
    };
    auto shot = [&](const std::string& name) {
        const fs::path file = dir / name;
        s.x.run("import", {"-window", "root", file.string()});
        return file;
    };
    // Waits until the button's text has painted (the bar settles after the resize).
    fs::path offButton = shot("clay-button-off.png");
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(200ms);
        const fs::path again = shot("clay-button-off-again.png");
        if (changed(offButton, again, buttonX, buttonY, 60, 25) == 0) break;
        offButton = again;
    }
    s.menuMark = s.logText().size();
    s.at(buttonX + 30, buttonY + 12);
    ASSERT_TRUE(s.waitForLog("MATERIAL LISTER MENU kind=clay", 30s, s.menuMark)) << s.logText().substr(s.menuMark);
    std::this_thread::sleep_for(500ms);
    const fs::path offMenu = shot("clay-menu-off.png");
    s.menuItem(1);
    s.expectLine("STATUS MESSAGE text=Clay mode on (also used by high-quality renders and render queue jobs saved from now).");
    // The button now reads "Clay \u25CF \u25BE".
    int buttonChange = 0;
    for (int i = 0; i < 50 && buttonChange < 10; ++i, std::this_thread::sleep_for(200ms))
        buttonChange = changed(offButton, shot("clay-button-on.png"), buttonX, buttonY, 60, 25);
    EXPECT_GE(buttonChange, 10);
    // Reopened, the menu marks "Clay mode" (its first row); the other rows keep their marks.
    s.menuMark = s.logText().size();
    s.at(buttonX + 30, buttonY + 12);
    ASSERT_TRUE(s.waitForLog("MATERIAL LISTER MENU kind=clay", 30s, s.menuMark)) << s.logText().substr(s.menuMark);
    std::this_thread::sleep_for(500ms);
    const fs::path onMenu = shot("clay-menu-on.png");
    s.keys({"Escape"});
    const int menuTop = buttonY + 25;
    EXPECT_GE(changed(offMenu, onMenu, s.g.left + 825, menuTop, 26, 26), 5);
    // The rows below, inside the menu (about 260 wide; the viewport beside it renders on).
    EXPECT_EQ(changed(offMenu, onMenu, s.g.left + 825, menuTop + 30, 240, 200), 0);

    // With nothing in the user's library the Library menu holds one greyed row.
    ASSERT_TRUE(s.showLister()) << s.logText();
    s.menuMark = s.logText().size();
    const int libraryX = s.left + toolbarButtonLeft(2) + 34, toolbarY = s.top + 47;
    s.at(libraryX, toolbarY);
    ASSERT_TRUE(s.waitForLog("MATERIAL LISTER MENU kind=", 30s, s.menuMark)) << s.logText().substr(s.menuMark);
    std::this_thread::sleep_for(500ms);
    const fs::path library = shot("clay-library-menu.png");
    s.keys({"Escape"});
    // The brightest pixel of a row of the menu, which opens to the left of the button: the greyed
    // "(library is empty)" and "Save the selected material…" rows stay dim, "Open my library folder"
    // is drawn in full white.
    auto brightest = [&](int top) {
        return std::stoi(peers::python(
            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
            "x, y = int(sys.argv[2]), int(sys.argv[3])\n"
            "print(max(max(im.getpixel((i, j))) for i in range(x - 330, x - 34) for j in range(y, y + 18)))\n",
            {library.string(), std::to_string(libraryX), std::to_string(toolbarY + top)}));
    };
    EXPECT_LT(brightest(20), 140);
    EXPECT_LT(brightest(58), 140);
    EXPECT_GT(brightest(82), 200);
}

// Linked to Blender, the context menu of a scene material greys "Convert to Halcyte Material
// in 3ds Max": its row stays dim on screen while the menu's enabled rows are bright.
TEST(MaterialListerProcess, ConvertIsGreyedForBlender) {
    ListerSession s;
    restViewportAfter(s.home, 16);  // the test reads a menu, not the viewport
    const fs::path project = s.start();
    s.livePort = test_support::freeLoopbackPort();
    ASSERT_TRUE(s.launch(project)) << s.logText();
    const fs::path stop = s.folder / "host-stop";
    test_support::ProcessResult host;
    std::thread peer([&] {
        test_support::ProcessOptions options;
        options.timeout = std::chrono::seconds(300);
        host = test_support::runProcess(peers::resolve("python3"),
                                        {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py",
                                         std::to_string(s.livePort), "idle", stop.string(), "blender"},
                                        options);
    });
    struct Stop {
        fs::path file;
        std::thread& peer;
        ~Stop() {
            std::ofstream(file) << "stop";
            if (peer.joinable()) peer.join();
        }
    } stopper{stop, peer};
    ASSERT_TRUE(s.showLister()) << s.logText();
    bool linked = false;
    for (int i = 0; i < 120 && !linked; ++i) {
        s.entries();
        linked = s.expectLine("MATERIAL LISTER DUMP").find(" linked=1") != std::string::npos;
        if (!linked) std::this_thread::sleep_for(250ms);
    }
    ASSERT_TRUE(linked) << s.logText();
    const auto b = s.ball(2);
    s.menuMark = s.logText().size();
    s.at(b.first + 30, b.second + 30, "3");
    ASSERT_TRUE(s.waitForLog("MATERIAL LISTER MENU kind=context", 30s, s.menuMark)) << s.logText().substr(s.menuMark);
    std::this_thread::sleep_for(500ms);
    const fs::path shot = fs::path(HALCYTE_TEST_BINARY_DIR) / "material-lister-blender-menu.png";
    s.x.run("import", {"-window", "root", shot.string()});
    s.keys({"Escape"});
    // The menu opens left of and below the click:
    // Duplicate (the 4th row) is drawn bright, Convert (the last) dim.
    auto brightest = [&](int top) {
        return std::stoi(peers::python(
            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
            "x, y = int(sys.argv[2]), int(sys.argv[3])\n"
            "print(max(max(im.getpixel((i, j))) for i in range(x - 290, x - 20) for j in range(y, y + 18)))\n",
            {shot.string(), std::to_string(b.first + 30), std::to_string(b.second + 30 + top)}));
    };
    EXPECT_GT(brightest(86), 200);
    EXPECT_LT(brightest(244), 140);
}

namespace {

// The README's words with their line breaks read as the spaces they render as.
std::string readmeText() {
    std::string words, word;
    std::istringstream in(cli_test::readFile(fs::path(HALCYTE_SOURCE_DIR) / "README.md"));
    while (in >> word) words += (words.empty() ? "" : " ") + word;
    return words;
}

}  // namespace

// The mean colour of the floor lamp's shade in a viewport picture of the sample room's view.
Rgb shadeColour(const fs::path& png) {
    const char* const script = R"(
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert('RGB')
w, h = img.size
cx, cy, r = w * 211 // 1000, h * 29 // 100, max(2, w // 200)
px = list(img.crop((cx - r, cy - r, cx + r, cy + r)).getdata())
print(*['%.1f' % (sum(p[i] for p in px) / len(px)) for i in range(3)])
)";
    Rgb c;
    std::istringstream(peers::python(script, {png.string()})) >> c.r >> c.g >> c.b;
    return c;
}

// The mean luminance (0..1) of the floor beside the rug that the sample's afternoon sun lights,
// in a viewport picture of the sample room's view.
double sunlitFloor(const fs::path& png) {
    const char* const script = R"(
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert('RGB')
w, h = img.size
px = list(img.crop((w * 50 // 100, h * 74 // 100, w * 62 // 100, h * 82 // 100)).getdata())
print(sum(0.2126 * r + 0.7152 * g + 0.0722 * b for r, g, b in px) / (255 * len(px)))
)";
    return std::stod(peers::python(script, {png.string()}));
}

// The studio as the README gives it to a new user: its command opens the sample room in the
// mode that holds the live scene, where a Gold material dropped on the floor lamp is assigned
// and turns it gold, and an object hides from the Objects tab, neither refused, and a later
// hour typed into the Environment tab moves the sun's patch off the floor; the mode that refuses those edits is named as such, with
// the program's own texts.
TEST(MaterialListerProcess, TheReadmesStudioCommandOpensTheSampleWhereDropsAndHidingWork) {
    const std::string readme = readmeText();
    const std::string command = "- `halcyte build/samples/interior/interior.pstudio` (";
    const std::size_t studio = readme.find(command);
    ASSERT_NE(studio, std::string::npos) << "the README's studio command";
    EXPECT_LT(studio, readme.find("- `halcyte <project.pstudio|scene.pgr> --offline`:")) << "the first studio line";
    EXPECT_NE(readme.find("--offline`: the same studio without the live scene"), std::string::npos);
    for (const char* refusal : {"\"Material assignment needs the live scene (not available in this session)\"",
                                "\"Object visibility needs a live session (the viewer was started with --offline)\""})
        EXPECT_NE(readme.find(refusal), std::string::npos) << refusal;

    ListerSession s;
    ASSERT_TRUE(s.x.running());
    // The test reads a dropped material's colour and the sun's patch in the view's picture: means
    // over patches that a quarter-size view at 16 samples shows steadily (the sample room's full
    // view drew under one frame a second on two cores, and was read after a sample or two). Each
    // drop, hidden object and time of day wakes the resting view.
    restViewportAfter(s.home, 16);
    const fs::path sample = fs::path(HALCYTE_BIN).parent_path().parent_path() / "samples" / "interior";
    ASSERT_TRUE(fs::exists(sample / "interior.pstudio")) << sample;
    s.folder = test_support::freshFolder("readme-studio");
    test_support::copySceneFiles(sample, s.folder / "interior");
    ASSERT_TRUE(s.launch(s.folder / "interior" / "interior.pstudio")) << s.logText();
    ASSERT_TRUE(s.showLister()) << s.logText();

    // "+ New ▸ Metal ▸ Gold", dropped on the floor in the lower part of the view.
    s.at(s.left + 39, s.top + 47);
    ASSERT_TRUE(s.waitForLog("MATERIAL LISTER MENU kind=new", 30s, s.menuMark));
    s.menuMark = s.logText().size();
    s.keys({"Down", "Down", "Right", "Down", "Down", "Down", "Down", "Return"});
    s.mark = 0;
    s.expectLine("MATERIAL CREATE name=Gold layer=");
    std::vector<std::string> names;
    for (int i = 0; i < 40 && std::find(names.begin(), names.end(), "Gold") == names.end(); ++i) {
        names = s.entries();
        std::this_thread::sleep_for(250ms);
    }
    const auto gold = std::find(names.begin(), names.end(), "Gold");
    ASSERT_NE(gold, names.end());
    // Dropped on the floor lamp's shade by the sofa (a fifth of the view from the left, under
    // the top third), it turns the shade gold in the viewport.
    const auto vp = s.viewport();
    const Rgb before = shadeColour(s.viewportShot("shade-before.png"));
    s.drag(s.ball(static_cast<int>(gold - names.begin())), s.g.left + vp[0] + vp[2] * 211 / 1000,
           s.g.top + vp[1] + vp[3] * 29 / 100);
    s.expectLine("MATERIAL DROP PICK instance=9 ");
    EXPECT_EQ(s.expectLine("STATUS MESSAGE text=Assign material: "),
              "STATUS MESSAGE text=Assign material: Gold replaces Lamp shade on Lamp shade (a Halcyte assignment, saved "
              "with the project).");
    EXPECT_EQ(s.expectLine("MATERIAL ASSIGN object="), "MATERIAL ASSIGN object=Lamp shade from=Lamp shade to=Gold total=1");
    Rgb after = before;
    for (int i = 0; i < 60 && !(after.gold() && std::abs(after.b - before.b) > 25); ++i) {
        std::this_thread::sleep_for(300ms);
        after = shadeColour(s.viewportShot("shade-gold.png"));
    }
    // The picture stays beside the test binary for a look.
    fs::copy_file(s.folder / "shade-gold.png", fs::path(HALCYTE_TEST_BINARY_DIR) / "readme-studio-gold.png",
                  fs::copy_options::overwrite_existing);
    EXPECT_TRUE(after.gold()) << after.r << " " << after.g << " " << after.b;
    EXPECT_GT(std::abs(after.b - before.b), 25) << "before " << before.b << " after " << after.b;

    // The Objects tab (the third side tab) and the eye of its first row.
    const std::size_t hideMark = s.logText().size();
    s.xdo({"mousemove", std::to_string(s.g.left + s.panelX(142 + 32)), std::to_string(s.g.top + 87), "click", "1"});
    // The eye is clicked at once, and given again should the tab have taken the click before
    // it showed its tree.
    for (int i = 0; i < 6; ++i) {
        s.xdo({"mousemove", std::to_string(s.g.left + s.panelX(8 + 22 + 7)), std::to_string(s.g.top + 312 + 11), "click", "1"});
        if (s.waitForLog("OBJECTS VISIBILITY ", 10s, hideMark)) break;
    }
    ASSERT_TRUE(s.waitForLog("OBJECTS VISIBILITY Hide object ", 1s, hideMark)) << s.logText().substr(hideMark);
    const std::string log = s.logText();
    const std::size_t hidden = log.find("OBJECTS VISIBILITY Hide object ", hideMark);
    EXPECT_NE(log.substr(hidden, log.find('\n', hidden) - hidden).find(" hide_items=1 show_items=0 instances=1 refused=0 "),
              std::string::npos)
        << log.substr(hidden);
    for (const char* refused : {"MATERIAL ASSIGN refused", "needs the live scene", "needs a live session"})
        EXPECT_EQ(log.find(refused), std::string::npos) << refused;

    // The sun an hour and a half later stands lower and further round: its patch leaves the
    // floor beside the rug, which the afternoon sun lit. The time is typed into the Environment
    // tab's "Local time" row, as a user sets it: the tab (the first side tab) at its top,
    // "Lighting presets" closed under the open "Environment state", then the closed "Sky"
    // header, and "Sun and Moon" opened. With the project's geolocation its rows are Sun
    // intensity and Sun position, Sun size and the location preset, then the place and date
    // (latitude, longitude, time zone, day, month, year) and "Local time".
    const double lit = sunlitFloor(s.viewportShot("sun-before.png"));
    const double startElevation = s.result({"studio", "lighting", "get"})["lighting"]["sunElevation"].get<double>();
    s.click(s.panelX(43), 87);
    std::this_thread::sleep_for(1s);
    constexpr int kEnvironmentTop = 105, kStateSection = 32 + 30 + 32 + 8, kHeader = 42;
    s.click(s.panelX(100), kEnvironmentTop + kStateSection + 16);
    std::this_thread::sleep_for(500ms);
    const int sunTop = kEnvironmentTop + kStateSection + 2 * kHeader;
    s.click(s.panelX(100), sunTop + 21);
    std::this_thread::sleep_for(1s);
    const int localTime = sunTop + kHeader + 50 + 32 + 50 + 32 + 6 * 32;
    const std::size_t timeMark = s.logText().size();
    // A click the row took before its section was laid out is given again.
    s.click(s.panelX(220), localTime + 14);
    for (int i = 0; i < 6 && !s.waitForLog("NUMERIC ROW edit opened label=\"Local time\"", 10s, timeMark); ++i)
        s.click(s.panelX(220), localTime + 14);
    ASSERT_TRUE(s.waitForLog("NUMERIC ROW edit opened label=\"Local time\"", 1s, timeMark)) << s.logText().substr(timeMark);
    s.xdo({"key", "ctrl+a"});
    s.xdo({"type", "17:30"});
    s.xdo({"key", "Return"});
    ASSERT_TRUE(s.waitForLog("NUMERIC ROW typed label=\"Local time\" value=17.5", 20s, timeMark)) << s.logText().substr(timeMark);
    // The panel with the typed time stays beside the test binary for a look.
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "readme-studio-sun-panel.png").string()});
    double elevation = startElevation;
    for (int i = 0; i < 100 && elevation > startElevation - 5; ++i) {
        std::this_thread::sleep_for(100ms);
        elevation = s.result({"studio", "lighting", "get"})["lighting"]["sunElevation"].get<double>();
    }
    EXPECT_LT(elevation, startElevation - 5) << "the sun at 17:30 stands lower than at 16:00";
    double moved = lit;
    for (int i = 0; i < 60 && lit - moved < 0.15; ++i) {
        std::this_thread::sleep_for(300ms);
        moved = sunlitFloor(s.viewportShot("sun-after.png"));
    }
    fs::copy_file(s.folder / "sun-after.png", fs::path(HALCYTE_TEST_BINARY_DIR) / "readme-studio-sun.png",
                  fs::copy_options::overwrite_existing);
    EXPECT_GT(lit - moved, 0.15) << "the floor beside the rug: " << lit << " then " << moved;
    s.result({"studio", "quit", "--discard"});
}
