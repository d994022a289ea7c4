// Command routing: the render lock, the open-a-scene gate, one undo bracket per command,
// the order of the handler chain; the accelerators; the host's replacement message and
// the control channel's open requests.

#include "shell_fixture.h"

#include "studio/shell/empty_state.h"
#include "studio/shell/queue_hookup.h"
#include "studio/shell/shell_window.h"
#include "ui/objects/objects_commands.h"
#include "ui/render/section_plane.h"

#include <vector>

namespace {

using namespace shell_test;

std::vector<std::string> g_calls;
int firstHandler(wl::WindowHandle, int id, int, std::intptr_t) {
    g_calls.push_back("first " + std::to_string(id));
    return id == 5000 ? 2 : 0;
}
int secondHandler(wl::WindowHandle, int id, int high, std::intptr_t) {
    g_calls.push_back("second " + std::to_string(id) + "/" + std::to_string(high));
    if (id == 5003) throw std::runtime_error("handler failed");
    return 0;
}

struct RoutingTest : ShellTest {
    void SetUp() override {
        ShellTest::SetUp();
        g_calls.clear();
        StudioProject p;
        p.scenePath = writeScene("room");
        build(p);
        // The chain holds the test's own handlers only (the workspace link would take 2, 114, 118).
        studio::removeShellCommandHandler(studio::renderQueueCommandLink);
        studio::appendShellCommandHandler(firstHandler);
        studio::appendShellCommandHandler(secondHandler);
    }
};

TEST_F(RoutingTest, HandlersRunInOrderUntilOneTakesTheCommandAndEveryCommandGetsOneBracket) {
    command(5000);
    command(5001, 7);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"first 5000", "first 5001", "second 5001/7"}));
    const UndoBracketCounts& c = undoBracketCounts();
    EXPECT_EQ(c.stepsEnded, 2) << "a command nobody takes still opens and closes its bracket";
    EXPECT_EQ(c.stepDepth, 0);
    command(705);
    EXPECT_EQ(undoBracketCounts().unrecordedEnded, 1);
    EXPECT_THROW(command(5003), std::runtime_error);
    EXPECT_EQ(undoBracketCounts().stepDepth, 0) << "a throwing handler leaves the bracket closed";
}

TEST_F(RoutingTest, TheRenderLockPassesOnlyCancelAndStopAndSaveAndTheHqRenderLiftsIt) {
    studio::shellState().queueRenderRunning = true;
    command(5001);
    command(930);
    command(114);
    command(2);
    command(115);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"first 114", "second 114/0", "first 2", "second 2/0", "first 115",
                                                 "second 115/0"}));
    studio::shellState().hqRenderRunning = true;
    command(5001);
    EXPECT_EQ(g_calls.size(), 8u);
    studio::shellState().queueRenderRunning = studio::shellState().hqRenderRunning = false;
}

// While the queue runs, the Render settings commands still reach the tab: those that would
// change what the running render uses are handled without a change, the others act.
TEST_F(RoutingTest, RenderSettingsCommandsPassTheQueueLockAndKeepTheirOwnBusyRule) {
    studio::StudioShellState& s = studio::shellState();
    s.queueRenderRunning = true;
    const bool oidn = s.oidnDenoiser, fsr = s.fsrUpscaler;
    for (int id : {148, 870, 1403, 1413}) command(id);
    EXPECT_EQ(s.oidnDenoiser, oidn);
    EXPECT_EQ(s.lighting[lighting::word::pathDepth], LightingSettings()[lighting::word::pathDepth]) << "870 (High) changed nothing";
    command(1700);
    command(147);
    EXPECT_EQ(s.lighting[lighting::word::pathDepth], 2.0f) << "the preset button applies Low";
    EXPECT_NE(s.fsrUpscaler, fsr);
    EXPECT_TRUE(g_calls.empty()) << "every one was handled by the tab";
    command(5700);
    EXPECT_FALSE(render_settings::liveSectionPlane().placed) << "other commands stay locked";
    s.queueRenderRunning = false;
}

TEST_F(RoutingTest, TheGateExplainsRefusedSceneCommandsOfOneHundredAndAbove) {
    studio::showEmptyState();
    test_support::LogCapture log;
    command(118);
    command(99);
    command(122);  // allowed without a scene
    EXPECT_EQ(log.count("STATUS MESSAGE text=Open a scene first"), 1u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"first 122", "second 122/0"}));
}

TEST_F(RoutingTest, AcceleratorsBecomeCommands) {
    wl::WindowHandle main = studio::shellMainWindow();
    std::vector<std::pair<int, int>> seen;
    studio::appendShellCommandHandler([](wl::WindowHandle, int id, int high, std::intptr_t) {
        g_calls.push_back("seen " + std::to_string(id) + "/" + std::to_string(high));
        return 2;
    });
    wl::WindowHandle tab = studio::shellState().leftTabs[0];
    struct Case {
        std::vector<std::uintptr_t> keys;  // held in order, released in reverse
        const char* expected;              // the last "seen" call, or "" for none
    };
    const Case cases[] = {
        {{wl::VK_CONTROL, 'P'}, ""},  // 112: the studio's own snapshot command asks where to save
        {{wl::VK_CONTROL, wl::VK_SHIFT, 'C'}, ""},  // 400: the cameras tab adds "Camera 1"
        {{wl::VK_CONTROL, 'K'}, ""},               // 400: "Camera 2"
        {{wl::VK_CONTROL, wl::VK_SHIFT, 'K'}, ""},  // 402: the cameras tab updates the new card
        {{wl::VK_CONTROL, wl::VK_SHIFT, 'R'}, ""},  // 4200: the animation panel starts recording a flight
        {{wl::VK_CONTROL, '1'}, ""},  // 3701/0: the scene states take it (none yet)
        {{wl::VK_CONTROL, '9'}, ""},  // 3701/8
        {{wl::VK_CONTROL, wl::VK_NEXT}, ""},   // 3702/1
        {{wl::VK_CONTROL, wl::VK_PRIOR}, ""},  // 3702/0
        {{wl::VK_CONTROL, '0'}, ""},
        {{wl::VK_CONTROL, 'C'}, ""},
        {{'J'}, ""},  // 3200: the studio's own selection outline switch takes it
        {{'V'}, ""},  // 541: the Render settings tab's denoiser switch takes it
    };
    test_support::LogCapture log;
    wl::setScriptedFileAnswers({std::nullopt});  // the snapshot's save dialog, cancelled
    for (const Case& c : cases) {
        g_calls.clear();
        wl::setFocus(tab);
        for (std::uintptr_t k : c.keys) wl::injectKey(k, true);
        for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) wl::injectKey(*it, false);
        pump();
        std::string last;
        for (const std::string& call : g_calls)
            if (call.rfind("seen ", 0) == 0) last = call;
        EXPECT_EQ(last, c.expected) << "case " << (&c - cases);
    }
    EXPECT_EQ(log.count("FILE DIALOG OPEN Save current viewport"), 1u);
    EXPECT_EQ(log.count("FLIGHT RECORD start"), 1u);
    EXPECT_EQ(log.count("STATUS MESSAGE text=No scene state 1 (Ctrl+1..9 apply the first nine states)."), 1u);
    EXPECT_EQ(log.count("STATUS MESSAGE text=No scene state 9 (Ctrl+1..9 apply the first nine states)."), 1u);
    EXPECT_EQ(log.count("STATUS MESSAGE text=No scene states yet: + in the States tab creates one."), 2u);
    EXPECT_EQ(log.count("CAMERA ADD name=Camera 1"), 1u);
    EXPECT_EQ(log.count("CAMERA ADD name=Camera 2"), 1u);
    EXPECT_EQ(log.count("STATUS MESSAGE text=Updated Camera 2 from the current view."), 1u);
    // Holding Ctrl+R sends 118 once; the auto-repeats are swallowed.
    g_calls.clear();
    wl::injectKey(wl::VK_CONTROL, true);
    wl::injectKey('R', true);
    wl::injectKey('R', true);
    wl::injectKey('R', true);
    wl::injectKey('R', false);
    wl::injectKey(wl::VK_CONTROL, false);
    pump();
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "seen 118/0"), 1);
    // While a high-quality render runs every Ctrl accelerator is swallowed.
    studio::shellState().hqRenderRunning = true;
    g_calls.clear();
    wl::injectKey(wl::VK_CONTROL, true);
    wl::injectKeyStroke('K');
    wl::injectKey(wl::VK_CONTROL, false);
    pump();
    EXPECT_TRUE(g_calls.empty());
    studio::shellState().hqRenderRunning = false;
    (void)main;
    (void)seen;
}

TEST_F(RoutingTest, TheHostsReplacementClosesWithoutAsking) {
    test_support::LogCapture log;
    wl::WindowHandle main = studio::shellMainWindow();
    wl::postMessage(main, studio::kMsgHostReplaces, 0, 0);
    pump();
    EXPECT_EQ(log.count("SHELL CLOSE replaced by the host"), 1u);
    EXPECT_EQ(log.count("SHELL CLOSE requested asking=0 hq=0 replaced=1"), 1u);
    EXPECT_FALSE(wl::isWindow(main));
    EXPECT_EQ(log.count("SHELL DESTROY scene_change=0"), 1u);
}

TEST_F(RoutingTest, AnOpenRequestIsFreedWhenThePostFailsOrTheShellIsGone) {
    wl::WindowHandle main = studio::shellMainWindow();
    EXPECT_FALSE(studio::postOpenFileRequest(main + 4000, 3, "/nowhere/a.pstudio"));
    EXPECT_EQ(studio::pendingOpenFileRequests(), 0u);
    ASSERT_TRUE(studio::postOpenFileRequest(main, 4, "/nowhere/b.pstudio"));
    EXPECT_EQ(studio::pendingOpenFileRequests(), 1u);
    studio::destroyShellWindow(main);
    EXPECT_EQ(studio::pendingOpenFileRequests(), 0u) << "the destroyed shell's requests are dropped";
    pump();
}

}  // namespace

std::string g_taken;
int textTaker(wl::WindowHandle, int id, int, std::intptr_t) {
    if (id != 3046) return 0;
    g_taken = studio::takeShellCommandText(id);
    return 2;
}

TEST_F(RoutingTest, AnOutsideToolsCommandReachesTheChainWithItsTextWhichIsThenDropped) {
    studio::appendShellCommandHandler(textTaker);
    ASSERT_TRUE(studio::postShellCommand(6300, ""));
    ASSERT_TRUE(studio::postShellCommand(3046, "Chair 2"));
    pump();
    // 6300 is the Live Link menu's own diagnostic command: the studio's tools answer it before
    // the appended handlers; 3046 reaches them with its text.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"first 3046", "second 3046/0"}));
    EXPECT_EQ(g_taken, "Chair 2");
    // A text nobody takes does not outlive its command.
    ASSERT_TRUE(studio::postShellCommand(3047, "marker"));
    pump();
    EXPECT_EQ(studio::takeShellCommandText(3047), "");
    studio::removeShellCommandHandler(textTaker);
}

namespace {

using namespace shell_test;

std::vector<std::string> g_keys;
std::intptr_t recordF2(wl::WindowHandle w, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam, std::uintptr_t,
                       std::uintptr_t name) {
    if (message == wl::WM_KEYDOWN && wParam == wl::VK_F2) g_keys.push_back(reinterpret_cast<const char*>(name));
    return wl::defSubclassProc(w, message, wParam, lParam);
}

// A function key goes to the viewport (saved cameras on F1..F12) unless the focused control
// takes that key itself, as the object tree takes F2 to rename.
TEST_F(ShellTest, AFocusedControlThatTakesAKeyGetsItBeforeTheViewport) {
    StudioProject p;
    p.scenePath = writeScene("room");
    studio::ShellWindows w = build(p);
    const studio::StudioShellState& s = studio::shellState();
    wl::WindowHandle tree = wl::getDlgItem(w.main, objects_ids::kTreeControl);
    ASSERT_NE(tree, 0u);
    ASSERT_NE(s.viewport, 0u);
    static const char kTree[] = "tree", kViewport[] = "viewport";
    wl::setWindowSubclass(tree, recordF2, 1, reinterpret_cast<std::uintptr_t>(kTree));
    wl::setWindowSubclass(s.viewport, recordF2, 1, reinterpret_cast<std::uintptr_t>(kViewport));
    struct Case {
        wl::WindowHandle focus;
        const char* receiver;
    };
    const Case cases[] = {{tree, kTree}, {s.leftTabs[0], kViewport}};
    for (const Case& c : cases) {
        g_keys.clear();
        wl::setFocus(c.focus);
        wl::injectKeyStroke(wl::VK_F2);
        pump();
        EXPECT_EQ(g_keys, std::vector<std::string>{c.receiver}) << "focus on " << wl::getClassName(c.focus);
    }
    wl::removeWindowSubclass(tree, recordF2, 1);
    wl::removeWindowSubclass(s.viewport, recordF2, 1);
}

}  // namespace
