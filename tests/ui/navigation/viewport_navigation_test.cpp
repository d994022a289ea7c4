// Viewport navigation without a screen: the headless window layer with an injected clock, a
// fake studio record and a real collision world; the renderer's pick slot answered by hand.

#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../../storage/storage_test_support.h"
#include "platform/wl/backend.h"
#include "platform/wl/dc.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "renderer/frame/state.h"
#include "renderer/sky/sun.h"
#include "storage/viewer_settings.h"
#include "support/log_capture.h"
#include "ui/navigation/camera_motion.h"
#include "ui/navigation/exposure_hint.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/navigation_picks.h"
#include "ui/navigation/navigation_speed.h"
#include "ui/navigation/panel_helpers.h"
#include "ui/navigation/speed_popup.h"
#include "ui/navigation/viewport_input.h"
#include "ui/navigation/walk/mode.h"
#include "ui/navigation/walk/world_slot.h"
#include "ui/states/undo_brackets.h"
#include "ui/navigation/walk/scenes.h"

namespace fs = std::filesystem;
using namespace navigation;
using namespace walk_scenes;

namespace {

// Sends mouse, key and timer input to a headless window and checks the camera, status text, log
// lines and host callbacks that come out. The fixture points the NavigationHost callbacks at its
// own members, so tests read results straight from them. Time stands still until a test raises
// g_now, after which pump or a tick function lets the code notice. Surface picks pass through one
// shared slot: a request fills it, answer plays the renderer, and collectViewportPicks hands out
// the result. Navigation state is global, so TearDown puts it back for the next test.
std::uint64_t g_now = 1000000;
// Messages that got as far as the window's own procedure; empty after a gesture means the viewport
// input handled it.
std::vector<std::uint32_t> g_passedOn;

// Drains the queue until it is empty. Injected keys and due timers reach the window procedure
// through here, so a test calls it after injectKey or after moving the clock; sendMessage needs no
// pump.
void pump() {
    wl::Message m;
    while (wl::peekMessage(m, true)) {
        wl::translateMessage(m);
        wl::dispatchMessage(m);
    }
}

// The host callbacks capture this fixture, so they must not outlive it: TearDown replaces the host
// before the members go away.
struct Viewport : ::testing::Test {
    CameraState camera;
    LightingSettings light;
    std::string status;
    std::string speedFactor;
    wl::WindowHandle window = 0;
    wl::Point origin;  // the client area's top-left on the screen

    void SetUp() override {
        wl::useHeadlessBackend();
        wl::resetInputState();
        g_now = 1000000;
        // The lambda reads the global at each call, so raising g_now later moves the time without
        // installing the clock again.
        wl::setClock([] { return g_now; });
        setNavigationSwitches(false, true);
        g_passedOn.clear();
        window = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            if (m >= wl::WM_MOUSEMOVE && m <= wl::WM_MOUSEWHEEL) g_passedOn.push_back(m);
            if (m == wl::WM_KEYDOWN) g_passedOn.push_back(m);
            return wl::defWindowProc(h, m, wp, lp);
        });
        wl::setWindowPos(window, 100, 100, 800, 600, wl::SWP_NOZORDER);
        wl::showWindow(window, wl::SW_SHOW);
        wl::setFocus(window);
        // Screen point (0, 0) in client coordinates is the negated client origin: (-100, -130)
        // would mean a client area starting at (100, 130). Measuring it this way includes whatever
        // frame the window has.
        const wl::Point zero = wl::screenToClient(window, {0, 0});
        origin = {-zero.x, -zero.y};

        // A camera at eye height looking along +y at a wall 10 m ahead.
        camera = CameraState{};
        // The eye sits 5 m behind the focus, at (0, -5, 1.6). The walk spawn and the scene-kind
        // log below both show that position.
        camera.azimuth = 0, camera.elevation = 0, camera.distance = 5, camera.focus = {0, 0, 1.6f};
        NavigationHost& host = navigationHost();
        // Starts from an empty host so that optional callbacks set by another test, such as an
        // armed picker, are gone.
        host = NavigationHost{};
        // Hands out the address of the fixture's camera, so navigation edits it in place and tests
        // can also change it between messages.
        host.camera = [this] { return &camera; };
        host.lighting = [this] { return &light; };
        host.setStatus = [this](const std::string& s) { status = s; };
        // Reports the present view as the drawn one, as if the renderer had no lag; picks then
        // belong to the current camera.
        host.drawnViewHash = [] { return currentViewHash(); };
        // The string stands in for the stored setting: the speed code reads its factor here and
        // writes it back through the next callback.
        host.readSpeedFactor = [this] { return speedFactor; };
        host.writeSpeedFactor = [this](const std::string& s) { speedFactor = s; };
        installViewportInput(window);
        surfacePickSlot() = SurfacePickSlot{};
    }

    // The window is destroyed while the host is still complete, and the callbacks are cleared
    // afterwards. Picks, walk mode and speed are globals too and would otherwise carry over.
    void TearDown() override {
        walk::installWalkCollisionWorld(nullptr);
        wl::destroyWindow(window);
        navigationHost() = NavigationHost{};
        navState() = ViewportNavState{};
        clearPicks();
        resetWalkMode();
        resetNavigationSpeed();
        wl::setClock(nullptr);
    }

    // Installs a room whose floor top is at z 0, with a wall at y 10 and a ceiling whose underside
    // is at z 3. The returned job is the installed one, so a test can finish it later by changing
    // it. With done false the built world is set aside and the job stays empty, like a build still
    // running.
    std::shared_ptr<walk::WorldJob> installRoom(bool done = true) {
        auto job = std::make_shared<walk::WorldJob>();
        job->world = placedOnce({boxMesh(-20, -20, -0.2f, 20, 20, 0), boxMesh(-20, 10, 0, 20, 10.2f, 5),
                                 boxMesh(-20, -20, 3, 20, 20, 3.2f)})
                         .build();
        job->done = done;
        if (!done) {
            pendingWorld = job->world;
            job->world.reset();
        }
        walk::installWalkCollisionWorld(job);
        return job;
    }
    // Holds the finished world between installRoom(false) and the moment a test puts it into the
    // job.
    std::shared_ptr<walk::CollisionWorld> pendingWorld;

    // Sends a mouse message at a client point and returns the handler's answer; x and y go into
    // the message as they are.
    std::intptr_t send(std::uint32_t m, int x, int y, std::uintptr_t wp = 0) {
        return wl::sendMessage(window, m, wp, wl::makePointParam(x, y));
    }
    // Wheel messages carry screen coordinates, unlike the other mouse messages, hence the added
    // origin. The delta travels in the high word, 120 for one notch.
    std::intptr_t wheel(int x, int y, int delta) {
        return wl::sendMessage(window, wl::WM_MOUSEWHEEL, wl::makeLong(0, std::uint32_t(delta)),
                               wl::makePointParam(x + origin.x, y + origin.y));
    }
    // The renderer answers the outstanding pick.
    void answer(bool hit, Vec3f point) {
        SurfacePickSlot& slot = surfacePickSlot();
        slot.requested = false;
        // The answer takes the serial of the latest request. A pick whose request was replaced in
        // the slot therefore finds no answer of its own and counts as failed.
        slot.answerSerial = slot.requestSerial;
        slot.hit = hit;
        slot.position[0] = point.x, slot.position[1] = point.y, slot.position[2] = point.z;
    }
};

}  // namespace

TEST_F(Viewport, FlyKeysMoveOneSecondOfSpeedWhateverTheKeysTogether) {
    struct Case {
        std::vector<std::uintptr_t> keys;
        bool inViewDirection, straightDown;
        float expected;
    };
    // At the default 3 m/s one second gives 3 m. Two keys together must be normalised, or W with D
    // would cover about 4.24 m. With the view straight down the flattened forward has no length,
    // and the expected 0 also rules out a NaN from normalising it.
    const Case cases[] = {
        {{'W'}, false, false, 3},
        {{'W', 'D'}, false, false, 3},  // not sqrt(2) times as far
        {{'W'}, false, true, 0},        // looking straight down: the flattened forward is zero
        {{'W'}, true, true, 3},
    };
    for (const Case& c : cases) {
        // The straight-down case switches to an explicit view, which would stay on for the next
        // case without this.
        camera = CameraState{};
        camera.azimuth = 0, camera.elevation = 0, camera.distance = 5, camera.focus = {0, 0, 1.6f};
        // The commas make one statement, so the whole explicit view depends on the condition.
        if (c.straightDown) camera.explicitView = true, camera.eye = {0, 0, 10}, camera.forward = {0, 0, -1}, camera.up = {0, 1, 0};
        navState().moveInViewDirection = c.inViewDirection;
        const Vec3f before = cameraEyePosition(camera);
        for (auto k : c.keys) wl::injectKey(k, true);
        pump();
        g_now += 1000;
        for (auto k : c.keys) wl::injectKey(k, false);
        pump();
        // The keys are already up when the tick runs, so the second of travel cannot come from key
        // state sampled here; it has to come from when the keys went down and up.
        navigationTick();
        const float moved = vec3::length(cameraEyePosition(camera) - before);
        EXPECT_NEAR(moved, c.expected, 1e-3f) << c.keys.size();
        EXPECT_FALSE(flyKeys().any());
    }
    // A wheel notch with a fly key held changes the speed, not the view.
    wl::injectKey('W', true);
    pump();
    const CameraState still = camera;
    wheel(400, 300, 120);
    // One notch multiplies the speed by 1.25: 3 m/s becomes 3.75.
    EXPECT_FLOAT_EQ(navigationSpeed(), 3.75f);
    EXPECT_EQ(status, "Fly speed 3.75 m/s");
    EXPECT_EQ(camera.distance, still.distance);
    wl::injectKey('W', false);
    pump();
}

TEST_F(Viewport, WheelZoomsTowardOnePivotAndPanKeepsTheGrabbedPointUnderTheCursor) {
    installRoom();
    const NavigationPoint start = pickNavigationPoint(400, 300);
    // Kind 3 is a point found by a ray into the collision world. No hover pick has been answered
    // yet, so there is no cached point to use.
    ASSERT_EQ(start.kind, 3);
    const float before = vec3::length(cameraEyePosition(camera) - start.point);
    // The three notches arrive before any tick, so they have to add up in pending instead of
    // replacing one another.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(wheel(400, 300, 120), 0);
    // The zoom is spread over ticks of 10 ms. The limit of 200 ticks keeps a zoom that never
    // settles from hanging the test.
    for (int t = 0; t < 200 && wheelZoom().pending != 0; ++t) {
        g_now += 10;
        wheelZoomTick();
    }
    EXPECT_EQ(wheelZoom().pending, 0.0f);
    EXPECT_NEAR(vec3::length(wheelZoom().pivot - start.point), 0, 1e-4f);
    // A notch divides the distance to the pivot by 1.1, so three divide it by 1.331: 15 m would
    // become about 11.27 m.
    EXPECT_NEAR(vec3::length(cameraEyePosition(camera) - start.point), before / (1.1f * 1.1f * 1.1f), 1e-3f);

    // Middle drag: the grabbed wall point stays under the cursor.
    test_support::LogCapture log;
    EXPECT_EQ(send(wl::WM_MBUTTONDOWN, 300, 250), 0);
    EXPECT_TRUE(cursorPan().anchorValid);
    // Ten steps of (13, -7) lead from (300, 250) to (430, 180), the point where the drift is
    // measured.
    for (int step = 1; step <= 10; ++step) send(wl::WM_MOUSEMOVE, 300 + 13 * step, 250 - 7 * step, wl::MK_MBUTTON);
    EXPECT_LT(projectionDrift(cursorPan().anchor, 430, 180), 0.01f);
    EXPECT_EQ(send(wl::WM_MBUTTONUP, 430, 180), 0);
    const std::string line = log.last("NAV PAN end mode=hx drift_px=");
    ASSERT_FALSE(line.empty());
    // The 9 skips the length of "drift_px=", so stof starts at the number.
    EXPECT_LT(std::stof(line.substr(line.find("drift_px=") + 9)), 0.01f);
    EXPECT_TRUE(g_passedOn.empty()) << "the base procedure saw none of it";
}

TEST_F(Viewport, PickSerialsTheHoverCacheAndFocus) {
    installRoom();
    // A hover pick answered at (100, 100): a notch at (102, 99) uses it, (103, 100) casts a ray.
    requestHoverPick(100, 100);
    // Fills the hover cache with a point that lies on no wall of the room, so the kind alone tells
    // the cache from a ray.
    answer(true, {1, 2, 3});
    collectViewportPicks();
    EXPECT_TRUE(hoverCache().valid);
    // Here the cursor is at most 2 pixels off on either axis and the cached point still serves; 3
    // pixels off, the next line expects a fresh ray.
    EXPECT_EQ(pickNavigationPoint(102, 99).kind, 1);
    EXPECT_EQ(pickNavigationPoint(103, 100).kind, 3);
    // Turning the camera changes the view hash, which makes the cached point stale even at the
    // very pixel it was picked for.
    camera.azimuth += 0.1f;
    EXPECT_NE(pickNavigationPoint(100, 100).kind, 1) << "another view: the cache is not trusted";

    // Two picks before the renderer took the first: the second is answered, the first failed.
    requestViewportPick(10, 10, 800, 600, kFocusPick);
    // Overwrites the slot with a newer serial before the focus pick was answered. The one answer
    // below belongs to the click, and the focus pick reports that it found nothing.
    requestViewportPick(20, 20, 800, 600, kClickPick);
    answer(true, {0, 9, 1.6f});
    collectViewportPicks();
    EXPECT_EQ(status, "Pick focus: no surface there (sky / background).");
    EXPECT_TRUE(navState().hasClickedPoint);
    // The click's surface is about 14 m ahead, so a value of 10 shows that its answer did not leak
    // into the focus distance.
    EXPECT_EQ(light[lighting::word::dofFocusDistance], 10.0f);

    // A focus hit 20 000 m ahead sets the largest focus distance.
    camera.azimuth = 0;
    test_support::LogCapture log;
    requestViewportPick(400, 300, 800, 600, kFocusPick);
    // With azimuth 0 the view runs along +y, so this offset is pure depth: 20000 m, cut to the
    // limit of 10000 in the setting, the status and the log.
    answer(true, cameraEyePosition(camera) + Vec3f{0, 20000, 0});
    collectViewportPicks();
    EXPECT_EQ(light[lighting::word::dofFocusDistance], 10000.0f);
    EXPECT_EQ(status, "Focus distance set to 10000.00 m.");
    EXPECT_EQ(log.last("FOCUS PICK"), "FOCUS PICK depth=10000");

    // F frames the clicked surface at half the distance, within 1..200 m.
    navState().clickedPoint = cameraEyePosition(camera) + Vec3f{0, 300, 0};
    wl::sendMessage(window, wl::WM_KEYDOWN, 'F', 0);
    // Half of 300 m is 150 m, inside the limits, so no clamping takes part here.
    EXPECT_FLOAT_EQ(camera.distance, 150);
    EXPECT_EQ(status, "Framed the selected surface (F).");
}

TEST_F(Viewport, SpeedFollowsTheSceneAndTypedTexts) {
    speedFactor = "";
    sceneNavigationSpeed(300);
    // 300 gives a scene default of 10 m/s; the stored factor then scales it, so 0.5 makes it 5
    // m/s.
    EXPECT_FLOAT_EQ(navigationSpeed(), 10);
    speedFactor = "0.5";
    sceneNavigationSpeed(300);
    EXPECT_FLOAT_EQ(navigationSpeed(), 5);
    sceneNavigationSpeed(1);
    // The default has its own lower end of 0.1 m/s, which is what the factor further down is
    // measured against.
    EXPECT_FLOAT_EQ(sceneDefaultSpeed(), 0.1f);
    struct Typed {
        const char* text;
        std::optional<float> speed;
    };
    // A decimal comma, a capital M and a missing unit are accepted. Another unit or blank text
    // gives no value, so callers can keep the old speed.
    const Typed typed[] = {{"2,5 m/s", 2.5f}, {"3 M", 3.0f}, {"7", 7.0f}, {"3 km/h", std::nullopt}, {"   ", std::nullopt}};
    for (const Typed& t : typed) EXPECT_EQ(parseTypedSpeed(t.text), t.speed) << t.text;
    setNavigationSpeed(1000);
    EXPECT_FLOAT_EQ(navigationSpeed(), 500);
    // The speed is clamped before it is stored: 1000 becomes 500, and 500 / 0.1 is 5000.
    EXPECT_EQ(speedFactor, "5000") << "stored as a factor of the 0.1 m/s default";
    EXPECT_FLOAT_EQ(sliderSpeed(14), 0.05f);
    EXPECT_FLOAT_EQ(sliderSpeed(270), 500);
    // The track runs from x 14 to x 270 and is logarithmic: its middle, 142, is the geometric mean
    // of the ends, sqrt(0.05 x 500) = 5. A linear track would give about 250 there.
    EXPECT_NEAR(sliderSpeed(142), 5, 1e-4f);
    EXPECT_EQ(sliderKnob(5), 142);

    struct Ratio {
        const char* text;
        std::optional<double> ratio;
    };
    // Both ':' and '/' separate the two sides, and a single number counts as the ratio itself. A
    // missing or zero side is refused, as are ratios outside the limits: 512 is still accepted,
    // 513 and 1/1000 are not.
    const Ratio ratios[] = {{"16:9", 16.0 / 9}, {"2,39", 2.39}, {"4/3", 4.0 / 3}, {" 1.5 ", 1.5}, {"16:", std::nullopt},
                            {"0:1", std::nullopt}, {"1/1000", std::nullopt}, {"512", 512.0}, {"513", std::nullopt}};
    for (const Ratio& r : ratios) EXPECT_EQ(parseAspectRatio(r.text), r.ratio) << r.text;
    // Surrounding white space is ignored, but trailing text is not: this parser knows no units,
    // unlike parseTypedSpeed.
    EXPECT_EQ(parsePositiveNumber("\t3\t"), 3.0);
    EXPECT_EQ(parsePositiveNumber("3 m"), std::nullopt);
    EXPECT_EQ(parsePositiveNumber("-2"), std::nullopt);
}

TEST_F(Viewport, WalkModeWaitsForTheWorldThenWalksInSlicesAndTraces) {
    const fs::path trace = fs::path(HALCYTE_TEST_BINARY_DIR) / "walk_trace.csv";
    // A trace left by an earlier run could satisfy the check at the end.
    fs::remove(trace);
    // The variable is set just around installRoom, so the trace path has to be picked up by the
    // time that call returns.
    setenv("K4_WALK_LOG", trace.c_str(), 1);
    test_support::LogCapture log;
    auto job = installRoom(false);
    unsetenv("K4_WALK_LOG");
    wl::sendMessage(window, wl::WM_KEYDOWN, 'C', 0);
    EXPECT_TRUE(navState().walkPending);
    EXPECT_EQ(status, "Walk mode: preparing collision for this scene...");
    EXPECT_EQ(log.count("WALK pending"), 1u);
    // The build finishes: the next tick switches walk mode on by itself.
    job->world = pendingWorld;
    // The world goes in before done is raised, so whoever sees done also finds a world.
    job->done = true;
    g_now += 10;
    walkTick();
    EXPECT_TRUE(navState().walkOn);
    EXPECT_EQ(log.count("WALK on eye_height=1.65"), 1u);
    // rfind with position 0 is a starts-with test. The feet land under the eye at (0, -5), held 2
    // mm above the floor top at z 0.
    EXPECT_EQ(log.last("WALK SPAWN feet=").rfind("WALK SPAWN feet=0,-5,0.002", 0), 0u) << log.last("WALK SPAWN");
    // The feet at 0.002 plus the eye height of 1.65 make 1.652.
    EXPECT_NEAR(cameraEyePosition(camera).z, 1.652f, 1e-3f);
    EXPECT_EQ(status, "Walk mode: eye height 1.65 m. WASD walk, E jump, Q crouch, C or Esc back to flying.");

    // W held through a 2 s stall: one second is simulated.
    wl::injectKey('W', true);
    pump();
    // A stall of 2 s must not become one big step. The simulated time is capped at 1 s, so from y
    // -5 the walker gets no further than about -2, well short of the wall.
    g_now += 2000;
    walkTick();
    const Vec3f eye = cameraEyePosition(camera);
    // The lower bound of 2 m leaves room for getting up to speed; the upper one would be passed if
    // the full 2 s were simulated.
    EXPECT_GT(eye.y, -5 + 2.0f) << "walked about a second at 3 m/s";
    EXPECT_LT(eye.y, -5 + 3.01f);
    wl::injectKey('W', false);
    pump();
    // Esc leaves walk mode.
    wl::sendMessage(window, wl::WM_KEYDOWN, wl::VK_ESCAPE, 0);
    EXPECT_FALSE(navState().walkOn);
    EXPECT_EQ(log.count("WALK off (Esc)"), 1u);
    // Closing comes before the check because Python opens the same file and needs its last rows.
    resetWalkMode();  // closes the trace

    // The last row must stand at t 1.0, which confirms the cap on the stall, with the walker
    // grounded and its feet near 0.002. A failed assert makes Python exit with a non-zero code,
    // which the next line catches.
    const std::string check = "python3 -c \"import csv,sys; r=list(csv.DictReader(open(sys.argv[1]))); "
                              "assert r and abs(float(r[-1]['t'])-1.0)<1e-3 and r[-1]['grounded']=='1' "
                              "and abs(float(r[-1]['z'])-0.002)<0.01, r\" " + trace.string();
    EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST_F(Viewport, SceneKindProbeCountsRaysUpIntoTheWorld) {
    test_support::LogCapture log;
    installRoom();
    // The probe acts just when this flag is set and clears it, so one set flag gives one probe.
    navState().sceneKindProbePending = true;
    bool interior = false;
    navigationHost().setSceneKind = [&](bool on) { interior = on; };
    probeSceneKind();
    // All 64 rays start at the eye and meet the ceiling, whose underside is 1.4 m above it.
    EXPECT_EQ(log.last("SCENE KIND").rfind("SCENE KIND interior=1 hits=64/64 from=0,-5,1.6", 0), 0u) << log.last("SCENE KIND");
    EXPECT_TRUE(interior);
    probeSceneKind();
    EXPECT_EQ(log.count("SCENE KIND"), 1u) << "once per project";

    // A ceiling 70 m up is beyond the rays.
    auto job = std::make_shared<walk::WorldJob>();
    // The underside is at 71.6, exactly 70 m above the eye at 1.6. It is also far wider than the
    // room, so the misses come from the reach of the rays and not from its edges.
    job->world = placedOnce({boxMesh(-200, -200, 71.6f, 200, 200, 72)}).build();
    job->done = true;
    walk::installWalkCollisionWorld(job);
    // The first probe used up the flag; without setting it again this call would do nothing.
    navState().sceneKindProbePending = true;
    probeSceneKind();
    EXPECT_EQ(log.last("SCENE KIND").rfind("SCENE KIND interior=0 hits=0/64", 0), 0u);
    // The value was true from the first probe, so false proves that the callback ran again.
    EXPECT_FALSE(interior);
}

// The detected kind is switched outside the undo history, the picture cross-fading from the
// old kind's light.
TEST_F(Viewport, ADetectedSceneKindIsAnUnrecordedChange) {
    installRoom();
    // The bracket counts are global, and the exact numbers below need a start from zero.
    resetUndoBracketCounts();
    navState().sceneKindProbePending = true;
    // No bracket depth is -1, so the check also fails if the callback never runs.
    int depthInside = -1;
    std::vector<std::string> calls;
    navigationHost().startSwitchFade = [&](const std::string& reason) { calls.push_back("fade " + reason); };
    navigationHost().setSceneKind = [&](bool) {
        calls.push_back("kind");
        // The depth is sampled inside the callback, the one moment that shows whether the change
        // itself happens within an unrecorded bracket.
        depthInside = undoBracketCounts().unrecordedDepth;
    };
    probeSceneKind();
    // The order matters: the fade has to start while the old kind's light is still in force.
    EXPECT_EQ(calls, (std::vector<std::string>{"fade scene-kind", "kind"}));
    EXPECT_EQ(depthInside, 1);
    // Back at zero with one bracket ended, so later edits are recorded again.
    EXPECT_EQ(undoBracketCounts().unrecordedDepth, 0);
    EXPECT_EQ(undoBracketCounts().unrecordedEnded, 1);
}

// An armed material picker: the cross over the client area (the frame keeps its own), and
// Esc ends the picker before it reaches walk mode or anything else.
TEST_F(Viewport, AnArmedMaterialPickerShowsTheCrossAndEscEndsIt) {
    bool armed = true;
    int ended = 0;
    navigationHost().materialPickerArmed = [&] { return armed; };
    // Disarms as well as counts, as a real picker would; the second Esc below then finds no picker
    // and goes on to walk mode.
    navigationHost().endMaterialPicker = [&] { armed = false, ++ended; };
    test_support::LogCapture log;
    struct Row {
        bool armed;
        std::uint32_t hit;
        std::intptr_t answer;
        wl::PointerShape shape;
    };
    // An answer of 1 means the cursor was set here, 0 leaves it to the default handling. The cross
    // needs both an armed picker and the client area, so the two other rows drop one condition
    // each.
    for (const Row& r : {Row{true, wl::HTCLIENT, 1, wl::PointerShape::cross}, Row{true, 2, 0, wl::PointerShape::arrow},
                         Row{false, wl::HTCLIENT, 0, wl::PointerShape::arrow}}) {
        armed = r.armed;
        // Puts the arrow back so that a row cannot pass on the cross left by the row before.
        wl::setCursor(wl::PointerShape::arrow);
        EXPECT_EQ(wl::sendMessage(window, wl::WM_SETCURSOR, std::uintptr_t(window), wl::makeLong(r.hit, wl::WM_MOUSEMOVE)),
                  r.answer);
        EXPECT_EQ(wl::currentCursor(), r.shape) << r.armed << " " << r.hit;
    }
    armed = true;
    // Gives Esc a second possible taker, so the order of the two is tested and not just the
    // picker.
    navState().walkOn = true;
    wl::sendMessage(window, wl::WM_KEYDOWN, wl::VK_ESCAPE, 0);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(status, "Material picker canceled.");
    EXPECT_EQ(log.count("MATERIAL PICKER off (Esc)"), 1u);
    EXPECT_TRUE(navState().walkOn) << "the picker took the Esc";
    wl::sendMessage(window, wl::WM_KEYDOWN, wl::VK_ESCAPE, 0);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(navState().walkOn) << "the next Esc leaves walk mode";
}

// A click of the armed material picker is marked and asks for the selection there (the picker
// stays on with Shift); a focus pick click asks for the selection too.
TEST_F(Viewport, PickerAndFocusClicksAskForTheSelection) {
    installRoom();
    // Keeps +y as the view direction, which the surface answered at the end relies on.
    camera.azimuth = 0;
    bool armed = true;
    std::vector<std::string> calls;
    navigationHost().materialPickerArmed = [&] { return armed; };
    navigationHost().armMaterialPickClick = [&](int x, int y, int w, int h, bool keep) {
        calls.push_back("pick " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                        std::to_string(h) + (keep ? " keep" : ""));
    };
    navigationHost().requestSelectionAt = [&](int x, int y, int, int) {
        calls.push_back("select " + std::to_string(x) + "," + std::to_string(y));
    };
    int width = 0, height = 0;
    // The expected size comes from the window itself, since its frame may take part of the 800 x
    // 600.
    clientSize(width, height);
    const std::string size = " " + std::to_string(width) + "x" + std::to_string(height);
    wl::sendMessage(window, wl::WM_LBUTTONDOWN, wl::MK_LBUTTON, wl::makePointParam(40, 30));
    wl::sendMessage(window, wl::WM_LBUTTONUP, 0, wl::makePointParam(40, 30));
    // Shift is given both as a held key and as MK_SHIFT in the clicks, so the result does not
    // depend on which of the two is read. The pump makes the held key take effect.
    wl::injectKey(wl::VK_SHIFT, true);
    pump();
    wl::sendMessage(window, wl::WM_LBUTTONDOWN, wl::MK_LBUTTON | wl::MK_SHIFT, wl::makePointParam(50, 60));
    wl::sendMessage(window, wl::WM_LBUTTONUP, 0, wl::makePointParam(50, 60));
    wl::injectKey(wl::VK_SHIFT, false);
    pump();
    // The material picker would take the next click first, so it must be off for the focus pick to
    // get it.
    armed = false;
    navState().focusPickArmed = true;
    wl::sendMessage(window, wl::WM_LBUTTONDOWN, wl::MK_LBUTTON, wl::makePointParam(70, 80));
    wl::sendMessage(window, wl::WM_LBUTTONUP, 0, wl::makePointParam(70, 80));
    EXPECT_FALSE(navState().focusPickArmed);
    // The focus click has disarmed its pick but asked for no selection yet: whether there is a
    // surface is still unknown.
    EXPECT_EQ(calls, (std::vector<std::string>{"pick 40,30" + size, "pick 50,60" + size + " keep"}));
    // The selection is asked for once the focus pick found a surface.
    answer(true, cameraEyePosition(camera) + Vec3f{0, 3, 0});
    collectViewportPicks();
    // The selection uses the clicked pixel, remembered from the press until the answer came in.
    EXPECT_EQ(calls.back(), "select 70,80");
}

// The host exposure hint waits for the world of the opened scene, then 6 s; it shows once
// per scene and once per user, never over a render, and stays unspent where no card can show.
TEST_F(Viewport, TheHostExposureHintShowsItsCardOncePerSceneAndUser) {
    // The rows write the once-per-user mark, so they need a settings folder of their own. It is
    // declared before the environment that points to it and is thus removed after that is
    // restored.
    storage_test::UserFolders user("exposure-hint");
    storage_test::ScopedEnvironment env(user.env);
    struct Row {
        const char* what;
        std::optional<float> offered;
        bool rendering, card;
        const char* stored;
        bool shown, pendingAfter;
        const char* storedAfter;
    };
    // Two outcomes hide behind "not shown". Where the hint is settled, because the user had it or
    // nothing is offered, pending is cleared. Where it is just blocked, by a render or a missing
    // window, pending stays set and the stored mark stays 0, so it can still appear later.
    const Row rows[] = {
        {"shown", 2.5f, false, true, "0", true, false, "1"},
        {"shown once per user", 2.5f, false, true, "1", false, false, "1"},
        {"no host exposure to offer", std::nullopt, false, true, "0", false, false, "0"},
        {"a render holds the view", 2.5f, true, true, "0", false, true, "0"},
        {"no window for the card", 2.5f, false, false, "0", false, true, "0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        test_support::LogCapture log;
        storage::writeViewerSetting("hostExposureHint", r.stored);
        NavigationHost& h = navigationHost();
        h.hostExposureToOffer = [&] { return r.offered; };
        h.highQualityRendering = [&] { return r.rendering; };
        std::string title, text;
        // An empty function is how the host says that no card can be shown, and the row without a
        // card leaves it so.
        h.showExposureHintCard = nullptr;
        if (r.card) h.showExposureHintCard = [&](const std::string& t, const std::string& x) { title = t, text = x; };
        // Set before the room is installed, because the arrival of the world starts the wait.
        navState().exposureHintPending = true;
        installRoom();
        // One millisecond short of the 6 s; together with the next step this pins the exact
        // moment. The pump delivers the timer if it is due.
        g_now += 5999;
        pump();
        EXPECT_TRUE(title.empty()) << "6 s after the world";
        g_now += 1;
        pump();
        EXPECT_EQ(!title.empty(), r.shown);
        EXPECT_EQ(navState().exposureHintPending, r.pendingAfter);
        EXPECT_EQ(storage::readViewerSetting("hostExposureHint", "0"), r.storedAfter);
        EXPECT_EQ(log.count("EXPOSURE HOST HINT shown host_ev=2.5"), r.shown ? 1u : 0u);
        if (r.shown) {
            EXPECT_EQ(title, "Exposure: Halcyte reference");
            EXPECT_NE(text.find("in 3ds Max / Blender (EV100 6.1). Halcyte opened the scene with its reference exposure "
                                "(EV100 8.5)"),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("frame buffer.\n\nMatch host camera uses"), std::string::npos) << text;
            // The same scene never shows it again.
            title.clear();
            // Sends the timer by hand, so even a stray tick is shown to do nothing once pending is
            // cleared.
            wl::sendMessage(window, wl::WM_TIMER, kExposureHintTimer, 0);
            EXPECT_TRUE(title.empty());
        }
    }
}

// The person glyph of the speed popup: a ring for the head above the arc of the shoulders,
// drawn in its colour on what was there, hollow inside.
TEST(PersonGlyph, AHeadRingAboveTheShouldersArc) {
    // The glyph is drawn at the size of the whole bitmap, so the spots below are plain pixel
    // coordinates.
    wl::Bitmap image(44, 44);
    {
        // The scope ends the drawing objects before the pixels are read.
        wl::Dc dc(image, {0, 0}, {0, 0, 44, 44});
        dc.fillRect({0, 0, 44, 44}, 0x272727);
        wl::Graphics g(dc);
        drawPersonGlyph(g, 0, 0, 44, 0xABABAB);
    }
    // Both colours are grey, with equal channels, so the lowest byte is enough to tell ink from
    // background.
    auto grey = [&](int x, int y) { return image.pixel(x, y) & 0xFF; };
    // Head: diameter 15.84 at (14.08, 1.76); shoulders: the upper half of the ellipse in
    // (6.16, 22, 31.68 x 37.84), its top at y 22 and its ends at y 40.92; pen 4.
    struct Spot {
        const char* what;
        int x, y;
        bool inked;
    };
    // With a pen of 4 the ink reaches 2 pixels to either side of an outline. The head is centred
    // near (22, 9.7) with a radius of 7.92, which leaves its middle clear, and (22, 36) lies 14
    // pixels below the top of the shoulders.
    const Spot spots[] = {
        {"head top", 22, 2, true},        {"head bottom", 22, 17, true},   {"head left", 14, 10, true},
        {"head right", 29, 10, true},     {"inside the head", 22, 10, false},
        {"shoulders top", 22, 22, true},  {"left shoulder", 7, 40, true},  {"right shoulder", 37, 40, true},
        {"under the shoulders", 22, 36, false}, {"beside the head", 5, 8, false},
    };
    for (const Spot& s : spots) {
        // The threshold lies between 0x27 and 0xAB and allows for smoothed edges. The hollow spots
        // must match the background exactly, so even faint ink there fails.
        if (s.inked) EXPECT_GT(grey(s.x, s.y), 0x80) << s.what;
        else EXPECT_EQ(image.pixel(s.x, s.y), 0x272727u) << s.what;
    }
}

TEST_F(Viewport, SpeedPopupSliderTypedSpeedAndReopening) {
    // A plain window in the place of the speed button; the popup needs something to be anchored
    // to.
    const wl::WindowHandle anchor = wl::createWindow(
        [](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) { return wl::defWindowProc(h, m, wp, lp); },
        window);
    wl::setWindowPos(anchor, 500, 40, 80, 24, wl::SWP_NOZORDER);
    test_support::LogCapture log;
    createSpeedPopup(window, anchor);
    const wl::WindowHandle popup = speedPopup();
    ASSERT_TRUE(popup);
    wl::Rect r{};
    wl::getWindowRect(popup, r);
    EXPECT_EQ(r.width(), 284);
    EXPECT_EQ(r.height(), 156);

    // The slider's middle is 5 m/s; a drag stores nothing until the popup closes.
    wl::sendMessage(popup, wl::WM_LBUTTONDOWN, wl::MK_LBUTTON, wl::makePointParam(142, 50));
    // 142 is half the popup's width of 284 and the middle of the logarithmic track.
    EXPECT_NEAR(navigationSpeed(), 5, 1e-4f);
    wl::sendMessage(popup, wl::WM_MOUSEMOVE, wl::MK_LBUTTON, wl::makePointParam(14, 50));
    EXPECT_FLOAT_EQ(navigationSpeed(), 0.05f);
    wl::sendMessage(popup, wl::WM_MOUSEMOVE, wl::MK_LBUTTON, wl::makePointParam(142, 50));
    wl::sendMessage(popup, wl::WM_LBUTTONUP, 0, wl::makePointParam(142, 50));
    // The speed has followed the drag, but the stored factor is still untouched.
    EXPECT_EQ(speedFactor, "");

    // Typed speeds: a decimal comma is read; another unit beeps and keeps the speed.
    struct Typed {
        const char* text;
        float speed;
    };
    // The order counts: "3 km/h" must leave the 2.5 of the row before, and "1000" is cut to 500.
    for (const Typed& t : {Typed{"2,5 m/s", 2.5f}, Typed{"3 km/h", 2.5f}, Typed{"1000", 500.0f}}) {
        wl::sendMessage(popup, wl::WM_LBUTTONDOWN, wl::MK_LBUTTON, wl::makePointParam(220, 15));
        // Enter removes the edit field, so its handle is fetched anew after the click that opens
        // it.
        const wl::WindowHandle edit = speedPopupEdit();
        ASSERT_TRUE(edit) << t.text;
        wl::setWindowText(edit, t.text);
        // Sent to the edit field and not to the popup, whose own Enter closes the whole popup, as
        // the end of the test shows.
        wl::sendMessage(edit, wl::WM_KEYDOWN, wl::VK_RETURN, 0);
        EXPECT_FALSE(speedPopupEdit());
        EXPECT_FLOAT_EQ(navigationSpeed(), t.speed) << t.text;
        EXPECT_TRUE(wl::isWindow(popup)) << "the popup stays open";
        pump();
    }
    // Two and not three: the refused unit logs no typed speed.
    EXPECT_EQ(log.count("NAVIGATION SPEED typed speed="), 2u);

    // Enter closes it and stores the factor; a reopen within 300 ms does nothing.
    wl::sendMessage(popup, wl::WM_KEYDOWN, wl::VK_RETURN, 0);
    EXPECT_FALSE(speedPopup());
    // The last speed over the default of 3 m/s: 500 / 3 = 166.667.
    EXPECT_EQ(speedFactor, "166.667");
    // The clock has not moved since the popup closed. The pause keeps a click that closes the
    // popup from opening it again at once.
    createSpeedPopup(window, anchor);
    EXPECT_FALSE(speedPopup());
    // Exactly 300 ms is already enough.
    g_now += 300;
    createSpeedPopup(window, anchor);
    EXPECT_TRUE(speedPopup());
    createSpeedPopup(window, anchor);
    EXPECT_FALSE(speedPopup()) << "the button closes an open popup";
}

TEST_F(Viewport, APanDepthPickTakenLateStillMeasuresThePointUnderTheCursor) {
    // The job is kept so that the test can cast the renderer's ray into the same world.
    auto job = installRoom();
    // Grab the floor and drag it up before the renderer gets round to the depth pick.
    EXPECT_EQ(send(wl::WM_MBUTTONDOWN, 400, 560), 0);
    // Makes sure that a depth pick is outstanding; otherwise the late answer below would test
    // nothing.
    ASSERT_TRUE(cursorPan().depthCorrectionWanted);
    for (int y = 550; y >= 470; y -= 10) send(wl::WM_MOUSEMOVE, 400, y, wl::MK_MBUTTON);
    // The renderer takes the request now and answers with the surface under its pixel.
    const SurfacePickSlot& slot = surfacePickSlot();
    Vec3f o, d;
    // Builds the ray from the view after the drag and the pixel the slot holds now, as a renderer
    // does that reads both when it takes the request. A pixel left at the press point would meet
    // another part of the floor in this view.
    pixelRay(currentViewFrame(), float(slot.x), float(slot.y), o, d);
    const float origin[3] = {o.x, o.y, o.z}, dir[3] = {d.x, d.y, d.z};
    const walk::RayHit hit = job->world->rayCast(origin, dir, 1000);
    ASSERT_TRUE(hit.hit);
    answer(true, o + d * hit.distance);
    // One more move lets the pan take in the answer, after which the corrected anchor must still
    // project to the cursor.
    send(wl::WM_MOUSEMOVE, 400, 460, wl::MK_MBUTTON);
    EXPECT_LT(projectionDrift(cursorPan().anchor, 400, 460), 0.05f);
    send(wl::WM_MBUTTONUP, 400, 460);
}

TEST_F(Viewport, FocalLengthRowAndEnvironmentMode) {
    int repaints = 0;
    // The shown value starts at 0, so the first refresh differs from it and accounts for the one
    // repaint expected.
    focalLengthRow() = FocalLengthRow{0, [&] { ++repaints; }};
    light[lighting::word::fieldOfView] = 45;
    refreshFocalLengthRow();
    // 18 / tan(22.5 degrees) = 43.456, the focal length for 45 degrees across a width of 36 mm.
    EXPECT_NEAR(focalLengthRow().shown, 43.456f, 1e-3f);
    // A real change of the float, but it moves the focal length by just about 1e-5 mm.
    light[lighting::word::fieldOfView] = 45.00001f;
    refreshFocalLengthRow();
    EXPECT_EQ(repaints, 1) << "a change below 1e-4 mm repaints nothing";
    // The callback refers to the local counter, so it must be gone before the test returns.
    focalLengthRow() = FocalLengthRow{};

    struct Case {
        int mode;
        float sunSky;
        float storedMode, sunSkyAfter;
        bool changed;
    };
    // A mode out of range is clamped first: 5 becomes 2 and -3 becomes 0. Leaving mode 1 turns the
    // physical sun and sky off, and that counts as the change; a mode that already agrees with the
    // sun changes nothing.
    const Case cases[] = {{1, 1, 1, 1, false}, {5, 1, 2, 0, true}, {0, 0, 0, 0, false}, {-3, 1, 0, 0, true}};
    for (const Case& c : cases) {
        LightingSettings s;
        s[lighting::word::physicalSunSky] = c.sunSky;
        s[lighting::word::sunIntensity] = 1;
        s[lighting::word::daylightBalance] = -5;
        const float exposure = s[lighting::word::exposure];
        // Read before the switch, since turning the sun off changes the settings it is computed
        // from.
        const float offset = sky::sunExposureOffsetEv(s);
        const EnvironmentModeChange r = setEnvironmentSourceMode(s, c.mode);
        EXPECT_EQ(s[lighting::word::skyMode], c.storedMode) << c.mode;
        EXPECT_EQ(s[lighting::word::physicalSunSky], c.sunSkyAfter) << c.mode;
        EXPECT_EQ(r.changed, c.changed) << c.mode;
        // The sun's light moves into the daylight balance; the camera exposure never moves.
        EXPECT_EQ(s[lighting::word::exposure], exposure) << c.mode;
        // The offset is added to the starting -5 and the sum is kept within -16 to 8; an unchanged
        // case keeps the -5.
        EXPECT_FLOAT_EQ(s[lighting::word::daylightBalance], c.changed ? std::clamp(-5 + offset, -16.0f, 8.0f) : -5.0f)
            << c.mode;
        if (c.changed) {
            // With a zero offset the balance check above would pass even if nothing had been
            // moved.
            EXPECT_NE(offset, 0.0f) << "the case must carry an offset to show where it goes";
        }
    }
}

// An armed white-balance picker: the cross, a plain click recorded at its viewport point
// (no navigation starts), and Esc ends it before anything else.
TEST_F(Viewport, AnArmedWhiteBalancePickerTakesTheClickAndEscEndsIt) {
    bool armed = true;
    int ended = 0;
    std::vector<std::array<int, 4>> clicks;
    navigationHost().whiteBalancePickArmed = [&] { return armed; };
    navigationHost().recordWhiteBalancePick = [&](int x, int y, int width, int height) { clicks.push_back({x, y, width, height}); };
    navigationHost().endWhiteBalancePick = [&] { armed = false, ++ended; };
    wl::setCursor(wl::PointerShape::arrow);
    EXPECT_EQ(wl::sendMessage(window, wl::WM_SETCURSOR, std::uintptr_t(window), wl::makeLong(wl::HTCLIENT, wl::WM_MOUSEMOVE)), 1);
    EXPECT_EQ(wl::currentCursor(), wl::PointerShape::cross);
    wl::Rect client{};
    wl::getClientRect(window, client);
    // The press alone records the pick; no release is sent.
    wl::sendMessage(window, wl::WM_LBUTTONDOWN, 0, wl::makeLong(40, 30));
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], (std::array<int, 4>{40, 30, client.width(), client.height()}));
    // An orbit would have captured the mouse on this press.
    EXPECT_EQ(wl::getCapture(), wl::WindowHandle{0}) << "no orbit starts";
    // As with the material picker, walk mode is put on to give Esc a second taker.
    navState().walkOn = true;
    wl::sendMessage(window, wl::WM_KEYDOWN, wl::VK_ESCAPE, 0);
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(navState().walkOn) << "the picker took the Esc";
}
