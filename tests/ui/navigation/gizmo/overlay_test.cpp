// The gizmo overlay's pixels on the fake scene in the headless window layer: axis colours at
// the projected arrows, the amber highlight, light icons and their hit list, the pushed part
// (only the dirty rectangle), repaints only on a changed picture, clicks reaching the
// viewport, and the layer hidden while the studio is minimised.

#include <gtest/gtest.h>

#include <cmath>

#include "fake_scene.h"
#include "platform/wl/backend.h"
#include "platform/wl/window.h"
#include "platform/wl/window_manager.h"
#include "ui/navigation/gizmo/commands.h"
#include "ui/navigation/gizmo/drawing.h"
#include "ui/navigation/gizmo/gesture.h"
#include "ui/navigation/gizmo/overlay.h"

using namespace gizmo_fake;

namespace {

// One pixel with its colour no longer multiplied by alpha. The default is fully transparent, which
// also stands for points outside the layer.
struct Rgba {
    int a = 0, r = 0, g = 0, b = 0;
};

struct GizmoOverlay : ::testing::Test {
    FakeScene scene;
    int tool = 3;
    wl::WindowHandle main = 0, viewport = 0;

    // bindFresh comes before rebind because it installs callbacks without the tool and the light
    // count, and before the selection because it clears it. The hovered handle is set back
    // explicitly, since a test that leaves X hovered would turn the arrow amber in the next one.
    void SetUp() override {
        wl::useHeadlessBackend();
        main = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(h, m, wp, lp);
        });
        wl::setWindowPos(main, 50, 40, 900, 700, wl::SWP_NOZORDER);
        viewport = wl::createWindow(
            [](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
                return wl::defWindowProc(h, m, wp, lp);
            },
            main);
        wl::setWindowPos(viewport, 0, 0, scene.width, scene.height, wl::SWP_NOZORDER);
        wl::showWindow(main, wl::SW_SHOW);
        wl::showWindow(viewport, wl::SW_SHOW);
        scene.addObject("chair", 1, translated(0, 0, 0));
        bindFresh(scene);
        rebind();
        hoverHandle() = kHandleNone;
        resetGizmoOverlay();
        setGizmoOverlayViewport(viewport);
        selectObjectItem(0);
    }
    void TearDown() override {
        // The overlay lets go of its state before the windows it was set up with are destroyed.
        resetGizmoOverlay();
        wl::destroyWindow(main);
    }
    // The callbacks read `tool` and the light list at each call, so a test can change either one
    // without binding again.
    void rebind() {
        SceneAccessCallbacks a = scene.callbacks();
        a.activeTool = [this] { return tool; };
        a.sceneLightCount = [this] { return static_cast<std::uint32_t>(scene.lights.size()); };
        bindGizmoSceneAccess(a);
    }

    // The layer's pixel at viewport (x, y), unpremultiplied; transparent outside the layer.
    static Rgba at(int x, int y) {
        // The layer covers just its own rectangle, so viewport coordinates are shifted by its left
        // and top edges before indexing the row-major pixels.
        const GizmoOverlayLayer& layer = gizmoOverlayLayer();
        const wl::Rect& r = layer.rect;
        if (!layer.shown || x < r.left || y < r.top || x >= r.right || y >= r.bottom) return {};
        const std::uint32_t p = layer.pixels[static_cast<std::size_t>(y - r.top) * r.width() + (x - r.left)];
        Rgba c;
        c.a = static_cast<int>(p >> 24);
        // Returns before the divisions below, which would otherwise divide by zero. For other
        // pixels alpha is divided out again: a stored red of 64 at alpha 128 reads as 64 * 255 /
        // 128 = 127.
        if (c.a == 0) return c;
        c.r = static_cast<int>(((p >> 16) & 0xFF) * 255 / c.a);
        c.g = static_cast<int>(((p >> 8) & 0xFF) * 255 / c.a);
        c.b = static_cast<int>((p & 0xFF) * 255 / c.a);
        return c;
    }
    // The most opaque pixel within two pixels of (x, y).
    static Rgba strongest(double x, double y) {
        // Projected points fall between pixels and line edges are blended, so the search takes the
        // best covered pixel of a 5 x 5 block instead of trusting a single one.
        Rgba best;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const Rgba c = at(static_cast<int>(std::lround(x)) + dx, static_cast<int>(std::lround(y)) + dy);
                if (c.a > best.a) best = c;
            }
        return best;
    }
    // A point 70 % of the way from the pivot to the tip of axis i on the screen.
    ScreenPoint alongAxis(int i) const {
        const GizmoView view = currentGizmoView();
        // The arrow has a fixed length in pixels, so its world length depends on the view and is
        // worked out at the pivot.
        const double arm = GizmoMetrics{}.size * worldPerPixel(view, {0, 0, 0});
        Vec3d axis{0, 0, 0};
        (i == 0 ? axis.x : i == 1 ? axis.y : axis.z) = arm;
        const ScreenPoint c = projectToScreen(view, {0, 0, 0}), tip = projectToScreen(view, axis);
        ScreenPoint p = c;
        p.x += 0.7 * (tip.x - c.x);
        p.y += 0.7 * (tip.y - c.y);
        return p;
    }
};

void expectColour(const Rgba& c, std::uint32_t argb, const char* what) {
    // The alpha of `argb` is not compared. A nearly opaque pixel is required first, because
    // dividing by a small alpha would make the colour channels too coarse for the tolerance of 6.
    EXPECT_GE(c.a, 200) << what;
    EXPECT_NEAR(c.r, static_cast<int>((argb >> 16) & 0xFF), 6) << what;
    EXPECT_NEAR(c.g, static_cast<int>((argb >> 8) & 0xFF), 6) << what;
    EXPECT_NEAR(c.b, static_cast<int>(argb & 0xFF), 6) << what;
}

TEST_F(GizmoOverlay, TheMoveArrowsCarryTheirAxisColoursAndTheHoveredOneIsAmber) {
    refreshGizmoOverlay();
    const GizmoOverlayLayer& layer = gizmoOverlayLayer();
    ASSERT_TRUE(layer.shown);
    for (int i = 0; i < 3; ++i) {
        const ScreenPoint p = alongAxis(i);
        expectColour(strongest(p.x, p.y), kGizmoAxisColour[i], "axis");
    }
    // Only the part that holds the gizmo is pushed: the arrows' box with its margins.
    const ScreenPoint c = scene.screen({0, 0, 0});
    EXPECT_TRUE(layer.rect.left > 0 && layer.rect.top > 0 && layer.rect.right < scene.width && layer.rect.bottom < scene.height);
    EXPECT_LT(layer.rect.width(), 300);
    EXPECT_LT(layer.rect.left, c.x);
    EXPECT_GT(layer.rect.right, c.x);
    // The buffer holds exactly the pushed rectangle, not the whole viewport; `at` relies on this
    // when it indexes.
    EXPECT_EQ(layer.pixels.size(), static_cast<std::size_t>(layer.rect.width()) * layer.rect.height());

    hoverHandle() = kHandleX;
    refreshGizmoOverlay();
    expectColour(strongest(alongAxis(0).x, alongAxis(0).y), kGizmoHighlight, "highlighted X");
    expectColour(strongest(alongAxis(1).x, alongAxis(1).y), kGizmoAxisColour[1], "Y");
}

TEST_F(GizmoOverlay, AnUnchangedPictureIsNeverRepaintedAndADragRepaintsWithItsReadout) {
    refreshGizmoOverlay();
    // The later counts are compared with this one, so the test does not depend on where the
    // counter starts.
    const std::uint64_t first = gizmoOverlayLayer().repaints;
    refreshGizmoOverlay();
    refreshGizmoOverlay();
    EXPECT_EQ(gizmoOverlayLayer().repaints, first);
    const ScreenPoint p = alongAxis(0);
    ASSERT_TRUE(beginGizmoDrag(kToolMove, kHandleX, p.x, p.y, false));
    dragGizmoTo(p.x + 40, p.y, false);
    refreshGizmoOverlay();
    EXPECT_GT(gizmoOverlayLayer().repaints, first);
    EXPECT_EQ(gizmoReadoutText().rfind("X ", 0), 0u) << gizmoReadoutText();
    // The arrow moved with the object and is amber while dragged.
    const GizmoView view = currentGizmoView();
    // The expected arrow is rebuilt from the moved pivot. Its world length is computed there too,
    // because the size of a pixel changes with depth and the old length would put the sample in
    // the wrong place.
    const Vec3d moved = applyPoint(gizmoState().delta, {0, 0, 0});
    const double arm = GizmoMetrics{}.size * worldPerPixel(view, moved);
    const ScreenPoint c = projectToScreen(view, moved), tip = projectToScreen(view, moved + Vec3d{arm, 0, 0});
    expectColour(strongest(c.x + 0.7 * (tip.x - c.x), c.y + 0.7 * (tip.y - c.y)), kGizmoHighlight, "dragged X");
    endGizmoDrag(true);
}

TEST_F(GizmoOverlay, LightIconsAreDrawnAndListedExceptDirectionalAndFarOffOnes) {
    tool = 0;  // no gizmo: the icons alone
    GizmoSettings settings;
    settings.lightIcons = true;
    useGizmoSettings(settings);
    SceneLight sphere;
    sphere.position = {1, 1, 0.5f};
    sphere.radius = 0.1f;
    // A copy of the visible sphere light with another type, so its missing icon can be due to the
    // type alone and not to its position.
    SceneLight directional = sphere;
    directional.type = 4;
    SceneLight farLeft = sphere;
    scene.lights = {sphere, directional, farLeft};
    // The third light 250 pixels left of the viewport, at the first one's depth.
    const GizmoView view = currentGizmoView();
    const ScreenPoint s = projectToScreen(view, {1, 1, 0.5});
    const ScreenRay ray = screenRay(view, -250, s.y);
    // The depth is measured along the camera's forward axis while the ray is tilted against it.
    // Dividing by the cosine between them gives the distance along the ray: depth 8 at a cosine of
    // 0.8 is 10 units.
    const double t = s.depth / vec3::dot(ray.direction, view.forward);
    const Vec3d far = ray.origin + ray.direction * t;
    scene.lights[2].position = {static_cast<float>(far.x), static_cast<float>(far.y), static_cast<float>(far.z)};
    refreshGizmoOverlay();
    ASSERT_EQ(gizmoIconHits().size(), 1u);
    EXPECT_EQ(gizmoIconHits()[0].row, 0);
    EXPECT_NEAR(gizmoIconHits()[0].x, s.x, 1e-6);
    EXPECT_NEAR(gizmoIconHits()[0].y, s.y, 1e-6);
    // The dot at the centre in the icon colour (0xEBFFE478).
    const Rgba dot = at(static_cast<int>(std::lround(s.x)), static_cast<int>(std::lround(s.y)));
    EXPECT_GE(dot.a, 0xB0);
    EXPECT_NEAR(dot.r, 0xFF, 8);
    EXPECT_NEAR(dot.g, 0xE4, 8);
    EXPECT_NEAR(dot.b, 0x78, 8);
    // Icons off and no gizmo target: nothing to show.
    settings.lightIcons = false;
    useGizmoSettings(settings);
    refreshGizmoOverlay();
    EXPECT_FALSE(gizmoOverlayLayer().shown);
    // The hit list is emptied together with the picture, so a click cannot select an icon that is
    // no longer drawn.
    EXPECT_TRUE(gizmoIconHits().empty());
}

TEST_F(GizmoOverlay, AClickOnALightIconSelectsItsRowWhileTheLightsTabIsShown) {
    tool = 0;
    GizmoSettings settings;
    settings.lightIcons = true;
    useGizmoSettings(settings);
    SceneLight sphere;
    sphere.position = {1, 1, 0.5f};
    sphere.radius = 0.1f;
    scene.lights = {sphere, sphere};  // two icons on one spot: the first is taken
    bool tab = false;
    // Extends the callbacks already in use and stores them back. `tab` is captured by reference,
    // so changing it below takes effect at the next click.
    SceneAccessCallbacks a = gizmoSceneAccess();
    a.lightsTabShown = [&] { return tab; };
    a.selectLightMixRow = [this](int row) { scene.lightRow = row; };
    a.lightRowName = [](int row) { return "Lamp " + std::to_string(row); };
    gizmoSceneAccess() = a;
    installGizmoViewportSubclass(viewport);
    // Clicks are tested against the list of icons that the last refresh produced, so it has to be
    // filled before the first click.
    refreshGizmoOverlay();
    ASSERT_EQ(gizmoIconHits().size(), 2u);
    const ScreenPoint s = scene.screen({1, 1, 0.5});
    const auto click = [&](double dx) {
        const int x = static_cast<int>(std::lround(s.x + dx)), y = static_cast<int>(std::lround(s.y));
        // Packs the position as mouse messages carry it, y in the high word and x in the low 16
        // bits: (300, 200) becomes 200 * 65536 + 300 = 13107500.
        wl::sendMessage(viewport, wl::WM_LBUTTONDOWN, 0, static_cast<std::intptr_t>((y << 16) | (x & 0xFFFF)));
    };
    click(0);  // the Lights tab is not shown
    EXPECT_EQ(scene.lightRow, -1);
    tab = true;
    // Rounding to whole pixels shifts the point by at most half a pixel, so the click stays at
    // least 10.5 pixels away and misses both icons.
    click(11);  // outside the ten pixels
    EXPECT_EQ(scene.lightRow, -1);
    click(3);
    EXPECT_EQ(scene.lightRow, 0);
    EXPECT_EQ(scene.status, "Light selected: scene light Lamp 0 (Lights tab).");
    EXPECT_TRUE(gizmoSelectionMemory().lightPickedLast);
    // The subclass is taken off here, while the viewport still exists; TearDown destroys the
    // windows afterwards.
    wl::removeWindowSubclass(viewport, gizmoViewportProc, kGizmoSubclassId);
}

TEST_F(GizmoOverlay, HiddenWhileMinimisedAndClicksReachTheViewport) {
    refreshGizmoOverlay();
    ASSERT_TRUE(gizmoOverlayLayer().shown);
    const ScreenPoint c = scene.screen({0, 0, 0});
    const wl::Point screen = wl::clientToScreen(viewport, {static_cast<int>(c.x), static_cast<int>(c.y)});
    // The gizmo is drawn at this point, yet the window found there is the viewport itself, so the
    // layer does not catch the mouse.
    EXPECT_EQ(wl::windowFromPoint(screen), viewport);
    // The parent is minimised, not the viewport. The layer follows at the next refresh, which is
    // why each change of state is followed by one.
    wl::showWindow(main, wl::SW_MINIMIZE);
    refreshGizmoOverlay();
    EXPECT_FALSE(gizmoOverlayLayer().shown);
    wl::showWindow(main, wl::SW_RESTORE);
    refreshGizmoOverlay();
    EXPECT_TRUE(gizmoOverlayLayer().shown);
}

TEST_F(GizmoOverlay, TheLayerIsCompositedOverTheViewportOnlyWhereItDraws) {
    refreshGizmoOverlay();
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(scene.width) * scene.height, 0x404040);
    compositeGizmoOverlay(picture, scene.width, scene.height);
    const ScreenPoint p = alongAxis(2);
    bool blue = false;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const std::uint32_t v = picture[static_cast<std::size_t>(std::lround(p.y) + dy) * scene.width + std::lround(p.x) + dx];
            // Asks for the exact Z axis colour, which a fully covered pixel yields; edge pixels
            // are mixed with the grey. One match within the block is enough.
            blue = blue || v == 0x4880F0;
        }
    EXPECT_TRUE(blue);
    // The first and last pixels lie far outside the layer's rectangle and must keep the background
    // value.
    EXPECT_EQ(picture[0], 0x404040u);
    EXPECT_EQ(picture.back(), 0x404040u);
}

TEST_F(GizmoOverlay, APivotBehindTheCameraShowsNothing) {
    // Twice the eye's position as seen from the origin, so it lies exactly on the view axis behind
    // the camera. A projection that ignored the sign of the depth would draw the gizmo in the
    // middle of the viewport.
    scene.world[0] = translated(6, -16, 12);  // behind the eye at (3, -8, 6)
    refreshGizmoOverlay();
    EXPECT_FALSE(gizmoOverlayLayer().shown);
}

}  // namespace
