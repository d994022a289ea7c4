// The Lights tab's Light Mix panel in the real studio, tried as a new user would, on two cubes
// lit by lamp A and lamp B (B two instances sharing an instance key), with a light material and
// an interior map: the group row "B (x2)", B's box, 60 typed in B's value, a slider drag, the
// search, the Show filter, "Point light" from the L menu, a bad IES file refused with its reason,
// the column header's eye, a row's tooltip, a click on a lamp's viewport icon, and the saved
// project's lights as `halcyte cli project lights` reads them. After every edit the panel's
// state lines, read by a Python parser, must show what was done.
#include "sample_room_launch.h"
#include "studio_session.h"
#include "window_geometry.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <functional>
#include <memory>

#include "batch/batch_render_support.h"
#include "storage/document_files.h"
#include "storage/project_file.h"
#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/scene_writer.h"
#include "support/visible_windows.h"

namespace {

using namespace studio_test;

// Parses the state lines of a file: rows by id, groups by index and the section line, as JSON.
const char* const kParseDump = R"(
import json, sys
text = open(sys.argv[1], encoding='utf-8').read()
rows, groups, sections = {}, {}, None
def fields(line, tag):
    out, key = {}, None
    for part in line[len(tag):].strip().split(' '):
        if '=' in part and part.split('=')[0].replace('_', 'a').isalnum():
            key, value = part.split('=', 1)
            out[key] = value
        elif key:
            out[key] += ' ' + part
    return out
for line in text.splitlines():
    if line.startswith('LIGHTMIX ROW '):
        f = fields(line, 'LIGHTMIX ROW')
        rows[f['id']] = f
    elif line.startswith('LIGHTMIX GROUP '):
        f = fields(line, 'LIGHTMIX GROUP')
        groups[f['index']] = f
    elif line.startswith('LIGHTMIX SECTIONS '):
        sections = fields(line, 'LIGHTMIX SECTIONS')
print(json.dumps({'rows': rows, 'groups': groups, 'sections': sections}))
)";

// A member of the parsed state as text ("" when it is not there).
std::string get(const json& j, const std::vector<std::string>& path) {
    const json* p = &j;
    for (const std::string& k : path) {
        if (!p->is_object() || !p->contains(k)) return "";
        p = &(*p)[k];
    }
    return p->is_string() ? p->get<std::string>() : p->dump();
}

scene_writer::Words24 pointLight(float x, float y, float z) {
    scene_writer::Words24 light = scene_writer::makeCubeScene().lights->front();
    const auto set = [&](int w, float v) { light[static_cast<std::size_t>(w)] = std::bit_cast<std::uint32_t>(v); };
    set(0, x), set(1, y), set(2, z);
    return light;
}

struct LightMixStudio {
    StudioSession s;
    fs::path folder = test_support::freshFolder("light-mix-studio");
    std::unique_ptr<test_support::LiveProcess> studio;
    Geometry g;
    int panelX = 0, listX = 0, listY = 0;

    LightMixStudio() { writeLightMixScene(folder); }
    static void writeLightMixScene(const fs::path& folder) {
        scene_writer::Scene scene = scene_writer::makeCubeScene();
        scene.lights = std::vector<scene_writer::Words24>{pointLight(0.5f, 3, 0.5f), pointLight(2.5f, 3, 0.5f),
                                                          pointLight(-1.5f, 3, 0.5f)};
        scene_writer::writeScene(folder, scene);
        peers::python(R"(
import json, sys
folder = sys.argv[1]
json.dump({'lights': [
    {'id': 0, 'name': 'A', 'source': 'lamp-a', 'lumens': 900},
    {'id': 1, 'name': 'B_1', 'source': 'lamp-b1', 'lumens': 2700, 'instance': 'B', 'group': 'Kitchen'},
    {'id': 2, 'name': 'B_2', 'source': 'lamp-b2', 'lumens': 2700, 'instance': 'B', 'group': 'Kitchen'}]},
    open(folder + '/light-audit.json', 'w'))
json.dump({'emission': [{'layer': 2, 'flags': 1, 'material': 'Glow', 'radiance': [1, 1, 1]}]},
    open(folder + '/material-audit.json', 'w'))
json.dump({'materials': [{'layer': 1, 'name': 'Window'}]}, open(folder + '/material-interior.json', 'w'))
)",
                      {folder.string()});
        std::ofstream(folder / "mix.pstudio") << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr",
          "camera":{"azimuth":0.6,"elevation":0.3,"distance":7,"roll":0,"focus":[1.5,0.5,0.5]},
          "width":96,"height":54,"cameraEnvironments":false})";
    }
    bool start() {
        if (!s.x.running()) return false;
        // The panel's lines and the lamps' icons, drawn over the picture at the screen's size,
        // are what the test reads: the view traces a quarter of its size.
        s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
        test_support::ProcessOptions options;
        options.setEnv = s.env;
        studio = std::make_unique<test_support::LiveProcess>(test_support::halcyteBinary(),
                                                             std::vector<std::string>{(folder / "mix.pstudio").string()}, options);
        s.pid = studio->pid();
        if (!studio->waitForLine("FIRST FRAME scene=", std::chrono::seconds(90))) return false;
        const std::string window = s.window("Halcyte");
        if (window.empty()) return false;
        g = geometryOf(s.x, window);
        panelX = g.left + g.width - 331 + 6;
        listX = panelX + 2;
        listY = g.top + 174 + 108;
        click(g.left + g.width - 331 + 86 + 28, g.top + 87);  // the Lights tab
        return true;
    }
    void click(int x, int y) { s.x.run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }
    // The centre of list item `index`.
    int itemY(int index) const { return listY + index * 28 + 14; }
    // The panel's state after the last edit, once its lines are written.
    json dump() {
        const std::size_t from = studio->lines().size();
        s.raw("window.post", "{\"command\":6110}");
        if (!studio->waitForLineFrom(from, "LIGHTMIX APPLY", 30s)) return json();
        const fs::path lines = folder / "dump.txt";
        std::ofstream out(lines);
        for (std::size_t i = from; i < studio->lines().size(); ++i) out << studio->lines()[i] << "\n";
        out.close();
        std::ofstream all(fs::path(HALCYTE_TEST_BINARY_DIR) / "light-mix-lines.txt");
        for (const std::string& line : studio->lines()) all << line << "\n";
        return json::parse(peers::python(kParseDump, {lines.string()}));
    }
    // Waits for a line starting with `prefix` written after line `from`.
    bool lineAfter(std::size_t from, const std::string& prefix) { return studio->waitForLineFrom(from, prefix, 20s).has_value(); }
    // Clicks a text box and types into it until the panel shows `ready`: the studio hands the
    // keyboard back to the viewport after its commands, and a click while it does so is tried again.
    json typeUntil(int x, int y, const std::string& text, const std::function<bool(const json&)>& ready) {
        json d;
        for (int attempt = 0; attempt < 4; ++attempt) {
            click(x, y);
            std::this_thread::sleep_for(300ms);
            s.x.run("xdotool", {"key", "ctrl+a", "BackSpace"});
            if (!text.empty()) s.x.run("xdotool", {"type", "--delay", "50", text});
            s.x.run("xdotool", {"key", "Return"});
            d = dumpUntil(ready, 10);
            if (ready(d)) return d;
        }
        return d;
    }
    // Chooses item `item` (0 "All" .. 4 "OSL") of the Show menu until the panel logs the choice.
    bool chooseShow(int item) {
        const int x = panelX + 331 - 12 - 75, y = g.top + 174 + 56 + 14;
        // The menu opens under the button's left edge, or ends there when the screen is too narrow.
        std::string screen;
        s.x.run("xdotool", {"getdisplaygeometry"}, &screen);
        const int buttonLeft = panelX + 331 - 12 - 150 - 2;
        const int itemX = buttonLeft + 200 > std::stoi(screen) ? buttonLeft - 90 : buttonLeft + 90;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::size_t from = studio->lines().size();
            if (!openMenu([&] { click(x, y); })) continue;
            click(itemX, y + 31 + 26 * item);
            if (studio->waitForLineFrom(from, "LIGHTMIX SHOW filter=", 5s)) return true;
            s.x.run("xdotool", {"key", "Escape"});
        }
        return false;
    }
    int unnamedWindows() { return test_support::visibleUnnamedWindows(s.x); }
    // Runs `open` and waits until its popup menu is on the screen: a menu opened at the pointer
    // opens where the pointer is when the studio gets to it, so the pointer moves on only then.
    bool openMenu(const std::function<void()>& open) {
        const int before = unnamedWindows();
        open();
        for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(100ms))
            if (unnamedWindows() > before) return true;
        return false;
    }
    // Waits until the dump satisfies `ready`, answering the last dump.
    json dumpUntil(const std::function<bool(const json&)>& ready, int tries = 50) {
        json d;
        for (int i = 0; i < tries; ++i) {
            d = dump();
            if (d.is_object() && ready(d)) return d;
            std::this_thread::sleep_for(200ms);
        }
        return d;
    }
};

}  // namespace

TEST(StudioLightMixProcess, ANewUserBalancesTheSceneLights) {
    // The view rests after its first sample, as the studio tests' views do: the panel's lines
    // and the lamps' icons drawn over the resting picture are what the test reads.
    LightMixStudio m;
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.lineAfter(0, "LIGHTMIX PANEL lights=3 groups=1 viewer_lights=0 values=0"));
    // The list: "Sun / environment", its link row, "Lights", A, then the closed group of B.
    json d = m.dumpUntil([](const json& j) { return get(j, {"groups", "0", "name"}) != ""; });
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(get(d, {"groups", "0", "name"}), "B (x2)");
    EXPECT_EQ(get(d, {"groups", "0", "value"}), "30");  // each lamp 2700 lm, at 90 lm per bulb W
    EXPECT_EQ(get(d, {"rows", "0", "value"}), "10");
    EXPECT_EQ(get(d, {"sections", "1"}), "3");

    // Pointing at lamp A: the list's tooltip gives its lumens and bulb watts.
    std::string hover;
    for (int i = 0; i < 40 && hover.find("shown as 10.0 bulb W (90 lm/W)") == std::string::npos; ++i) {
        if (i) std::this_thread::sleep_for(250ms);
        if (i % 8 == 0)  // (again) onto the row, so the tooltip's pause starts over
            m.s.x.run("xdotool", {"mousemove", std::to_string(m.listX + 100 + i / 8), std::to_string(m.itemY(3))});
        const std::size_t from = m.studio->lines().size();
        m.s.raw("window.post", "{\"command\":6110}");
        const std::optional<std::size_t> at = m.studio->waitForLineFrom(from, "LIGHTMIX HOVER ", 20s);
        hover = at ? m.studio->lines()[*at] : "";
    }
    EXPECT_NE(hover.find("LIGHTMIX HOVER id=0 "), std::string::npos) << hover;
    EXPECT_NE(hover.find("900 lm"), std::string::npos) << hover;
    EXPECT_NE(hover.find("shown as 10.0 bulb W (90 lm/W)"), std::string::npos) << hover;

    // B's box switches both lamps off.
    const int groupY = m.itemY(4);
    m.click(m.listX + 33, groupY);
    d = m.dumpUntil([](const json& j) { return get(j, {"groups", "0", "enabled"}) == "0"; });
    EXPECT_EQ(get(d, {"rows", "1", "enabled"}), "0");
    EXPECT_EQ(get(d, {"rows", "2", "enabled"}), "0");
    m.click(m.listX + 33, groupY);

    // 60 typed in B's value: each lamp shows 60 bulb W, twice its own.
    d = m.typeUntil(m.listX + 215, groupY, "60", [](const json& j) { return get(j, {"groups", "0", "multiplier"}) == "2"; });
    EXPECT_EQ(get(d, {"rows", "1", "multiplier"}), "2");
    EXPECT_EQ(get(d, {"rows", "2", "multiplier"}), "2");
    EXPECT_EQ(get(d, {"rows", "1", "enabled"}), "1");

    // The search finds B's second lamp by its name and lists it under its open group.
    d = m.typeUntil(m.panelX + 40, m.g.top + 174 + 58 + 12, "2", [](const json& j) { return get(j, {"sections", "1"}) == "1"; });
    EXPECT_EQ(get(d, {"sections", "2"}), "0");
    d = m.typeUntil(m.panelX + 40, m.g.top + 174 + 58 + 12, "", [](const json& j) { return get(j, {"sections", "1"}) == "3"; });
    EXPECT_EQ(get(d, {"sections", "2"}), "1");

    // The Show filter: "OSL" alone.
    ASSERT_TRUE(m.chooseShow(4));
    d = m.dump();
    EXPECT_EQ(get(d, {"sections", "filter"}), "3");
    EXPECT_EQ(get(d, {"sections", "1"}), "0");
    EXPECT_EQ(get(d, {"sections", "3"}), "1");

    // Back to "All", the menu's first item.
    ASSERT_TRUE(m.chooseShow(0));
    d = m.dumpUntil([](const json& j) { return get(j, {"sections", "filter"}) == "-1"; });
    EXPECT_EQ(get(d, {"sections", "1"}), "3");

    // A selected by its name, then its slider dragged a quarter of the way right: brighter (the
    // exact steps of a drag are the unit tests').
    m.s.x.run("xdotool", {"mousemove", std::to_string(m.listX + 100), std::to_string(m.itemY(3)), "click", "--repeat", "6", "4"});
    m.click(m.listX + 100, m.itemY(3));
    const int sliderY = m.g.top + 174 - 36 + 374 + 12, sliderLeft = m.panelX + 4, sliderWidth = 331 - 12 - 4;
    const int thumb = sliderLeft + sliderWidth / 2;
    m.s.x.run("xdotool", {"mousemove", std::to_string(thumb), std::to_string(sliderY), "mousedown", "1"});
    for (int dx = 8; dx <= sliderWidth / 4; dx += 8)
        m.s.x.run("xdotool", {"mousemove", std::to_string(thumb + dx), std::to_string(sliderY)});
    m.s.x.run("xdotool", {"mouseup", "1"});
    // A click where the drag ended lets the slider go, whatever the server did with the release.
    m.click(thumb + sliderWidth / 4, sliderY);
    // The press alone may already move the value a little: the panel is read until the drag's
    // moves and the last click have reached it as well.
    d = m.dumpUntil([](const json& j) { return std::stod("0" + get(j, {"rows", "0", "multiplier"})) > 1.02; });
    const double dragged = std::stod("0" + get(d, {"rows", "0", "multiplier"}));
    EXPECT_GT(dragged, 1.02);
    EXPECT_EQ(get(d, {"rows", "0", "selected"}), "1");

    // L, "Point light": the Lights tab lists the new light, selected.
    m.click(m.g.left + 600, m.g.top + 400);
    ASSERT_TRUE(m.openMenu([&] { m.s.x.run("xdotool", {"key", "l"}); })) << "no place-light menu";
    m.click(m.g.left + 660, m.g.top + 417);
    d = m.dumpUntil([](const json& j) { return get(j, {"rows", "3", "name"}) != ""; });
    EXPECT_EQ(get(d, {"rows", "3", "name"}), "Point 1");
    EXPECT_EQ(get(d, {"rows", "3", "selected"}), "1");

    // "IES light..." with a file that is no IES profile: the box says why and nothing is added.
    std::ofstream(m.folder / "bad.ies") << "not a photometric file\n";
    std::ofstream(m.s.answerFile) << (m.folder / "bad.ies").string() << "\n";
    const std::size_t beforeIes = m.studio->lines().size();
    m.click(m.g.left + 600, m.g.top + 400);
    ASSERT_TRUE(m.openMenu([&] { m.s.x.run("xdotool", {"key", "l"}); })) << "no place-light menu";
    m.click(m.g.left + 660, m.g.top + 400 + 147);  // the menu's sixth item
    EXPECT_TRUE(m.lineAfter(beforeIes, "LIGHTMIX IES refused="));
    std::string boxes;
    for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
        m.s.x.run("xdotool", {"search", "--onlyvisible", "--name", "^Halcyte$"}, &boxes);
        if (!boxes.empty()) break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(boxes.empty()) << "no message box";
    // The box gets the key only once it has the focus.
    m.s.x.run("xdotool", {"windowfocus", "--sync", boxes.substr(0, boxes.find('\n'))});
    m.s.x.run("xdotool", {"key", "Return"});
    // Gone from the screen before the next click, which it would otherwise take.
    for (const auto end = std::chrono::steady_clock::now() + 60s; !boxes.empty() && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(100ms);
        boxes.clear();
        m.s.x.run("xdotool", {"search", "--onlyvisible", "--name", "^Halcyte$"}, &boxes);
    }
    ASSERT_TRUE(boxes.empty()) << "the message box stays";
    EXPECT_EQ(get(m.dump(), {"rows", "4", "name"}), "");

    // The header's eye shows the lights in the viewport.
    const std::size_t beforeEye = m.studio->lines().size();
    m.click(m.listX + 13, m.g.top + 174 + 86 + 11);
    EXPECT_TRUE(m.lineAfter(beforeEye, "LIGHTS SHOWN 1"));
    d = m.dump();
    EXPECT_EQ(get(d, {"rows", "0", "gizmo"}), "1");

    // A click on a lamp's icon in the viewport selects the lamp's row: the icons are found on
    // the screen by their colour, left of the side panel.
    const fs::path shot = fs::path(HALCYTE_TEST_BINARY_DIR) / "light-mix-icons.png";
    std::string centre;
    for (int i = 0; i < 30 && centre.empty(); ++i) {
        if (i) std::this_thread::sleep_for(300ms);
        m.s.x.run("import", {"-window", "root", shot.string()});
        centre = peers::python(R"(
import sys, numpy
from PIL import Image
from scipy import ndimage
p = numpy.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)[:, :int(sys.argv[2])]
r, g, b = p[..., 0], p[..., 1], p[..., 2]
icon = (r >= 225) & (g >= 190) & (g <= 245) & (b >= 80) & (b <= 160)
# An icon's ring and rays are thin strokes: joined before they are counted.
labels, count = ndimage.label(ndimage.binary_dilation(icon, iterations=3))
sizes = ndimage.sum(icon, labels, range(1, count + 1)) if count else []
if count and max(sizes) >= 15:
    ys, xs = numpy.nonzero(icon & (labels == 1 + int(numpy.argmax(sizes))))
    print((xs.min() + xs.max()) // 2, (ys.min() + ys.max()) // 2)
)",
                               {shot.string(), std::to_string(m.panelX - 6)});
    }
    ASSERT_FALSE(centre.empty()) << "no light icon on the screen";
    const std::size_t beforeIcon = m.studio->lines().size();
    const int iconX = std::stoi(centre), iconY = std::stoi(centre.substr(centre.find(' ') + 1));
    m.click(iconX, iconY);
    EXPECT_TRUE(m.lineAfter(beforeIcon, "STATUS MESSAGE text=Light selected: scene light ")) << centre;
    d = m.dumpUntil([](const json& j) { return get(j, {"rows", "3", "selected"}) == "0"; });
    int selectedLamps = 0;
    for (const char* id : {"0", "1", "2"}) selectedLamps += get(d, {"rows", id, "selected"}) == "1";
    EXPECT_EQ(selectedLamps, 1);

    // The saved project keeps the values and the viewer light the panel shows.
    const std::string shownA = get(m.dump(), {"rows", "0", "multiplier"});
    const fs::path saved = m.folder / "saved.halcyte";
    m.s.result({"studio", "save", saved.string()});
    // The document's project as a plain project file, which the offline commands read.
    const fs::path plain = m.folder / "saved.pstudio";
    storage::writeStudioProjectFile(plain, storage::readSettingsFile(saved, m.folder / "extracted").project);
    const json lights = m.s.result({"project", "lights", plain.string()});
    ASSERT_EQ(lights["viewerLights"].size(), 1u) << lights.dump();
    EXPECT_EQ(lights["viewerLights"][0]["name"], "Point 1");
    std::map<std::string, double> multipliers;
    for (const json& o : lights["lightOverrides"]) multipliers[o["source"].get<std::string>()] = o["multiplier"].get<double>();
    EXPECT_DOUBLE_EQ(multipliers["lamp-b1"], 2);
    EXPECT_DOUBLE_EQ(multipliers["lamp-b2"], 2);
    EXPECT_NEAR(multipliers["lamp-a"], std::stod("0" + shownA), 1e-3);
}

// Batch renders of projects that differ only in their light values, read linear with numpy:
// doubling B adds B's light once more, a switched-off lamp is a lamp at multiplier 0, and a red
// tint leaves B's light without green and blue.
TEST(StudioLightMixProcess, SavedLightValuesRenderInBatch) {
    const fs::path folder = test_support::freshFolder("light-mix-batch");
    LightMixStudio::writeLightMixScene(folder);
    const std::string head = R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr",
      "camera":{"azimuth":0.6,"elevation":0.3,"distance":7,"roll":0,"focus":[1.5,0.5,0.5]},
      "width":96,"height":54,"cameraEnvironments":false,"lights":[)";
    const std::string a = R"({"id":0,"source":"lamp-a")", b1 = R"({"id":1,"source":"lamp-b1")",
                      b2 = R"({"id":2,"source":"lamp-b2")";
    const std::vector<std::pair<std::string, std::string>> projects{
        {"base", ""},
        {"b-twice", b1 + R"(,"multiplier":2},)" + b2 + R"(,"multiplier":2})"},
        {"b-off", b1 + R"(,"enabled":false},)" + b2 + R"(,"enabled":false})"},
        {"a-off", a + R"(,"enabled":false})"},
        {"a-zero", a + R"(,"multiplier":0})"},
        {"b-red", a + R"(,"enabled":false},)" + b1 + R"(,"tint":255},)" + b2 + R"(,"tint":255})"},
        {"dark", a + R"(,"enabled":false},)" + b1 + R"(,"enabled":false},)" + b2 + R"(,"enabled":false})"}};
    std::vector<std::string> pictures;
    for (const auto& [name, lights] : projects) {
        const fs::path project = folder / (name + ".pstudio");
        std::ofstream(project) << head << lights << "]}";
        const test_support::ProcessResult run = test_support::runProcess(
            test_support::halcyteBinary(), {"--render", project.string(), project.string() + ".exr", "32"},
            batch_test::renderOptions(test_support::freshFolder("light-mix-batch-home")));
        ASSERT_EQ(run.exitCode, 0) << name << ": " << run.out << run.err;
        pictures.push_back(project.string() + ".exr");
    }
    const std::string report = peers::python(R"(
import json, sys, numpy, OpenEXR
def mean(p):
    with OpenEXR.File(p) as f:
        return numpy.array(f.channels()['RGB'].pixels, dtype=numpy.float64).reshape(-1, 3).mean(axis=0)
base, twice, boff, aoff, azero, red, dark = (mean(p) for p in sys.argv[1:])
print(json.dumps({'added': float((twice - base).sum()), 'b': float((base - boff).sum()),
                  'aoff': float(aoff.sum()), 'azero': float(azero.sum()),
                  'red': [float(v) for v in red - dark]}))
)",
                                             pictures);
    const json r = json::parse(report);
    const double added = r["added"].get<double>(), b = r["b"].get<double>();
    ASSERT_GT(b, 0) << report;
    EXPECT_NEAR(added, b, 0.02 * b) << report;
    EXPECT_NEAR(r["aoff"].get<double>(), r["azero"].get<double>(), 0.02 * r["aoff"].get<double>()) << report;
    const double redR = r["red"][0].get<double>();
    ASSERT_GT(redR, 0) << report;
    EXPECT_LT(std::fabs(r["red"][1].get<double>()), 0.02 * redR) << report;
    EXPECT_LT(std::fabs(r["red"][2].get<double>()), 0.02 * redR) << report;
}

// A project whose saved light values name a lamp the scene lacks (the sample room has one
// lamp; the value is for a second) opens: that value is left out and the scene shows.
TEST(StudioLightMixProcess, ValuesOfLightsTheSceneLacksDoNotStopTheOpening) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path project = fs::path(test_support::freshFolder("light-mix-missing-lamp")) / "room.pstudio";
    writeSampleRoomProject(R"(
import json, os, sys
sample, out = sys.argv[1], sys.argv[2]
project = json.load(open(sample, encoding="utf-8"))
project["scene"] = os.path.realpath(os.path.join(os.path.dirname(sample), project["scene"]))
project["lights"] = [{"id": 1, "intensityScale": 2}]
json.dump(project, open(out, "w", encoding="utf-8"))
)",
                           project);
    s.pid = s.result({"studio", "launch", project.string(), "--log", s.log.string()}).value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    EXPECT_TRUE(s.waitForLog("FIRST FRAME scene=", 300s)) << s.logText();
    EXPECT_TRUE(s.waitForLog("LIGHTMIX PROJECT VALUES skipped count=1 lights=1")) << s.logText();
    s.result({"studio", "quit", "--discard", "--wait"});
}
