// The camera lister in a real studio on a private X server, on a project of 14 cameras (a
// "[Home]" card, three groups, thumbnails, one imported and one hidden host camera): its
// place and colours in screenshots at UI scales 1 and 1.5, and cards dragged by xdotool with
// the log lines they write and the order `halcyte cli studio camera list` then reports; the
// order keys, the filter and sort switches, the scene-state menus, the rename box's refusal
// (the X bell) and the refused drop's pointer (XFixes).
#include "studio_session.h"

#include "platform/imaging/imaging.h"
#include "platform/wl/dc.h"
#include "storage/document_files.h"
#include "support/visible_windows.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cmath>
#include <memory>
#include <sstream>

namespace {

using namespace studio_test;
using namespace std::chrono_literals;

// A 150 × 84 thumbnail: a diagonal gradient, so that a drawn one is never flat.
std::vector<std::uint8_t> gradientThumbnail(int seed) {
    std::vector<std::uint8_t> rgb(150 * 84 * 3);
    for (int y = 0; y < 84; ++y)
        for (int x = 0; x < 150; ++x) {
            std::uint8_t* p = &rgb[(y * 150 + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / 149);
            p[1] = static_cast<std::uint8_t>(y * 255 / 83);
            p[2] = static_cast<std::uint8_t>(seed * 40);
        }
    return imaging::encodePng({150, 84, imaging::PixelLayout::Bgr8, 150 * 3, rgb.data()});
}

StudioProject listerProject() {
    StudioProject record;
    for (const char* name : {"Ground", "Upstairs", "Garden"}) {
        CameraGroup g;
        g.name = name;
        record.cameraGroups.push_back(g);
    }
    auto add = [&](const std::string& name, const std::string& group) {
        CameraBookmark c = camera(name);
        c.group = group;
        c.thumbnailPng = gradientThumbnail(static_cast<int>(record.cameras.size()));
        c.camera.azimuth = 0.3f + 0.1f * static_cast<float>(record.cameras.size());
        record.cameras.push_back(c);
    };
    add("[Home] Start", "");
    add("Kitchen", "");
    add("Cam 9", "");
    add("Back kitchen", "Ground");
    add("Hall", "Ground");
    add("Cam 10", "Ground");
    add("Bedroom", "Upstairs");
    add("Bath", "Upstairs");
    add("Landing", "Upstairs");
    add("Lawn", "Garden");
    add("Shed", "Garden");
    add("Porch", "");
    record.cameras.push_back(camera("Imported view", "host-a"));
    record.cameras.push_back(camera("Hidden host", "host-b", true));
    return record;
}

struct ListerGeometry {
    int left = 0, top = 0, width = 0, height = 0;
};

struct ListerSession : StudioSession {
    float scale = 1;
    ListerGeometry g;
    std::size_t mark = 0;

    int px(double v) const { return static_cast<int>(std::lround(v * scale)); }
    int logicalHeight() const { return static_cast<int>(std::lround(g.height / scale)); }
    // Screen point of a logical point of the lister (which stands at 0, 495 of the window).
    int sx(double x) const { return g.left + px(x); }
    int sy(double y) const { return g.top + px(495 + y); }
    int listerHeight() const { return std::max(120, logicalHeight() - 521); }

    fs::path projectFile;

    bool start(float uiScale, const StudioProject& record = listerProject()) {
        scale = uiScale;
        if (!x.running()) return false;
        if (uiScale != 1) env["K4_UI_SCALE"] = std::to_string(uiScale);
        // Every card made active turns the view: it traces at a quarter of its size, as nothing
        // here reads the view's picture (only the lister, its lines and the saved cameras).
        env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
        const cli_test::ProjectFixture project = cli_test::writeProject("lister", record);
        projectFile = project.project;
        const json launched = result({"studio", "launch", project.project.string(), "--log", log.string()});
        pid = launched.value("pid", 0);
        if (pid <= 0 || result({"studio", "wait", "--timeout", "120"}).value("sceneOpen", false) != true) return false;
        const std::string window = this->window("Halcyte");
        if (window.empty()) return false;
        std::string out;
        x.run("xdotool", {"getwindowgeometry", "--shell", window}, &out);
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("X=")) g.left = std::stoi(line.substr(2));
            if (line.starts_with("Y=")) g.top = std::stoi(line.substr(2));
            if (line.starts_with("WIDTH=")) g.width = std::stoi(line.substr(6));
            if (line.starts_with("HEIGHT=")) g.height = std::stoi(line.substr(7));
        }
        return waitForLog("CAMERA ORDER reason=list");
    }
    // The next line holding `text` after the mark; the mark moves past it.
    std::string expectLine(const std::string& text) {
        if (!waitForLog(text, 30s, mark)) {
            ADD_FAILURE() << "no \"" << text << "\" after byte " << mark << ":\n" << logText().substr(mark);
            return {};
        }
        const std::string now = logText();
        const std::size_t at = now.find(text, mark), end = now.find('\n', at);
        mark = end == std::string::npos ? now.size() : end + 1;
        return now.substr(at, end - at);
    }
    std::string cameraLines() const {
        std::istringstream in(logText());
        std::string out;
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("CAMERA") || line.starts_with("CONTROL REQUEST")) out += line.substr(0, 300) + "\n";
        return out;
    }
    void xdo(const std::vector<std::string>& args) { x.run("xdotool", args); }
    // Opens a menu with the xdotool words `opener` and, once it shows (or after ten seconds),
    // sends it `keys` 80 ms apart.
    void menuKeys(const std::vector<std::string>& opener, const std::vector<std::string>& keys) {
        const int before = test_support::visibleUnnamedWindows(x);
        xdo(opener);
        for (int i = 0; i < 200 && test_support::visibleUnnamedWindows(x) <= before; ++i)
            std::this_thread::sleep_for(50ms);
        std::vector<std::string> words = {"key", "--delay", "80"};
        words.insert(words.end(), keys.begin(), keys.end());
        xdo(words);
    }
    void moveTo(double lx, double ly) { xdo({"mousemove", std::to_string(sx(lx)), std::to_string(sy(ly))}); }
    std::unique_ptr<wl::Bitmap> shot(const std::string& name) {
        const fs::path png = fs::path(HALCYTE_TEST_BINARY_DIR) / ("camera-" + name + ".png");  // kept for a look
        x.run("import", {"-window", "root", png.string()});
        return wl::Bitmap::loadPng(png.string());
    }
    // The saved cameras' names in list order (never fewer than the project's 14).
    std::vector<std::string> order() {
        const json list = result({"studio", "camera", "list"});
        std::vector<std::string> names;
        for (const json& c : list.value("cameras", json::array())) names.push_back(c.value("name", ""));
        if (names.size() < 14) {
            ADD_FAILURE() << list.dump();
            names.resize(14);
        }
        return names;
    }
};

wl::Colour rgbOf(std::uint32_t pixel) { return wl::rgb((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF); }

// The share of a screen box's pixels that have exactly this colour.
double shareOf(wl::Bitmap& image, int left, int top, int right, int bottom, wl::Colour colour) {
    long hits = 0, n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x, ++n)
            if (rgbOf(image.pixel(x, y)) == colour) ++hits;
    return n ? static_cast<double>(hits) / n : 0;
}

// The spread of the green channel over a box (a drawn gradient spreads; an empty box does not).
int greenSpread(wl::Bitmap& image, int left, int top, int right, int bottom) {
    int low = 255, high = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            int r = static_cast<int>((image.pixel(x, y) >> 8) & 0xFF);
            low = std::min(low, r);
            high = std::max(high, r);
        }
    return high - low;
}

void checkScreenshot(ListerSession& s) {
    // Make Kitchen (the second card, at content 134) the active card.
    s.moveTo(100, 98 + 134 + 40);
    s.xdo({"click", "1"});
    s.expectLine("CAMERA ACTIVATE index=1 name=Kitchen");
    std::this_thread::sleep_for(300ms);
    std::unique_ptr<wl::Bitmap> image = s.shot("lister-" + std::to_string(s.scale));
    ASSERT_TRUE(image);
    const int cardTop = 98 + 134;
    // The active card's body right of the thumbnail is filled.
    EXPECT_GT(shareOf(*image, s.sx(162), s.sy(cardTop + 30), s.sx(182), s.sy(cardTop + 60), wl::rgb(74, 54, 34)), 0.9);
    // The first card is not active; its thumbnail shows the gradient.
    EXPECT_GT(shareOf(*image, s.sx(162), s.sy(98 + 30), s.sx(182), s.sy(98 + 60), wl::rgb(39, 39, 39)), 0.9);
    EXPECT_GT(greenSpread(*image, s.sx(12), s.sy(98 + 8), s.sx(158), s.sy(98 + 70)), 150);
    // The empty scene-state strip is dark, its placeholder text grey.
    EXPECT_GT(shareOf(*image, s.sx(16), s.sy(98 + 110), s.sx(158), s.sy(98 + 125), wl::rgb(28, 28, 28)), 0.6);
    // The header's "Create camera from view" and "New group" buttons (331 wide: room for both).
    EXPECT_GT(shareOf(*image, s.sx(180), s.sy(38), s.sx(204), s.sy(41), wl::rgb(48, 48, 48)), 0.9);
    EXPECT_GT(shareOf(*image, s.sx(306), s.sy(38), s.sx(318), s.sy(41), wl::rgb(48, 48, 48)), 0.9);
}

// A connection of the test's own to the studio's X server: the bells rung there (XKB) and
// the pointer's picture (XFixes).
class XWatch {
public:
    explicit XWatch(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        int op = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (d_ && XkbQueryExtension(d_, &op, &xkbEvent_, &error, &major, &minor))
            XkbSelectEvents(d_, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
        int fixesEvent = 0;
        fixes_ = d_ && XFixesQueryExtension(d_, &fixesEvent, &error);
        if (d_) XSync(d_, False);
    }
    ~XWatch() {
        if (d_) XCloseDisplay(d_);
    }
    bool ready() const { return d_ && xkbEvent_ >= 0 && fixes_; }
    // The bells rung so far.
    int bells() {
        while (d_ && XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == xkbEvent_ && reinterpret_cast<XkbAnyEvent*>(&e)->xkb_type == XkbBellNotify) ++bells_;
        }
        return bells_;
    }
    // Waits until at least `n` bells have rung.
    bool waitForBells(int n) {
        for (int i = 0; i < 100 && bells() < n; ++i) std::this_thread::sleep_for(100ms);
        return bells() >= n;
    }
    // The pixels of the pointer as the server shows it now.
    std::vector<unsigned long> pointer() {
        std::vector<unsigned long> pixels;
        if (!d_) return pixels;
        if (XFixesCursorImage* image = XFixesGetCursorImage(d_)) {
            pixels.assign(image->pixels, image->pixels + image->width * image->height);
            pixels.push_back(image->width);
            XFree(image);
        }
        return pixels;
    }
    // Waits until the pointer shows something other than `before`.
    std::vector<unsigned long> pointerOtherThan(const std::vector<unsigned long>& before) {
        std::vector<unsigned long> now = pointer();
        for (int i = 0; i < 100 && now == before; ++i) {
            std::this_thread::sleep_for(100ms);
            now = pointer();
        }
        return now;
    }

private:
    Display* d_ = nullptr;
    int xkbEvent_ = -1;
    bool fixes_ = false;
    int bells_ = 0;
};

// Two scene states to bind, one with each part a camera's first slot offers.
StudioProject listerProjectWithStates() {
    StudioProject record = listerProject();
    for (const char* name : {"Dusk", "Night"}) {
        SceneState state;
        state.name = name;
        record.sceneStates.push_back(state);
    }
    return record;
}

}  // namespace

TEST(CameraListerProcess, PaintsOnTheCameraTabAndDragsReorderCards) {
    ListerSession s;
    ASSERT_TRUE(s.start(1)) << s.logText();
    s.mark = s.logText().find("CAMERA ORDER reason=list");
    const std::string first = s.expectLine("CAMERA ORDER reason=list");
    EXPECT_NE(first.find(" rows=[Home] Start@0|Kitchen@134|Cam 9@268|Porch@402|Imported view@536|#Ground@670|"),
              std::string::npos)
        << first;
    EXPECT_EQ(first.find("Hidden host@"), std::string::npos) << first;
    checkScreenshot(s);

    // Five logical pixels start no drag; a sixth does, over Kitchen's own card.
    const double x0 = 100, y0 = 98 + 134 + 30;
    s.moveTo(x0, y0);
    s.xdo({"mousedown", "1"});
    s.expectLine("CAMERA ACTIVATE index=1 name=Kitchen");
    s.moveTo(x0, y0 + 5);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(s.logText().find("CAMERA DRAG LABEL", s.mark), std::string::npos);
    s.moveTo(x0, y0 + 8);
    s.expectLine("CAMERA DRAG LABEL reorder=1 group=-1 text=Move Kitchen here");
    // Escape cancels: nothing moves.
    s.xdo({"key", "Escape"});
    s.expectLine("CAMERA ORDER reason=cancel");
    s.xdo({"mouseup", "1"});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(s.logText().find("reason=drag", s.mark), std::string::npos);
    EXPECT_EQ(s.order()[1], "Kitchen");

    // Three notches of the wheel (38 each) bring Kitchen and Cam 9 into full view; Kitchen
    // onto the lower half of Cam 9 goes after it.
    s.moveTo(x0, 200);
    s.xdo({"click", "--repeat", "3", "--delay", "30", "5"});
    std::this_thread::sleep_for(300ms);
    const int notches = 3 * 38;
    s.moveTo(x0, 98 + 134 + 30 - notches);
    s.xdo({"mousedown", "1"});
    s.moveTo(x0, 98 + 134 + 50 - notches);
    s.moveTo(x0, 98 + 268 + 80 - notches);
    s.xdo({"mouseup", "1"});
    const std::string moved = s.expectLine("CAMERA ORDER reason=drag moved=Kitchen from=1 to=2 group=-");
    std::vector<std::string> now = s.order();
    EXPECT_EQ(now[1], "Cam 9");
    EXPECT_EQ(now[2], "Kitchen");
    // The drop scrolled Kitchen's card into view.
    const int scroll = std::stoi(moved.substr(moved.find(" scroll=") + 8));

    // Kitchen (now third) onto the upper half of Cam 9 (second): before it.
    s.moveTo(x0, 98 + 268 + 30 - scroll);
    s.xdo({"mousedown", "1"});
    s.moveTo(x0, 98 + 268 + 10 - scroll);
    s.moveTo(x0, 98 + 134 + 40 - scroll);
    s.xdo({"mouseup", "1"});
    s.expectLine("CAMERA ORDER reason=drag moved=Kitchen from=2 to=1 group=-");
    EXPECT_EQ(s.order()[1], "Kitchen");

    // Imported view onto group Ground's header: it joins the group, last, and the label names
    // the group. Fourteen notches of the wheel (38 each) from the top bring both into view.
    s.moveTo(x0, 200);
    s.xdo({"click", "--repeat", "30", "--delay", "30", "4"});
    s.xdo({"click", "--repeat", "14", "--delay", "30", "5"});
    std::this_thread::sleep_for(300ms);
    const int top = 98 + 536 - 14 * 38;
    s.moveTo(x0, top + 40);
    s.xdo({"mousedown", "1"});
    s.moveTo(x0, top + 60);
    s.moveTo(x0, top + 134 + 12);
    s.expectLine("CAMERA DRAG LABEL reorder=1 group=0 text=Imported view  \u2192  Ground");
    s.xdo({"mouseup", "1"});
    s.expectLine("CAMERA ORDER reason=drag moved=Imported view from=12 to=13 group=Ground");
    now = s.order();
    EXPECT_EQ(now[13], "Imported view");

    // Out over the viewport nothing takes the card: the release there moves nothing.
    s.moveTo(x0, top + 40);
    s.xdo({"mousedown", "1"});
    s.moveTo(x0, top + 60);
    s.moveTo(x0 + 600, -200);
    std::this_thread::sleep_for(300ms);
    const std::size_t before = s.logText().size();
    s.xdo({"mouseup", "1"});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(s.logText().find("reason=drag", before), std::string::npos);
    EXPECT_EQ(s.order(), now);
    if (::testing::Test::HasFailure()) std::cout << s.cameraLines();
}

TEST(CameraListerProcess, TheSearchBoxAndCardsFollowTheScale) {
    ListerSession s;
    ASSERT_TRUE(s.start(1.5f)) << s.logText();
    // The first order line, written as the list is built, already carries the window's scale.
    EXPECT_NE(s.expectLine("CAMERA ORDER reason=list").find(" scale=1.5 "), std::string::npos);
    // The search box stands at (44, 98) of the lister and is 36 high: a click there and "kit"
    // list Kitchen and Back kitchen, with the header of Back kitchen's group only.
    EXPECT_EQ(s.scale, 1.5f);
    s.xdo({"mousemove", std::to_string(s.g.left + 44 + 6), std::to_string(s.g.top + s.px(495) + 98 + 34)});
    s.xdo({"click", "1"});
    s.xdo({"type", "--delay", "60", "kit"});
    s.expectLine(" rows=Kitchen@0|#Ground@134|Back kitchen@164\n");
    s.xdo({"key", "--delay", "60", "BackSpace", "BackSpace", "BackSpace"});
    s.expectLine(" rows=[Home] Start@0|Kitchen@134|");
    // At this size the list shows only the top of the first card, with its thumbnail's
    // gradient; a click there makes it active, filled beside the thumbnail.
    ASSERT_LT(s.listerHeight(), 98 + 134);
    std::this_thread::sleep_for(300ms);
    std::unique_ptr<wl::Bitmap> before = s.shot("lister-scaled-idle");
    ASSERT_TRUE(before);
    EXPECT_GT(greenSpread(*before, s.sx(12), s.sy(98 + 8), s.sx(158), s.sy(98 + 20)), 20);
    s.moveTo(100, 98 + 12);
    s.xdo({"click", "1"});
    s.expectLine("CAMERA ACTIVATE index=0 name=[Home] Start");
    std::this_thread::sleep_for(300ms);
    std::unique_ptr<wl::Bitmap> image = s.shot("lister-scaled");
    ASSERT_TRUE(image);
    EXPECT_GT(shareOf(*image, s.sx(162), s.sy(98 + 1), s.sx(182), s.sy(98 + 4), wl::rgb(74, 54, 34)), 0.9);
    EXPECT_GT(shareOf(*image, s.sx(180), s.sy(38), s.sx(204), s.sy(41), wl::rgb(48, 48, 48)), 0.9);
}

TEST(CameraListerProcess, TheCardMenuSetsASizeAndMakesAGroupAndTheListerStaysOnTheCameraTab) {
    ListerSession s;
    ASSERT_TRUE(s.start(1)) << s.logText();
    auto kitchen = [&] { return s.result({"studio", "camera", "list"})["cameras"][1]; };
    // Output resolution ▸ "4K UHD 3840 x 2160" (the fourth preset after "Project size").
    s.moveTo(100, 98 + 134 + 40);
    s.menuKeys({"click", "3"}, {"End", "Up", "Right", "Down", "Down", "Down", "Down", "Return"});
    for (int i = 0; i < 50 && kitchen()["width"] != 3840; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(kitchen()["width"], 3840);
    EXPECT_EQ(kitchen()["height"], 2160);

    // Move to group ▸ New group...: "Group 1", with Kitchen in it, and the rename box open;
    // Escape closes the box and keeps the name.
    s.moveTo(100, 98 + 134 + 40);
    s.menuKeys({"click", "3"}, {"End", "Right", "End", "Return"});
    s.expectLine("rows=[Home] Start@0|Cam 9@134|Porch@268|Imported view@402|#Ground@536|");
    for (int i = 0; i < 50 && kitchen()["group"] != "Group 1"; ++i) std::this_thread::sleep_for(100ms);
    const json list = s.result({"studio", "camera", "list"})["cameras"];
    std::string group;
    for (const json& c : list)
        if (c["name"] == "Kitchen") group = c["group"].get<std::string>();
    EXPECT_EQ(group, "Group 1");
    s.xdo({"key", "Escape"});
    std::this_thread::sleep_for(300ms);
    // New group... on Cam 9 (second now, at the list's top again): the open box names it.
    s.moveTo(100, 200);
    s.xdo({"click", "--repeat", "60", "--delay", "15", "4"});
    std::this_thread::sleep_for(300ms);
    s.moveTo(100, 98 + 134 + 40);
    s.menuKeys({"click", "3"}, {"End", "Right", "End", "Return"});
    s.expectLine("|#Group 2@");
    s.xdo({"type", "--delay", "60", "Lobby"});
    s.xdo({"key", "Return"});
    s.expectLine("|#Lobby@");
    EXPECT_EQ(s.result({"studio", "camera", "list"})["cameras"][2]["group"], "Lobby");

    // The Color correction tab hides the lister; the Camera tab shows it again.
    std::unique_ptr<wl::Bitmap> shown = s.shot("lister-tab-camera");
    ASSERT_TRUE(shown);
    EXPECT_GT(shareOf(*shown, s.sx(180), s.sy(38), s.sx(204), s.sy(41), wl::rgb(48, 48, 48)), 0.9);
    s.xdo({"mousemove", std::to_string(s.g.left + 140), std::to_string(s.g.top + 87), "click", "1"});
    // The shot once the tab has been drawn (a few tries).
    std::unique_ptr<wl::Bitmap> hidden = s.shot("lister-tab-colour");
    for (int i = 0; i < 50 && hidden && shareOf(*hidden, s.sx(180), s.sy(38), s.sx(204), s.sy(41), wl::rgb(48, 48, 48)) >= 0.5; ++i) {
        std::this_thread::sleep_for(100ms);
        hidden = s.shot("lister-tab-colour");
    }
    ASSERT_TRUE(hidden);
    EXPECT_LT(shareOf(*hidden, s.sx(180), s.sy(38), s.sx(204), s.sy(41), wl::rgb(48, 48, 48)), 0.5);
    if (::testing::Test::HasFailure()) std::cout << s.cameraLines();
}

TEST(CameraListerProcess, OrderKeysFiltersSceneStatesRenameAndTheRefusedDrop) {
    ListerSession s;
    ASSERT_TRUE(s.start(1, listerProjectWithStates())) << s.logText();
    XWatch watch(s.x.display());
    ASSERT_TRUE(watch.ready());
    s.mark = s.logText().find("CAMERA ORDER reason=list");

    // Alt+Down and Alt+Up move the active card.
    s.moveTo(100, 98 + 134 + 40);
    s.xdo({"click", "1"});
    s.expectLine("CAMERA ACTIVATE index=1 name=Kitchen");
    s.xdo({"key", "alt+Down"});
    s.expectLine("CAMERA ORDER reason=key moved=Kitchen from=1 to=2 group=- ");
    s.xdo({"key", "alt+Up"});
    s.expectLine("CAMERA ORDER reason=key moved=Kitchen from=2 to=1 group=- ");
    // The Home card never moves: Alt+Down rings the bell and the next key, Page Down, steps on.
    // (The moves scrolled Kitchen into view: the wheel brings the list back to its top.)
    s.moveTo(100, 200);
    s.xdo({"click", "--repeat", "10", "--delay", "30", "4"});
    std::this_thread::sleep_for(300ms);
    s.moveTo(100, 98 + 40);
    s.xdo({"click", "1"});
    s.expectLine("CAMERA ACTIVATE index=0 name=[Home] Start");
    const int bellsBefore = watch.bells();
    const std::size_t homeMark = s.mark;
    s.xdo({"key", "alt+Down"});
    EXPECT_TRUE(watch.waitForBells(bellsBefore + 1));
    s.xdo({"key", "Next"});
    s.expectLine("CAMERA ACTIVATE index=1 name=Kitchen");
    EXPECT_EQ(s.logText().substr(homeMark, s.mark - homeMark).find("reason=key"), std::string::npos);

    // Page Up and Page Down step through the rows as listed, and wrap: the cards without a
    // group come before the groups' cards.
    s.xdo({"key", "Prior"});
    s.expectLine("CAMERA ACTIVATE index=0 name=[Home] Start");
    s.xdo({"key", "Prior"});
    s.expectLine("CAMERA ACTIVATE index=10 name=Shed");
    s.xdo({"key", "Next"});
    s.expectLine("CAMERA ACTIVATE index=0 name=[Home] Start");
    for (const char* next : {"index=1 name=Kitchen", "index=2 name=Cam 9", "index=11 name=Porch",
                             "index=12 name=Imported view", "index=3 name=Back kitchen"}) {
        s.xdo({"key", "Next"});
        s.expectLine(std::string("CAMERA ACTIVATE ") + next);
    }

    // The filter button: "Imported cameras" lists the one imported camera (not the hidden one).
    s.moveTo(331 - 51, 80);
    s.menuKeys({"click", "1"}, {"Home", "Down", "Down", "Down", "Return"});
    s.expectLine(" rows=Imported view@0\n");
    s.moveTo(331 - 51, 80);
    s.menuKeys({"click", "1"}, {"Home", "Return"});
    s.expectLine(" rows=[Home] Start@0|Kitchen@134|");
    // The sort switch keeps the Home card first and sorts within the groups.
    s.moveTo(331 - 18, 80);
    s.xdo({"click", "1"});
    s.expectLine("sorted=1 list=");
    const std::string sortedRows = s.logText().substr(s.logText().rfind(" rows=", s.mark));
    EXPECT_EQ(sortedRows.rfind(" rows=[Home] Start@0|Cam 9@134|Imported view@268|Kitchen@402|Porch@536|#Ground@670|"
                               "Back kitchen@700|Cam 10@834|Hall@968|",
                               0),
              0u)
        << sortedRows;
    s.xdo({"click", "1"});
    s.expectLine("sorted=0 list=");

    // Scene states: "kit" leaves Kitchen and group Ground's header; Kitchen's strip binds Dusk.
    s.moveTo(40, 75);
    s.xdo({"click", "1"});
    s.xdo({"type", "--delay", "60", "kit"});
    s.expectLine(" rows=Kitchen@0|#Ground@134|Back kitchen@164\n");
    // The group header is filled grey above its name.
    std::this_thread::sleep_for(300ms);
    std::unique_ptr<wl::Bitmap> header = s.shot("lister-group-header");
    ASSERT_TRUE(header);
    EXPECT_GT(shareOf(*header, s.sx(60), s.sy(98 + 134 + 1), s.sx(140), s.sy(98 + 134 + 5), wl::rgb(48, 48, 48)), 0.9);
    s.moveTo(50, 98 + 115);
    s.menuKeys({"click", "1"}, {"Home", "Right", "Down", "Return"});
    s.expectLine("STATUS MESSAGE text=Kitchen: scene states Dusk. Click the card to apply them.");
    // The group chip's quick menu gives Ground's three cameras the state.
    s.moveTo(210, 98 + 134 + 13);
    s.menuKeys({"click", "1"}, {"Home", "Down", "Return"});
    s.expectLine("STATUS MESSAGE text=Group Ground: scene states Dusk. 3 cameras use them. Click a camera card to apply them.");
    s.expectLine("CAMERA GROUP STATES group=Ground states=Dusk inheriting=3 own=0");

    // A card dragged beside the lister shows the slashed circle of a refused drop; Escape ends
    // the drag and nothing moves.
    const std::vector<unsigned long> arrow = watch.pointer();
    s.moveTo(100, 98 + 30);
    s.xdo({"mousedown", "1"});
    s.moveTo(100, 98 + 50);
    s.expectLine("CAMERA DRAG LABEL");
    const std::vector<unsigned long> moving = watch.pointerOtherThan(arrow);
    s.moveTo(700, -200);
    const std::vector<unsigned long> refused = watch.pointerOtherThan(moving);
    EXPECT_NE(refused, moving);
    EXPECT_NE(refused, arrow);
    s.xdo({"key", "Escape"});
    s.expectLine("CAMERA ORDER reason=cancel");
    s.xdo({"mouseup", "1"});
    EXPECT_EQ(s.order()[1], "Kitchen");

    // Renaming Kitchen to Cam 9's name in other letters rings the bell and keeps the box, which
    // then takes a free name.
    s.moveTo(40, 75);
    s.xdo({"click", "1"});
    s.xdo({"key", "--delay", "60", "End", "BackSpace", "BackSpace", "BackSpace"});
    s.expectLine(" rows=[Home] Start@0|Kitchen@134|Cam 9@268|");
    s.moveTo(60, 98 + 134 + 97);
    s.xdo({"click", "--repeat", "2", "--delay", "80", "1"});
    std::this_thread::sleep_for(500ms);
    const int bellsBeforeRename = watch.bells();
    s.xdo({"type", "--delay", "60", "CAM 9"});
    s.xdo({"key", "Return"});
    EXPECT_TRUE(watch.waitForBells(bellsBeforeRename + 1));
    EXPECT_EQ(s.order()[1], "Kitchen");
    s.xdo({"key", "--delay", "60", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"});
    s.xdo({"type", "--delay", "60", "Pantry"});
    s.xdo({"key", "Return"});
    s.expectLine("list=[Home] Start|Pantry|");
    EXPECT_EQ(s.order()[1], "Pantry");

    // Deleting group Ground from its header's menu keeps its three cameras, out of any group.
    s.moveTo(40, 75);
    s.xdo({"click", "1"});
    s.xdo({"type", "--delay", "60", "kit"});
    s.expectLine(" rows=#Ground@0|Back kitchen@30\n");
    s.moveTo(100, 98 + 13);
    s.menuKeys({"click", "3"}, {"Home", "Down", "Return"});
    s.expectLine(" rows=Back kitchen@0\n");
    const json cameras = s.result({"studio", "camera", "list"})["cameras"];
    ASSERT_EQ(cameras.size(), 14u);
    for (const json& c : cameras) EXPECT_EQ(c["group"] == "Ground", false) << c.dump();
    for (std::size_t i : {3u, 4u, 5u}) EXPECT_EQ(cameras[i]["group"], "") << cameras[i].dump();
    if (::testing::Test::HasFailure()) std::cout << s.cameraLines();
}

TEST(CameraListerProcess, SwitchedOffReorderAndDepthOfFieldLeaveTheCardsAlone) {
    ListerSession s;
    s.env["HALCYTE_CAMERA_REORDER"] = "0";
    s.env["HALCYTE_CAMERA_SAVE_DOF"] = "0";
    StudioProject record = listerProject();
    record.cameras[1].hasDepthOfField = true;
    record.cameras[1].depthOfField.dofFStop = 2.5f;
    ASSERT_TRUE(s.start(1, record)) << s.logText();
    s.mark = s.logText().find("CAMERA ORDER reason=list");
    EXPECT_NE(s.expectLine("CAMERA ORDER reason=list").find(" enabled=0 "), std::string::npos);

    // Alt+Down moves nothing; Page Down then steps to the next card.
    s.moveTo(100, 98 + 134 + 40);
    s.xdo({"click", "1"});
    s.expectLine("CAMERA ACTIVATE index=1 name=Kitchen");
    const std::size_t keyMark = s.mark;
    s.xdo({"key", "alt+Down"});
    s.xdo({"key", "Next"});
    s.expectLine("CAMERA ACTIVATE index=2 name=Cam 9");
    EXPECT_EQ(s.logText().substr(keyMark, s.mark - keyMark).find("reason=key"), std::string::npos);
    EXPECT_EQ(s.order()[1], "Kitchen");

    // "Update from current view" on Kitchen's card takes Cam 9's pose, which the view shows now,
    // and keeps Kitchen's stored depth of field.
    s.moveTo(100, 200);
    s.xdo({"click", "--repeat", "10", "--delay", "30", "4"});
    std::this_thread::sleep_for(300ms);
    s.moveTo(100, 98 + 134 + 40);
    s.menuKeys({"click", "3"}, {"Home", "Down", "Return"});
    s.expectLine("UNDO RECORD \"Update camera\"");
    const fs::path file = s.projectFile.parent_path() / "saved.halcyte";
    s.result({"studio", "save", file.string()});
    const StudioProject saved = storage::readDocumentSettings(file, std::nullopt, file.parent_path() / "extract").project;
    ASSERT_GE(saved.cameras.size(), 2u);
    const CameraBookmark& kitchen = saved.cameras[1];
    EXPECT_EQ(kitchen.name, "Kitchen");
    EXPECT_NEAR(kitchen.camera.azimuth, 0.5f, 1e-6f);
    EXPECT_TRUE(kitchen.hasDepthOfField);
    EXPECT_EQ(kitchen.depthOfField.dofFStop, 2.5f);
    if (::testing::Test::HasFailure()) std::cout << s.cameraLines();
}
