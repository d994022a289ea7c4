// The studio's own commands through the shell's command chain: Exit asks before it closes,
// Pause and Resume, the Help and Feedback commands with a recording desktop opener, the
// Live Link menu, the hotkey list and the selection outline's diagnostic commands.

#include "tools_fixture.h"

#include "package/installed_version.h"
#include "platform/wl/menu.h"
#include "services/support_address.h"
#include "studio/session/state.h"
#include "studio/shell/shell_state.h"
#include "studio/tools/help_commands.h"
#include "studio/tools/hotkey_list.h"
#include "studio/tools/live_link_menu.h"
#include "studio/tools/panorama_preview.h"
#include "storage/user_folders.h"
#include "ui/problem_report/report_dialog.h"
#include "ui/queue/render_workspace.h"
#include "ui/shell_services.h"
#include "ui/themed_dialog/themed_message_box.h"

using namespace tools_test;
using test_support::LogCapture;

namespace {

// Matches `text` anywhere inside a captured line, so callers can give just the stable start of a
// message and leave out values that vary.
bool logged(const LogCapture& log, const std::string& text) {
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

// Encoding works byte by byte: the two UTF-8 bytes of é become %C3%A9, in upper-case hex. Letters,
// digits and - . _ ~ pass unchanged, while the slash and the line break do not, which lets a whole
// text travel as one query value.
TEST(PercentEncode, KeepsUnreservedBytesAndEncodesTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"a b&c", "a%20b%26c"}, {"A-z_0.9~", "A-z_0.9~"}, {"1.0 \xC3\xA9", "1.0%20%C3%A9"}, {"\r\n/", "%0D%0A%2F"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(studio::percentEncodeUtf8(in), out) << in;
}

// The link is checked in two parts: `rfind(..., 0) == 0` means "starts with", and the body is
// searched for separately. Body lines end in CRLF, hence %0D%0A, and the slashes of the logs path
// are encoded as well.
TEST(ProblemReport, TheMailCarriesVersionGpuAndLogsFolderEncoded) {
    std::string link = studio::problemReportLink("2.1 \xC3\x9F", {"Soft GPU", "unknown"}, "/home/u/logs");
    EXPECT_EQ(link.rfind(std::string("mailto:") + supportAddress() + "?subject=Halcyte%202.1%20%C3%9F%20problem%20report&body=", 0), 0u);
    EXPECT_NE(link.find("GPU%3A%20Soft%20GPU%0D%0ADriver%3A%20unknown%0D%0ALogs%20folder%3A%20%2Fhome%2Fu%2Flogs%0D%0A"), std::string::npos);
}

// Choosing Save does not by itself allow the close. With the file dialog cancelled nothing was
// written, so the exit has to be abandoned and the window has to survive.
TEST_F(ToolsTest, ExitAsksAboutUnsavedChangesBeforeTheWindowCloses) {
    StudioProject project;
    project.scenePath = writeScene("exit");
    build(project);
    studio::shellState().lighting[3] = 2.5f;  // an edit since the scene opened
    wl::setScriptedFileAnswers({std::nullopt});  // Save chosen, its file dialog cancelled
    shell_test::BoxAnswer box;
    // The answer is arranged before the command runs, because the box is answered while `command`
    // is still inside it.
    shell_test::answerNextBox(box);
    LogCapture log;
    command(studio::cmd::kExit);
    shell_test::pump();
    EXPECT_TRUE(box.shown);
    EXPECT_TRUE(logged(log, "CLOSE PROMPT answer=save"));
    EXPECT_TRUE(logged(log, "SHELL CLOSE kept open"));
    EXPECT_TRUE(wl::isWindow(studio::shellMainWindow()));
}

// The render question's box, answered with the keys given once it shows.
std::vector<std::uint32_t> g_renderBoxKeys;
// Fires inside the box's own modal loop, where the test body cannot run. It returns and waits for
// the next tick until the box is visible, then kills itself before typing, so the keys are
// injected once. The keys sit in a global because a plain timer callback cannot capture anything.
void renderBoxTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    wl::WindowHandle box = currentMessageBoxWindow();
    if (!box || !wl::isWindowVisible(box)) return;
    wl::killTimer(0, id);
    for (std::uint32_t key : g_renderBoxKeys) wl::injectKeyStroke(key);
}

// The scene is left unedited, so the unsaved-changes question plays no part and the outcome
// depends on the render state and the keys alone.
TEST_F(ToolsTest, ExitWhileARenderRunsAsksWhetherToCancelItFirst) {
    StudioProject project;
    project.scenePath = writeScene("render-exit");
    build(project);
    render_queue::RenderQueueRunState& run = render_queue::renderRunState();
    run = {};
    struct Case {
        const char* name;
        bool active, held;
        std::vector<std::uint32_t> keys;  // none: no box may show
        const char* answer;
        bool stopAsked, closes;
    };
    // A held request without an active render must close with no question. Return alone keeps
    // rendering, which pins that button as the default, and Tab has to come first to reach the one
    // that cancels. Escape counts as the harmless answer.
    const Case cases[] = {
        {"held only", false, true, {}, nullptr, false, true},
        {"keep rendering (default)", true, false, {wl::VK_RETURN}, "keep-rendering", false, false},
        {"escape keeps rendering", true, false, {wl::VK_ESCAPE}, "keep-rendering", false, false},
        {"cancel and close", true, false, {wl::VK_TAB, wl::VK_RETURN}, "cancel-and-close", true, true},
    };
    for (const Case& c : cases) {
        // A case that closes the window, such as "held only", leaves nothing for the next one to
        // send its command to, so the shell is built again.
        if (!wl::isWindow(studio::shellMainWindow())) build(project);
        // `run` refers to the shared run state, so a stop request or a held job from the previous
        // case would otherwise carry over into this one.
        run = {};
        run.highQualityActive = c.active;
        if (c.held) run.heldHighQualityRequest = RenderJobSpec{};
        g_renderBoxKeys = c.keys;
        // Set before the command, which does not return while the box is open. Cases without keys
        // start no timer, since no box may show.
        if (!c.keys.empty()) wl::setTimer(0, 4243, 1, renderBoxTimer);
        LogCapture log;
        command(studio::cmd::kExit);
        shell_test::pump();
        // An exact count, not a mere search: the question must come once when an answer is
        // expected and not at all otherwise.
        EXPECT_EQ(log.count("RENDER SAVE MESSAGE close while rendering: A high-quality image is rendering. "
                            "Closing Halcyte cancels the render at once: what is not saved yet is lost.||"
                            "Cancel the render and close, or keep rendering?"),
                  c.answer ? 1u : 0u) << c.name;
        if (c.answer) {
            EXPECT_TRUE(logged(log, std::string("CLOSE RENDER PROMPT answer=") + c.answer)) << c.name;
        } else {
            EXPECT_FALSE(logged(log, "CLOSE RENDER PROMPT")) << c.name;
        }
        // Keeping the render must leave its stop flag untouched; a flag set too early would end a
        // render the user chose to keep.
        EXPECT_EQ(run.highQualityStopRequested, c.stopAsked) << c.name;
        if (c.stopAsked) {
            EXPECT_TRUE(logged(log, "CLOSE RENDER PROMPT canceled=1")) << c.name;
        }
        // The outcome is read twice, from the log and from the window itself, so a logged close
        // that leaves the window standing fails too.
        EXPECT_EQ(logged(log, "SHELL CLOSE accepted"), c.closes) << c.name;
        EXPECT_EQ(wl::isWindow(studio::shellMainWindow()), !c.closes) << c.name;
    }
    // The timer and the run state outlive this test body. A timer whose box never came would
    // otherwise answer a box of a later test.
    wl::killTimer(0, 4243);
    run = {};
}

// A box closed without a choice (Escape) cancels the close: nothing is thrown away.
TEST_F(ToolsTest, EscapeOnTheUnsavedChangesQuestionKeepsTheWindowAndTheChanges) {
    StudioProject project;
    project.scenePath = writeScene("exit-escape");
    build(project);
    studio::shellState().lighting[3] = 2.5f;  // an edit since the scene opened
    // `renderBoxTimer` types into whichever message box is current, so it serves this question as
    // well as the render one.
    g_renderBoxKeys = {wl::VK_ESCAPE};
    wl::setTimer(0, 4243, 1, renderBoxTimer);
    LogCapture log;
    command(studio::cmd::kExit);
    shell_test::pump();
    wl::killTimer(0, 4243);
    EXPECT_TRUE(logged(log, "CLOSE PROMPT answer=cancel"));
    // Escape must not be taken for "don't save", which would let the close go on and lose the
    // edit.
    EXPECT_FALSE(logged(log, "CLOSE PROMPT answer=dont-save"));
    EXPECT_TRUE(logged(log, "SHELL CLOSE kept open"));
    // Stops here if the window is gone, because the next check is about the edit still held by an
    // open studio.
    ASSERT_TRUE(wl::isWindow(studio::shellMainWindow()));
    EXPECT_EQ(studio::shellState().lighting[3], 2.5f);
}

// One command switches both ways. The paused flag exists twice, in the shell state and in the
// session state, and the two must agree after each switch. The button names the next action, so it
// reads "Resume" while paused.
TEST_F(ToolsTest, PauseAndResumeSwitchTheButtonTheStatusAndTheLoop) {
    build();
    studio::StudioShellState& s = studio::shellState();
    command(studio::cmd::kPause);
    EXPECT_TRUE(s.paused);
    EXPECT_TRUE(session_state::renderingPaused());
    EXPECT_EQ(wl::getWindowText(s.pauseButton), "Resume");
    EXPECT_EQ(wl::getWindowText(s.statusWindow), "Paused  |  Resume to continue rendering");
    command(studio::cmd::kPause);
    EXPECT_FALSE(s.paused);
    EXPECT_FALSE(session_state::renderingPaused());
    EXPECT_EQ(wl::getWindowText(s.pauseButton), "Pause");
    EXPECT_EQ(wl::getWindowText(s.statusWindow), "Resuming renderer...");
}

// The mail function is called directly because command 4802 leads to the report dialog here, as
// `ReportAProblemOpensTheReportDialog` shows. Targets are compared in the order they were opened.
TEST_F(ToolsTest, LogsFolderAndProblemReportGoToTheDesktopOpener) {
    build();
    LogCapture log;
    command(4803);
    studio::openProblemReportMail();
    std::vector<std::string> targets = opened();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], storage::logsFolder().string());
    // The folder must exist by the time the opener is handed its path, even if no log was written
    // there before.
    EXPECT_TRUE(std::filesystem::is_directory(storage::logsFolder()));
    EXPECT_EQ(targets[1], studio::problemReportLink(installedVersionText(), studio::primaryGpuDescription(), storage::logsFolder()));
    // The log line carries the link's length, so the expected number is taken from the target the
    // opener recorded.
    EXPECT_TRUE(logged(log, "REPORT PROBLEM mailto opened=1 length=" + std::to_string(targets[1].size())));
    EXPECT_EQ(studio::shellState().statusMessage,
              std::string("A new e-mail to ") + supportAddress() + " is open. Logs: Feedback > Open logs folder.");
}

// The shell is built first; then PATH is cut down to a relative and a nonexistent folder, which
// leaves no opener to find. The status text must then tell the user to write by hand.
TEST_F(ToolsTest, WithoutAnOpenerTheReportSaysNoMailAppIsSetUp) {
    build();
    ::setenv("PATH", "relative/bin:/nonexistent", 1);
    LogCapture log;
    studio::openProblemReportMail();
    EXPECT_TRUE(logged(log, "REPORT PROBLEM mailto opened=0"));
    EXPECT_EQ(studio::shellState().statusMessage.rfind("No e-mail app is set up. Write to ", 0), 0u);
}

// Reports can be sent (the account names a service): Report a problem... opens the report dialog.
TEST_F(ToolsTest, ReportAProblemOpensTheReportDialog) {
    build();
    LogCapture log;
    // The dialog holds `command` until it is closed, so the timer has to be running beforehand.
    // Looking for the note field tells the report dialog from another active window, such as the
    // main one, and keeps the timer ticking until it appears.
    wl::setTimer(0, 4802, 1, [](wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
        const wl::WindowHandle dialog = wl::getActiveWindow();
        if (!dialog || !wl::getDlgItem(dialog, ui_problem_report::kUserNote)) return;
        wl::killTimer(0, id);
        wl::sendMessage(dialog, wl::WM_COMMAND, wl::IDCANCEL, 0);
    });
    command(4802);
    EXPECT_EQ(log.count("REPORT dialog kind="), 1u);
    EXPECT_EQ(log.count("REPORT dialog closed without sending"), 1u);
    // Cancelling the dialog must not fall back to the mail link.
    EXPECT_EQ(log.count("REPORT PROBLEM mailto"), 0u);
    EXPECT_TRUE(opened().empty());
}

TEST_F(ToolsTest, UserGuideWithoutDocumentationShowsTheHelpBox) {
    build();
    // The candidates are built from the program's folder by path alone, so this invented folder
    // need not exist. From /opt/halcyte/bin they lie one level up, two levels up, and one level up
    // again under the other file name.
    std::vector<std::filesystem::path> candidates = studio::userGuideCandidates("/opt/halcyte/bin");
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], "/opt/halcyte/docs/user-manual/README.md");
    EXPECT_EQ(candidates[1], "/opt/docs/user-manual/README.md");
    EXPECT_EQ(candidates[2], "/opt/halcyte/docs/USER_GUIDE.md");
    // With a real guide in one of these places the command would open it and show no box, so the
    // rest of the test would not apply.
    bool present = false;
    for (const auto& c : studio::userGuideCandidates(executableDirectory())) present = present || std::filesystem::exists(c);
    if (present) GTEST_SKIP() << "a user guide lies beside the test program";
    shell_test::BoxAnswer box;
    shell_test::answerNextBox(box);
    LogCapture log;
    command(121);
    EXPECT_TRUE(box.shown);
    EXPECT_NE(box.texts().find("The user manual could not be opened."), std::string::npos);
    EXPECT_TRUE(logged(log, "HELP USER GUIDE file= opened=0"));
    EXPECT_TRUE(opened().empty());
}

// The host name replaces "3ds Max or Blender" while waiting, the update count appears in state 3,
// and a number outside the known states reads "unknown" instead of failing.
TEST(LiveLinkMenuTexts, FollowTheConnectionState) {
    const struct {
        int state, port;
        std::uint64_t updates;
        std::string host, text;
    } cases[] = {
        {0, 0, 0, "", "Status: off (viewer opened without Live Link)"},
        {1, 38747, 0, "", "Status: waiting for 3ds Max or Blender on port 38747"},
        {1, 40000, 0, "Blender", "Status: waiting for Blender on port 40000"},
        {2, 38747, 0, "", "Status: handshake on port 38747"},
        {3, 38747, 12, "", "Status: connected on port 38747  \xC2\xB7  12 updates"},
        {4, 38747, 0, "", "Status: switching scene"},
        {7, 1, 0, "", "Status: unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(studio::liveLinkMenuStatusText(c.state, c.port, c.updates, c.host), c.text);
    // The explicit string picks the form that takes a host. The form without arguments, used in
    // the Copy port test, reads the host the studio last recorded.
    EXPECT_EQ(studio::connectHelpMenuText(std::string()), "How to connect from 3ds Max or Blender...");
    EXPECT_EQ(studio::connectHelpMenuText(std::string("3ds Max")), "How to connect from 3ds Max...");
    std::string both = studio::connectHelpText("");
    EXPECT_EQ(both.rfind("Start Live Link from 3ds Max or Blender.\n\nFrom 3ds Max:\n", 0), 0u);
    EXPECT_NE(both.find("active Max viewport.\n\nFrom Blender:\n"), std::string::npos);
    EXPECT_TRUE(both.ends_with("to stop.\n\nThe port is chosen automatically; it is shown under Live Link > Status."));
}

// State 1 is the waiting state, in which a port is already open. Before it the command must refuse
// and leave the user's clipboard as it was.
TEST_F(ToolsTest, CopyPortNeedsAListeningLinkAndPutsThePortOnTheClipboard) {
    build();
    studio::StudioShellState& s = studio::shellState();
    wl::setClipboardText("before");
    command(862);
    EXPECT_EQ(s.statusMessage, "Live Link is not listening, so there is no port to copy.");
    EXPECT_EQ(wl::getClipboardText(), "before");
    // The snapshot is copied, changed and set as a whole, so its other fields keep their values.
    studio::StatusSnapshot snap = s.statusBar->snapshot;
    snap.liveLinkState = 1;
    snap.liveLinkPort = 38747;
    s.statusBar->setSnapshot(snap);
    command(862);
    EXPECT_EQ(wl::getClipboardText(), "38747");
    EXPECT_EQ(s.statusMessage, "Live Link port 38747 copied.");

    // The diagnostic command logs what the menu shows.
    LogCapture log;
    command(6300);
    EXPECT_TRUE(logged(log, "LIVE LINK MENU status=\"Status: waiting for 3ds Max or Blender on port 38747\" "
                            "help=\"How to connect from 3ds Max or Blender...\""));

    // The linked host's name reaches the menu only when it is one the texts know.
    for (const auto& [host, help] : {std::pair<std::string, std::string>{"Blender", "How to connect from Blender..."},
                                     {"3ds Max", "How to connect from 3ds Max..."},
                                     {"the host", "How to connect from 3ds Max or Blender..."}}) {
        // The name goes in through the indicator update and comes out in the menu text. An
        // unfamiliar name like "the host" falls back to naming both programs.
        studio::updateLiveLinkIndicator(1, 38747, 0, host);
        EXPECT_EQ(studio::connectHelpMenuText(), help) << host;
    }
}

TEST_F(ToolsTest, TheLiveLinkPopupIsRefreshedWhenItOpens) {
    build();
    studio::StudioShellState& s = studio::shellState();
    wl::MenuHandle live = 0;
    // The popup is found by its caption, so the test does not depend on its place in the menu bar.
    for (int i = 0; i < wl::getMenuItemCount(s.chrome->menuBar); ++i) {
        wl::MenuItemInfo info;
        wl::getMenuItemInfo(s.chrome->menuBar, i, info);
        if (info.text == "Live Link") live = info.submenu;
    }
    ASSERT_NE(live, 0u);
    // Sends the message a menu gets as it opens, which is when the status line and the grayed
    // state are brought up to date. Without it the items could still show an older state.
    wl::sendMessage(s.main, wl::WM_INITMENUPOPUP, live, 0);
    wl::MenuItemInfo status, copy;
    wl::getMenuItemInfo(live, 0, status);
    wl::getMenuItemInfo(live, 2, copy);
    EXPECT_EQ(status.text, "Status: off (viewer opened without Live Link)");
    EXPECT_TRUE(copy.state & wl::MFS_GRAYED);
}

// The row count and the texts are pinned, so a change to the hotkey table has to be repeated here.
// Keys are padded to 26 columns after a two-space indent: "Ctrl+K" gets 20 spaces, "Wheel,
// Ctrl+Alt+middle" gets 4.
TEST(HotkeyList, TheCopiedTextHasEveryRowAndBlankLinesBetweenGroups) {
    EXPECT_EQ(studio::hotkeyTable().size(), 57u);
    std::string text = studio::hotkeyListText();
    EXPECT_EQ(text.rfind("CAMERA\r\n  Ctrl+K                    Save the view as a camera\r\n", 0), 0u);
    EXPECT_NE(text.find("Next / previous scene state\r\n\r\nNAVIGATION, 3ds Max preset\r\n"), std::string::npos);
    EXPECT_NE(text.find("  Wheel, Ctrl+Alt+middle    Zoom towards the cursor, fine dolly\r\n"), std::string::npos);
    int headings = 0;
    // Counts the blank lines between groups, so 7 of them mean eight groups. The text ends in a
    // single CRLF and adds no separator of its own.
    for (std::size_t at = text.find("\r\n\r\n"); at != std::string::npos; at = text.find("\r\n\r\n", at + 1)) ++headings;
    EXPECT_EQ(headings, 7);
    EXPECT_TRUE(text.ends_with("  Alt+letter, F10           Open a menu\r\n"));
}

TEST_F(ToolsTest, ToolStripToolsToggleWithTheirMessages) {
    build();
    studio::StudioShellState& s = studio::shellState();
    command(875);
    EXPECT_EQ(studio::activeTool(), 1);
    EXPECT_EQ(s.statusMessage, "Select tool: click a surface to select it (Esc clears).");
    command(875);
    EXPECT_EQ(studio::activeTool(), 0);
    EXPECT_EQ(s.statusMessage, "Navigate tool.");
    command(876);
    EXPECT_EQ(studio::activeTool(), 2);
    // Cleared so that the final check proves leaving this tool writes no message, unlike leaving
    // the Select tool, which reports "Navigate tool.".
    s.statusMessage.clear();
    command(876);
    EXPECT_EQ(studio::activeTool(), 0);
    EXPECT_EQ(s.statusMessage, "");
}

// The steps build on each other: the gesture is switched on, then the Objects tab supplies the
// context, then the gesture ends. Each 3202 logs the state reached so far.
TEST_F(ToolsTest, SelectionOutlineDiagnosticsLogTheSwitchContextGestureAndFade) {
    build();
    LogCapture log;
    command(3201);
    EXPECT_TRUE(logged(log, "SELECTION OUTLINE CAPTURE requested="));
    command(3202);
    EXPECT_TRUE(logged(log, "SELECTION OUTLINE shown=1 context=0 gesture=0 alpha=0.000"));
    command(3203);
    EXPECT_TRUE(logged(log, "SELECTION OUTLINE QA gesture=1"));
    studio::shellState().rightTab = 4;  // the Objects tab
    // The same step of 150 is taken twice. While the gesture is on, alpha stays at 0.000 despite
    // the context; once it has ended, the step brings the fade to about one half.
    shell_test::g_offset += 150;
    command(3202);
    EXPECT_TRUE(logged(log, "SELECTION OUTLINE shown=1 context=1 gesture=1 alpha=0.000"));
    command(3204);
    EXPECT_TRUE(logged(log, "SELECTION OUTLINE QA gesture=0"));
    shell_test::g_offset += 150;
    command(3202);
    // The text stops at "0.5", so further digits may vary a little with the time the test itself
    // takes.
    EXPECT_TRUE(logged(log, "SELECTION OUTLINE shown=1 context=1 gesture=0 alpha=0.5"));
}

// Going from mode 1 to mode 2 needs no switching off in between, whereas repeating the command of
// the current mode returns to 0, the normal view.
TEST_F(ToolsTest, PanoramaPreviewTogglesAndSwitchesBetweenModes) {
    build();
    command(2994);
    EXPECT_EQ(studio::panoramaPreviewMode(), 1);
    command(2995);
    EXPECT_EQ(studio::panoramaPreviewMode(), 2);
    EXPECT_EQ(studio::shellState().statusMessage, "VR180 preview: the viewport shows the front 180 \xC3\x97 180 degrees.");
    command(2995);
    EXPECT_EQ(studio::panoramaPreviewMode(), 0);
    EXPECT_EQ(studio::shellState().statusMessage, "Panorama preview off.");
}
