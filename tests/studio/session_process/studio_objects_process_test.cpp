// The Objects tab in the real studio on a private X server, as a user meets it: the fixture
// scene of 39 single owners and a forest of 1,250 instances, the tab opened by its button and
// driven with xdotool, read through the log, screenshots and projects saved through
// `halcyte cli studio save`.

#include "studio_session.h"
#include "window_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <utility>

#include "platform/wl/dc.h"
#include "platform/os/ini_file.h"
#include "platform/wl/fonts.h"
#include "storage/document_files.h"
#include "support/live_process.h"
#include "support/add_bundle_writer.h"
#include "support/framing_scenes.h"
#include "support/loopback_port.h"
#include "support/objects_scene.h"
#include "support/peer_tools.h"
#include "support/visible_windows.h"

namespace {

using namespace studio_test;

// The rows of the tree with every group collapsed, as the tab first shows them.
const std::vector<std::string> kCollapsedRows = {
    "Forest", "Alpha", "Apple", "Berry", "Box01", "Bravo", "Cedar", "Chair", "Charlie", "Delta", "Echo", "Ember",
    "Fjord", "Foxtrot", "Furniture", "Golf", "Hotel", "India", "Juliett", "Kilo", "Lamp", "Lima", "Mike", "November",
    "Oscar", "Papa", "Quebec", "Romeo", "Sierra", "Tango", "Uniform", "Victor", "Whiskey", "Xray", "Yankee", "Zulu"};

int rowOf(const std::string& name) {
    const auto at = std::find(kCollapsedRows.begin(), kCollapsedRows.end(), name);
    return at == kCollapsedRows.end() ? -1 : static_cast<int>(at - kCollapsedRows.begin());
}

// The pixels of a text drawn in the studio's UI font, as a mask (1 = more than half covered).
struct TextMask {
    int width = 0, height = 0;
    std::vector<std::uint8_t> ink;
};

TextMask textMask(const std::string& text, float scale) {
    wl::Font font = wl::createFont(wl::LogFont{-static_cast<int>(std::lround(13 * scale)), 400, false, false, "Segoe UI"});
    wl::Bitmap image(600, 80);
    wl::Dc dc(image, {0, 0}, {0, 0, 600, 80});
    dc.fillRect({0, 0, 600, 80}, 0x000000);
    dc.selectFont(font);
    dc.setBkMode(wl::TRANSPARENT);
    dc.setTextColor(0xFFFFFF);
    wl::Rect r{0, 0, 600, 80};
    dc.drawText(text, r, wl::DT_SINGLELINE | wl::DT_NOPREFIX);
    wl::deleteFont(font);
    int left = 600, top = 80, right = 0, bottom = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 600; ++x)
            if ((image.pixel(x, y) & 0xFF) > 128) left = std::min(left, x), right = std::max(right, x + 1), top = std::min(top, y), bottom = std::max(bottom, y + 1);
    TextMask m;
    if (right <= left) return m;
    m.width = right - left, m.height = bottom - top;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) m.ink.push_back((image.pixel(x, y) & 0xFF) > 128);
    return m;
}

int level(std::uint32_t rgb) { return static_cast<int>(((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF)) / 3; }

// Whether the text stands somewhere in the box of the screenshot: its ink (pixels brighter than
// halfway between the box's darkest and brightest level) matches the drawn text's, pixel for
// pixel but for a few edge pixels.
bool textShown(wl::Bitmap& shot, const wl::Rect& box, const std::string& text, float scale) {
    const TextMask m = textMask(text, scale);
    if (m.ink.empty()) return false;
    int low = 255, high = 0;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x) low = std::min(low, level(shot.pixel(x, y))), high = std::max(high, level(shot.pixel(x, y)));
    const int threshold = (low + high) / 2;
    const long inked = std::count(m.ink.begin(), m.ink.end(), 1);
    for (int y = box.top; y + m.height <= box.bottom; ++y)
        for (int x = box.left; x + m.width <= box.right; ++x) {
            long wrong = 0;
            for (int j = 0; j < m.height && wrong * 12 <= inked; ++j)
                for (int i = 0; i < m.width; ++i)
                    wrong += (level(shot.pixel(x + i, y + j)) > threshold) != (m.ink[static_cast<std::size_t>(j * m.width + i)] != 0);
            if (wrong * 12 <= inked) return true;
        }
    return false;
}


constexpr std::uint32_t kBackground = 0x1C1C1C, kWhite = 0xFFFFFF, kDark = 0x525252, kGrey = 0xABABAB;

// How many pixels of the viewport differ by more than `by` levels between two screenshots, and
// the width of the box around them.
struct Change {
    long pixels = 0;
    int width = 0;
};
Change changeBetween(wl::Bitmap& a, wl::Bitmap& b, const wl::Rect& box, int by) {
    Change c;
    int left = box.right, right = box.left;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x)
            if (std::abs(level(a.pixel(x, y)) - level(b.pixel(x, y))) > by) {
                ++c.pixels;
                left = std::min(left, x), right = std::max(right, x + 1);
            }
    c.width = std::max(0, right - left);
    return c;
}

// The studio on the fixture scene; `objects` is the project's "objects" record (JSON), if any.
struct ObjectsStudio {
    fs::path folder = test_support::freshFolder("objects-scene");
    StudioSession s;
    std::unique_ptr<test_support::LiveProcess> studio;
    Geometry g;
    float scale = 1;
    std::size_t mark = 0;  // the log line from which the next wait looks
    std::size_t actedAt = 0;  // the log's length when the last click or key was sent
    int restSamples = 0;  // the viewport rests at this many samples (0: it samples on)

    explicit ObjectsStudio(const std::string& objects = "", bool owners = true)
        : ObjectsStudio(objects_scene::writeObjectsScene, R"({"azimuth":0,"elevation":0.25,"distance":14,"roll":0,"focus":[0,0.8,2]})",
                        objects, owners) {}
    // Another scene, written by `write`, seen from `camera` (the project's camera record).
    ObjectsStudio(const std::function<void(const fs::path&)>& write, const std::string& camera,
                  const std::string& objects = "", bool owners = true) {
        // The view traces a quarter of its size: the tests read the tab, the log and saved
        // projects, and what they read of the picture (an object's pixels leaving it, the
        // selection's outline) shows upscaled as well, at a sixteenth of the cost.
        s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
        write(folder);
        if (!owners) fs::remove(folder / "scene.owners.json");
        std::ofstream(folder / "objects.pstudio") << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr",
          "camera":)" << camera << ","
                                                  << (objects.empty() ? "" : "\"objects\":" + objects + ",")
                                                  << R"("viewportDenoiser":false,"width":96,"height":54})";
    }
    int px(double v) const { return static_cast<int>(std::lround(v * scale)); }
    // Before start(): the viewport stops sampling once it has `samples`, so that a steady
    // picture is one that has come to rest, and the pictures compared across an action carry
    // the same samples (the same view comes to rest on the same picture again). 33 is the
    // first count past the spatial filter of a view's first 32 samples, which blurs the
    // whole picture: every sample further is traced for nothing the tests read. Without the
    // spatial filter (`filtered` false: the project turns it off) the first samples show sharp
    // edges, at their noise: enough for a test that reads only where an object's edges stand.
    void restAt(int samples, bool filtered = true) {
        restSamples = samples;
        restViewportAfter(s.home, samples);
        if (!filtered) setProjectKey(folder / "objects.pstudio", "lighting", json{{"spatialFilter", 0}});
    }
    // Before start(): the view traces at the viewport's own size, for a test that reads where
    // an edge stands to the pixel.
    void traceFullView() { s.env.erase("HALCYTE_INTERACTIVE_RESOLUTION"); }
    // False when the studio shows no first frame or no window.
    bool start(float uiScale = 1, const std::vector<std::string>& extraArgs = {}) {
        scale = uiScale;
        if (!s.x.running()) return false;
        test_support::ProcessOptions options;
        options.setEnv = s.env;
        if (uiScale != 1) options.setEnv["K4_UI_SCALE"] = std::to_string(uiScale);
        std::vector<std::string> args{(folder / "objects.pstudio").string()};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        studio = std::make_unique<test_support::LiveProcess>(test_support::halcyteBinary(), args, options);
        s.pid = studio->pid();
        if (!studio->waitForLine("FIRST FRAME scene=", std::chrono::seconds(90))) return false;
        const std::string window = s.window("Halcyte");
        if (window.empty()) return false;
        g = geometryOf(s.x, window);
        return true;
    }
    // Logical layout of the side panel (the window's width and height in UI units).
    int logicalWidth() const { return static_cast<int>(std::lround(g.width / scale)); }
    int logicalHeight() const { return static_cast<int>(std::lround(g.height / scale)); }
    int panelLeft() const { return logicalWidth() - 331; }
    // Screen point of a logical point of the window.
    int sx(double x) const { return g.left + px(x); }
    int sy(double y) const { return g.top + px(y); }
    // The tree's box on the screen.
    wl::Rect tree() const {
        return {sx(panelLeft() + 8), sy(312), sx(panelLeft() + 8) + px(315), sy(312) + px(std::max(60, logicalHeight() - 368))};
    }
    // The status line's box on the screen.
    wl::Rect statusLine() const {
        return {sx(panelLeft() + 16), sy(logicalHeight() - 52), sx(panelLeft() + 16) + px(309), sy(logicalHeight() - 52) + px(22)};
    }
    int rowHeight() const { return px(22); }
    int rowCentre(int row) const { return tree().top + row * rowHeight() + rowHeight() / 2; }
    void openTab() {
        // The Objects tab button: the third of the side tabs on screen.
        click(sx(logicalWidth() - 331 + 142 + 32), sy(70 + 17));
    }
    void click(int x, int y, const std::string& modifier = "") {
        actedAt = studio->lines().size();
        s.x.run("xdotool", {"mousemove", std::to_string(x), std::to_string(y)});
        if (!modifier.empty()) s.x.run("xdotool", {"keydown", modifier});
        s.x.run("xdotool", {"click", "1"});
        if (!modifier.empty()) s.x.run("xdotool", {"keyup", modifier});
    }
    void key(const std::string& name) {
        actedAt = studio->lines().size();
        s.x.run("xdotool", {"key", name});
    }
    // Clicks a row's eye, or its name.
    void clickEye(int row, bool indented = false) { click(tree().left + px(indented ? 38 : 22) + px(7), rowCentre(row)); }
    void clickRow(int row) { click(tree().left + px(150), rowCentre(row)); }
    // A button of the tab's button row: 0 Show all, 1 Hide, 2 Isolate, 3 Frame.
    void clickButton(int index) {
        static const int at[4] = {40, 110, 175, 280};
        click(sx(panelLeft() + 6 + at[index]), sy(240 + 15));
    }
    void clickPickButton() { click(sx(panelLeft() + 165), sy(206 + 15)); }
    // The next log line from the mark on that starts with `prefix`; the mark moves past it.
    std::string next(const std::string& prefix, std::chrono::seconds limit = 20s) {
        const auto at = studio->waitForLineFrom(mark, prefix, limit);
        if (!at) {
            std::cerr << "no line " << prefix << "; after the mark:\n";
            for (std::size_t i = mark; i < studio->lines().size(); ++i)
                if (!studio->lines()[i].starts_with("VIEWER STATUS")) std::cerr << "  " << studio->lines()[i] << "\n";
            return "";
        }
        mark = *at + 1;
        return studio->lines()[*at];
    }
    // Marks the log's end: what an action writes from now on.
    void markNow() { mark = studio->lines().size(); }
    std::unique_ptr<wl::Bitmap> shot(const std::string& name) {
        const fs::path png = fs::path(HALCYTE_TEST_BINARY_DIR) / ("objects-" + name + ".png");
        s.x.run("import", {"-window", "root", png.string()});
        return wl::Bitmap::loadPng(png.string());
    }
    // A screenshot once `ready` holds for it (at most about ten seconds of tries).
    std::unique_ptr<wl::Bitmap> shotWhen(const std::string& name, const std::function<bool(wl::Bitmap&)>& ready) {
        std::unique_ptr<wl::Bitmap> image;
        for (int i = 0; i < 50; ++i) {
            image = shot(name);
            if (image && ready(*image)) return image;
            std::this_thread::sleep_for(200ms);
        }
        return image;
    }
    // The viewport's box on the screen (343, 198, 914 x 514 of the window at scale 1).
    wl::Rect viewport() const { return {sx(343), sy(198), sx(343) + px(914), sy(198) + px(514)}; }
    // A screenshot once the viewport has come to rest at the sample limit restAt() set, and
    // stops changing: two shots in a row whose viewports differ by under half a level on
    // average. The studio says when the viewport comes to rest, once per picture, and an action
    // that changes the picture wakes it first; so the rest waited for is the first at or after
    // the mark (which the test moves past the line of the action it waits on), or the one the
    // start came to when nothing woke it since.
    std::unique_ptr<wl::Bitmap> steadyShot(const std::string& name) {
        EXPECT_GT(restSamples, 0) << "restAt() before start()";
        EXPECT_TRUE(studio->waitForLineFrom(mark, "VIEWER IDLE samples=", std::chrono::minutes(5)))
            << "the viewport came to rest at " << restSamples << " samples";
        std::unique_ptr<wl::Bitmap> last = shot(name);
        const wl::Rect v = viewport();
        for (int i = 0; i < 60; ++i) {
            std::this_thread::sleep_for(300ms);
            std::unique_ptr<wl::Bitmap> now = shot(name);
            double sum = 0;
            for (int y = v.top; y < v.bottom; y += 2)
                for (int x = v.left; x < v.right; x += 2) sum += std::abs(level(now->pixel(x, y)) - level(last->pixel(x, y)));
            last = std::move(now);
            if (sum / ((v.width() / 2) * (v.height() / 2)) < 0.5) break;
        }
        return last;
    }
    // The "objects" record of the project in a settings document saved through the control
    // channel: hidden and deleted keys, sorted.
    StudioProject saved(const std::string& name) {
        const fs::path file = folder / (name + ".halcyte");
        s.result({"studio", "save", file.string()});
        StudioProject project = storage::readDocumentSettings(file, std::nullopt, folder / (name + "-extract")).project;
        std::sort(project.hiddenObjects.begin(), project.hiddenObjects.end());
        std::sort(project.deletedObjects.begin(), project.deletedObjects.end());
        return project;
    }
    bool quit() {
        ::kill(studio->pid(), SIGTERM);
        return studio->waitForLine("EXIT END normal").has_value();
    }
};

}  // namespace

// The model's log lines, and the tab at scales 1 and 1.5: the status line, the forest's
// counter, single-item groups without header or indent, white eyes, a grey expander, nothing
// drawn between the eyes and the names, and a scroll bar whose thumb is the page's share.
TEST(StudioObjectsProcess, TheTabShowsTheModelAtBothScales) {
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        ObjectsStudio o;
        ASSERT_TRUE(o.start(scale));
        const std::vector<std::string>& lines = o.studio->lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "OBJECTS MODEL source=scene.owners.json items=40 groups=36 instances=1289"),
                  lines.end());
        std::vector<std::string> rows;
        for (const std::string& line : lines)
            if (line.starts_with("OBJECTS ROW ")) rows.push_back(line);
        ASSERT_EQ(rows.size(), 12u);
        for (int r = 0; r < 12; ++r) {
            const std::string name = kCollapsedRows[static_cast<std::size_t>(r)];
            EXPECT_EQ(rows[static_cast<std::size_t>(r)], "OBJECTS ROW " + std::to_string(r) + " " + name + (name == "Chair" ? " (group)" : ""));
        }
        o.openTab();
        const wl::Rect t = o.tree();
        const int eyeX = t.left + o.px(22), L = o.px(14), textX = t.left + o.px(44);
        std::unique_ptr<wl::Bitmap> image = o.shotWhen(scale == 1 ? "tab" : "tab-1.5", [&](wl::Bitmap& b) {
            return b.pixel(eyeX + o.px(7), o.rowCentre(1)) == kWhite &&
                   textShown(b, o.statusLine(), "40 objects  \u00B7  1,289 instances", scale);
        });
        ASSERT_TRUE(image);
        EXPECT_TRUE(textShown(*image, o.statusLine(), "40 objects  \u00B7  1,289 instances", scale));
        EXPECT_TRUE(textShown(*image, {t.left + o.px(150), t.top, t.right, t.top + o.rowHeight()}, "scatter  1,250", scale));
        // Alpha (a group of one) and the Chair header: the eye at the same x, white with its pupil.
        for (int row : {1, 7}) {
            const int cy = o.rowCentre(row);
            int leftmost = eyeX - 3;
            while (leftmost < eyeX + 3 && image->pixel(leftmost, cy) != kWhite) ++leftmost;
            EXPECT_LE(std::abs(leftmost - eyeX), 1) << row;
            EXPECT_EQ(image->pixel(eyeX + L / 2, cy), kWhite) << row;
        }
        EXPECT_EQ(image->pixel(t.left + o.px(10), o.rowCentre(7)), kGrey) << "the Chair header's expander";
        EXPECT_EQ(image->pixel(t.left + o.px(10), o.rowCentre(1)), kBackground) << "no expander on a single object";
        long stray = 0;
        for (int y = t.top + 1; y < t.top + 12 * o.rowHeight(); ++y)
            for (int x = eyeX + L + 2; x < textX - 1; ++x) stray += image->pixel(x, y) != kBackground;
        EXPECT_EQ(stray, 0) << "pixels between the eyes and the names";
        // The scroll bar right of the tree's client: 36 rows, a page of 24 (at scale 1).
        const int page = (t.height() - 0) / o.rowHeight();
        long thumb = 0;
        for (int y = t.top; y < t.bottom; ++y) thumb += image->pixel(t.right - o.px(9), y) == 0x6E6E6E;
        EXPECT_NEAR(static_cast<double>(thumb) / t.height(), std::min(1.0, page / 36.0), 0.06) << thumb;
        EXPECT_TRUE(o.quit());
    }
}

// An eye click hides the object in the viewport and in the saved project; Ctrl+Z shows it
// again; a header's eye hides every member of its group.
TEST(StudioObjectsProcess, AnEyeHidesItsObjectUntilCtrlZAndAHeaderEyeHidesItsGroup) {
    ObjectsStudio o;
    // Traced at a quarter of the view's size, Alpha's leaving still changes over a thousand of
    // the screen's pixels.
    o.restAt(33);
    ASSERT_TRUE(o.start());
    o.openTab();
    const wl::Rect t = o.tree();
    const int eyeX = t.left + 22;
    std::unique_ptr<wl::Bitmap> before = o.steadyShot("eye-before");
    o.markNow();
    o.clickEye(1);
    const std::string hidden = o.next("OBJECTS VISIBILITY Hide object ");
    EXPECT_TRUE(hidden.starts_with("OBJECTS VISIBILITY Hide object hide_items=1 show_items=0 instances=1 refused=0 apply_ms=")) << hidden;
    EXPECT_FALSE(o.next("OBJECTS FRAME after_toggle_ms=").empty());
    std::unique_ptr<wl::Bitmap> after = o.steadyShot("eye-hidden");
        EXPECT_EQ(after->pixel(eyeX + 7, o.rowCentre(1) - 4), kDark) << "the hidden eye";
    const Change gone = changeBetween(*before, *after, o.viewport(), 40);
    EXPECT_GT(gone.pixels, 300) << "Alpha's pixels leave the picture";
    EXPECT_LT(gone.width, 200) << "and nothing else changes";
    EXPECT_EQ(o.saved("eye-hidden").hiddenObjects, std::vector<std::string>{"Alpha"});

    o.markNow();
    o.key("ctrl+z");
    const std::size_t undoMark = o.mark;
    EXPECT_FALSE(o.next("UNDO APPLY \"Hide object\"").empty());
    o.mark = undoMark;
    EXPECT_FALSE(o.next("OBJECTS VISIBILITY Undo / redo hide_items=0 show_items=1 instances=1 ").empty());
    std::unique_ptr<wl::Bitmap> back = o.steadyShot("eye-back");
    EXPECT_EQ(back->pixel(eyeX + 7, o.rowCentre(1)), kWhite);
    EXPECT_LT(changeBetween(*before, *back, o.viewport(), 40).pixels, gone.pixels / 4);
    EXPECT_EQ(o.saved("eye-undone").hiddenObjects, std::vector<std::string>{});

    o.markNow();
    o.clickEye(7);
    EXPECT_FALSE(o.next("OBJECTS VISIBILITY Hide object hide_items=2 show_items=0 instances=2 refused=0 ").empty());
    EXPECT_EQ(o.saved("header-hidden").hiddenObjects, (std::vector<std::string>{"Chair001", "chair002"}));
    o.shotWhen("header-hidden", [&](wl::Bitmap& b) { return b.pixel(eyeX + 7, o.rowCentre(7) - 4) == kDark; });
    EXPECT_TRUE(o.quit());
}

// Exit isolate brings back exactly what was hidden before Isolate; Show all keeps deleted
// objects hidden; Delete takes the row away and Filter > Restore brings it back.
TEST(StudioObjectsProcess, IsolateShowAllDeleteAndRestore) {
    ObjectsStudio o;
    ASSERT_TRUE(o.start());
    o.openTab();
    o.markNow();
    o.clickEye(1);
    ASSERT_FALSE(o.next("OBJECTS VISIBILITY Hide object hide_items=1 ").empty());
    o.clickRow(5);
    ASSERT_FALSE(o.next("OBJECTS SELECT row=5 name=Bravo").empty());
    o.clickButton(2);
    EXPECT_FALSE(o.next("OBJECTS VISIBILITY Isolate object hide_items=38 show_items=0 instances=1287 refused=0 ").empty());
    // Bravo too goes while isolated; leaving isolation shows it again.
    o.clickEye(5);
    EXPECT_FALSE(o.next("OBJECTS VISIBILITY Hide object hide_items=1 ").empty());
    o.clickButton(2);
    EXPECT_FALSE(o.next("OBJECTS VISIBILITY Exit isolate hide_items=0 show_items=39 ").empty());
    EXPECT_EQ(o.saved("isolate-left").hiddenObjects, std::vector<std::string>{"Alpha"});

    // Cedar (row 6) deleted: the Chair header takes its row.
    o.clickRow(6);
    ASSERT_FALSE(o.next("OBJECTS SELECT row=6 name=Cedar").empty());
    o.key("Delete");
    const std::size_t deleteMark = o.mark;
    EXPECT_FALSE(o.next("OBJECTS DELETE items=1 deleted=1").empty());
    o.mark = deleteMark;
    EXPECT_FALSE(o.next("STATUS MESSAGE text=Objects: 1 object(s) deleted. Filter > Restore deleted objects brings them back.").empty());
    const wl::Rect t = o.tree();
    auto rowShows = [&](wl::Bitmap& b, int row, const std::string& text) {
        return textShown(b, {t.left + 40, o.rowCentre(row) - 11, t.left + 200, o.rowCentre(row) + 11}, text, 1);
    };
    std::unique_ptr<wl::Bitmap> deleted = o.shotWhen("deleted", [&](wl::Bitmap& b) { return rowShows(b, 6, "Chair"); });
    EXPECT_TRUE(rowShows(*deleted, 6, "Chair"));
    EXPECT_TRUE(textShown(*deleted, o.statusLine(), "40 objects  \u00B7  1,289 instances  \u00B7  2 hidden", 1));
    StudioProject objects = o.saved("deleted");
    EXPECT_EQ(objects.deletedObjects, std::vector<std::string>{"Cedar"});
    EXPECT_EQ(objects.hiddenObjects, (std::vector<std::string>{"Alpha", "Cedar"}));
    // Deleting records no undo step. The studio answered the save only after the Delete had
    // ended; all it wrote before that is in the log once the request after the save is.
    o.s.result({"studio", "state"});
    std::optional<std::size_t> after;
    for (std::size_t from = deleteMark, k = 0; k < 2; ++k) {
        after = o.studio->waitForLineFrom(from, "CONTROL REQUEST ", 20s);
        ASSERT_TRUE(after);
        from = *after + 1;
    }
    for (std::size_t i = deleteMark; i < *after; ++i)
        EXPECT_FALSE(o.studio->lines()[i].starts_with("UNDO RECORD")) << o.studio->lines()[i];

    o.clickButton(0);
    EXPECT_FALSE(o.next("OBJECTS VISIBILITY Show all objects hide_items=0 show_items=1 instances=1 ").empty());
    objects = o.saved("shown");
    EXPECT_EQ(objects.hiddenObjects, std::vector<std::string>{"Cedar"});
    EXPECT_EQ(objects.deletedObjects, std::vector<std::string>{"Cedar"});

    // Filter: the restore item under the five modes and a separator.
    EXPECT_TRUE(test_support::keysIntoMenu(o.s.x, [&] { o.click(o.sx(o.logicalWidth() - 92 + 42), o.sy(178 + 12)); }, {"Up", "Return"}))
        << "the Filter menu";
    EXPECT_FALSE(o.next("STATUS MESSAGE text=Objects: 1 deleted object(s) restored.").empty());
    objects = o.saved("restored");
    EXPECT_EQ(objects.hiddenObjects, std::vector<std::string>{});
    EXPECT_EQ(objects.deletedObjects, std::vector<std::string>{});
    o.shotWhen("restored", [&](wl::Bitmap& b) { return rowShows(b, 6, "Cedar"); });
    EXPECT_TRUE(o.quit());
}

// A project naming three hidden objects the scene lacks: the status line says so, the one it
// has is hidden, and no undo step is recorded. Without an owners file the tab lists the scene's
// meshes and says so.
TEST(StudioObjectsProcess, MissingHiddenKeysAreReportedAndMeshesStandInForOwners) {
    {
        ObjectsStudio o(R"({"hidden":["Alpha","Gone 1","Gone 2","Gone 3"]})");
        ASSERT_TRUE(o.start());
        EXPECT_FALSE(o.next("OBJECTS VISIBILITY project hide_items=1 show_items=0 instances=1 refused=0 ").empty());
        EXPECT_FALSE(o.next("STATUS MESSAGE text=Objects: 3 hidden object(s) of the project are not in this scene.").empty());
        EXPECT_EQ(o.saved("missing").hiddenObjects, std::vector<std::string>{"Alpha"});
        for (const std::string& line : o.studio->lines()) EXPECT_FALSE(line.starts_with("UNDO RECORD")) << line;
        EXPECT_TRUE(o.quit());
    }
    ObjectsStudio o("", false);
    ASSERT_TRUE(o.start());
    const std::string model = o.next("OBJECTS MODEL source=meshes ");
    EXPECT_FALSE(model.empty());
    o.openTab();
    std::unique_ptr<wl::Bitmap> image = o.shotWhen("meshes", [&](wl::Bitmap& b) {
        return textShown(b, o.statusLine(), "1 objects  \u00B7  1,289 instances  \u00B7  by mesh (no host", 1);
    });
    EXPECT_TRUE(textShown(*image, o.statusLine(), "1 objects  \u00B7  1,289 instances  \u00B7  by mesh (no host", 1)) << model;
    EXPECT_TRUE(o.quit());
}

// Without an owners file the tree lists meshes, each labelled with its material as the scene's
// material audit names it (cut before its at sign).
TEST(StudioObjectsProcess, AMeshItemNamesItsMaterial) {
    ObjectsStudio o("", false);
    std::ofstream(o.folder / "material-audit.json")
        << R"({"surface_maps":[{"layer":1,"material":"Oak@12"},{"layer":2,"material":"Tile"}]})";
    ASSERT_TRUE(o.start());
    EXPECT_FALSE(o.next("OBJECTS MODEL source=meshes ").empty());
    o.openTab();
    std::unique_ptr<wl::Bitmap> image =
        o.shotWhen("mesh-material", [&](wl::Bitmap& b) { return textShown(b, o.tree(), "Mesh 0  \u00B7  Oak", 1); });
    EXPECT_TRUE(textShown(*image, o.tree(), "Mesh 0  \u00B7  Oak", 1));
    EXPECT_TRUE(o.quit());
}

// Picking objects in the viewport for the tab, armed while the select tool is active: a plain
// click selects one object, highlights its row and gives the select tool back; Shift-clicks add
// and outline them in the viewport, resting or not; the sky keeps picking; Esc and another side tab end it. A Ctrl+click selects
// without outline, and G then moves that object.
TEST(StudioObjectsProcess, PickSelectsObjectsInTheViewport) {
    ObjectsStudio o;
    ASSERT_TRUE(o.start());
    o.openTab();
    // The front row of cubes, 64 pixels apart: Alpha, Bravo, Charlie and Delta stand ninth to twelfth.
    const int cubeY = o.sy(622);
    auto cubeX = [&](int index) { return o.sx(417 + 64 * index); };
    const int alpha = cubeX(8), bravo = cubeX(9), charlie = cubeX(10), delta = cubeX(11);
    // A selected row's fill: the colour word 0x22364A (blue, green, red) on the screen.
    auto selectedFill = [&](wl::Bitmap& b, int row) {
        long fill = 0;
        for (int x = o.tree().left; x < o.tree().right; ++x) fill += b.pixel(x, o.rowCentre(row)) == 0x4A3622;
        return fill > o.px(150);
    };
    // The viewport's pixels of the outline's orange, and the middle of their columns.
    auto orange = [&](wl::Bitmap& b) {
        const wl::Rect v = o.viewport();
        long n = 0, columns = 0;
        for (int y = v.top; y < v.bottom; ++y)
            for (int x = v.left; x < v.right; ++x) {
                const std::uint32_t p = b.pixel(x, y);
                const int red = (p >> 16) & 255, green = (p >> 8) & 255, blue = p & 255;
                if (red >= 180 && green >= 80 && green <= 170 && blue <= 90) ++n, columns += x;
            }
        return std::pair<long, long>{n, n ? columns / n : 0};
    };
    o.markNow();
    o.click(o.sx(26), o.sy(50));
    ASSERT_FALSE(o.next("STATUS MESSAGE text=Select tool: ").empty());
    const long unselected = orange(*o.shot("pick-none")).first;
    o.clickPickButton();
    EXPECT_FALSE(o.next("OBJECTS PICK on").empty());

    const std::size_t plain = o.mark;
    o.click(alpha, cubeY);
    EXPECT_FALSE(o.next("OBJECTS PICK tool restored=1").empty());
    o.mark = plain;
    EXPECT_EQ(o.next("OBJECTS PICK item="), "OBJECTS PICK item=8 instance=8 add=0 selected=1 name=Alpha");
    std::unique_ptr<wl::Bitmap> one = o.shotWhen("pick-one", [&](wl::Bitmap& b) { return selectedFill(b, rowOf("Alpha")); });
    EXPECT_TRUE(selectedFill(*one, rowOf("Alpha")));
    EXPECT_FALSE(selectedFill(*one, rowOf("Bravo")));

    // Alpha again keeps one object; Bravo and Charlie make three.
    o.clickPickButton();
    EXPECT_FALSE(o.next("OBJECTS PICK on").empty());
    const std::size_t added = o.mark;
    // Each click waits for its pick: a busy machine may otherwise see the next click first.
    for (const int x : {alpha, bravo, charlie}) {
        o.click(x, cubeY, "shift");
        ASSERT_FALSE(o.next("OBJECTS PICK item=").empty());
    }
    o.mark = added;
    EXPECT_FALSE(o.next("STATUS MESSAGE text=Picked Charlie (3 objects selected). Still picking: Esc stops.").empty());
    o.mark = added;
    EXPECT_TRUE(o.next("OBJECTS OUTLINE items=3 ranges=").starts_with("OBJECTS OUTLINE items=3 ranges="));
    o.mark = added;
    EXPECT_TRUE(o.next("OBJECTS PICK item=10 ").starts_with("OBJECTS PICK item=10 instance=10 add=1 selected=3 name=Charlie"));
    std::unique_ptr<wl::Bitmap> three = o.shotWhen("pick-three", [&](wl::Bitmap& b) {
        return selectedFill(b, rowOf("Alpha")) && selectedFill(b, rowOf("Bravo")) && selectedFill(b, rowOf("Charlie"));
    });
    for (const char* name : {"Alpha", "Bravo", "Charlie"}) EXPECT_TRUE(selectedFill(*three, rowOf(name))) << name;
    // The resting viewport outlines the three, Bravo in their middle.
    const std::unique_ptr<wl::Bitmap> outlined =
        o.shotWhen("pick-outline", [&](wl::Bitmap& b) { return orange(b).first > unselected + o.px(120); });
    const auto [outlinePixels, outlineMiddle] = orange(*outlined);
    EXPECT_GT(outlinePixels, unselected + o.px(120)) << unselected;
    EXPECT_NEAR(outlineMiddle, bravo, o.px(24));

    // The sky: the miss text, and picking goes on for the next click.
    o.click(o.sx(800), o.sy(500));
    const std::size_t sky = o.mark;
    EXPECT_FALSE(o.next("OBJECTS PICK miss instance=-1").empty());
    o.mark = sky;
    EXPECT_FALSE(o.next("STATUS MESSAGE text=Pick: no object there (sky / background). Click an object, Esc stops.").empty());
    o.mark = sky;
    EXPECT_FALSE(o.next("OBJECTS PICK on").empty());
    o.key("Escape");
    EXPECT_FALSE(o.next("OBJECTS PICK off (Esc)").empty());

    // Another side tab ends picking.
    o.clickPickButton();
    EXPECT_FALSE(o.next("OBJECTS PICK on").empty());
    o.click(o.sx(o.panelLeft() + 43), o.sy(70 + 17));
    EXPECT_EQ(o.next("OBJECTS PICK off"), "OBJECTS PICK off");
    o.openTab();

    // Ctrl+click: the tab follows without an outline; G then moves Delta.
    o.markNow();
    o.click(delta, cubeY, "ctrl");
    std::unique_ptr<wl::Bitmap> mirrored = o.shotWhen("pick-ctrl", [&](wl::Bitmap& b) { return selectedFill(b, rowOf("Delta")); });
    EXPECT_TRUE(selectedFill(*mirrored, rowOf("Delta")));
    EXPECT_FALSE(selectedFill(*mirrored, rowOf("Alpha")));
    for (std::size_t i = o.mark; i < o.studio->lines().size(); ++i) EXPECT_FALSE(o.studio->lines()[i].starts_with("OBJECTS OUTLINE"));
    o.key("g");
    EXPECT_FALSE(o.next("STATUS MESSAGE text=Move (World): drag a handle of ").empty());
    // The move gizmo's red arrow over Delta, dragged 100 pixels along itself.
    const wl::Rect v = o.viewport();
    std::vector<std::pair<int, int>> red;
    o.shotWhen("pick-gizmo", [&](wl::Bitmap& b) {
        red.clear();
        for (int y = v.top; y < v.bottom; ++y)
            for (int x = v.left; x < v.right; ++x)
                if (b.pixel(x, y) == 0xE84040) red.emplace_back(x, y);
        return red.size() >= 20;
    });
    ASSERT_GE(red.size(), 20u);
    double cx = 0, cy = 0;
    for (const auto& [x, y] : red) cx += x, cy += y;
    cx /= red.size(), cy /= red.size();
    double xx = 0, yy = 0, xy = 0;
    for (const auto& [x, y] : red) xx += (x - cx) * (x - cx), yy += (y - cy) * (y - cy), xy += (x - cx) * (y - cy);
    const double angle = 0.5 * std::atan2(2 * xy, xx - yy);
    const auto grab = *std::min_element(red.begin(), red.end(), [&](const auto& a, const auto& b) {
        return std::hypot(a.first - cx, a.second - cy) < std::hypot(b.first - cx, b.second - cy);
    });
    o.s.x.run("xdotool", {"mousemove", std::to_string(grab.first), std::to_string(grab.second)});
    o.s.x.run("xdotool", {"mousedown", "1"});
    for (int step = 1; step <= 10; ++step)
        o.s.x.run("xdotool", {"mousemove", std::to_string(grab.first + static_cast<int>(std::lround(std::cos(angle) * 10 * step))),
                              std::to_string(grab.second + static_cast<int>(std::lround(std::sin(angle) * 10 * step)))});
    o.s.x.run("xdotool", {"mouseup", "1"});
    const std::string gesture = o.next("GIZMO GESTURE tool=move ");
    EXPECT_TRUE(gesture.starts_with("GIZMO GESTURE tool=move target=Delta committed=1 ")) << gesture;
    const StudioProject moved = o.saved("pick-moved");
    ASSERT_EQ(moved.transforms.objects.size(), 1u);
    EXPECT_EQ(moved.transforms.objects[0].key, "Delta");
    EXPECT_FALSE(isIdentityTransform(moved.transforms.objects[0].delta));
    EXPECT_TRUE(o.quit());
}

namespace {

// The distance and target of the camera fit that the NumPy reference computes.
std::vector<double> referenceFit(const std::vector<double>& args) {
    std::vector<std::string> text = {(fs::path(HALCYTE_SOURCE_DIR) / "tests" / "studio" / "session_process" / "fit_camera_reference.py").string()};
    for (double a : args) {
        std::ostringstream s;
        s.precision(9);
        s << a;
        text.push_back(s.str());
    }
    const test_support::ProcessResult r = test_support::runProcess(peers::resolve("python3"), text);
    std::istringstream in(r.out);
    std::vector<double> values(4, NAN);
    for (double& v : values) in >> v;
    return values;
}

}  // namespace

// Frame (the button, then F) fits the camera to the selected group as the reference computes it,
// a hidden object frames too, and Shift+F frames the scene through its robust box; Help >
// Scene statistics shows and logs the figures, and Copy puts the rows on the clipboard.
TEST(StudioObjectsProcess, FrameFitsTheSelectionAndTheStatisticsDialogShowsAndCopiesTheFigures) {
    ObjectsStudio o;
    ASSERT_TRUE(o.start());
    o.openTab();
    o.markNow();
    o.clickRow(rowOf("Chair"));
    EXPECT_FALSE(o.next("OBJECTS SELECT row=7 name=Chair").empty());
    const std::size_t before = o.mark;
    o.clickButton(3);
    const std::string frame = o.next("OBJECTS FRAME target=Chair radius=");
    ASSERT_FALSE(frame.empty());
    o.mark = before;
    EXPECT_FALSE(o.next("STATUS MESSAGE text=Framed Chair (1.5 m across).").empty());
    // Chair001 and chair002: half-size unit cubes at x -5 and -4.2.
    const StudioProject framed = o.saved("framed");
    const std::vector<double> fit =
        referenceFit({0, 0.25, 0, framed.lighting[lighting::word::fieldOfView], 96.0 / 54.0, 1.06, -5, 0, 0, -3.7, 0.5, 0.5});
    EXPECT_NEAR(framed.camera.distance, fit[0], 1e-4 * fit[0]);
    EXPECT_NEAR(framed.camera.focus.x, fit[1], 1e-4 * fit[0]);
    EXPECT_NEAR(framed.camera.focus.y, fit[2], 1e-4 * fit[0]);
    EXPECT_NEAR(framed.camera.focus.z, fit[3], 1e-4 * fit[0]);
    char logged[64];
    std::snprintf(logged, sizeof logged, " distance=%.1f", fit[0]);
    EXPECT_TRUE(frame.ends_with(logged)) << frame;

    // An orthographic camera: the width becomes twice the enlarged radius times the wider aspect.
    // The status line comes before the first frame's line, so the wait starts past both.
    o.markNow();
    o.s.result({"studio", "lighting", "set", "cameraProjection=1"});
    o.clickButton(3);
    EXPECT_FALSE(o.next("OBJECTS FRAME target=Chair radius=").empty());
    const StudioProject ortho = o.saved("framed-ortho");
    const double radius = std::sqrt(1.3 * 1.3 + 0.5 * 0.5 + 0.5 * 0.5) / 2;
    EXPECT_NEAR(ortho.lighting[lighting::word::orthoWidth], 2 * radius * 1.1 * 96.0 / 54.0, 1e-3);
    EXPECT_NEAR(ortho.camera.focus.x, -4.35, 1e-4);
    o.s.result({"studio", "lighting", "set", "cameraProjection=0"});

    // A hidden object frames; the button left the keyboard with the viewport, where F frames too.
    o.clickEye(rowOf("Alpha"));
    EXPECT_FALSE(o.next("OBJECTS VISIBILITY Hide object hide_items=1 ").empty());
    o.clickRow(rowOf("Alpha"));
    o.clickButton(3);
    EXPECT_FALSE(o.next("OBJECTS FRAME target=Alpha radius=0.4 ").empty());
    o.key("f");
    EXPECT_FALSE(o.next("OBJECTS FRAME target=Alpha radius=0.4 ").empty());
    o.key("shift+f");
    EXPECT_FALSE(o.next("NAV SCENE BOX robust=").empty());
    EXPECT_FALSE(o.next("OBJECTS FRAME target=the ").empty());

    // Help > Scene statistics...: the rows logged, the dialog shown, Copy (the focused button).
    o.markNow();
    o.key("alt+h");
    o.s.x.run("xdotool", {"key", "--delay", "200", "s"});
    EXPECT_FALSE(o.next("SCENE STATS Meshes (unique) = ").empty());
    EXPECT_EQ(o.next("SCENE STATS Instances = "), "SCENE STATS Instances = 1,289");
    EXPECT_FALSE(o.next("SCENE STATS   Smaller buffers = ").empty());
    EXPECT_FALSE(o.next("SCENE STATS   Driver, SDKs, swap chain (not itemised) = ").empty());
    std::string dialog;
    for (int i = 0; i < 100 && dialog.empty(); ++i) {
        dialog = o.s.window("^Scene statistics$");
        if (dialog.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(dialog.empty());
    o.shot("statistics");
    std::string copied;
    for (int i = 0; i < 50 && copied.find("Instances\t1,289\r\n") == std::string::npos; ++i) {
        o.s.x.run("xdotool", {"key", "--window", dialog, "space"});
        copied.clear();
        o.s.x.run("xclip", {"-o", "-selection", "clipboard"}, &copied);
        if (copied.empty()) std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(copied.rfind("Meshes (unique)\t", 0), 0u) << copied;
    EXPECT_NE(copied.find("\r\nInstances\t1,289\r\n"), std::string::npos) << copied;
    EXPECT_TRUE(copied.ends_with("\r\n"));
    o.s.x.run("xdotool", {"key", "--window", dialog, "Escape"});
    EXPECT_TRUE(o.quit());
}

// While a high-quality render runs the camera is the render's: F, Shift+F and the Frame button
// frame nothing. The row clicked after them is handled after them, so its line shows they were
// taken.
TEST(StudioObjectsProcess, FramingDoesNothingWhileAHighQualityRenderRuns) {
    ObjectsStudio o;
    ASSERT_TRUE(o.start());
    o.openTab();
    o.markNow();
    o.clickRow(rowOf("Chair"));
    EXPECT_FALSE(o.next("OBJECTS SELECT row=7 name=Chair").empty());
    o.clickButton(3);  // the keyboard goes to the viewport
    EXPECT_FALSE(o.next("OBJECTS FRAME target=Chair ").empty());
    // At the project size and as a PNG the render runs in the studio, not in a child.
    o.s.result({"studio", "render", "start", "--output", (o.folder / "held.png").string(), "--samples", "100000",
                "--width", "1920", "--height", "1080"});
    EXPECT_FALSE(o.next("HIGH QUALITY START ", 60s).empty());
    const std::size_t from = o.mark;
    o.key("f");
    o.key("shift+f");
    o.clickButton(3);
    o.clickRow(rowOf("Alpha"));
    EXPECT_FALSE(o.next("OBJECTS SELECT ").empty());
    for (std::size_t i = from; i < o.mark; ++i) {
        const std::string& line = o.studio->lines()[i];
        EXPECT_FALSE(line.starts_with("OBJECTS FRAME") || line.starts_with("STATUS MESSAGE text=Framed")) << line;
    }
    o.s.result({"studio", "render", "cancel"});
    EXPECT_FALSE(o.next("HIGH QUALITY CANCELED ", 60s).empty());
    o.clickButton(3);
    EXPECT_FALSE(o.next("OBJECTS FRAME target=Alpha ").empty()) << "the render over, framing works again";
    EXPECT_TRUE(o.quit());
}

// Shift+F on 30 buildings with a hill 5 km away frames the buildings and says so; three objects
// frame as they are; Z with nothing selected frames the scene; one tree picked in a scatter and
// F frames that tree.
TEST(StudioObjectsProcess, TheSceneBoxLeavesFarContextOutAndAPickedTreeFramesAlone) {
    {
        ObjectsStudio o(framing_scenes::writeBuildingsScene,
                        R"({"azimuth":0.5,"elevation":0.3,"distance":180,"roll":0,"focus":[0,0,10]})");
        ASSERT_TRUE(o.start());
        o.openTab();
        o.markNow();
        o.clickButton(3);  // nothing selected: nothing framed, the keys go to the viewport
        o.key("shift+f");
        const std::string box = o.next("NAV SCENE BOX robust=");
        EXPECT_TRUE(box.starts_with("NAV SCENE BOX robust=1 ")) << box;
        EXPECT_FALSE(o.next("STATUS MESSAGE text=Framed the main buildings (far context left out) (").empty());
        EXPECT_FALSE(o.next("OBJECTS FRAME target=the main buildings (far context left out) radius=").empty());
        o.key("z");
        EXPECT_FALSE(o.next("OBJECTS FRAME target=the main buildings (far context left out) radius=").empty());
        EXPECT_TRUE(o.quit());
    }
    {
        ObjectsStudio o(framing_scenes::writeThreeObjectsScene,
                        R"({"azimuth":0,"elevation":0.3,"distance":30,"roll":0,"focus":[0,0,0]})");
        ASSERT_TRUE(o.start());
        o.openTab();
        o.markNow();
        o.clickButton(3);
        o.key("shift+f");
        const std::string box = o.next("NAV SCENE BOX robust=");
        EXPECT_TRUE(box.starts_with("NAV SCENE BOX robust=0 ")) << box;
        EXPECT_FALSE(o.next("OBJECTS FRAME target=the scene radius=").empty());
        EXPECT_TRUE(o.quit());
    }
    {
        ObjectsStudio o(framing_scenes::writeTreeScatterScene,
                        R"({"azimuth":0,"elevation":0.35,"distance":30,"roll":0,"focus":[-0.5,0.5,1.5]})");
        ASSERT_TRUE(o.start());
        o.openTab();
        o.markNow();
        const wl::Rect v = o.viewport();
        o.clickPickButton();
        EXPECT_FALSE(o.next("OBJECTS PICK on").empty());
        o.click((v.left + v.right) / 2, (v.top + v.bottom) / 2);
        EXPECT_FALSE(o.next("OBJECTS PICK item=0 ").empty());
        o.key("f");
        const std::string frame = o.next("OBJECTS FRAME target=Trees (picked instance) radius=");
        // One tree: a 1 x 1 x 3 box, 3.3 m across.
        EXPECT_TRUE(frame.starts_with("OBJECTS FRAME target=Trees (picked instance) radius=1.7 ")) << frame;
        EXPECT_TRUE(o.quit());
    }
}

// A framed box fills the picture with the margin: hidden again, the pixels it covered span the
// viewport's width divided by 1.06 (the box is wider than tall as seen).
TEST(StudioObjectsProcess, AFramedBoxSpansThePictureLessTheMargin) {
    ObjectsStudio o(framing_scenes::writeSlabScene, R"({"azimuth":0,"elevation":0.3,"distance":10,"roll":0,"focus":[1,0.5,0.25]})");
    // The slab's edges against the background are all that is read: one unfiltered sample at
    // the view's own size (the span is read to two pixels), whose silhouette spans the same
    // pixels as eight samples' does.
    o.restAt(1, false);
    o.traceFullView();
    ASSERT_TRUE(o.start());
    o.openTab();
    o.markNow();
    o.clickRow(0);
    o.clickButton(3);
    EXPECT_FALSE(o.next("OBJECTS FRAME target=Slab radius=").empty());
    std::unique_ptr<wl::Bitmap> shown = o.steadyShot("slab-shown");
    o.clickEye(0);
    EXPECT_FALSE(o.next("OBJECTS VISIBILITY Hide object ").empty());
    std::unique_ptr<wl::Bitmap> hidden = o.steadyShot("slab-hidden");
    const wl::Rect v = o.viewport();
    int left = v.right, right = v.left;
    for (int y = v.top; y < v.bottom; ++y)
        for (int x = v.left; x < v.right; ++x)
            if (std::abs(level(shown->pixel(x, y)) - level(hidden->pixel(x, y))) > 40) left = std::min(left, x), right = std::max(right, x + 1);
    EXPECT_NEAR(right - left, v.width() / 1.06, 2.0) << left << ".." << right << " of " << v.left << ".." << v.right;
    EXPECT_TRUE(o.quit());
}

// A host on `port` adds "Chair_12" live, its add.json numbering `instances`, and leaves; false
// when the host script failed.
bool addChairLive(std::uint16_t port, int instances = 1) {
    add_bundle_writer::Bundle bundle = add_bundle_writer::oneTriangle();
    bundle.normalEncoding = 0;  // the scene's
    const fs::path folder = test_support::freshFolder("objects-live-chair-" + std::to_string(instances));
    add_bundle_writer::writeBundle(folder, bundle);
    add_bundle_writer::writeText(folder / "add.json",
                                 R"({"format":"K4AddBundle","instances":)" + std::to_string(instances) +
                                     R"(,"objects":[{"first":)" + std::to_string(instances - 1) +
                                     R"(,"count":1,"export_node":"Chair_12@40"}]})");
    const std::string script = R"(
import sys
sys.path.insert(0, sys.argv[2])
from live_host import linked_host
h = linked_host(int(sys.argv[1]))
s = h.request("update", add=[{"bundle": sys.argv[3]}])
h.expect(s, "rendered")
print('OK add')
)";
    test_support::ProcessOptions hostOptions;
    hostOptions.timeout = std::chrono::seconds(120);
    const test_support::ProcessResult host = test_support::runProcess(
        peers::resolve("python3"), {"-c", script, std::to_string(port), std::string(HALCYTE_SOURCE_DIR) + "/tests/peers", folder.string()},
        hostOptions);
    EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
    return host.exitCode == 0;
}

// add.json numbers one instance more than the bundle brings: the renderer appends the one, the
// tab leaves its objects as they were instead of giving "Chair_12" an instance it never had.
TEST(StudioObjectsProcess, AnAddJsonCountingOtherInstancesThanTheBundleLeavesTheTabAlone) {
    ObjectsStudio o;
    const std::uint16_t port = test_support::freeLoopbackPort();
    ASSERT_TRUE(o.start(1, {"--live-port=" + std::to_string(port)}));
    addChairLive(port, 2);
    EXPECT_EQ(o.next("OBJECTS ADD"), "OBJECTS ADD skipped (add.json instance counts do not match the scene)");
    EXPECT_TRUE(o.quit());
}

// A host adds "Chair_12" live: it joins the Chair group, so the group's eye hides three objects
// and Frame takes in the new one too.
TEST(StudioObjectsProcess, AnObjectAddedLiveJoinsItsGroupHidesAndFrames) {
    ObjectsStudio o;
    const std::uint16_t port = test_support::freeLoopbackPort();
    ASSERT_TRUE(o.start(1, {"--live-port=" + std::to_string(port)}));
    addChairLive(port);
    EXPECT_EQ(o.next("OBJECTS ADDED "), "OBJECTS ADDED items=41 new=1 groups=36 first=1289");
    // While the host is linked the tab shows its banner above the tree: the rows below assume
    // the host has gone.
    EXPECT_FALSE(o.next("LIVE LINK HOST LEFT ").empty());
    o.openTab();
    o.markNow();
    o.clickRow(rowOf("Chair"));
    EXPECT_FALSE(o.next("OBJECTS SELECT row=7 name=Chair").empty());
    o.clickButton(3);
    // The triangle at the origin widens the two chairs' box (x -5 .. -3.7) to x 1.
    const std::string frame = o.next("OBJECTS FRAME target=Chair radius=");
    EXPECT_TRUE(frame.starts_with("OBJECTS FRAME target=Chair radius=3.")) << frame;
    o.clickEye(rowOf("Chair"));
    EXPECT_FALSE(o.next("OBJECTS VISIBILITY Hide object hide_items=3 ").empty());
    EXPECT_TRUE(o.quit());
}

// A host that leaves while the view rests (a one-sample limit) takes its banner with it: the
// Objects tab's rows sit where they do with no host, and a click on a row selects that row.
TEST(StudioObjectsProcess, AHostLeavingWhileTheViewRestsTakesItsBanner) {
    ObjectsStudio o;
    const fs::path config = fs::path(o.s.home) / "config";
    o.s.env["XDG_CONFIG_HOME"] = config.string();
    fs::create_directories(config / "halcyte");
    ini_file::writeString(config / "halcyte" / "viewer.ini", "viewer", "sampleLimit", "1");
    const std::uint16_t port = test_support::freeLoopbackPort();
    ASSERT_TRUE(o.start(1, {"--live-port=" + std::to_string(port)}));
    ASSERT_TRUE(addChairLive(port));
    EXPECT_FALSE(o.next("LIVE LINK HOST LEFT ").empty());
    o.openTab();
    o.markNow();
    o.clickRow(rowOf("Chair"));
    EXPECT_FALSE(o.next("OBJECTS SELECT row=7 name=Chair").empty());
    EXPECT_TRUE(o.quit());
}
