// The problem report dialog in the headless window layer, driven as a user would from a timer
// of its modal loops: its title and intro, the dump box, the three ways to leave without
// sending, Send into a queue on disk (and into one that cannot be written), the preview file and
// the wait that keeps the windows answering.
#include "ui/problem_report/pumped_wait.h"
#include "ui/problem_report/report_dialog.h"
#include "ui/problem_report/report_preview.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/os/ini_file.h"
#include "platform/wl/backend.h"
#include "platform/wl/dialog.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "services/report/report_queue.h"
#include "services/service_config.h"
#include "services/support_address.h"
#include "storage/storage_test_support.h"
#include "support/log_capture.h"
#include "ui/themed_dialog/themed_message_box.h"

namespace fs = std::filesystem;
using namespace ui_problem_report;

namespace {

// What the user does, one step at a time, each once its window is up.
struct Step {
    // Polled on each timer tick while this step is at the front; it must have no side effects, as
    // it may run many times before it returns true.
    std::function<bool()> ready;
    std::function<void()> act;
};
std::deque<Step> g_steps;

// Runs inside whatever modal loop is dispatching messages, which is how a test acts while
// confirmAndSend has not yet returned. It stops its own timer once the script is used up.
void stepTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    if (g_steps.empty()) {
        wl::killTimer(0, id);
        return;
    }
    if (!g_steps.front().ready()) return;
    // The step leaves the queue before it acts, because acting can open a nested modal loop.
    // Pressing Send brings up a message box within this very call, and the next tick there must
    // find the step that closes the box, not this one again.
    Step step = std::move(g_steps.front());
    g_steps.pop_front();
    step.act();
}

// Must be called before the dialog is opened, since the opening call blocks until the script has
// closed it. A new script replaces what was left of the old one.
void play(std::vector<Step> steps) {
    g_steps.assign(steps.begin(), steps.end());
    wl::setTimer(0, 6440, 1, stepTimer);
}

wl::WindowHandle dialog() { return wl::getActiveWindow(); }
std::function<bool()> dialogTitled(std::string title) {
    // The title alone is not enough: the note field must exist as well, so that a step never acts
    // on a message box or a half-built dialog.
    return [title] { return dialog() && wl::getWindowText(dialog()) == title && wl::getDlgItem(dialog(), kUserNote); };
}
bool boxUp() { return currentMessageBoxWindow() && wl::isWindowVisible(currentMessageBoxWindow()); }

void press(int id) { wl::sendMessage(dialog(), wl::WM_COMMAND, static_cast<std::uintptr_t>(id), 0); }
// Sets the check state first and sends the click notification second, so that a handler which
// reads the box finds it ticked.
void tick(int id) {
    const wl::WindowHandle box = wl::getDlgItem(dialog(), id);
    wl::sendMessage(box, wl::BM_SETCHECK, wl::BST_CHECKED, 0);
    wl::sendMessage(dialog(), wl::WM_COMMAND, (wl::BN_CLICKED << 16) | static_cast<std::uintptr_t>(id),
                    static_cast<std::intptr_t>(box));
}

// A loopback port nobody listens on: the upload fails at once.
int closedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port makes bind choose a free one; getsockname then tells which. Closing the
    // socket leaves that port without a listener.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

// A user with an account that names the service, whose requests find nobody.
class ProblemReportDialog : public ::testing::Test {
protected:
    void SetUp() override {
        wl::useHeadlessBackend();
        std::map<std::string, std::string> values = user.env;
        values["XDG_RUNTIME_DIR"] = (user.base / "run").string();
        // Sends connections meant for the service's host and port to the closed local port, so no
        // test reaches a real server and reports stay in the queue.
        values["HALCYTE_NET_CONNECT_TO"] = "service.halcyte.example:443:127.0.0.1:" + std::to_string(closedPort());
        fs::create_directories(user.base / "run");
        ::chmod((user.base / "run").c_str(), 0700);
        // The variables are replaced before a path is asked for or the account file is written, so
        // that paths which depend on them lead into the test user's folders.
        env = std::make_unique<storage_test::ScopedEnvironment>(values);
        fs::create_directories(accountIniPath().parent_path());
        ini_file::writeString(accountIniPath(), "account", "api", "https://service.halcyte.example");
    }
    void TearDown() override {
        // Steps left over from a failed test must not drive the next test's dialog.
        g_steps.clear();
        env.reset();
    }

    // Reads the queue from disk on every call, so it shows what was really written and not what
    // the dialog believes.
    std::vector<problem_report::QueuedReport> queue() const {
        return problem_report::loadQueuedReports(loadServiceConfig("studio"));
    }
    nlohmann::json queuedJson(const problem_report::QueuedReport& r) const {
        std::ifstream in(r.folder / "report.json");
        // Parsing throws on a missing or damaged file, which fails the test.
        return nlohmann::json::parse(in);
    }

    // Declared first and so destroyed last: the folders outlive the environment that points into
    // them.
    storage_test::UserFolders user{"problem_report_dialog"};
    std::unique_ptr<storage_test::ScopedEnvironment> env;
    test_support::LogCapture log;
};

problem_report::Draft draftOf(problem_report::ProblemKind kind, std::string summary) {
    problem_report::Draft d;
    d.kind = kind;
    d.summary = std::move(summary);
    d.step = "testing";
    return d;
}

}  // namespace

// The limit is 220 bytes with the dots included: 220 stay as they are, while 300 become 217 plus
// three dots. In the accented case the two-byte character fills bytes 217 and 218, so the cut
// moves back to 216.
TEST(ProblemReportIntro, LongSummariesAreCutAndMarked) {
    const std::string a220(220, 'a'), a300(300, 'b');
    EXPECT_EQ(summaryIntro(""), "");
    EXPECT_EQ(summaryIntro(a220), a220);
    EXPECT_EQ(summaryIntro(a300), std::string(217, 'b') + "...");
    // A cut never splits a character: "é" (two bytes) would straddle byte 217.
    const std::string accented = std::string(216, 'c') + "\xC3\xA9" + std::string(100, 'c');
    EXPECT_EQ(summaryIntro(accented), std::string(216, 'c') + "...");
}

// An empty summary gets a general intro, a long one is shortened as in the test above. The texts
// are copied out inside the step, because the controls are gone once confirmAndSend returns.
TEST_F(ProblemReportDialog, TitleAndIntroFollowTheDraft) {
    struct Case {
        int kind;
        std::string summary, title, intro;
    } cases[] = {
        {3, std::string(300, 's'), "A render failed", std::string(217, 's') + "..."},
        {7, "", "Report a problem", "Describe the problem below. Halcyte adds the technical details."},
    };
    for (const Case& c : cases) {
        log.clear();
        std::string intro, label, logged;
        bool focusInNote = false;
        play({{dialogTitled(c.title), [&] {
                   intro = wl::getDlgItemText(dialog(), kIntro);
                   label = wl::getDlgItemText(dialog(), kViewLabel);
                   focusInNote = wl::getFocus() == wl::getDlgItem(dialog(), kUserNote);
                   // Read while the dialog is still up, which proves the line was written before
                   // the dialog closed.
                   logged = log.last("REPORT dialog kind=");
                   press(wl::IDCANCEL);
               }}});
        EXPECT_FALSE(confirmAndSend(0, draftOf(static_cast<problem_report::ProblemKind>(c.kind), c.summary))) << c.title;
        EXPECT_EQ(intro, c.intro);
        EXPECT_EQ(label, "Opens the report text");
        EXPECT_TRUE(focusInNote);
        EXPECT_EQ(logged, c.kind == 3 ? "REPORT dialog kind=render" : "REPORT dialog kind=user")
            << "logged before the dialog runs";
    }
}

// All three ways must end alike: false for the caller, exactly one log line and an empty queue,
// even with a note already typed.
TEST_F(ProblemReportDialog, LeavingWithoutSendQueuesNothing) {
    const std::vector<std::pair<std::string, std::function<void()>>> ways{
        {"Don't send", [] { press(wl::IDCANCEL); }},
        {"the close box", [] { wl::sendMessage(dialog(), wl::WM_CLOSE, 0, 0); }},
        {"Escape", [] { wl::injectKeyStroke(wl::VK_ESCAPE); }},
    };
    for (const auto& [way, leave] : ways) {
        log.clear();
        play({{dialogTitled("Report a problem"), [&] {
                   wl::setDlgItemText(dialog(), kUserNote, "it broke");
                   leave();
               }}});
        EXPECT_FALSE(confirmAndSend(0, problem_report::Draft{})) << way;
        EXPECT_EQ(log.count("REPORT dialog closed without sending"), 1u) << way;
        EXPECT_TRUE(queue().empty()) << way;
    }
}

// Checks the queued JSON against what was chosen in the dialog. The box for the dump appears only
// when there is a file, and its tick decides: the draft asks for a dump in all three cases, but
// has_dump is true in the last one only.
TEST_F(ProblemReportDialog, SendQueuesTheDialogsChoices) {
    const fs::path dump = user.base / "crash.dmp";
    std::ofstream(dump) << "MDMP dump bytes";
    struct Case {
        std::string name;
        bool withDump, tickDump;
        bool boxShown, hasDump;
    } cases[] = {
        // The caller's wish for a dump counts for nothing without a dump file.
        {"no dump file", false, false, false, false},
        {"dump left unticked", true, false, true, false},
        {"dump ticked", true, true, true, true},
    };
    for (const Case& c : cases) {
        log.clear();
        problem_report::Draft draft = draftOf(problem_report::ProblemKind::render, "The render stopped.");
        draft.attachDump = true;
        if (c.withDump) draft.dumpFile = dump;
        bool boxShown = false;
        play({{dialogTitled("A render failed"), [&] {
                   boxShown = wl::getDlgItem(dialog(), kAttachDump) != 0;
                   wl::setDlgItemText(dialog(), kUserNote, "Rendering the hall");
                   if (c.tickDump) tick(kAttachDump);
                   press(wl::IDOK);
               }},
              {boxUp, [] { wl::injectKeyStroke(wl::VK_RETURN); }}});
        EXPECT_TRUE(confirmAndSend(0, draft)) << c.name;
        EXPECT_EQ(boxShown, c.boxShown) << c.name;
        const auto reports = queue();
        ASSERT_EQ(reports.size(), 1u) << c.name << " stays queued: nobody answers";
        const nlohmann::json json = queuedJson(reports[0]);
        // The default is the opposite of the expected value, so a missing key fails the check
        // instead of passing by luck.
        EXPECT_EQ(json.value("has_dump", !c.hasDump), c.hasDump) << c.name;
        EXPECT_EQ(json.value("user_note", ""), "Rendering the hall") << c.name;
        // The box for including names was left unticked, so the report is marked as redacted.
        EXPECT_EQ(json.value("redacted", false), true) << c.name;
        // The reference is empty because no server answered; the local id is what ties this line
        // to the folder in the queue.
        EXPECT_EQ(log.last("REPORT dialog sent"),
                  "REPORT dialog sent id=" + reports[0].localId +
                      " reference= message=Thank you. The report is saved on this computer and Halcyte sends it as soon "
                      "as the Halcyte server can take it (you can keep working; nothing else is needed).")
            << c.name;
        // Emptied so that the next case can again expect exactly one report.
        fs::remove_all(reports[0].folder);
    }
}

TEST_F(ProblemReportDialog, AQueueThatCannotBeWrittenWarnsWithTheSupportAddress) {
    // A file where the reports folder belongs: no report folder can be made (also for root).
    const fs::path reports = problem_report::reportsFolder(loadServiceConfig("studio"));
    // Only the parent is created, so the next line can put a plain file under the folder's own
    // name. Unlike removed write permission, this also stops root.
    fs::create_directories(reports.parent_path());
    std::ofstream(reports) << "in the way";
    bool warned = false;
    play({{dialogTitled("Report a problem"), [] { press(wl::IDOK); }},
          {boxUp, [&] {
               warned = true;
               wl::injectKeyStroke(wl::VK_RETURN);
           }}});
    // False here means the report was not stored, although the user did press Send; the warning
    // box is what tells the two apart for the user.
    EXPECT_FALSE(confirmAndSend(0, problem_report::Draft{}));
    EXPECT_TRUE(warned);
    EXPECT_EQ(log.last("REPORT not queued"),
              "REPORT not queued message=Halcyte could not prepare the report (the disk may be full). Use Feedback > Open "
              "logs folder and write to " + supportAddress() + ".");
    EXPECT_EQ(log.count("REPORT dialog sent"), 0u);
}

// Covers the file itself in two steps, a link in its place and an older file with open
// permissions, and then the path from the dialog's controls to the file's contents.
TEST_F(ProblemReportDialog, ThePreviewIsAPrivateFileWithTheUsersChoices) {
    const fs::path preview = previewFilePath();
    ASSERT_EQ(preview.parent_path(), user.base / "run" / "halcyte") << "the studio's private runtime folder";
    // A link planted under the preview's name is never followed.
    const fs::path victim = user.base / "victim.txt";
    std::ofstream(victim) << "keep me";
    // The write has to fail outright: following the link would overwrite the victim with the
    // report's text.
    fs::create_symlink(victim, preview);
    EXPECT_FALSE(writePreviewFile(preview, "report"));
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    // Removes the link and not its target, so the name is free for the next part.
    fs::remove(preview);

    // A file left readable by others is closed to them before it is written.
    std::ofstream(preview) << "an older preview that was longer";
    ::chmod(preview.c_str(), 0644);
    ASSERT_TRUE(writePreviewFile(preview, "new"));
    struct stat st {};
    ASSERT_EQ(::stat(preview.c_str(), &st), 0);
    // Owner read and write only; the older file's 0644 must not survive just because the file
    // existed.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Exactly the three bytes of "new", so the longer old text was cut off and no tail of it
    // remains.
    EXPECT_EQ(fs::file_size(preview), 3u);

    // Through the dialog: the note and the names choice reach the file and the log line.
    log.clear();
    play({{dialogTitled("Report a problem"), [] {
               // The order matters: the note and the tick must be in place before the view button
               // writes the file. Cancelling afterwards leaves the preview on disk, where it is
               // read below.
               wl::setDlgItemText(dialog(), kUserNote, "Opened the hall scene");
               tick(kIncludeNames);
               press(kViewButton);
               press(wl::IDCANCEL);
           }}});
    EXPECT_FALSE(confirmAndSend(0, problem_report::Draft{}));
    std::ifstream file(preview, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(file), {});
    // The file starts with the UTF-8 byte order mark. This is an ASSERT because the loop below
    // looks at the byte before each line feed and needs one to exist.
    ASSERT_TRUE(bytes.starts_with("\xEF\xBB\xBF"));
    EXPECT_NE(bytes.find("Opened the hall scene"), std::string::npos);
    // Including names turns redaction off, in the text here and as redacted=0 in the log line.
    EXPECT_NE(bytes.find("\r\nredacted: no "), std::string::npos);
    for (std::size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1))
        ASSERT_EQ(bytes[i - 1], '\r') << "LF alone at byte " << i;
    const std::string line = log.last("REPORT preview bytes=");
    EXPECT_TRUE(line.ends_with(" redacted=0")) << line;
}

// A dump path alone adds nothing; the extra sentence needs attachDump as well. It names the file
// without its folder, so the path stays out of the text.
TEST(ProblemReportPreview, FileBytesCarryTheDumpOnlyWhenItGoesAlong) {
    problem_report::Draft draft;
    draft.dumpFile = "/somewhere/halcyte-1234.dmp";
    // The literal is split after the mark because a hex escape takes in all hex digits that
    // follow, and the "a" would become part of it.
    EXPECT_EQ(previewFileBytes("a\nb\n", draft), "\xEF\xBB\xBF" "a\r\nb\r\n");
    draft.attachDump = true;
    EXPECT_EQ(previewFileBytes("a\n", draft),
              "\xEF\xBB\xBF" "a\r\n\r\n(The crash memory dump halcyte-1234.dmp is attached as well.)\r\n");
}

TEST(ProblemReportWait, MessagesAreDispatchedUntilTheWorkEndsOrTheLimit) {
    wl::useHeadlessBackend();
    // Static because the timer callback captures nothing, and atomic because the worker reads it
    // while the UI thread counts. It is set back to 0 in case the test runs more than once in a
    // process.
    static std::atomic<int> ticks;
    ticks = 0;
    wl::setTimer(0, 6441, 1, [](wl::WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t) { ++ticks; });
    // Work that ends once the UI thread has answered a few timer rounds.
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    // Taken here, on the UI thread; inside the worker the same call would give the worker's own
    // id.
    const wl::ThreadId ui = wl::currentThreadId();
    std::thread worker([&] {
        while (ticks < 3) std::this_thread::yield();
        // The result is set before the message is posted, so a wait woken by the message finds the
        // work done. The message has no effect of its own.
        finished.set_value();
        wl::postThreadMessage(ui, wl::WM_NULL, 0, 0);
    });
    // The round hook runs after each round's messages.
    int rounds = 0;
    setWaitRoundHook([&] { ++rounds; });
    EXPECT_TRUE(waitWhilePumping(done, std::chrono::seconds(60)));
    worker.join();
    EXPECT_GE(ticks, 3);
    EXPECT_GE(rounds, 1);

    // Work that never ends: the wait gives up at the limit; a quit taken meanwhile comes back.
    std::promise<void> never;
    std::future<void> hanging = never.get_future();
    // Stops the ticks, so the second wait is not kept busy by timer messages.
    wl::killTimer(0, 6441);
    // Posted before the wait, which therefore meets it while pumping. The wait still lasts until
    // its limit and returns false, since the work has not ended.
    wl::postQuitMessage(5);
    rounds = 0;
    EXPECT_FALSE(waitWhilePumping(hanging, std::chrono::milliseconds(120)));
    EXPECT_EQ(rounds, 0) << "nothing runs once a quit was taken";
    // The hook refers to a local counter, so it is removed before the test ends.
    setWaitRoundHook({});
    wl::Message m;
    ASSERT_TRUE(wl::peekMessage(m, true));
    EXPECT_EQ(m.message, wl::WM_QUIT);
    // The exit code must survive as well, so that the outer message loop ends as it was asked to.
    EXPECT_EQ(m.wParam, 5u);
}
