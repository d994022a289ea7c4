/*
 * Runs one publish at a time from form to finished package. showPublishForPlayerDialog captures
 * the project, fills the options, shows the form and calls startPublish, which writes the work
 * folder, spawns the child and puts the run in g_publish. From there pollPublish follows the
 * child, called by the progress dialog's tick or, once the user has chosen the background, by a
 * timer. finishPublish ends both paths: it empties g_publish before showing the result, so a
 * second call does nothing. The form helpers pass values between the dialog controls and
 * PublishPlayerOptions.
 */
#include "ui/documents/publish_player.h"

#include "app/process/executable_path.h"
#include "app/process/log_stream.h"
#include "platform/os/child_process.h"
#include "platform/wl/file_dialog.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "renderer/sky/presets.h"
#include "storage/cache_root.h"
#include "storage/prepare_version.h"
#include "storage/process_temp_folder.h"
#include "storage/project_file.h"
#include "storage/session_marker.h"
#include "storage/user_folders.h"
#include "storage/viewer_settings.h"
#include "ui/documents/document_hooks.h"
#include "ui/documents/document_identity.h"
#include "ui/documents/progress_job.h"
#include "ui/documents/publish_player_form.h"
#include "ui/documents/publish_run.h"
#include "ui/lighting/lighting_presets.h"
#include "ui/queue/render_workspace.h"
#include "ui/render/progress_dialog.h"
#include "ui/themed_dialog/themed_file_dialog.h"
#include "ui/themed_dialog/themed_form.h"
#include "ui/themed_dialog/themed_message_box.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <unistd.h>

namespace pui {
namespace fs = std::filesystem;
namespace {

constexpr const char* kCaption = "Publish for Player";
// setTimer and killTimer are both given window 0, so this id is what ties the two calls together
// and must be the same in both.
constexpr std::uintptr_t kBackgroundTimer = 0x5050;
// Nice increment for the child: a positive value lowers its scheduling priority, so a long export
// yields the processor to the interface.
constexpr int kNice = 5;

// Control ids of the form. enableDependents walks the range from kLogoPath to kLogoWatermark (111
// to 117) as one block, so the logo's dependent controls must stay contiguous and kLogoOn must
// stay outside it, or unticking the logo would disable its own check box.
enum : std::uint16_t {
    kTitle = 100, kOutput = 101, kBrowseOutput = 102, kMoods = 103, kQuality = 104, kResolution = 105,
    kThumbnails = 106, kMoodNote = 107, kLogoOn = 110, kLogoPath = 111, kBrowseLogo = 112, kLogoCorner = 113,
    kLogoSize = 114, kLogoOpacity = 115, kLogoLoading = 116, kLogoWatermark = 117, kUnmodifiedNote = 120,
    kCameras = 140, kSelectAll = 141, kSelectNone = 142, kCameraCount = 143, kCover = 145, kCoverSeconds = 146,
    kSaveViews = 150, kFocalLength = 151, kVideo = 152, kVerticalCorrection = 153, kMoveSun = 154,
};

// The position in this list is the stored quality value, which publishArguments uses as an index
// into kQualityWords. Reordering one list without the other would publish a different quality from
// the one shown.
constexpr const char* kQualityLabels[] = {"Performance (fastest)", "Balanced", "Quality (sharpest)"};
// Runs parallel to kResolutions: index 2 shows 1920 by 1080 here and yields "1920x1080" on the
// child's command line. The space after each escape also ends it, since a hex digit there would be
// read as part of the escape.
constexpr const char* kResolutionLabels[] = {"1280 \xC3\x97 720", "1600 \xC3\x97 900", "1920 \xC3\x97 1080 (Full HD)",
                                             "2560 \xC3\x97 1440", "3840 \xC3\x97 2160 (4K)"};
// Same order as kCornerWords. The lengths of these three lists are repeated as literals in the
// fillCombo calls and in the clamps of confirm, so a new entry needs a change there too.
constexpr const char* kCornerLabels[] = {"Bottom right", "Bottom left", "Top right", "Top left"};

// The current run, null when there is none. startPublish sets it once the child exists and
// finishPublish takes it away; the timer, the tick and the command all test it.
std::unique_ptr<documents::PublishRun> g_publish;

// Gives 0 when the hook is not set, and callers pass that on as the owner of their dialogs.
wl::WindowHandle mainWindow() {
    const documents::DocumentHooks& hooks = documents::documentHooks();
    return hooks.mainWindow ? hooks.mainWindow() : 0;
}

// Without a status hook the text is dropped, so code that must reach the user shows a message box
// as well.
void publishPlayerStatus(const std::string& text) {
    if (documents::documentHooks().statusMessage) documents::documentHooks().statusMessage(text);
}

// ---- the form ------------------------------------------------------------------------

struct FormData {
    PublishPlayerOptions* options = nullptr;
};

bool checked(wl::WindowHandle d, int id) {
    return wl::sendMessage(wl::getDlgItem(d, id), wl::BM_GETCHECK, 0, 0) == 1;
}
void setChecked(wl::WindowHandle d, int id, bool on) { wl::sendMessage(wl::getDlgItem(d, id), wl::BM_SETCHECK, on ? 1 : 0, 0); }
void enable(wl::WindowHandle d, int id, bool on) { wl::enableWindow(wl::getDlgItem(d, id), on); }

int lineCount(wl::WindowHandle d, int id) {
    return static_cast<int>(wl::sendMessage(wl::getDlgItem(d, id), wl::LB_GETCOUNT, 0, 0));
}
// Compares with greater than 0 because the list box reports an error as a negative number, which
// must not count as selected.
bool lineSelected(wl::WindowHandle d, int id, int line) {
    return wl::sendMessage(wl::getDlgItem(d, id), wl::LB_GETSEL, static_cast<std::uintptr_t>(line), 0) > 0;
}
int selectedLines(wl::WindowHandle d, int id) {
    int n = 0;
    for (int i = 0; i < lineCount(d, id); ++i) n += lineSelected(d, id, i) ? 1 : 0;
    return n;
}
// Appends a line and sets its tick. The index that comes back is tested because LB_SETSEL treats
// -1 as every line: a failed add passed on unchecked would change the whole list.
void addLine(wl::WindowHandle d, int id, const std::string& text, bool selected) {
    const wl::WindowHandle list = wl::getDlgItem(d, id);
    const std::intptr_t at = wl::sendMessage(list, wl::LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(text.c_str()));
    if (at >= 0) wl::sendMessage(list, wl::LB_SETSEL, selected ? 1 : 0, at);
}
// Clamps the wanted index to the labels, so 7 with 3 labels selects the last one, index 2. count
// must be at least 1, as std::clamp needs its upper bound not to lie below the lower.
void fillCombo(wl::WindowHandle d, int id, const char* const* labels, int count, int selected) {
    const wl::WindowHandle combo = wl::getDlgItem(d, id);
    for (int i = 0; i < count; ++i) wl::sendMessage(combo, wl::CB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(labels[i]));
    wl::sendMessage(combo, wl::CB_SETCURSEL, static_cast<std::uintptr_t>(std::clamp(selected, 0, count - 1)), 0);
}
// A combo box without a selection answers -1, which is why confirm clamps each result before it is
// used as an index.
int comboIndex(wl::WindowHandle d, int id) {
    return static_cast<int>(wl::sendMessage(wl::getDlgItem(d, id), wl::CB_GETCURSEL, 0, 0));
}

// Counts the ticks in the list boxes and not in the options, because the options keep their old
// ticks until confirm accepts the form.
void writeCounts(wl::WindowHandle d, const PublishPlayerOptions& o) {
    wl::setDlgItemText(d, kMoodNote, documents::moodCountText(selectedLines(d, kMoods), !o.stateNames.empty()));
    wl::setDlgItemText(d, kCameraCount, documents::cameraCountText(selectedLines(d, kCameras), lineCount(d, kCameras)));
}

// The time limit needs both boxes ticked, as it applies to the cover alone. Controls are only
// disabled here, never cleared, so their values are back when the parent box is ticked again, and
// confirm still reads them.
void enableDependents(wl::WindowHandle d) {
    const bool thumbnails = checked(d, kThumbnails);
    enable(d, kCover, thumbnails);
    enable(d, kCoverSeconds, thumbnails && checked(d, kCover));
    const bool logo = checked(d, kLogoOn);
    for (int id = kLogoPath; id <= kLogoWatermark; ++id) enable(d, id, logo);
}

// Fills the controls from the options. Scene states go into the moods list before the lighting
// presets, and confirm depends on that order to tell them apart. A tick list shorter than its
// names leaves the remaining lines unticked.
void initialise(wl::WindowHandle d, const PublishPlayerOptions& o) {
    wl::setDlgItemText(d, kTitle, o.title);
    wl::setDlgItemText(d, kOutput, o.outputPath);
    for (std::size_t i = 0; i < o.stateNames.size(); ++i)
        addLine(d, kMoods, "Scene state \xC2\xB7 " + o.stateNames[i], i < o.stateTicked.size() && o.stateTicked[i]);
    for (std::size_t i = 0; i < o.presetNames.size(); ++i)
        addLine(d, kMoods, "Lighting preset \xC2\xB7 " + o.presetNames[i], i < o.presetTicked.size() && o.presetTicked[i]);
    for (std::size_t i = 0; i < o.cameraNames.size(); ++i)
        addLine(d, kCameras, o.cameraNames[i], i < o.cameraTicked.size() && o.cameraTicked[i]);
    setChecked(d, kCover, o.renderCover);
    wl::setDlgItemText(d, kCoverSeconds, std::to_string(o.coverSeconds));
    fillCombo(d, kQuality, kQualityLabels, 3, o.quality);
    fillCombo(d, kResolution, kResolutionLabels, 5, o.resolution);
    setChecked(d, kThumbnails, o.renderThumbnails);
    setChecked(d, kSaveViews, o.clientsSaveViews);
    setChecked(d, kFocalLength, o.clientsFocalLength);
    setChecked(d, kVideo, o.clientsVideo);
    setChecked(d, kVerticalCorrection, o.clientsVerticalCorrection);
    setChecked(d, kMoveSun, o.viewersMoveSun);
    setChecked(d, kLogoOn, o.logoOn);
    wl::setDlgItemText(d, kLogoPath, o.logoPath);
    fillCombo(d, kLogoCorner, kCornerLabels, 4, o.logoCorner);
    // The cast drops any fraction, so 12.7 is shown as 12, and confirm then stores the whole
    // number.
    wl::setDlgItemText(d, kLogoSize, std::to_string(static_cast<int>(o.logoSizePercent)));
    wl::setDlgItemText(d, kLogoOpacity, std::to_string(static_cast<int>(o.logoOpacityPercent)));
    setChecked(d, kLogoLoading, o.logoOnLoadingScreen);
    setChecked(d, kLogoWatermark, o.logoWatermark);
    // These two read the controls back, so they must follow the lines that fill them; run earlier
    // they would see unticked boxes and empty lists.
    enableDependents(d);
    writeCounts(d, o);
}

// Starts from the path now in the field and writes back only when the file dialog is accepted, so
// cancelling keeps what the user typed.
void browseOutput(wl::WindowHandle d) {
    wl::OpenFileName record;
    record.owner = d;
    record.title = kCaption;
    record.filters = {{"Halcyte Player package (*.halcyte)", "*.halcyte"}};
    record.defaultExtension = "halcyte";
    record.file = wl::getDlgItemText(d, kOutput);
    if (themedGetSaveFileName(record)) wl::setDlgItemText(d, kOutput, record.file);
}

void browseLogo(wl::WindowHandle d) {
    wl::OpenFileName record;
    record.owner = d;
    record.title = "Logo (PNG with transparency)";
    record.filters = {{"PNG image (*.png)", "*.png"}};
    if (themedGetOpenFileName(record)) wl::setDlgItemText(d, kLogoPath, record.file);
}

// Reads the form into a copy; the options change only once every check passed.
void confirm(wl::WindowHandle d, PublishPlayerOptions& options) {
    // The copy also brings along the names and the length of each tick list, which the form never
    // hands back. The loops below index the tick lists directly and so need one tick per name, as
    // optionsFor sets up.
    PublishPlayerOptions o = options;
    o.title = wl::getDlgItemText(d, kTitle);
    o.outputPath = wl::getDlgItemText(d, kOutput);
    const int states = static_cast<int>(o.stateNames.size());
    for (int i = 0; i < states; ++i) o.stateTicked[static_cast<std::size_t>(i)] = lineSelected(d, kMoods, i);
    for (std::size_t i = 0; i < o.presetNames.size(); ++i) o.presetTicked[i] = lineSelected(d, kMoods, states + static_cast<int>(i));
    for (std::size_t i = 0; i < o.cameraNames.size(); ++i) o.cameraTicked[i] = lineSelected(d, kCameras, static_cast<int>(i));
    // No selection reads as -1 and becomes 0, the first entry.
    o.quality = std::clamp(comboIndex(d, kQuality), 0, 2);
    o.resolution = std::clamp(comboIndex(d, kResolution), 0, 4);
    o.renderThumbnails = checked(d, kThumbnails);
    o.renderCover = checked(d, kCover);
    // An empty field counts as 0 and is raised to 1 second; 9999 is lowered to 600.
    o.coverSeconds = documents::clampedFieldNumber(wl::getDlgItemText(d, kCoverSeconds), 1, 600);
    o.clientsSaveViews = checked(d, kSaveViews);
    o.clientsFocalLength = checked(d, kFocalLength);
    o.clientsVideo = checked(d, kVideo);
    o.clientsVerticalCorrection = checked(d, kVerticalCorrection);
    o.viewersMoveSun = checked(d, kMoveSun);
    o.logoOn = checked(d, kLogoOn);
    o.logoPath = wl::getDlgItemText(d, kLogoPath);
    o.logoCorner = std::clamp(comboIndex(d, kLogoCorner), 0, 3);
    o.logoSizePercent = static_cast<float>(documents::clampedFieldNumber(wl::getDlgItemText(d, kLogoSize), 2, 40));
    o.logoOpacityPercent = static_cast<float>(documents::clampedFieldNumber(wl::getDlgItemText(d, kLogoOpacity), 10, 100));
    o.logoOnLoadingScreen = checked(d, kLogoLoading);
    o.logoWatermark = checked(d, kLogoWatermark);
    // A refused form stays open with its contents, since endDialog is not reached, and the user
    // can correct the field and press Publish again.
    if (std::optional<std::string> problem = documents::publishFormProblem(o)) {
        log_stream::Line("PUBLISH PLAYER refused").text("reason", *problem).write();
        themedMessageBox(d, problem->c_str(), kCaption, wl::MB_ICONINFORMATION);
        return;
    }
    // This writes to the caller's object through the pointer given to runModal, so it has to
    // happen before the dialog ends and runForm returns.
    options = o;
    wl::endDialog(d, wl::IDOK);
}

// Handles the form's messages; 1 means handled and 0 leaves the message to the default handling.
// The options pointer arrives with WM_INITDIALOG and is kept in the dialog's user slot for later
// messages.
std::intptr_t publishDialogProc(wl::WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (m == wl::WM_INITDIALOG) {
        wl::setWindowLong(d, wl::DWLP_USER, lp);
        initialise(d, *reinterpret_cast<const PublishPlayerOptions*>(lp));
        return 1;
    }
    // Messages that arrive before WM_INITDIALOG find no pointer in the slot, so the null test
    // below must come before any use of the options.
    auto* options = reinterpret_cast<PublishPlayerOptions*>(wl::getWindowLong(d, wl::DWLP_USER));
    if (m != wl::WM_COMMAND || !options) return 0;
    const int id = static_cast<int>(wl::loWord(wp));
    const std::uint32_t code = wl::hiWord(wp);
    switch (id) {
        case kMoods:
        case kCameras:
            // List boxes also send other notifications, such as focus changes; only a changed
            // selection needs new counts.
            if (code == wl::LBN_SELCHANGE) writeCounts(d, *options);
            return 1;
        case kSelectAll:
        case kSelectNone:
            // Index -1 addresses every line of a multiple selection list. The counts are rewritten
            // right here and do not wait for a selection notification.
            wl::sendMessage(wl::getDlgItem(d, kCameras), wl::LB_SETSEL, id == kSelectAll ? 1 : 0, -1);
            writeCounts(d, *options);
            return 1;
        case kThumbnails:
        case kCover:
        case kLogoOn:
            enableDependents(d);
            return 1;
        case kBrowseOutput:
            browseOutput(d);
            return 1;
        case kBrowseLogo:
            browseLogo(d);
            return 1;
        default:
            break;
    }
    // Publish does not close the form by itself: confirm ends the dialog only when the checks
    // pass.
    if (id == static_cast<int>(wl::IDOK)) {
        confirm(d, *options);
        return 1;
    }
    if (id == static_cast<int>(wl::IDCANCEL)) {
        wl::endDialog(d, wl::IDCANCEL);
        return 1;
    }
    return 0;
}

// Shows the form modally and returns true only for an accepted one. After a cancel the options are
// as they were passed in.
bool runForm(PublishPlayerOptions& options) {
    ThemedForm form(kCaption, 540);
    // Both lists need LBS_MULTIPLESEL, because ticks are read and set line by line with LB_GETSEL
    // and LB_SETSEL, and LBS_NOTIFY, because the counts follow LBN_SELCHANGE. The mood note and
    // the camera count get their text from writeCounts when the dialog initialises.
    form.addSection("Package")
        .addEditRow(kTitle, "Title")
        .addBrowseRow(kOutput, kBrowseOutput, "Save as")
        .addComboRow(kQuality, "Default quality", 140)
        .addComboRow(kResolution, "Default resolution", 160)
        .addSection("Images")
        .addCheckBox(kThumbnails, "Render missing thumbnails")
        .addCheckBox(kCover, "Render a cover image")
        .addEditRow(kCoverSeconds, "Cover time limit", wl::ES_NUMBER, "s")
        .addSection("Player features")
        .addCheckBox(kSaveViews, "Clients can save their own views")
        .addCheckBox(kFocalLength, "Clients can change the focal length")
        .addCheckBox(kVerticalCorrection, "Clients can use vertical correction")
        .addCheckBox(kVideo, "Clients can make preview videos")
        .addCheckBox(kMoveSun, "Let viewers move the sun")
        .addNote(kUnmodifiedNote, "Your project, scene folder and session are not modified.", 1)
        .addColumn(540)
        .addSection("Experience")
        .addInfoRow(0xFFFF, "Lighting moods", "")
        .addList(kMoods, 4, wl::LBS_MULTIPLESEL | wl::LBS_NOTIFY)
        .addNote(kMoodNote, "", 1)
        .addInfoRow(0xFFFF, "Cameras in the Player", "")
        .addList(kCameras, 4, wl::LBS_MULTIPLESEL | wl::LBS_NOTIFY)
        .addLabelTwoButtonsRow(kSelectAll, "Select all", kSelectNone, "Select none", kCameraCount)
        .addSection("Logo (optional)")
        .addCheckBox(kLogoOn, "Insert a logo")
        .addBrowseRow(kLogoPath, kBrowseLogo, "PNG file")
        .addComboRow(kLogoCorner, "Position", 120)
        .addPairEditRow("Size / opacity (%)", kLogoSize, kLogoOpacity, "/", wl::ES_NUMBER)
        .addCheckBox(kLogoLoading, "Show on the loading screen")
        .addCheckBox(kLogoWatermark, "Show as a small watermark in the viewer")
        .addTooltip(kThumbnails, "Render missing camera thumbnails: small, fast renders for cameras without a card image. "
                                 "Off: no renders (no cover either).")
        .addTooltip(kCover, "Render a cover image: one higher-quality render of the home view, within the time limit.")
        .addTooltip(kVerticalCorrection, "Clients can switch vertical correction (two-point perspective) on and off.")
        .addTooltip(kVideo, "Clients can make a preview video from the cameras.")
        .addTooltip(kMoveSun, "Viewers can turn the sun and change its height in Halcyte Player (scenes lit by a sun). Off: "
                              "the sun stays as published.")
        .addTooltip(kMoods, "Ticked scene states and lighting presets become moods the client switches in Halcyte Player.")
        .addButton(static_cast<std::uint16_t>(wl::IDOK), "Publish", true)
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Cancel");
    // The dialog holds a bare pointer to options, which stays valid because runModal returns only
    // after the dialog has ended.
    return form.runModal(mainWindow(), publishDialogProc, reinterpret_cast<std::intptr_t>(&options)) == wl::IDOK;
}

// ---- the options before the form ---------------------------------------------------------

PublishPlayerOptions optionsFor(const StudioProject& project, const std::string& title) {
    PublishPlayerOptions o;
    o.title = title;
    for (const SceneState& state : project.sceneStates) o.stateNames.push_back(state.name);
    o.stateTicked.assign(o.stateNames.size(), true);
    const std::vector<std::string> applied = lighting_presets::appliedLightingPresetNames();
    // Name and tick are appended together, which keeps the two lists the same length and in the
    // same order.
    for (const sky::BuiltinLightingPreset& preset : sky::kBuiltinLightingPresets) {
        o.presetNames.emplace_back(preset.name);
        o.presetTicked.push_back(std::find(applied.begin(), applied.end(), preset.name) != applied.end());
    }
    for (const CameraBookmark& camera : project.cameras) o.cameraNames.push_back(camera.name);
    o.cameraTicked.assign(o.cameraNames.size(), true);
    o.outputPath = documents::defaultPublishOutput(storage::readViewerSetting("publishPlayerFolder", ""),
                                                   storage::documentsFolder(), title)
                       .string();
    o.logoPath = storage::readViewerSetting("publishPlayerLogo", "");
    // These five flags use the keys that rememberPreferences writes as "1" or "0"; a key renamed
    // in one place only would lose the user's choice.
    o.clientsSaveViews = storage::flagOnUnlessZero(storage::readViewerSetting("publishPlayerSaveCamera", "1"));
    o.clientsFocalLength = storage::flagOnUnlessZero(storage::readViewerSetting("publishPlayerFocalLength", "1"));
    o.clientsVideo = storage::flagOnUnlessZero(storage::readViewerSetting("publishPlayerVideo", "1"));
    o.clientsVerticalCorrection = storage::flagOnUnlessZero(storage::readViewerSetting("publishPlayerVerticalCorrection", "1"));
    o.viewersMoveSun = storage::flagOnUnlessZero(storage::readViewerSetting("publishPlayerMoveSun", "1"));
    return o;
}

// Stores choices for the next form. Only the folder of the output is kept, since the file name is
// built from the title each time. The logo path is written only with the logo on, so publishing
// once without a logo does not overwrite the remembered one.
void rememberPreferences(const PublishPlayerOptions& o) {
    storage::writeViewerSetting("publishPlayerFolder", fs::path(o.outputPath).parent_path().string());
    if (o.logoOn) storage::writeViewerSetting("publishPlayerLogo", o.logoPath);
    storage::writeViewerSetting("publishPlayerSaveCamera", o.clientsSaveViews ? "1" : "0");
    storage::writeViewerSetting("publishPlayerFocalLength", o.clientsFocalLength ? "1" : "0");
    storage::writeViewerSetting("publishPlayerVideo", o.clientsVideo ? "1" : "0");
    storage::writeViewerSetting("publishPlayerVerticalCorrection", o.clientsVerticalCorrection ? "1" : "0");
    storage::writeViewerSetting("publishPlayerMoveSun", o.viewersMoveSun ? "1" : "0");
}

// ---- the child -------------------------------------------------------------------------

void finishPublish() {
    // Taking the run out of the global first matters because the message boxes below are modal: a
    // timer tick delivered meanwhile finds no run and cannot finish it twice. The local pointer
    // keeps the run alive for the output path used further down.
    std::unique_ptr<documents::PublishRun> run = std::move(g_publish);
    if (!run) return;
    const documents::PublishEnd end = documents::finishPublishRun(*run, storage::cacheRootPath() / "temp");
    publishPlayerStatus(end.statusText);
    // An end that is neither ready nor failed shows no box, only the status text above.
    if (end.kind == documents::PublishEndKind::ready) {
        if (themedMessageBox(mainWindow(), end.boxText.c_str(), kCaption, wl::MB_YESNO | wl::MB_ICONINFORMATION) == wl::IDYES) {
            const documents::DocumentHooks& hooks = documents::documentHooks();
            if (hooks.openWithDesktop) hooks.openWithDesktop(run->outputPath.parent_path().string());
        }
    } else if (end.kind == documents::PublishEndKind::failed) {
        themedMessageBox(mainWindow(), end.boxText.c_str(), kCaption, wl::MB_ICONERROR);
    }
}

// One polling step, shared by the dialog's tick and the background timer. When the run has ended
// it finishes it only in the background; with the dialog in front, showPublishForPlayerDialog does
// so after the dialog returns, so the result box does not open over it.
void pollPublish() {
    if (!g_publish || !g_publish->job) return;
    if (documents::pollPublishRun(*g_publish)) {
        if (g_publish->job->background) finishPublish();
        // Must return here, as finishPublish has emptied g_publish and the line below would
        // dereference null.
        return;
    }
    if (g_publish->job->background) publishPlayerStatus(documents::backgroundStatusText(*g_publish->job));
}

// The second test is separate because pollPublish may just have finished the run; the timer is
// then removed in the same tick. It also removes itself when the run was finished elsewhere.
void publishTimerTick(wl::WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t) {
    if (g_publish) pollPublish();
    if (!g_publish) wl::killTimer(0, kBackgroundTimer);
}

// Prepares the work folder and starts the child. It throws on failure, and g_publish is assigned
// only near the end, so a failed start does not leave a run registered. The project is taken by
// value because it is cut down below before being written.
void startPublish(const PublishPlayerOptions& options, StudioProject project, const fs::path& sceneFolder) {
    // The child gets the work folder as its working folder, so a relative path would be resolved
    // there and not where the user meant.
    const fs::path output = fs::absolute(options.outputPath);
    rememberPreferences(options);
    auto p = std::make_unique<documents::PublishRun>();
    // The work folder and its log lie in this process's private temp folder, never under a
    // name another user could plant or read in the shared one.
    p->workFolder = storage::createProcessTempFolder() /
                    ("HalcytePublishUi-" + std::to_string(::getpid()) + "-" + std::to_string(ProgressJob::nowMs()));
    std::error_code error;
    fs::create_directories(p->workFolder, error);
    // The error_code overload does not throw, so the failure is raised here with the path in it,
    // and the caller shows the text.
    if (error) throw fs::filesystem_error("create_directories", p->workFolder, error);
    // Replaces the folder's mode with owner access only, before the project and the log are
    // written into it.
    fs::permissions(p->workFolder, fs::perms::owner_all);
    project.renderQueue.clear();
    const std::size_t total = project.cameras.size();
    std::vector<CameraBookmark> kept;
    // Keeps the ticked cameras in project order: ticks true, false, true on three cameras keep the
    // first and the third. A camera without a tick entry is left out.
    for (std::size_t i = 0; i < total; ++i)
        if (i < options.cameraTicked.size() && options.cameraTicked[i]) kept.push_back(project.cameras[i]);
    project.cameras = std::move(kept);
    log_stream::writeLine("PUBLISH PLAYER cameras=" + std::to_string(project.cameras.size()) + " of " + std::to_string(total));
    const documents::DocumentHooks& hooks = documents::documentHooks();
    // Has to come before the project file is written, because the child works from that file and
    // not from the studio's memory.
    if (hooks.hostHiddenObjects) project.mergeNameList(hooks.hostHiddenObjects());
    const fs::path projectFile = p->workFolder / "project.pstudio";
    storage::writeStudioProjectFile(projectFile, project);
    log_stream::Line("PUBLISH PLAYER moods")
        .text("states", documents::joinTickedNames(options.stateNames, options.stateTicked))
        .text("presets", documents::joinTickedNames(options.presetNames, options.presetTicked))
        .write();
    // Only the path is set here, no file is created. The child receives the same path through
    // --cancel-file.
    p->cancelFilePath = p->workFolder / "cancel.request";
    p->logPath = p->workFolder / "publish.log";
    p->outputPath = output;
    p->job = std::make_shared<ProgressJob>();
    p->job->setStatus("Starting the export");
    // The braces fill PublishChildPaths by position: program, project file, output, cancel file.
    // Swapping two of them would still compile.
    const std::vector<std::string> argv =
        documents::publishArguments(options, {executableFile(), projectFile, output, p->cancelFilePath});
    os_process::SpawnOptions spawn;
    spawn.workingFolder = p->workFolder;
    spawn.niceIncrement = kNice;
    spawn.outputFile = p->logPath;
    // The package still appears when the studio is closed while the export runs.
    spawn.endsWithStarter = false;
    os_process::ChildProcess child = os_process::spawnWithPipe(argv, spawn);
    // A negative pid means no child was started. Throwing here leaves g_publish null, so the user
    // can try again at once.
    if (child.pid < 0) {
        if (child.failure == os_process::SpawnFailure::pipe) throw std::runtime_error("Cannot create the publish log");
        throw std::runtime_error("Cannot start the export process (" + child.error + ")");
    }
    p->pid = child.pid;
    os_process::closeOutput(child);
    (void)storage::writeSessionMarker(sceneFolder, static_cast<std::uint32_t>(p->pid), "publish");
    log_stream::Line("PUBLISH PLAYER start").field("pid", p->pid).text("output", output.string()).write();
    publishPlayerStatus("Publishing for Player...");
    // The tick is attached after the move because pollPublish works on g_publish, and p is null
    // from here on.
    g_publish = std::move(p);
    g_publish->job->tick = [] { pollPublish(); };
}

}  // namespace

// Already false while the result box is on screen, since finishPublish empties g_publish before
// showing it.
bool publishRunning() { return g_publish != nullptr; }

void showPublishForPlayerDialog() {
    const documents::DocumentHooks& hooks = documents::documentHooks();
    if (g_publish) {
        themedMessageBox(mainWindow(), "A package is already being published. Wait for it to finish.", kCaption,
                         wl::MB_ICONINFORMATION);
        return;
    }
    // Returns without a message when there is no scene to publish or no hook to capture it.
    if (!hooks.capture || !hooks.sceneOpen || !hooks.sceneOpen()) return;
    if (!render_queue::isSceneComplete()) {
        themedMessageBox(mainWindow(), (render_queue::sceneStillFinishingText() + "\n\nPublish for Player is available then.").c_str(),
                         kCaption, wl::MB_ICONINFORMATION);
        return;
    }
    // The form's camera names and the project that is written come from this one capture, so tick
    // number i in the options still means camera i in startPublish.
    StudioProject project = hooks.capture();
    // Copied now because the project is moved into startPublish later.
    const fs::path sceneFolder = project.scenePath.parent_path();
    const std::string title = documents::projectDisplayName();
    log_stream::Line("PUBLISH PLAYER default").text("title", title).write();
    const PrepareVersion version = PrepareVersion::read(sceneFolder);
    // Stale stages do not block the publish: Yes goes on, any other answer stops before the form
    // opens.
    if (!version.staleStages.empty()) {
        const std::string text = "This scene was prepared by an older Halcyte (stale: " + version.describeChanges() +
                                 "). Its materials or textures may be wrong in the package.\n\nOpen the project again and "
                                 "choose Update scene first, or publish anyway?";
        if (themedMessageBox(mainWindow(), text.c_str(), kCaption, wl::MB_YESNO | wl::MB_ICONWARNING) != wl::IDYES) return;
    }
    PublishPlayerOptions options = optionsFor(project, title);
    if (!runForm(options)) return;
    // Covers the failures startPublish throws, such as a work folder that cannot be made or a
    // child that does not start. The return is needed because g_publish is null then and the next
    // line would dereference it.
    try {
        startPublish(options, std::move(project), sceneFolder);
    } catch (const std::exception& e) {
        log_stream::writeLine("PUBLISH PLAYER failed: " + log_stream::escapeValue(e.what()));
        themedMessageBox(mainWindow(), e.what(), kCaption, wl::MB_ICONERROR);
        return;
    }
    // An own share of the job, because a tick during the dialog can reach finishPublish and
    // destroy the run while the dialog still uses the job.
    std::shared_ptr<ProgressJob> job = g_publish->job;
    const std::intptr_t ended = progress_dialog::runProgressDialog(
        mainWindow(), kCaption, fs::path(options.outputPath).filename().string(), kPublishProgressNote, *job, true);
    // Goes to the background only if the child is still running. If it ended as the dialog closed,
    // control falls through and the result is shown now.
    if (ended == progress_dialog::kProgressDialogBackground && g_publish && !g_publish->exitCode) {
        publishPlayerStatus("Publishing for Player in the background...");
        // The dialog's ticks stop with the dialog, so the timer takes over the polling, every 500
        // ms.
        wl::setTimer(0, kBackgroundTimer, 500, publishTimerTick);
        return;
    }
    // Reached when the dialog closed without leaving a running child in the background. It waits
    // for the exit, passing on a cancel request, and blocks this thread meanwhile, in steps of 50
    // ms.
    while (g_publish && !g_publish->exitCode) {
        if (job->cancelled) documents::requestPublishCancel(*g_publish);
        documents::forceCancelIfOverdue(*g_publish);
        // Tested again because the call above may have stored an exit code; once there is one, the
        // child is not polled any more.
        if (!g_publish->exitCode) g_publish->exitCode = os_process::pollExit(g_publish->pid, true);
        if (!g_publish->exitCode) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Does nothing if a tick already finished the run during the dialog.
    finishPublish();
}

}  // namespace pui
