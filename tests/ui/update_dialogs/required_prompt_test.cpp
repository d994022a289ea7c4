#include "update_dialog_fixture.h"

#include "platform/wl/input.h"
#include "ui/updater/required_prompt.h"

namespace update_dialogs_test {
namespace {

constexpr std::uint64_t kTenMiB = 10485760;

class RequiredPrompt : public UpdaterFixture {
protected:
    // A required 0.9.0 arrives from an automatic check: the download starts and the prompt opens.
    void offerRequired(bool notes = true) {
        auto* outcome = new hu::CheckOutcome;
        outcome->status = hu::CheckStatus::Available;
        outcome->manifest = manifest("0.9.0", kTenMiB, notes);
        outcome->manifest.mandatory = true;
        outcome->mandatory = true;
        outcome->allowBlockingPrompt = true;
        ui::onCheckFinished(outcome);
    }
    static wl::WindowHandle dialog() { return ui::uiState().requiredDialog; }
    static bool open() { return dialog() && wl::isWindowVisible(dialog()); }
    static std::string status() { return itemText(dialog(), ui::kRequiredStatusNote); }
};

TEST_F(RequiredPrompt, StatusNoteFollowsThePhase) {
    startUpdater();
    ui::UiState& s = ui::uiState();
    s.hasManifest = true;
    s.manifest = manifest("0.9.0", 9961472, false);
    s.worker->total = kTenMiB;
    s.worker->received = kTenMiB / 4;
    s.downloadError = "The download was cut off.";
    struct Case {
        ui::Phase phase;
        bool installer;
        const char* text;
    };
    const Case cases[] = {
        {ui::Phase::Available, true, "Download size 9.5 MB."},
        {ui::Phase::Available, false, ""},
        {ui::Phase::Downloading, true, "Downloading...  25 %  (2.5 MB of 10 MB)"},
        {ui::Phase::DownloadFailed, true, "Download failed: The download was cut off."},
        {ui::Phase::Ready, true, "Downloaded and verified. Halcyte restarts to install it."},
    };
    for (const Case& c : cases) {
        s.phase = c.phase;
        s.manifest = manifest("0.9.0", c.installer ? 9961472 : 0, false);
        EXPECT_EQ(ui::requiredStatusText(), c.text) << static_cast<int>(c.phase);
    }
    EXPECT_EQ(ui::requiredIntroText(),
              "Halcyte 0.9.0 is a required update: version 0.8.0 is no longer supported. Update now to continue, or quit.");
}

// The download counts in the note with "Update now" greyed, a failure offers "Retry" with
// the masked error and no popup, and the retried download ends the dialog and restarts.
TEST_F(RequiredPrompt, UpdateNowDownloadsAndRestartsWhenTheDownloadCompletes) {
    startUpdater();
    std::string intro, counting, failed, retryText;
    bool greyedWhileDownloading = true, retryEnabled = false, whatsNew = false, popupAfterFailure = true;
    runInside({
        {open, [&] {
             intro = itemText(dialog(), ui::kRequiredIntroNote);
             whatsNew = wl::getDlgItem(dialog(), ui::kRequiredWhatsNew) != 0;
             greyedWhileDownloading = !itemEnabled(dialog(), 1);
             postProgress(kTenMiB / 2);
         }},
        {[] { return status().find("50 %") != std::string::npos; },
         [&] {
             counting = status();
             postDownloadDone(false, "0.9.0", "HTTP 503 from https://updates.example/studio/i.exe?t=secret.");
         }},
        {[] { return status().starts_with("Download failed"); },
         [&] {
             failed = status();
             retryText = wl::getWindowText(wl::getDlgItem(dialog(), 1));
             retryEnabled = itemEnabled(dialog(), 1);
             popupAfterFailure = popupShown();
             click(dialog(), 1);
             greyedWhileDownloading = greyedWhileDownloading && !itemEnabled(dialog(), 1);
             postDownloadDone(true, "0.9.0");
         }},
    });
    offerRequired();
    expectScriptDone();
    EXPECT_EQ(intro, "Halcyte 0.9.0 is a required update: version 0.8.0 is no longer supported. Update now to continue, or quit.");
    EXPECT_TRUE(whatsNew);
    EXPECT_TRUE(greyedWhileDownloading);
    EXPECT_EQ(counting, "Downloading...  50 %  (5.0 MB of 10 MB)");
    EXPECT_EQ(failed, "Download failed: HTTP 503 from the update server.");
    EXPECT_EQ(retryText, "Retry");
    EXPECT_TRUE(retryEnabled);
    EXPECT_FALSE(popupAfterFailure);
    EXPECT_EQ(downloads, 2);
    EXPECT_EQ(closes, 1) << "the restart asks the studio to close";
    EXPECT_EQ(ui::uiState().requiredDialog, 0u);
    const std::string log = updateLog();
    EXPECT_NE(log.find("mandatory update 0.9.0: blocking prompt"), std::string::npos) << log;
    EXPECT_NE(log.find("restart requested to install 0.9.0"), std::string::npos) << log;
    EXPECT_EQ(log.find("declined"), std::string::npos) << log;
}

// A completed download with "Update now" pending ends the dialog; when the restart is deferred
// (the studio is busy) or refused (the offer's manifest has expired) the studio stays open.
TEST_F(RequiredPrompt, TheStudioStaysOpenWhenTheRestartIsDeferredOrRefused) {
    struct Case {
        const char* busy;
        std::int64_t expires;
        const char* logLine;
    };
    const Case cases[] = {
        {"a render is running", 0, "ui restart deferred: a render is running"},
        {"", 1, "ui restart refused: the manifest of 0.9.0 has expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        startUpdater();
        busy = c.busy;
        runInside({
            {open, [&] { postDownloadDone(false, "0.9.0", "cut off"); }},
            {[] { return itemEnabled(dialog(), 1) && ui::uiState().phase == ui::Phase::DownloadFailed; },
             [&] {
                 click(dialog(), 1);
                 postDownloadDone(true, "0.9.0");
             }},
        });
        auto* outcome = new hu::CheckOutcome;
        outcome->status = hu::CheckStatus::Available;
        outcome->manifest = manifest("0.9.0", kTenMiB, false);
        outcome->manifest.expires = c.expires;
        outcome->mandatory = true;
        outcome->allowBlockingPrompt = true;
        ui::onCheckFinished(outcome);
        expectScriptDone();
        EXPECT_EQ(closes, 0);
        EXPECT_EQ(ui::uiState().requiredDialog, 0u);
        const std::string log = updateLog();
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_EQ(log.find("declined"), std::string::npos) << log;
        TearDown();
    }
}

// While the download runs Return does not fall to "Quit"; once the installer is verified
// "Update now" has the focus and Return restarts to install.
TEST_F(RequiredPrompt, ReturnUpdatesOnceTheDownloadIsVerified) {
    startUpdater();
    bool openAfterEarlyReturn = false, focusOnUpdateNow = false;
    runInside({
        {open, [&] {
             wl::injectKeyStroke(wl::VK_RETURN);
             postProgress(kTenMiB / 2);
         }},
        {[] { return status().find("50 %") != std::string::npos; },
         [&] {
             openAfterEarlyReturn = open();
             postDownloadDone(true, "0.9.0");
         }},
        {[] { return itemEnabled(dialog(), 1); },
         [&] {
             focusOnUpdateNow = wl::getFocus() == wl::getDlgItem(dialog(), 1);
             wl::injectKeyStroke(wl::VK_RETURN);
         }},
    });
    offerRequired();
    expectScriptDone();
    EXPECT_TRUE(openAfterEarlyReturn);
    EXPECT_TRUE(focusOnUpdateNow);
    EXPECT_EQ(closes, 1);
    const std::string log = updateLog();
    EXPECT_NE(log.find("restart requested to install 0.9.0"), std::string::npos) << log;
    EXPECT_EQ(log.find("declined"), std::string::npos) << log;
}

// "Quit", Escape and the close box all decline, log it and ask the studio to close; a
// second prompt meanwhile is refused.
TEST_F(RequiredPrompt, QuitEscapeAndTheCloseBoxCloseTheStudio) {
    const std::vector<std::function<void(wl::WindowHandle)>> ways{
        [](wl::WindowHandle d) { click(d, 2); },
        [](wl::WindowHandle d) {
            wl::setFocus(wl::getDlgItem(d, 1));
            wl::injectKeyStroke(wl::VK_ESCAPE);
        },
        [](wl::WindowHandle d) { wl::postMessage(d, wl::WM_CLOSE, 0, 0); },
    };
    for (std::size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(i);
        startUpdater();
        bool whatsNew = true;
        runInside({{open, [&] {
                        whatsNew = wl::getDlgItem(dialog(), ui::kRequiredWhatsNew) != 0;
                        ui::showRequiredUpdatePrompt();  // refused: returns at once
                        ways[i](dialog());
                    }}});
        offerRequired(false);
        expectScriptDone();
        EXPECT_FALSE(whatsNew) << "no release notes, no \"What's new\"";
        EXPECT_EQ(closes, 1);
        const std::string log = updateLog();
        EXPECT_NE(log.find("mandatory update declined: closing"), std::string::npos) << log;
        EXPECT_EQ(log.find("blocking prompt"), log.rfind("blocking prompt")) << "one prompt only";
        TearDown();
        closes = 0;
    }
}

TEST_F(RequiredPrompt, NothingOpensWithoutAMainWindow) {
    startUpdater();
    wl::destroyWindow(main);
    offerRequired();
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(updateLog().find("blocking prompt"), std::string::npos);
}

}  // namespace
}  // namespace update_dialogs_test
