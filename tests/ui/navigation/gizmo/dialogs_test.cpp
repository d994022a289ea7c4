// The gizmo's dialogs on the fake scene in the headless window layer, filled from a timer of
// their modal loops: the Transform type-in (in place, local axes, world scale, lenient
// numbers, the tiny scale refused), Snap steps and Place lights (clamping, the saved keys, the
// status and log lines), and the Transform and Gizmos menus with their check marks.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "storage/storage_test_support.h"
#include "fake_scene.h"
#include "platform/wl/backend.h"
#include "platform/wl/dialog.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "storage/viewer_settings.h"
#include "support/log_capture.h"
#include "ui/navigation/gizmo/commands.h"
#include "ui/navigation/gizmo/dialogs.h"

using namespace gizmo_fake;

namespace {

// The timer callback has no parameter for user data, so runWith passes the fill function and the
// expected title through these globals.
std::function<void(wl::WindowHandle)> g_fill;
std::string g_title;
// Counts the dialogs that were really filled. A test that expects no change checks it, since a
// dialog that failed to open would also change nothing.
int g_rounds = 0;

// Ticks inside the dialog's modal loop and ignores every tick until the active window carries the
// expected title. The timer is killed before g_fill runs, so messages handled during the fill
// cannot start a second one.
void fillTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    const wl::WindowHandle dialog = wl::getActiveWindow();
    if (!dialog || wl::getWindowText(dialog) != g_title) return;
    wl::killTimer(0, id);
    ++g_rounds;
    g_fill(dialog);
}

// Runs the command with the dialog filled by `fill` once it is up.
void runWith(int command, const std::string& title, std::function<void(wl::WindowHandle)> fill) {
    // Title, fill and timer have to be in place first, because the command returns only when its
    // modal dialog closes. The fill must therefore end the dialog itself, with IDOK or IDCANCEL.
    g_title = title;
    g_fill = std::move(fill);
    wl::setTimer(0, 5151, 1, fillTimer);
    handleGizmoCommand(command, 0);
}

void ok(wl::WindowHandle d) { wl::sendMessage(d, wl::WM_COMMAND, wl::IDOK, 0); }

// A row-major 3x4 matrix that turns 90 degrees about Z: local X points along world +Y and local Y
// along world -X, with the translation in elements 3, 7 and 11.
M rotatedZ(float x, float y, float z) { return {0, -1, 0, x, 1, 0, 0, y, 0, 0, 1, z}; }

struct GizmoDialogs : ::testing::Test {
    storage_test::UserFolders user{"gizmo-dialogs"};
    // Built from user.env, so it has to stay declared after `user`: members are constructed in
    // declaration order and destroyed in reverse.
    storage_test::ScopedEnvironment env{user.env};
    FakeScene scene;
    int tool = 3;

    void SetUp() override {
        wl::useHeadlessBackend();
        g_rounds = 0;
    }
    // bindFresh installs callbacks without activeTool and clears the selection, so the tool
    // callback is bound after it and the object is selected last.
    void bind(M at) {
        scene.addObject("chair", 1, at);
        bindFresh(scene);
        resetGizmoSettings();
        SceneAccessCallbacks a = scene.callbacks();
        a.activeTool = [this] { return tool; };
        bindGizmoSceneAccess(a);
        selectObjectItem(0);
    }
    // Types the six fields of a type-in (pivot and offset as given, rotation, scale) and applies.
    void typeIn(const std::vector<std::pair<int, std::string>>& fields) {
        // Fields that are not listed keep the text the dialog opened with, so each test names just
        // the values it changes.
        runWith(3011, "Transform type-in", [fields](wl::WindowHandle d) {
            for (const auto& [id, text] : fields) wl::setDlgItemText(d, id, text);
            ok(d);
        });
    }
};

void expectWorld(const M& got, const M& want) {
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << "element " << i;
}

TEST_F(GizmoDialogs, TypeInTurnsInPlaceMovesAlongLocalAxesAndScalesAlongWorldY) {
    bind(translated(2, 0, 0));
    // The turn is about the box's own centre at x = 2, so the translation stays (2, 0, 0). A turn
    // about the world origin would carry the chair to (0, 2, 0).
    typeIn({{18, "90"}});
    expectWorld(scene.world[0], rotatedZ(2, 0, 0));
    EXPECT_EQ(scene.status, "Transform type-in applied to chair name.");

    // Assigning into the same object keeps its address, which the callbacks captured, and empties
    // the model, so the next chair is item 0 again.
    scene = FakeScene{};
    bind(rotatedZ(0, 0, 0));
    handleGizmoCommand(3005, 0);  // local axes
    // Field 10 sets the pivot in world coordinates and moves the chair to x = 1. Field 13 is an
    // offset along local X, which is world +Y here, so the result is (1, 1, 0).
    typeIn({{10, "1"}, {13, "1"}});
    expectWorld(scene.world[0], rotatedZ(1, 1, 0));

    scene = FakeScene{};
    bind(translated(0, 0, 0));
    typeIn({{20, "200"}});
    expectWorld(scene.world[0], {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0});
}

TEST_F(GizmoDialogs, FieldsReadLeadingNumbersAndATinyScaleKeepsTheDialogOpen) {
    bind(translated(0, 0, 0));
    std::string refusal;
    runWith(3011, "Transform type-in", [&](wl::WindowHandle d) {
        EXPECT_EQ(wl::getDlgItemText(d, 22), "chair name \u00b7 World axes \u00b7 pivot = bounds center");
        EXPECT_EQ(wl::getDlgItemText(d, 19), "100");
        wl::setDlgItemText(d, 10, "");       // empty: the shown pivot
        wl::setDlgItemText(d, 13, "0.5 m");  // a number and letters: the number
        wl::setDlgItemText(d, 21, "0.1");
        ok(d);
        // A refused OK leaves the dialog open with the reason in label 22, so the same fill can
        // correct the value and apply again. 0.11 % then becomes the factor 0.0011.
        refusal = wl::getDlgItemText(d, 22);
        wl::setDlgItemText(d, 21, "0.11");
        ok(d);
    });
    EXPECT_EQ(refusal, "Scale: more than 0.1 %.");
    expectWorld(scene.world[0], {1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 0.0011f, 0});
}

TEST_F(GizmoDialogs, TypeInRefusesWithoutATargetAndCancelLeavesTheObject) {
    bind(translated(1, 2, 3));
    clearObjectsSelection();
    // Called without the fill timer, because the command has to refuse with a status text and open
    // no dialog.
    handleGizmoCommand(3011, 0);
    EXPECT_EQ(scene.status, "Select an object (Objects tab or click in the viewport) or a light first.");
    selectObjectItem(0);
    runWith(3011, "Transform type-in", [](wl::WindowHandle d) {
        wl::setDlgItemText(d, 13, "5");
        wl::sendMessage(d, wl::WM_COMMAND, wl::IDCANCEL, 0);
    });
    EXPECT_EQ(g_rounds, 1);
    expectWorld(scene.world[0], translated(1, 2, 3));
    EXPECT_TRUE(liveTransformOverrides().objects.empty());
}

TEST_F(GizmoDialogs, SnapStepsAndPlaceLightsClampSaveAndReport) {
    bind(translated(0, 0, 0));
    runWith(3016, "Snap steps", [](wl::WindowHandle d) {
        EXPECT_EQ(wl::getDlgItemText(d, 10), "0.1000");
        EXPECT_EQ(wl::getDlgItemText(d, 11), "5.00");
        EXPECT_EQ(wl::getDlgItemText(d, 12), "10.0");
        // Three kinds of input: 0 is raised to the smallest grid step 0.0001, "x" has no leading
        // number and keeps the 5 degrees, and 2500 % is cut to 1000 %, stored as the factor 10.
        wl::setDlgItemText(d, 10, "0");
        wl::setDlgItemText(d, 11, "x");
        wl::setDlgItemText(d, 12, "2500");
        ok(d);
    });
    EXPECT_DOUBLE_EQ(loadGizmoSettings().gridStep, 0.0001);
    EXPECT_DOUBLE_EQ(loadGizmoSettings().angleStep, 5);
    EXPECT_DOUBLE_EQ(loadGizmoSettings().scaleStep, 10);  // 1000 %, the most
    EXPECT_EQ(storage::readViewerSetting("snapGridStep", "?"), "0.0001");

    test_support::LogCapture log;
    runWith(3018, "Place lights", [](wl::WindowHandle d) {
        EXPECT_EQ(wl::sendMessage(wl::getDlgItem(d, 20), wl::CB_GETCOUNT, 0, 0), 6);
        EXPECT_EQ(wl::getDlgItemText(d, 21), "1.0");
        // Selects row 3 of the six aim modes, numbered from 0. The distance is typed in
        // centimetres and stored in metres, so 25 becomes 0.25.
        wl::sendMessage(wl::getDlgItem(d, 20), wl::CB_SETCURSEL, 3, 0);
        wl::setDlgItemText(d, 21, "25");
        ok(d);
    });
    EXPECT_EQ(loadGizmoSettings().placeLightAim, 3);
    EXPECT_DOUBLE_EQ(loadGizmoSettings().placeLightDistance, 0.25);
    EXPECT_EQ(scene.status, "Place lights: 25.0 cm from the surface.");
    EXPECT_EQ(log.count("PLACE LIGHTS aim=3 distance=0.25"), 1u);
    EXPECT_EQ(storage::readViewerSetting("placeLightAim", "?"), "3");
}

TEST_F(GizmoDialogs, TheMenusCarryTheirItemsAndChecks) {
    bind(translated(0, 0, 0));
    const wl::MenuHandle tools = wl::createPopupMenu(), view = wl::createPopupMenu();
    buildTransformMenu(tools, view);
    wl::MenuItemInfo transform, gizmos;
    ASSERT_TRUE(wl::getMenuItemInfo(tools, 0, transform));
    ASSERT_TRUE(wl::getMenuItemInfo(view, 0, gizmos));
    EXPECT_EQ(transform.text, "Transform");
    EXPECT_EQ(gizmos.text, "Gizmos");
    EXPECT_EQ(wl::getMenuItemCount(transform.submenu), 19);
    EXPECT_EQ(wl::getMenuItemCount(gizmos.submenu), 2);
    // Finds an item by its command id. An id that is not in the menu gives all bits set, which
    // fails the checks that expect a cleared flag.
    const auto state = [](wl::MenuHandle m, std::uint32_t id) {
        for (int i = 0; i < wl::getMenuItemCount(m); ++i) {
            wl::MenuItemInfo info;
            wl::getMenuItemInfo(m, i, info);
            if (info.id == id) return info.state;
        }
        return 0xFFFFFFFFu;
    };
    updateGizmoMenuChecks(transform.submenu);
    EXPECT_TRUE(state(transform.submenu, 3001) & wl::MFS_CHECKED);
    EXPECT_FALSE(state(transform.submenu, 3002) & wl::MFS_CHECKED);
    EXPECT_FALSE(state(transform.submenu, 3005) & wl::MFS_CHECKED);  // world axes
    EXPECT_TRUE(state(transform.submenu, 3010) & wl::MFS_CHECKED);   // place aligns by default
    EXPECT_TRUE(state(transform.submenu, 3013) & wl::MFS_GRAYED);    // nothing to reset
    handleGizmoCommand(3042, 0, "move 1 0 0");
    // The marks are a snapshot taken by this call, so it has to run again after the move for the
    // reset item to lose its grey state.
    updateGizmoMenuChecks(transform.submenu);
    EXPECT_FALSE(state(transform.submenu, 3013) & wl::MFS_GRAYED);
    updateGizmoMenuChecks(gizmos.submenu);
    EXPECT_TRUE(state(gizmos.submenu, 3014) & wl::MFS_CHECKED);
    EXPECT_FALSE(state(gizmos.submenu, 3015) & wl::MFS_CHECKED);
}

}  // namespace
