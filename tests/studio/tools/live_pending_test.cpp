// The Live pending state: the status file's readings as one table, the file and request
// rules (a link is never followed, the request is written once, 0600), the host watch, the
// screen's texts and a failure the studio set against rereads of the host's last status.

#include "tools_fixture.h"

#include "studio/shell/empty_state.h"
#include "studio/tools/live_pending.h"
#include "studio/tools/live_pending_screen.h"
#include "studio/tools/startup_splash.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tools_test;
using test_support::LogCapture;

namespace {

const std::string kFormat = R"("format":"HalcyteLivePending")";

// Wraps members in an object that already has the right format, adding the comma itself: an empty
// argument gives a status with the format alone. Callers pass members without a leading comma.
std::string status(const std::string& members) { return "{" + kFormat + (members.empty() ? "" : "," + members) + "}"; }

// The temporary stream closes at the end of the statement, so the file is complete before the next
// line reads it. Existing content is replaced.
void writeFile(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Counts matching lines, not matches: a line that holds the text twice adds one.
std::size_t count(const LogCapture& log, const std::string& text) {
    std::size_t n = 0;
    for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
    return n;
}

}  // namespace

// An unknown or absent state reads as running, a fraction is clamped to 0 to 1, and one given as a
// string counts as 0. A process id loses its decimals, 1234.9 becoming 1234, while -5 and
// 4294967296, one past the 32-bit range, become 0. The format has to match exactly: a trailing
// space or lower case makes the whole text invalid.
TEST(LivePendingFile, ReadingsFollowTheMemberRules) {
    const struct {
        std::string text;
        bool valid;
        std::string state;
        double fraction;
        std::uint32_t pid;
    } cases[] = {
        {status(R"("state":"failed","fraction":0.25,"pid":1234.9)"), true, "failed", 0.25, 1234},
        {status(R"("state":"paused","fraction":1.7)"), true, "running", 1.0, 0},
        {status(R"("fraction":-0.2,"pid":-5)"), true, "running", 0.0, 0},
        {status(R"("fraction":"0.5","pid":4294967296)"), true, "running", 0.0, 0},
        {status(R"("state":"done","pid":0)"), true, "done", 0.0, 0},
        {R"({"format":"HalcyteLivePending ","state":"done"})", false, "", 0, 0},
        {R"({"format":"halcytelivepending"})", false, "", 0, 0},
        {"[1,2]", false, "", 0, 0},
        {"{not json", false, "", 0, 0},
    };
    for (const auto& c : cases) {
        std::optional<studio::LivePendingStatus> s = studio::readLivePending(c.text);
        ASSERT_EQ(s.has_value(), c.valid) << c.text;
        // Invalid rows have no status to look into, so their remaining columns are fillers.
        if (!s) continue;
        EXPECT_EQ(s->state, c.state) << c.text;
        EXPECT_DOUBLE_EQ(s->fraction, c.fraction) << c.text;
        EXPECT_EQ(s->hostPid, c.pid) << c.text;
    }
    std::optional<studio::LivePendingStatus> cut = studio::readLivePending(status(R"("host":")" + std::string(70, 'x') + R"(")"));
    ASSERT_TRUE(cut);
    // 70 characters go in and 64 remain: a long host name is cut, not refused.
    EXPECT_EQ(cut->host.size(), 64u);
}

TEST_F(ToolsTest, StatusFilesAreReadOnlyAsRegularFilesOfTheUsersOwn) {
    std::filesystem::path file = folder() / "status.json";
    // The three leading bytes are a UTF-8 byte order mark, which the file reader has to accept
    // before the JSON.
    writeFile(file, "\xEF\xBB\xBF" + status(R"("stage":"Exporting")"));
    std::optional<studio::LivePendingStatus> s = studio::readLivePendingFile(file);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->stage, "Exporting");
    // The link points to the file that was just read successfully, so being a link is the only
    // reason left to refuse it.
    std::filesystem::create_symlink(file, folder() / "link.json");
    EXPECT_FALSE(studio::readLivePendingFile(folder() / "link.json"));
    EXPECT_FALSE(studio::readLivePendingFile(folder() / "missing.json"));
    EXPECT_FALSE(studio::readLivePendingFile(folder()));
    // The JSON is well formed and has the right format, which leaves its length as the reason for
    // the refusal.
    writeFile(folder() / "big.json", status(R"("detail":")" + std::string(300000, 'a') + R"(")"));
    EXPECT_FALSE(studio::readLivePendingFile(folder() / "big.json"));
}

TEST_F(ToolsTest, PendingScreenFollowsTheHostAndCancelsOnce) {
    build();
    studio::showEmptyState();
    std::filesystem::path file = folder() / "export" / "status.json";
    std::filesystem::create_directories(file.parent_path());
    // Stands for a request left by an earlier run. Starting has to remove it, or a new host would
    // find a cancel that nobody asked for.
    writeFile(file.parent_path() / studio::kCancelRequestName, "old");
    LogCapture log;
    studio::startLivePending(file);
    EXPECT_FALSE(std::filesystem::exists(file.parent_path() / studio::kCancelRequestName));
    // The status file does not exist yet, so the screen shows its opening text.
    EXPECT_EQ(studio::livePendingStatusText(), "Starting Live Link\xE2\x80\xA6");
    writeFile(file, status(R"("host":"Blender","document":"flat.blend","stage":"","fraction":0.5,"started_unix":1)"));
    studio::pollLivePending(true);
    EXPECT_EQ(studio::livePendingStatusText(), "Preparing the scene\xE2\x80\xA6");
    EXPECT_EQ(studio::liveLinkHeadline(studio::livePending().status), "Live Link  \xC2\xB7  Blender  \xC2\xB7  flat.blend");
    EXPECT_EQ(wl::getWindowText(studio::shellState().statusWindow), "Live Link: starting\xE2\x80\xA6  50 %");
    writeFile(file, status(R"("host":"Blender","stage":"Exporting","detail":"meshes","fraction":0.5)"));
    studio::pollLivePending(true);
    writeFile(file, status(R"("host":"Blender","stage":"Exporting","detail":"textures","fraction":0.6)"));
    studio::pollLivePending(true);
    studio::pollLivePending(true);
    // The two state lines are one for the empty stage and one for Exporting. The move from meshes
    // at 0.5 to textures at 0.6 adds none, nor does the poll that finds the file unchanged.
    EXPECT_EQ(count(log, "LIVE PENDING state=running stage=\"Exporting\" percent=50"), 1u);
    EXPECT_EQ(count(log, "LIVE PENDING state="), 2u);  // detail and percent alone log nothing

    // The screen's button cancels; a second press does nothing.
    shell_test::pump();
    // The items are read after a forced redraw, here and again after the cancel, so that they
    // reflect the current state.
    wl::redrawWindow(studio::emptyStateWindow(), nullptr, wl::RDW_INVALIDATE | wl::RDW_UPDATENOW);
    ASSERT_EQ(studio::emptyStateItems().size(), 1u);
    EXPECT_EQ(studio::emptyStateItems()[0].action, 1);
    studio::cancelLivePending(1);
    // The second call must neither write nor log again, which the count of one below confirms.
    studio::cancelLivePending(1);
    std::filesystem::path request = file.parent_path() / studio::kCancelRequestName;
    std::ifstream in(request, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "cancel\n");
    struct stat info {};
    // lstat describes the entry itself and would not follow a link; the mask below drops the file
    // type and keeps the permission bits.
    ASSERT_EQ(::lstat(request.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(count(log, "LIVE PENDING cancel requested written=1"), 1u);
    EXPECT_EQ(studio::livePendingButtonText(), "Canceling\xE2\x80\xA6");
    wl::redrawWindow(studio::emptyStateWindow(), nullptr, wl::RDW_INVALIDATE | wl::RDW_UPDATENOW);
    EXPECT_TRUE(studio::emptyStateItems().empty());  // inert

    // The host answers "cancelled": the plain empty studio returns with the message.
    writeFile(file, status(R"("state":"cancelled")"));
    studio::pollLivePending(true);
    EXPECT_FALSE(studio::livePendingActive());
    EXPECT_EQ(studio::shellState().statusMessage, "Live Link canceled in the host application.");
}

TEST_F(ToolsTest, ARequestFileIsReplacedNotFollowed) {
    build();
    std::filesystem::path file = folder() / "status.json";
    writeFile(file, status(""));
    std::filesystem::path target = folder() / "victim.txt";
    writeFile(target, "keep");
    studio::startLivePending(file);
    // Made after the start, since startLivePending clears a request file that is already there and
    // the link would be gone before the cancel could meet it.
    std::filesystem::create_symlink(target, folder() / studio::kCancelRequestName);
    studio::cancelLivePending(1);
    std::ifstream in(target);
    // Had the write followed the link, the target would now hold the cancel text.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(folder() / studio::kCancelRequestName));
}

TEST_F(ToolsTest, TheHostsDeathAndAViewerFailureStayUntilTheHostMovesOn) {
    build();
    studio::showEmptyState();
    // The child ends at once and is then waited for. Without that wait it would remain as a
    // zombie, its id would still name a process, and the host would not count as gone.
    pid_t child = ::fork();
    // _exit leaves without running the exit handlers or flushing the buffers inherited from the
    // test process.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);  // a process id that names no process now
    std::filesystem::path file = folder() / "status.json";
    writeFile(file, status(R"("host":"3ds Max","stage":"Exporting","pid":)" + std::to_string(child)));
    LogCapture log;
    studio::startLivePending(file);
    // No poll was needed: starting already reads the file and checks the process it names.
    EXPECT_TRUE(studio::livePending().hostGone);
    EXPECT_EQ(count(log, "LIVE PENDING host_gone pid=" + std::to_string(child)), 1u);
    EXPECT_EQ(studio::livePendingStatusText(), "3ds Max closed before the scene was ready");
    EXPECT_EQ(studio::livePendingButtonText(), "Close");
    EXPECT_FALSE(studio::hostProcessGone(static_cast<std::uint32_t>(::getpid())));
    EXPECT_FALSE(studio::hostProcessGone(1));  // another user's process counts as alive

    // A failure the studio set is kept while the host's last status stays as it was.
    writeFile(file, status(R"("host":"3ds Max","stage":"Exporting")"));
    // Starts over with a status that names no process, so the dead host cannot play a part in what
    // follows.
    studio::startLivePending(file);
    studio::markLivePendingLoading();
    EXPECT_EQ(studio::livePendingStatusText(), "Loading the scene\xE2\x80\xA6");
    // While the scene loads there is nothing to cancel or close, so the button has no text.
    EXPECT_EQ(studio::livePendingButtonText(), "");
    studio::markLivePendingFailed("Halcyte could not open the prepared scene:\nbroken");
    // Rereads the same file. Its running status must not cover the failure, because nothing in it
    // has changed since the last reading.
    studio::pollLivePending(true);
    EXPECT_EQ(studio::livePendingStatusText(), "Live Link could not open the scene");
    EXPECT_EQ(studio::livePending().status.message, "Halcyte could not open the prepared scene:\nbroken");
    // A different stage is enough to count as news from the host, and it replaces the failure.
    writeFile(file, status(R"("host":"3ds Max","stage":"Exporting again")"));
    studio::pollLivePending(true);
    EXPECT_EQ(studio::livePendingStatusText(), "Exporting again");
    writeFile(file, status(R"("state":"done")"));
    studio::pollLivePending(true);
    // A host that reports done leads to the same text as markLivePendingLoading.
    EXPECT_EQ(studio::livePendingStatusText(), "Loading the scene\xE2\x80\xA6");
}

TEST(LivePendingScreen, ElapsedTimeUnderAndOverAnHour) {
    EXPECT_EQ(studio::elapsedText(65), "1:05");
    // 3725 is 3600 + 2 * 60 + 5. Once hours appear the minutes take two digits, unlike the single
    // digit in 1:05.
    EXPECT_EQ(studio::elapsedText(3725), "1:02:05");
    EXPECT_EQ(studio::elapsedText(-3), "0:00");
    // NaN fails every ordering comparison, so a test for values below zero would not catch it.
    EXPECT_EQ(studio::elapsedText(std::nan("")), "0:00");
}

TEST(StartupSplash, LinesFollowTheStatusFileOrTheStart) {
    studio::LivePendingStatus status;
    status.host = "3ds Max";
    status.document = "tower.max";
    status.stage = "Exporting";
    status.fraction = 0.3;
    studio::LivePendingStatus noStage = status;
    // Same host and document without a stage, to show that the second line then falls back to the
    // action text.
    noStage.stage.clear();
    const struct {
        bool path;
        const studio::LivePendingStatus* status;
        std::string scene, action, first, second;
    } cases[] = {
        {false, nullptr, "", "Starting Halcyte\xE2\x80\xA6", "", "Starting Halcyte\xE2\x80\xA6"},
        {false, nullptr, "tower.pstudio", "Opening the scene\xE2\x80\xA6", "tower.pstudio", "Opening the scene\xE2\x80\xA6"},
        {true, nullptr, "", "", "Live Link", "Starting Halcyte\xE2\x80\xA6"},
        {true, &status, "", "", "Live Link  \xC2\xB7  3ds Max  \xC2\xB7  tower.max", "Exporting"},
        {true, &noStage, "", "Waiting", "Live Link  \xC2\xB7  3ds Max  \xC2\xB7  tower.max", "Waiting"},
    };
    // Without a status path the lines are the scene and the action as given. With one, the first
    // line is the Live Link headline and the second the stage, then the action, and the starting
    // text when there is neither.
    for (const auto& c : cases) {
        studio::SplashTexts t = studio::splashTexts(c.path, c.status, c.scene, c.action);
        EXPECT_EQ(t.first, c.first);
        EXPECT_EQ(t.second, c.second);
    }
    EXPECT_DOUBLE_EQ(studio::splashTexts(true, &status, "", "").fraction, 0.3);
    // Closing has to be harmless without a splash, so a caller need not ask first whether one is
    // shown.
    studio::closeLiveSplash();  // none runs: nothing happens
    EXPECT_FALSE(studio::liveSplashShown());
}
