#include "update_dialog_fixture.h"

#include "support/peer_tools.h"
#include "ui/updater/updates_page.h"

#include <cstdlib>
#include <ctime>

namespace update_dialogs_test {
namespace {

class UpdatesPage : public UpdaterFixture {
protected:
    static wl::WindowHandle page() { return ui::uiState().updatesPage; }
    static bool open() { return page() && wl::isWindowVisible(page()); }
    static std::string note() { return itemText(page(), ui::kPageStatus); }
    static int channelIndex() {
        return static_cast<int>(wl::sendMessage(wl::getDlgItem(page(), ui::kPageChannel), wl::CB_GETCURSEL, 0, 0));
    }
    static bool checked(int id) {
        return wl::sendMessage(wl::getDlgItem(page(), id), wl::BM_GETCHECK, 0, 0) == static_cast<std::intptr_t>(wl::BST_CHECKED);
    }
    static void setChecked(int id, bool on) {
        wl::sendMessage(wl::getDlgItem(page(), id), wl::BM_SETCHECK, on ? wl::BST_CHECKED : wl::BST_UNCHECKED, 0);
    }
    static void pickChannel(int index) {
        wl::sendMessage(wl::getDlgItem(page(), ui::kPageChannel), wl::CB_SETCURSEL, static_cast<std::uintptr_t>(index), 0);
    }
    hu::UpdateSettings saved() { return hu::loadUpdateSettings(folder); }
};

class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (old_.empty()) ::unsetenv("TZ");
        else ::setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }

private:
    std::string old_;
};

// 2026-12-16 22:30:59 UTC in 100-ns ticks since 1601.
constexpr const char* kLastCheck = "134419338590000000";

TEST(UpdatesPageText, LastCheckedIsLocalTimeOrNotCheckedYet) {
    struct Case {
        const char* zone;
        const char* lastCheck;
        const char* text;
    };
    const Case cases[] = {
        {"UTC0", kLastCheck, "Last checked: 2026-12-16 22:30"},
        {"ICT-7", kLastCheck, "Last checked: 2026-12-17 05:30"},
        {"UTC0", "0", "Not checked yet."},
        {"UTC0", "", "Not checked yet."},
        {"UTC0", "yesterday", "Not checked yet."},
        {"UTC0", "1344193385x", "Not checked yet."},
    };
    for (const Case& c : cases) {
        LocalZone zone(c.zone);
        EXPECT_EQ(halcyte_update_ui::lastCheckedText(c.lastCheck), c.text) << c.zone << " " << c.lastCheck;
    }
}

// A development build: the reason, "development build", a greyed "Check now"; OK still saves.
TEST_F(UpdatesPage, ADevelopmentBuildShowsWhyAndStillSaves) {
    startUpdater(false);
    std::string installed, reason, latest;
    bool checkNow = true;
    runInside({{[] { return open() && !note().empty(); }, [&] {
                    installed = itemText(page(), ui::kPageInstalled);
                    reason = note();
                    latest = itemText(page(), ui::kPageLatest);
                    checkNow = itemEnabled(page(), ui::kPageCheckNow);
                    setChecked(ui::kPageAutoCheck, false);
                    click(page(), 1);
                }}});
    ui::showUpdatesPage(0);
    expectScriptDone();
    EXPECT_EQ(installed, "development build");
    EXPECT_EQ(reason, "Automatic updates are off in a development build.");
    EXPECT_EQ(latest, "-");
    EXPECT_FALSE(checkNow);
    EXPECT_FALSE(saved().autoCheck);
    EXPECT_TRUE(checks.empty());
}

// Opening shows the settings: the channel whose word equals the setting exactly, else "Stable".
TEST_F(UpdatesPage, OpeningShowsTheSettings) {
    struct Case {
        const char* channel;
        bool autoCheck, autoDownload;
        const char* proxy;
        int item;
    };
    const Case cases[] = {
        {"beta", true, false, "none", 1},
        {"stable", false, true, "proxy.example:3128", 0},
        {"Beta", true, true, "system", 0},
        {"nightly", false, false, "system", 0},
    };
    startUpdater();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        hu::UpdateSettings& settings = ui::uiState().settings;
        settings.channel = c.channel;
        settings.autoCheck = c.autoCheck;
        settings.autoDownload = c.autoDownload;
        settings.proxy = c.proxy;
        int item = -1;
        bool autoCheck = !c.autoCheck, autoDownload = !c.autoDownload;
        std::string proxy, installed;
        runInside({{open, [&] {
                        item = channelIndex();
                        autoCheck = checked(ui::kPageAutoCheck);
                        autoDownload = checked(ui::kPageAutoDownload);
                        proxy = itemText(page(), ui::kPageProxy);
                        installed = itemText(page(), ui::kPageInstalled);
                        click(page(), 2);
                    }}});
        ui::showUpdatesPage(0);
        expectScriptDone();
        EXPECT_EQ(item, c.item);
        EXPECT_EQ(autoCheck, c.autoCheck);
        EXPECT_EQ(autoDownload, c.autoDownload);
        EXPECT_EQ(proxy, c.proxy);
        EXPECT_EQ(installed, "0.8.0");
        EXPECT_EQ(ui::uiState().updatesPage, 0u);
    }
}

// OK stores what the page shows, an empty proxy as "system"; a new channel clears the status
// line so the note falls back to the last check; Python reads the file back.
TEST_F(UpdatesPage, OkSavesTheSettingsThatPythonReadsBack) {
    LocalZone zone("UTC0");
    startUpdater();
    ui::UiState& s = ui::uiState();
    s.statusLine = "Halcyte is up to date (0.8.0, stable channel).";
    s.settings.lastCheck = kLastCheck;
    s.settings.proxy = "proxy.example:3128";
    std::string before;
    runInside({{[] { return open() && !note().empty(); }, [&] {
                    before = note();
                    pickChannel(1);
                    setChecked(ui::kPageAutoCheck, false);
                    setChecked(ui::kPageAutoDownload, true);
                    wl::setDlgItemText(page(), ui::kPageProxy, "");
                    click(page(), 1);
                }}});
    ui::showUpdatesPage(0);
    expectScriptDone();
    EXPECT_EQ(before, "Halcyte is up to date (0.8.0, stable channel).");
    EXPECT_EQ(s.statusLine, "");
    EXPECT_EQ(ui::updatesPageStatusText(), "Last checked: 2026-12-16 22:30");
    const std::string read = peers::python(
        "import configparser, sys\n"
        "c = configparser.ConfigParser()\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1], encoding='utf-16')\n"
        "u = c['update']\n"
        "print(u['channel'], u['autoCheck'], u['autoDownload'], u['proxy'])\n",
        {(folder / "update.ini").string()});
    EXPECT_EQ(read, "beta 0 1 system\n");

    s.settings.lastCheck = "not a number";
    EXPECT_EQ(ui::updatesPageStatusText(), "Not checked yet.");
}

// The proxy keeps at most 511 characters (counted as the system counts them: UTF-16 units).
TEST_F(UpdatesPage, TheProxyIsCutAt511Characters) {
    struct Case {
        std::string typed;
        std::size_t bytes;
    };
    const Case cases[] = {
        {std::string(600, 'p'), 511},
        {std::string(511, 'p'), 511},
        {std::string(510, 'p') + "\xC3\xA9\xC3\xA9", 512},  // two 2-byte characters: one fits
    };
    startUpdater();
    for (const Case& c : cases) {
        runInside({{open, [&] {
                        wl::setDlgItemText(page(), ui::kPageProxy, c.typed);
                        click(page(), 1);
                    }}});
        ui::showUpdatesPage(0);
        expectScriptDone();
        EXPECT_EQ(saved().proxy.size(), c.bytes);
        EXPECT_EQ(saved().proxy, c.typed.substr(0, c.bytes));
    }
}

// The note follows the download at each progress message and says when it is ready.
TEST_F(UpdatesPage, TheNoteFollowsTheDownload) {
    startUpdater();
    ui::UiState& s = ui::uiState();
    s.statusLine = "Halcyte 0.9.0 is available.";
    s.hasManifest = true;
    s.manifest = manifest("0.9.0", 1000, false);
    s.phase = ui::Phase::Downloading;
    s.downloadRunning = true;
    s.worker->total = 1000;
    s.worker->received = 250;
    std::string latest, quarter, half;
    runInside({
        {[] { return open() && note().ends_with("25 %."); },
         [&] {
             quarter = note();
             latest = itemText(page(), ui::kPageLatest);
             postProgress(500);
         }},
        {[] { return note().ends_with("50 %."); },
         [&] {
             half = note();
             postDownloadDone(true, "0.9.0");
         }},
        {[] { return note().find("downloaded") != std::string::npos; }, [&] { click(page(), 2); }},
    });
    ui::showUpdatesPage(0);
    expectScriptDone();
    EXPECT_EQ(latest, "0.9.0");
    EXPECT_EQ(quarter, "Halcyte 0.9.0 is available.  Downloading 25 %.");
    EXPECT_EQ(half, "Halcyte 0.9.0 is available.  Downloading 50 %.");
    EXPECT_EQ(ui::updatesPageStatusText(), "Halcyte 0.9.0 is available.  0.9.0 is downloaded: it installs when you close the app.");
}

// "Check now" saves first, checks at once as the user's check, and shows a result that is
// not an offer only on the page; "Cancel" afterwards keeps what it saved.
TEST_F(UpdatesPage, CheckNowSavesChecksAndShowsTheResultOnThePage) {
    startUpdater();
    std::string checking, result;
    bool greyedWhileChecking = false, popupAfterResult = true;
    runInside({
        {open, [&] {
             wl::setDlgItemText(page(), ui::kPageProxy, "none");
             pickChannel(1);
             click(page(), ui::kPageCheckNow);
         }},
        {[] { return note() == "Checking for updates..."; },
         [&] {
             checking = note();
             greyedWhileChecking = !itemEnabled(page(), ui::kPageCheckNow);
             auto* outcome = new hu::CheckOutcome;
             outcome->status = hu::CheckStatus::UpToDate;
             outcome->interactive = true;
             postToController(ui::kCheckDoneMessage, outcome);
         }},
        {[] { return note().find("up to date") != std::string::npos && itemEnabled(page(), ui::kPageCheckNow); },
         [&] {
             result = note();
             popupAfterResult = popupShown() || ui::uiState().popupWanted;
             wl::setDlgItemText(page(), ui::kPageProxy, "other.example:8080");
             click(page(), 2);
         }},
    });
    ui::showUpdatesPage(0);
    expectScriptDone();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].interactive);
    EXPECT_FALSE(checks[0].allowBlockingPrompt);
    EXPECT_EQ(checks[0].settings.proxy, "none");
    EXPECT_EQ(checks[0].settings.channel, "beta");
    EXPECT_EQ(checking, "Checking for updates...");
    EXPECT_TRUE(greyedWhileChecking);
    EXPECT_EQ(result, "Halcyte is up to date (0.8.0, beta channel).");
    EXPECT_FALSE(popupAfterResult);
    EXPECT_EQ(saved().proxy, "none") << "Cancel keeps what Check now saved";
    EXPECT_EQ(saved().channel, "beta");
}

TEST_F(UpdatesPage, AnOfferFromCheckNowShowsThePopup) {
    startUpdater();
    ui::uiState().settings.autoDownload = false;
    runInside({
        {open, [&] { click(page(), ui::kPageCheckNow); }},
        {[this] { return checks.size() == 1; },
         [&] {
             auto* outcome = new hu::CheckOutcome;
             outcome->status = hu::CheckStatus::Available;
             outcome->manifest = manifest("0.9.1-beta.1", 1000, false);
             outcome->interactive = true;
             postToController(ui::kCheckDoneMessage, outcome);
         }},
        {[this] { return note() == "Halcyte 0.9.1-beta.1 is available." && popupShown(); }, [&] { click(page(), 1); }},
    });
    ui::showUpdatesPage(main);
    expectScriptDone();
    EXPECT_EQ(ui::uiState().phase, ui::Phase::Available);
    // Once the page has closed, the pointer over the popup reaches the popup, not the main window.
    wl::Rect popup{};
    ASSERT_TRUE(wl::getWindowRect(ui::uiState().popupWindow, popup));
    EXPECT_EQ(wl::windowFromPoint({popup.left + 20, popup.top + 20}), ui::uiState().popupWindow);
}

}  // namespace
}  // namespace update_dialogs_test
