// The updater controller on the headless window layer, with the engine replaced by recording
// calls: offers, downloads, messages, timers and the decision at exit.

#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "services/update/update_log.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "ui/updater/update_controller.h"
#include "ui/updater/update_popup.h"
#include "ui/updater/updater_entry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

namespace {

namespace hu = halcyte_update;
using namespace halcyte_update_ui;

// The temporary stream is closed at the end of the statement, so the file is complete on disk
// before the caller goes on. An existing file is replaced.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

constexpr std::uint64_t kNow = 133000000000000000ull;  // a file time in 2022

// The manifest lists one installer file. The default size is exactly 9.5 MiB (9.5 × 1048576 =
// 9961472), which a later test expects to find as the download's total.
hu::UpdateManifest manifestOf(const std::string& version, std::uint64_t size = 9961472) {
    hu::UpdateManifest m;
    m.version = version;
    m.channel = "stable";
    m.releaseNotesUrl = "https://updates.halcyte.example/notes/" + version;
    hu::ManifestFile file;
    file.kind = "installer";
    file.name = "halcyte-setup.run";
    file.size = size;
    file.sha256 = std::string(64, 'a');
    m.files.push_back(file);
    return m;
}

// The result is a bare pointer because it travels to the controller inside a window message, which
// can carry only an integer.
hu::CheckOutcome* outcomeOf(hu::CheckStatus status, const std::string& version = "0.9.0", bool interactive = false) {
    auto* o = new hu::CheckOutcome;
    o->status = status;
    o->manifest = manifestOf(version);
    o->interactive = interactive;
    o->allowBlockingPrompt = true;
    // The detail carries the check's time after a byte of value 1. The literal is split in two
    // because a hex escape takes in every hex digit that follows, so the time's digits would
    // otherwise become part of it.
    if (status != hu::CheckStatus::Error && status != hu::CheckStatus::Disabled) o->detail = "\x01" "133000000000000000";
    return o;
}

// The version goes along with success and failure alike, since the controller uses it to tell the
// end of the current download from that of an older one. Only a success has an installer path.
DownloadOutcome* downloadOf(bool ok, const std::string& version, const std::string& error = "") {
    return new DownloadOutcome{ok, ok ? "/tmp/halcyte-download/" + version : "", error, version};
}

// The engine's calls are recorded in members instead of starting threads or installers. A test
// therefore plays the worker: it looks at the recorded job, then posts the outcome it wants with
// postCheck or postDownload and reads the result from uiState().
class UpdateController : public ::testing::Test {
protected:
    // The controller's state is global, so it is reset before each test as well as after it. The
    // work area ends 40 px above the bottom of the screen.
    void SetUp() override {
        wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
        resetUpdaterForTests();
        folder_ = test_support::freshFolder("update_controller");
    }
    // The hooks and engine calls given to the controller capture this fixture, so they must be
    // dropped before it is destroyed.
    void TearDown() override {
        resetUpdaterForTests();
        hu::setUpdateLogPath({});
        if (main_) wl::destroyWindow(main_);
    }

    void makeMainWindow() {
        main_ = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(h, m, wp, lp);
        });
        wl::setWindowPos(main_, 100, 80, 1200, 800, wl::SWP_NOZORDER);
        wl::showWindow(main_, wl::SW_SHOWNORMAL);
    }

    // The settings text is a run of key=value lines for the [update] section and has to be on disk
    // before start() is called. An empty text writes nothing, so an update.ini left by an earlier
    // case of the same test stays in force.
    void startController(bool enabled = true, const std::string& settingsText = "") {
        hu::InstallInfo info;
        info.installedVersion = "0.8.0";
        info.dataFolder = folder_;
        info.downloadFolder = folder_ + "/downloads";
        info.enabled = enabled;
        if (!enabled) info.disabledReason = "HALCYTE_NO_UPDATE is set";
        if (!settingsText.empty()) writeText(folder_ + "/update.ini", "[update]\n" + settingsText);
        HostHooks hooks;
        // The window is looked up at each call, so one created after the start is found without a
        // new hook.
        hooks.mainWindow = [this] { return main_; };
        // A non-empty busy_ is both the answer and the reason shown to the user, so a test makes
        // the application busy or idle by setting or clearing that string.
        hooks.busyReason = [this](std::string& reason) {
            reason = busy_;
            return !busy_.empty();
        };
        hooks.requestClose = [this] { ++closes_; };
        UpdaterEngine engine;
        // The job is only stored, so the check counts as running until the test posts an outcome
        // for it.
        engine.runCheck = [this](std::unique_ptr<hu::CheckJob> job) { checks_.push_back(std::move(job)); };
        engine.runDownload = [this](std::unique_ptr<DownloadJob> job) { downloads_.push_back(std::move(job)); };
        engine.findVerifiedDownload = [this](const hu::InstallInfo&, const hu::ManifestFile&) { return onDisk_; };
        engine.readPreviousInstall = [this](const hu::InstallInfo&) { return previous_; };
        engine.rerunHostIntegrations = [this](const hu::InstallInfo&) { return rerun_; };
        // Each installation becomes one string of version, installer path and the flags that were
        // set, such as "0.9.0 /tmp/halcyte-download/0.9.0 relaunch progress", so a single
        // comparison covers all of them.
        engine.applyUpdate = [this](const hu::InstallInfo&, const hu::UpdateManifest& m, const std::string& installer, bool relaunch,
                                    bool progress, std::string&) {
            applies_.push_back(m.version + " " + installer + (relaunch ? " relaunch" : "") + (progress ? " progress" : ""));
            return true;
        };
        engine.openAddress = [this](const std::string& address) {
            opened_.push_back(address);
            return true;
        };
        engine.fileTimeNow = [this] { return fileTime_; };
        engine.tickMs = [this] { return tick_; };
        start(info, hooks, engine);
    }

    // Outcomes reach the controller as the worker threads send them: posted to its message window.
    static void pump() {
        // The loop runs until the queue is empty, including messages posted by the handlers
        // themselves, so the outcome has been handled when the helper returns.
        wl::Message m;
        while (wl::peekMessage(m, true)) wl::dispatchMessage(m);
    }
    // A failed ASSERT here returns only from this helper, and the calling test goes on.
    static void postCheck(hu::CheckOutcome* outcome) {
        ASSERT_TRUE(wl::postMessage(uiState().messageWindow, kCheckDoneMessage, 0, reinterpret_cast<std::intptr_t>(outcome)));
        pump();
    }
    static void postDownload(DownloadOutcome* outcome) {
        ASSERT_TRUE(wl::postMessage(uiState().messageWindow, kDownloadDoneMessage, 0, reinterpret_cast<std::intptr_t>(outcome)));
        pump();
    }

    // A popup that was never created and one that is hidden both count as not shown.
    bool popupShown() const { return uiState().popupWindow && wl::isWindowVisible(uiState().popupWindow); }

    std::string folder_;
    wl::WindowHandle main_ = 0;
    std::string busy_, onDisk_;
    int closes_ = 0;
    // The stored jobs also keep the workers they refer to within reach, so a test can read the
    // cancel flag of a download that has been replaced.
    std::vector<std::unique_ptr<hu::CheckJob>> checks_;
    std::vector<std::unique_ptr<DownloadJob>> downloads_;
    std::vector<std::string> applies_, opened_;
    PreviousInstall previous_;
    HostRerun rerun_;
    // The two clocks are independent: file time decides when a check is due and whether a manifest
    // has expired, and tick_, in milliseconds, measures how long ago a restart was requested.
    std::uint64_t fileTime_ = kNow, tick_ = 1000000;
    test_support::LogCapture log_;
};

TEST_F(UpdateController, AnOfferBeforeTheMainWindowShowsAtItsCornerOnceTheMainWindowArrives) {
    startController();
    postCheck(outcomeOf(hu::CheckStatus::Available));
    EXPECT_EQ(uiState().phase, Phase::Downloading) << "automatic download starts the download";
    ASSERT_EQ(downloads_.size(), 1u);
    EXPECT_EQ(downloads_[0]->version, "0.9.0");
    EXPECT_TRUE(uiState().popupWanted);
    // The offer is remembered as wanted, which is how it can appear later when there is a main
    // window to own it.
    EXPECT_EQ(uiState().popupWindow, 0u) << "no window without an owner";
    EXPECT_EQ(uiState().settings.lastCheck, "133000000000000000") << "the check's time is taken from its detail";

    makeMainWindow();
    pui::startUpdater();  // a started controller rebinds
    ASSERT_TRUE(popupShown());
    wl::Rect client{}, popup{};
    wl::getClientRect(main_, client);
    wl::getWindowRect(uiState().popupWindow, popup);
    // The popup is placed from the client area's bottom right corner, not the window's outer edge,
    // so the corner is first converted to screen coordinates.
    const wl::Point corner = wl::clientToScreen(main_, {client.right, client.bottom});
    EXPECT_EQ(popup.right, corner.x - 18);
    EXPECT_EQ(popup.bottom, corner.y - 40);
    EXPECT_EQ(wl::getOwner(uiState().popupWindow), main_);
    EXPECT_EQ(log_.count("UPDATE ui popup: Halcyte 0.9.0 is available | Update now"), 1u);
}

TEST_F(UpdateController, AnOfferOfTheStoredVersionKeepsTheDownloadAnotherVersionForgetsIt) {
    startController();
    postCheck(outcomeOf(hu::CheckStatus::Available, "0.9.0"));
    ASSERT_TRUE(uiState().downloadRunning);
    // The repeated offer must leave the running download alone: its cancel flag stays clear and no
    // second job is recorded.
    postCheck(outcomeOf(hu::CheckStatus::Available, "0.9.0"));
    EXPECT_TRUE(uiState().downloadRunning);
    EXPECT_FALSE(uiState().worker->cancel.load());
    EXPECT_EQ(downloads_.size(), 1u) << "no second download of the same version";

    postDownload(downloadOf(true, "0.9.0"));
    EXPECT_EQ(uiState().phase, Phase::Ready);
    postCheck(outcomeOf(hu::CheckStatus::Available, "0.9.0"));
    EXPECT_EQ(uiState().downloadedInstaller, "/tmp/halcyte-download/0.9.0") << "the stored version keeps its installer";
    EXPECT_EQ(uiState().phase, Phase::Ready);

    // A new version makes the stored installer useless, so it is forgotten and a second download
    // starts, although the controller was already at Ready.
    postCheck(outcomeOf(hu::CheckStatus::Available, "0.9.1"));
    EXPECT_EQ(uiState().manifest.version, "0.9.1");
    EXPECT_NE(uiState().downloadedInstaller, "/tmp/halcyte-download/0.9.0") << "another version forgets the installer";
    ASSERT_EQ(downloads_.size(), 2u);
    EXPECT_EQ(downloads_[1]->version, "0.9.1");
}

TEST_F(UpdateController, AnOfferOfAnotherVersionStopsTheRunningDownloadForGood) {
    startController();
    postCheck(outcomeOf(hu::CheckStatus::Available, "0.9.0"));
    ASSERT_EQ(downloads_.size(), 1u);
    postCheck(outcomeOf(hu::CheckStatus::Available, "0.9.1"));
    ASSERT_EQ(downloads_.size(), 2u);
    // The new download must not clear the cancel flag the old one is still polling.
    EXPECT_TRUE(downloads_[0]->worker->cancel.load()) << "the download of 0.9.0 stops";
    // Each download has a worker of its own. With a shared one, clearing the flag for 0.9.1 would
    // let the download of 0.9.0 run on.
    EXPECT_FALSE(downloads_[1]->worker->cancel.load()) << "the download of 0.9.1 runs";
    EXPECT_EQ(downloads_[1]->worker->messageWindow.load(), uiState().messageWindow);
    EXPECT_EQ(downloads_[1]->worker->total.load(), 9961472u);
    // The outcome names 0.9.0 while 0.9.1 is on offer, so it is ignored and neither ends the
    // running download nor changes the phase.
    postDownload(downloadOf(false, "0.9.0", "canceled"));
    EXPECT_TRUE(uiState().downloadRunning) << "the old download's end leaves the new one running";
    EXPECT_EQ(uiState().phase, Phase::Downloading);

    // The first download's late outcome belongs to a version no longer offered.
    const Phase before = uiState().phase;
    // Even a successful late download must not be stored, or the installer of 0.9.0 would be run
    // for the offer of 0.9.1.
    postDownload(downloadOf(true, "0.9.0"));
    EXPECT_EQ(uiState().phase, before);
    EXPECT_TRUE(uiState().downloadedInstaller.empty());
}

TEST_F(UpdateController, TimersFollowTheSettingsAndALastCheckInTheFutureIsDue) {
    struct Case {
        std::string lastCheck;
        std::uint64_t now;
        bool due;
    };
    // File times count units of 100 ns, so an hour is 3600 × 10,000,000 of them.
    const std::uint64_t hour = 36000000000ull;
    const Case cases[] = {
        {"", kNow, true},                                   // never checked
        {std::to_string(kNow - 5 * hour), kNow, false},     // within the six hours
        {std::to_string(kNow - 6 * hour), kNow, true},      // exactly the interval
        {std::to_string(kNow + 48 * hour), kNow, true},     // a clock turned back
        {"not a number", kNow, true},
    };
    for (const Case& c : cases) {
        resetUpdaterForTests();
        checks_.clear();
        startController(true, "lastCheck=" + c.lastCheck + "\n");
        fileTime_ = c.now;
        // The handler is called directly, so nothing waits for a real timer. The clock was set
        // just before, and the last check is compared with it: five hours ago is too soon, six
        // hours is already due.
        onTimer(kPeriodicCheckTimer);
        EXPECT_EQ(checks_.size(), c.due ? 1u : 0u) << c.lastCheck;
        if (!checks_.empty()) {
            EXPECT_FALSE(checks_[0]->interactive);
            EXPECT_FALSE(checks_[0]->allowBlockingPrompt) << "the periodic check never blocks";
        }
    }
    // The first timer fires once and allows the blocking prompt.
    resetUpdaterForTests();
    checks_.clear();
    startController();
    onTimer(kFirstCheckTimer);
    ASSERT_EQ(checks_.size(), 1u);
    EXPECT_TRUE(checks_[0]->allowBlockingPrompt);
    EXPECT_EQ(uiState().phase, Phase::Checking);
    EXPECT_EQ(uiState().statusLine, "Checking for updates...");
    // killTimer returns false for a timer that does not exist, which makes it a probe for whether
    // one is set. It also removes the timer it finds, so each can be probed only once.
    EXPECT_FALSE(wl::killTimer(uiState().messageWindow, kFirstCheckTimer)) << "timer 1 killed itself";
    EXPECT_TRUE(wl::killTimer(uiState().messageWindow, kPeriodicCheckTimer));
    // No outcome has been posted for the first check, so it is still running and the timer adds no
    // other.
    onTimer(kFirstCheckTimer);
    EXPECT_EQ(checks_.size(), 1u) << "a second check waits for the first";
}

TEST_F(UpdateController, DisabledUpdatesLogWhyKeepTheMessageWindowAndSetNoTimer) {
    startController(false);
    EXPECT_EQ(log_.count("UPDATE start studio version=0.8.0 channel=stable enabled=no (HALCYTE_NO_UPDATE is set)"), 1u);
    // The message window is needed even with updates disabled, because a check asked for from the
    // menu still reports its outcome there.
    ASSERT_TRUE(wl::isWindow(uiState().messageWindow));
    EXPECT_EQ(wl::getClassName(uiState().messageWindow), "HalcyteUpdateMessages");
    EXPECT_FALSE(wl::isWindowVisible(uiState().messageWindow));
    EXPECT_FALSE(wl::killTimer(uiState().messageWindow, kFirstCheckTimer));
    EXPECT_FALSE(wl::killTimer(uiState().messageWindow, kPeriodicCheckTimer));
    // The handlers must refuse as well, not just the timers be absent, so they are called by hand
    // here.
    onTimer(kFirstCheckTimer);
    onTimer(kPeriodicCheckTimer);
    EXPECT_TRUE(checks_.empty());
    // The menu still checks when asked.
    startCheck(true, false);
    EXPECT_EQ(checks_.size(), 1u);
}

TEST_F(UpdateController, TheEightStatusesHaveTheirStatusLines) {
    struct Case {
        hu::CheckStatus status;
        std::string detail;
        std::string line;
    };
    const Case cases[] = {
        {hu::CheckStatus::UpToDate, "", "Halcyte is up to date (0.8.0, stable channel)."},
        {hu::CheckStatus::UpToDate, "newest signed 0.8.0", "Halcyte is up to date (0.8.0, stable channel). newest signed 0.8.0"},
        {hu::CheckStatus::Available, "", "Halcyte 0.9.0 is available."},
        {hu::CheckStatus::Skipped, "", "Halcyte 0.9.0 is available (skipped)."},
        {hu::CheckStatus::Deferred, "", "Halcyte 0.9.0 is available (reminder postponed)."},
        {hu::CheckStatus::NotInRollout, "", "Halcyte 0.9.0 is rolling out gradually; it reaches this computer later."},
        {hu::CheckStatus::Error, "HTTP 500", "Could not check for updates. Check the internet connection and try again later."},
        {hu::CheckStatus::Disabled, "updates are turned off", "updates are turned off"},
        {hu::CheckStatus::Expired, "", hu::checkFailedHint()},
    };
    // statusLineFor works from its arguments alone, so no controller is started. The detail is
    // treated by status: appended for UpToDate, left out for Error, where "HTTP 500" is replaced
    // by general advice, and used as the whole line for Disabled.
    for (const Case& c : cases) {
        hu::CheckOutcome o;
        o.status = c.status;
        o.manifest = manifestOf("0.9.0");
        o.detail = c.detail;
        EXPECT_EQ(statusLineFor(o, "0.8.0", "stable"), c.line) << hu::checkStatusWord(c.status);
    }
    EXPECT_TRUE(hu::checkFailedHint().starts_with("Could not confirm the latest update. Check your connection or download the newest "
                                                  "version from "));
}

TEST_F(UpdateController, TheExpiredNoticeShowsOncePerRunOnlyWithNothingOnScreen) {
    makeMainWindow();
    startController();
    uiState().phase = Phase::Available;
    // The notice held back here does not use up the one allowed per run, as the next check in the
    // Idle phase still shows it.
    postCheck(outcomeOf(hu::CheckStatus::Expired));
    EXPECT_FALSE(uiState().popupWanted) << "not while an offer stands";
    uiState().phase = Phase::Idle;
    postCheck(outcomeOf(hu::CheckStatus::Expired));
    EXPECT_TRUE(popupShown());
    EXPECT_EQ(uiState().phase, Phase::Message);
    EXPECT_EQ(uiState().messageTitle, "Halcyte updates");
    EXPECT_EQ(uiState().messageBody, hu::checkFailedHint());
    // Action 1 is the secondary button, the OK of a message, and it returns the controller to
    // Idle.
    onPopupAction(1);
    EXPECT_EQ(uiState().phase, Phase::Idle);
    EXPECT_FALSE(popupShown());
    // The phase is set by hand to one without a standing offer, so only the notice already shown
    // in this run can hold back the second one.
    uiState().phase = Phase::DownloadFailed;
    postCheck(outcomeOf(hu::CheckStatus::Expired));
    EXPECT_FALSE(uiState().popupWanted) << "once per run";
    // An interactive check says so every time.
    postCheck(outcomeOf(hu::CheckStatus::Expired, "0.9.0", true));
    EXPECT_TRUE(popupShown());
    EXPECT_EQ(uiState().messageTitle, "Halcyte updates");
}

TEST_F(UpdateController, SkipDuringADownloadCancelsItAndTheCanceledOutcomeLeavesTheOfferHidden) {
    makeMainWindow();
    startController();
    postCheck(outcomeOf(hu::CheckStatus::Available));
    ASSERT_EQ(uiState().phase, Phase::Downloading);
    ASSERT_TRUE(popupShown());
    // Action 2 skips the version: the running download is told to stop, and the choice is written
    // to disk at once, as the reload below checks.
    onPopupAction(2);
    EXPECT_TRUE(uiState().worker->cancel.load());
    EXPECT_EQ(uiState().settings.skippedVersion, "0.9.0");
    EXPECT_EQ(log_.count("UPDATE skip version 0.9.0"), 1u);
    EXPECT_FALSE(popupShown());
    EXPECT_EQ(hu::loadUpdateSettings(folder_).skippedVersion, "0.9.0") << "saved to update.ini";
    // The worker reports its end some time after the cancel. That outcome returns the phase to
    // Available but must not bring back the popup the user has just dismissed.
    postDownload(downloadOf(false, "0.9.0", "canceled"));
    EXPECT_EQ(uiState().phase, Phase::Available);
    EXPECT_FALSE(popupShown());
    EXPECT_EQ(log_.count("UPDATE download failed"), 0u) << "a cancel is no failure";
}

TEST_F(UpdateController, AFailedDownloadMasksTheAddressForTheUserAndLogsItWhole) {
    makeMainWindow();
    startController();
    postCheck(outcomeOf(hu::CheckStatus::Available));
    postDownload(downloadOf(false, "0.9.0", "download failed: HTTP 404 for https://updates.halcyte.example/a.run"));
    EXPECT_EQ(uiState().phase, Phase::DownloadFailed);
    EXPECT_EQ(uiState().downloadError, "download failed: HTTP 404 for the update server");
    EXPECT_EQ(log_.count("UPDATE download failed: download failed: HTTP 404 for https://updates.halcyte.example/a.run"), 1u);
    // The popup adds its own sentence to the masked error after a space, without closing the error
    // with a full stop.
    EXPECT_EQ(buildPopupContent().body, "download failed: HTTP 404 for the update server Halcyte tries again later.");
    onPopupAction(0);  // Retry
    EXPECT_EQ(downloads_.size(), 2u);
    EXPECT_EQ(uiState().phase, Phase::Downloading);
}

TEST_F(UpdateController, ThePreviousInstallsMessagesAtStart) {
    struct Case {
        PreviousInstall previous;
        HostRerun rerun;
        std::string title, body, logLine;
    };
    // This note is shared by two cases: it follows the success text when an update has just been
    // applied, and stands alone as the body when there is no previous install to report.
    const std::string note =
        "3ds Max and Blender was open while Halcyte was installed, so its Halcyte toolbar and Live Link were NOT updated: it still "
        "runs the previous version. Close 3ds Max and Blender, then start Halcyte once: it finishes the update by itself.";
    const Case cases[] = {
        {{true, true, "0.7.0", "0.8.0", ""}, {}, "Halcyte was updated to 0.8.0",
         "Updated from 0.7.0. Your 3ds Max / Blender toolbars were updated too.", "UPDATE last apply: ok=1 0.7.0 -> 0.8.0 "},
        {{true, true, "0.7.0", "0.8.0", ""}, {true, {}}, "Halcyte was updated to 0.8.0",
         "Updated from 0.7.0. Your 3ds Max / Blender toolbars are being updated now.", "UPDATE last apply: ok=1"},
        {{true, true, "0.7.0", "0.8.0", ""}, {false, {"Max", "Blender"}}, "Halcyte was updated to 0.8.0",
         "Updated from 0.7.0. " + note, "UPDATE last apply: ok=1"},
        {{true, false, "0.7.0", "0.8.0", "installer exit code 1"}, {}, "The update to 0.8.0 could not be installed",
         "installer exit code 1 It is retried when you close the app.", "UPDATE last apply: ok=0 0.7.0 -> 0.8.0 installer exit code 1"},
        // The installer said ok, but the installation still reports the older version.
        {{true, true, "0.7.0", "0.9.0", ""}, {}, "The update to 0.9.0 could not be installed",
         "Unknown error. It is retried when you close the app.", "UPDATE last apply: ok=1"},
        {{}, {false, {"Max", "Maya"}}, "3ds Max and Blender still uses the previous Halcyte tools", note, ""},
    };
    for (const Case& c : cases) {
        // The old controller state still refers to the main window of the previous case, so it is
        // reset before that window is destroyed and a new one made.
        resetUpdaterForTests();
        if (main_) wl::destroyWindow(main_);
        makeMainWindow();
        log_.clear();
        // Both results have to be in place before the start, because the controller reads them
        // while starting.
        previous_ = c.previous;
        rerun_ = c.rerun;
        startController();
        EXPECT_EQ(uiState().phase, Phase::Message) << c.title;
        EXPECT_EQ(uiState().messageTitle, c.title);
        EXPECT_EQ(uiState().messageBody, c.body);
        if (!c.logLine.empty()) {
            EXPECT_EQ(log_.count(c.logLine), 1u) << c.logLine;
        }
        const PopupContent content = buildPopupContent();
        // A message has one button, and it is the secondary one, which is why tests dismiss
        // messages with action 1.
        EXPECT_EQ(content.secondaryText, "OK");
        EXPECT_TRUE(content.primaryText.empty() && content.tertiaryText.empty());
        EXPECT_FALSE(content.showWhatsNew) << "a message before any check has no link";
        EXPECT_TRUE(popupShown());
    }
}

TEST_F(UpdateController, AtExitTheRestartWindowAndTheSettingsDecideHowTheInstallerRuns) {
    struct Case {
        std::string settings;
        bool mandatory;
        std::uint64_t exitAfterMs;  // after "Restart and update"; 0: never asked
        std::string apply;          // empty: nothing installed
        std::string logLine;
    };
    // A restart request counts for a limited time: 30 s later the installer still relaunches the
    // application with progress shown, 180 s later it runs quietly. Once the request has lapsed
    // the settings decide, so installOnExit=0 stops the installation unless the update is
    // mandatory.
    const Case cases[] = {
        {"", false, 30000, "0.9.0 /tmp/halcyte-download/0.9.0 relaunch progress", ""},
        {"", false, 180000, "0.9.0 /tmp/halcyte-download/0.9.0", ""},
        {"installOnExit=0\n", true, 180000, "0.9.0 /tmp/halcyte-download/0.9.0", ""},
        {"installOnExit=0\n", false, 180000, "", "UPDATE exit: installOnExit is off"},
        {"installOnExit=0\n", false, 0, "", "UPDATE exit: installOnExit is off"},
        {"skippedVersion=0.9.0\n", false, 0, "", "UPDATE exit: 0.9.0 skipped, not installed"},
    };
    for (const Case& c : cases) {
        resetUpdaterForTests();
        if (main_) wl::destroyWindow(main_);
        makeMainWindow();
        applies_.clear();
        closes_ = 0;
        log_.clear();
        startController(true, c.settings);
        hu::CheckOutcome* offer = outcomeOf(hu::CheckStatus::Available);
        offer->mandatory = c.mandatory;
        offer->allowBlockingPrompt = false;
        postCheck(offer);
        postDownload(downloadOf(true, "0.9.0"));
        if (c.exitAfterMs) {
            onPopupAction(0);
            EXPECT_EQ(closes_, 1) << "restart asks the main window to close";
            EXPECT_EQ(log_.count("UPDATE restart requested to install 0.9.0"), 1u);
            // The clock is moved instead of waiting. It keeps growing from case to case, which
            // does no harm because only the time since the request matters.
            tick_ += c.exitAfterMs;
        }
        installUpdateAtExit();
        EXPECT_EQ(applies_.empty() ? "" : applies_[0], c.apply) << c.settings << c.exitAfterMs;
        if (!c.logLine.empty()) {
            EXPECT_EQ(log_.count(c.logLine), 1u) << c.logLine;
        }
        // Whatever the decision, the exit tells the worker to stop and takes away its window
        // handle, so a late result has no window to be posted to.
        EXPECT_TRUE(uiState().worker->cancel.load());
        EXPECT_EQ(uiState().worker->messageWindow.load(), 0u);
    }
}

TEST_F(UpdateController, RestartWhileBusyIsDeferredAndAnExpiredManifestIsRefused) {
    makeMainWindow();
    startController();
    postCheck(outcomeOf(hu::CheckStatus::Available));
    postDownload(downloadOf(true, "0.9.0"));
    busy_ = "a high-quality render is running";
    const PopupContent busyContent = buildPopupContent();
    EXPECT_TRUE(busyContent.primaryDisabled);
    EXPECT_TRUE(busyContent.body.starts_with("Waiting: a high-quality render is running"));
    // The button is disabled while busy, but a restart can also be requested by a direct call, so
    // restartToInstall asks for the busy reason itself.
    restartToInstall();
    EXPECT_EQ(closes_, 0);
    EXPECT_EQ(log_.count("UPDATE ui restart deferred: a high-quality render is running"), 1u);

    busy_.clear();
    // The expiry is put two days before the fixture's present time, after the offer was accepted
    // and downloaded, so only the test made at restart can catch it.
    uiState().manifest.expires = static_cast<std::int64_t>(kNow - 2 * hu::kTicksPerDay);
    restartToInstall();
    EXPECT_EQ(closes_, 0);
    EXPECT_EQ(log_.count("UPDATE ui restart refused: the manifest of 0.9.0 has expired"), 1u);
    // The refusal withdraws the whole offer. The installer was already downloaded, so without this
    // the exit below would still install it.
    EXPECT_FALSE(uiState().hasManifest);
    EXPECT_EQ(uiState().phase, Phase::Message);
    EXPECT_EQ(uiState().statusLine, hu::checkFailedHint());
    installUpdateAtExit();
    EXPECT_TRUE(applies_.empty()) << "a withdrawn offer never installs";
}

TEST_F(UpdateController, UpdateNowDuringADownloadRestartsWhenReadyUnlessBusy) {
    makeMainWindow();
    // Without automatic download the offer waits at Available, and the download starts only when
    // the user presses the primary button.
    startController(true, "autoDownload=0\n");
    postCheck(outcomeOf(hu::CheckStatus::Available));
    EXPECT_EQ(uiState().phase, Phase::Available);
    EXPECT_TRUE(downloads_.empty());
    onPopupAction(0);
    EXPECT_EQ(log_.count("UPDATE ui update now (phase 2)"), 1u);
    EXPECT_EQ(uiState().phase, Phase::Downloading);
    const PopupContent waiting = buildPopupContent();
    EXPECT_EQ(waiting.primaryText, "Update when ready");
    EXPECT_TRUE(waiting.primaryDisabled);
    EXPECT_NE(waiting.body.find("\nRestarts to install as soon as it is downloaded."), std::string::npos);
    // The application becomes busy between the click and the end of the download. The restart is
    // then put off, but the request is kept for later.
    busy_ = "Live Link is connected";
    postDownload(downloadOf(true, "0.9.0"));
    EXPECT_EQ(closes_, 0);
    EXPECT_EQ(log_.count("UPDATE ui restart deferred: Live Link is connected (installs when idle or at exit)"), 1u);
    busy_.clear();
    // The popup's timer asks for the busy reason again, so the user does not have to press the
    // button a second time.
    onTimer(kPopupTimer);  // the popup tick restarts once idle
    EXPECT_EQ(closes_, 1);
    EXPECT_TRUE(uiState().restartRequested);
}

}  // namespace

namespace {

TEST_F(UpdateController, AThreadThatCannotStartLeavesTheControllerAsItWas) {
    makeMainWindow();
    startController();
    // std::thread throws this same exception when the system cannot start another thread. The
    // calls are replaced after the start, so the controller itself starts normally.
    uiState().engine.runCheck = [](std::unique_ptr<hu::CheckJob>) { throw std::system_error(EAGAIN, std::generic_category()); };
    uiState().engine.runDownload = [](std::unique_ptr<DownloadJob>) { throw std::system_error(EAGAIN, std::generic_category()); };
    startCheck(true, false);
    // The running flag has to be taken back after the failure, or each later check would wait for
    // one that never began.
    EXPECT_FALSE(uiState().checkRunning);
    EXPECT_EQ(uiState().phase, Phase::Idle);
    EXPECT_EQ(log_.count("UPDATE update check could not start: "), 1u);
    // The outcome is posted by hand although no check could start. The automatic download it
    // triggers fails in turn, and the offer stays at Available, where the user can try again.
    postCheck(outcomeOf(hu::CheckStatus::Available));
    EXPECT_FALSE(uiState().downloadRunning);
    EXPECT_EQ(uiState().phase, Phase::Available);
    EXPECT_EQ(log_.count("UPDATE update download could not start: "), 1u);
    startCheck(true, false);
    EXPECT_EQ(log_.count("UPDATE update check could not start: "), 2u) << "a later check tries again";
}

}  // namespace
