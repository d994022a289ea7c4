// The update popup on the headless window layer: its content per phase, its size at two DPIs,
// its top bar, following a minimised main window and the release notes.

#include "platform/wl/backend.h"
#include "platform/wl/input.h"
#include "platform/wl/window.h"
#include "platform/wl/window_manager.h"
#include "services/update/update_log.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "ui/updater/update_controller.h"
#include "ui/updater/update_popup.h"
#include "ui/updater/whats_new.h"

#include <gtest/gtest.h>

namespace {

namespace hu = halcyte_update;
using namespace halcyte_update_ui;

class UpdatePopup : public ::testing::Test {
protected:
    void SetUp() override {
        wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
        wl::setSystemDpi(96);
        resetUpdaterForTests();
        main_ = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(h, m, wp, lp);
        });
        wl::setWindowPos(main_, 100, 80, 1200, 800, wl::SWP_NOZORDER);
        wl::showWindow(main_, wl::SW_SHOWNORMAL);
        hu::InstallInfo info;
        info.installedVersion = "0.8.0";
        HostHooks hooks;
        hooks.mainWindow = [this] { return main_; };
        hooks.busyReason = [this](std::string& reason) {
            reason = busy_;
            return !busy_.empty();
        };
        UpdaterEngine engine;
        engine.openAddress = [this](const std::string& address) {
            opened_.push_back(address);
            return true;
        };
        start(info, hooks, engine);  // no data folder: no timers, no files
        UiState& s = uiState();
        s.manifest.version = "0.9.0";
        s.manifest.releaseNotesUrl = "https://updates.halcyte.example/notes/0.9.0";
        hu::ManifestFile file;
        file.kind = "installer";
        file.size = 9961472;  // 9.5 MiB
        s.manifest.files.push_back(file);
        s.hasManifest = true;
    }
    void TearDown() override {
        resetUpdaterForTests();
        wl::setSystemDpi(96);
        wl::destroyWindow(main_);
    }
    wl::WindowHandle main_ = 0;
    std::string busy_;
    std::vector<std::string> opened_;
};

TEST_F(UpdatePopup, MegabytesKeepOneDecimalBelowTenMebibytes) {
    EXPECT_EQ(formatMegabytes(9961472), "9.5 MB");
    EXPECT_EQ(formatMegabytes(10485760), "10 MB");
    EXPECT_EQ(formatMegabytes(10485759), "10.0 MB");
    EXPECT_EQ(formatMegabytes(0), "0.0 MB");
    EXPECT_EQ(formatMegabytes(104857600), "100 MB");
}

TEST_F(UpdatePopup, EachPhaseHasItsTitleBodyAndButtons) {
    struct Case {
        Phase phase;
        bool mandatory, restartWhenReady;
        std::string busy;
        PopupContent want;
    };
    const std::string ready = "It installs when you close Halcyte, or restart now. Your Max / Blender toolbars are updated too.";
    const std::string downloading = "Downloading in the background...  25 %  (2.5 MB of 10 MB)";
    const Case cases[] = {
        {Phase::Available, false, false, "",
         {"Halcyte 0.9.0 is available", "You have 0.8.0. Download size 9.5 MB.", "Update now", "Later", "Skip this version", true, false, false}},
        {Phase::Available, true, false, "",
         {"Required update: Halcyte 0.9.0", "You have 0.8.0. Download size 9.5 MB. This version is no longer supported.", "Update now",
          "Later", "", true, false, false}},
        {Phase::Downloading, false, false, "",
         {"Halcyte 0.9.0 is available", downloading, "Update now", "Later", "Skip this version", true, true, false}},
        {Phase::Downloading, false, true, "",
         {"Halcyte 0.9.0 is available", downloading + "\nRestarts to install as soon as it is downloaded.", "Update when ready", "Later",
          "Skip this version", true, true, true}},
        {Phase::Downloading, false, true, "the render queue is running",
         {"Halcyte 0.9.0 is available", downloading + "\nInstalls when you close Halcyte (the render queue is running).",
          "Update when ready", "Later", "Skip this version", true, true, true}},
        {Phase::Ready, false, false, "",
         {"Halcyte 0.9.0 is ready to install", ready, "Restart and update", "Later", "Skip this version", true, false, false}},
        {Phase::Ready, false, false, "a high-quality render is running",
         {"Halcyte 0.9.0 is ready to install",
          "Waiting: a high-quality render is running. The update installs when you close Halcyte, or restart once it is idle.",
          "Restart and update", "Later", "Skip this version", true, false, true}},
        {Phase::Ready, true, false, "", {"Required update: Halcyte 0.9.0", ready, "Restart and update", "Later", "", true, false, false}},
        {Phase::DownloadFailed, false, false, "",
         {"The update could not be downloaded", "HTTP 404 for the update server Halcyte tries again later.", "Retry", "Close", "", true,
          false, false}},
        {Phase::Message, false, false, "", {"Halcyte updates", "Halcyte is up to date.", "", "OK", "", true, false, false}},
    };
    UiState& s = uiState();
    s.worker->received = 2621440;
    s.worker->total = 10485760;
    s.downloadError = "HTTP 404 for the update server";
    s.messageTitle = "Halcyte updates";
    s.messageBody = "Halcyte is up to date.";
    for (const Case& c : cases) {
        s.phase = c.phase;
        s.mandatory = c.mandatory;
        s.restartWhenReady = c.restartWhenReady;
        busy_ = c.busy;
        const PopupContent got = buildPopupContent();
        const std::string where = std::to_string(static_cast<int>(c.phase)) + " " + c.want.title;
        EXPECT_EQ(got.title, c.want.title) << where;
        EXPECT_EQ(got.body, c.want.body) << where;
        EXPECT_EQ(got.primaryText, c.want.primaryText) << where;
        EXPECT_EQ(got.secondaryText, c.want.secondaryText) << where;
        EXPECT_EQ(got.tertiaryText, c.want.tertiaryText) << where;
        EXPECT_EQ(got.showWhatsNew, c.want.showWhatsNew) << where;
        EXPECT_EQ(got.showProgress, c.want.showProgress) << where;
        EXPECT_EQ(got.primaryDisabled, c.want.primaryDisabled) << where;
    }
}

TEST_F(UpdatePopup, ThePopupIsLaidOutAtTheOwnersDpi) {
    for (const auto& [dpi, width] : {std::pair{96u, 384}, std::pair{144u, 576}}) {
        wl::setSystemDpi(dpi);
        uiState().phase = Phase::Available;
        showUpdatePopup();
        wl::Rect r{};
        ASSERT_TRUE(wl::getWindowRect(uiState().popupWindow, r));
        EXPECT_EQ(r.width(), width) << dpi;
        const float s = dpi / 96.0f;
        const auto& t = uiState().targets;
        // The close box and the link sit where the layout puts them; buttons end at the right margin.
        EXPECT_EQ(t[4].rect, (wl::Rect{width - static_cast<int>(30 * s), static_cast<int>(8 * s), width - static_cast<int>(8 * s),
                                       static_cast<int>(30 * s)}));
        EXPECT_EQ(t[0].rect.right, width - static_cast<int>(16 * s));
        EXPECT_EQ(t[0].rect.height(), static_cast<int>(28 * s));
        EXPECT_EQ(t[3].rect.left, static_cast<int>(16 * s));
        EXPECT_EQ(t[3].rect.bottom, t[0].rect.top - static_cast<int>(4 * s));
        EXPECT_EQ(r.height(), t[0].rect.bottom + static_cast<int>(14 * s));
        EXPECT_EQ(wl::getDpiForWindow(main_), dpi);
    }
}

TEST_F(UpdatePopup, TheTopBarIsAmberForARequiredUpdateAndOrangeOtherwise) {
    UiState& s = uiState();
    s.phase = Phase::Available;
    for (const bool mandatory : {false, true}) {
        s.mandatory = mandatory;
        showUpdatePopup();
        wl::updateAllWindows();
        wl::Bitmap* image = wl::windowImage(s.popupWindow);
        ASSERT_NE(image, nullptr);
        // The image holds 0x00RRGGBB pixels.
        EXPECT_EQ(image->pixel(100, 1), mandatory ? 0xF0A030u : 0xE87D0Du) << mandatory;
        EXPECT_EQ(image->pixel(100, 10), 0x272727u);
        EXPECT_EQ(image->pixel(0, 20), 0x525252u) << "framed";
    }
}

TEST_F(UpdatePopup, AMinimisedMainWindowHidesThePopupAndTheTickBringsItBackAtTheNewCorner) {
    uiState().phase = Phase::Available;
    showUpdatePopup();
    ASSERT_TRUE(wl::isWindowVisible(uiState().popupWindow));
    wl::showWindow(main_, wl::SW_MINIMIZE);
    onTimer(kPopupTimer);
    EXPECT_FALSE(wl::isWindowVisible(uiState().popupWindow));
    EXPECT_TRUE(uiState().popupWanted);
    wl::showWindow(main_, wl::SW_RESTORE);
    wl::setWindowPos(main_, 300, 200, 1000, 700, wl::SWP_NOZORDER);
    onTimer(kPopupTimer);
    ASSERT_TRUE(wl::isWindowVisible(uiState().popupWindow));
    wl::Rect client{}, popup{};
    wl::getClientRect(main_, client);
    wl::getWindowRect(uiState().popupWindow, popup);
    const wl::Point corner = wl::clientToScreen(main_, {client.right, client.bottom});
    EXPECT_EQ(popup.right, corner.x - 18);
    EXPECT_EQ(popup.bottom, corner.y - 40);
}

TEST_F(UpdatePopup, ClicksReachTheActionsAndADisabledPrimaryIgnoresThem) {
    UiState& s = uiState();
    s.phase = Phase::Ready;
    s.downloadedInstaller = "/tmp/setup.run";
    busy_ = "a high-quality render is running";
    test_support::LogCapture log;
    showUpdatePopup();
    EXPECT_EQ(log.count("UPDATE ui popup: Halcyte 0.9.0 is ready to install | Restart and update (disabled)"), 1u);
    wl::updateAllWindows();
    auto click = [&](int index) {
        const wl::Rect r = s.targets[index].rect;
        const wl::Point at = wl::clientToScreen(s.popupWindow, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        wl::injectMouse(wl::WM_MOUSEMOVE, at);
        wl::injectMouse(wl::WM_LBUTTONDOWN, at);
        wl::injectMouse(wl::WM_LBUTTONUP, at);
        wl::Message m;
        while (wl::peekMessage(m, true)) wl::dispatchMessage(m);
    };
    click(0);
    EXPECT_EQ(log.count("UPDATE ui restart deferred"), 0u) << "the disabled button does nothing";
    EXPECT_NE(wl::getActiveWindow(), s.popupWindow) << "a click never activates the popup";
    click(3);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], "https://updates.halcyte.example/notes/0.9.0");
    click(4);
    EXPECT_FALSE(wl::isWindowVisible(s.popupWindow));
    EXPECT_FALSE(s.popupWanted);
}

TEST_F(UpdatePopup, ReleaseNotesFollowTheLanguageAndOnlyWebPagesReachTheDesktop) {
    hu::UpdateManifest m;
    m.releaseNotesEn = "Faster.";
    m.releaseNotesVi = "Nhanh hơn.";
    struct Case {
        std::string language, en, vi, want;
    };
    const Case cases[] = {
        {"vi_VN.UTF-8", "Faster.", "Nhanh hơn.", "Nhanh hơn."},
        {"en_GB.UTF-8", "Faster.", "Nhanh hơn.", "Faster."},
        {"vi_VN.UTF-8", "Faster.", "", "Faster."},
        {"de_DE.UTF-8", "", "Nhanh hơn.", "Nhanh hơn."},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        m.releaseNotesEn = c.en;
        m.releaseNotesVi = c.vi;
        EXPECT_EQ(chooseReleaseNotes(m, c.language), c.want) << c.language;
        EXPECT_EQ(hasReleaseNotes(m, c.language), !c.want.empty());
    }
    // Only a web page goes to the desktop's opener; anything else shows the notes text instead.
    for (const auto& [address, page] : {std::pair<std::string, bool>{"https://updates.halcyte.example/notes", true},
                                        {"HTTPS://updates.halcyte.example/notes", true},
                                        {"http://updates.halcyte.example/notes", false},
                                        {"file:///etc/passwd", false},
                                        {"--help", false},
                                        {"https://", false}})
        EXPECT_EQ(isReleaseNotesPage(address), page) << address;
}

}  // namespace
