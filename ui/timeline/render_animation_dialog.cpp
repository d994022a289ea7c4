/*
 * Shows the modal form for rendering an animation and hands the confirmed settings to the queue.
 * showRenderAnimationDialog builds a working copy from the remembered settings, the timeline and
 * the range stored for the document, and runForm passes its address to dialogProc. fill writes
 * that copy into the controls, refreshSummary recomputes the notes as they change, and confirm
 * validates the fields back into the copy. Only an IDOK result is remembered and queued. The
 * g_filling flag separates the form's own writes from the user's typing.
 */
#include "ui/timeline/render_animation_dialog.h"

#include "app/process/log_stream.h"
#include "app/records/render_choices.h"
#include "denoise/dlss_rr_viewport.h"
#include "platform/wl/dialog.h"
#include "platform/wl/file_dialog.h"
#include "platform/wl/window.h"
#include "storage/viewer_settings.h"
#include "ui/queue/queue_panel.h"
#include "ui/render/output_dialog.h"
#include "ui/themed_dialog/themed_file_dialog.h"
#include "ui/themed_dialog/themed_form.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/timeline/animation_panel.h"
#include "ui/timeline/render_animation_texts.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace fs = std::filesystem;

namespace timeline {
namespace {

// Sixteen-bit values, because WM_COMMAND carries the control id in the low word of wp.
enum : std::uint16_t {
    kFirst = 1001, kLast = 1002, kStep = 1003, kFps = 1004, kTimelineNote = 1005,
    kSize = 1010, kWidth = 1011, kHeight = 1012,
    kSamples = 1020, kTimeLimit = 1021, kDenoise = 1022, kQuality = 1023,
    kFormat = 1030, kVideoQuality = 1031, kPath = 1032, kBrowse = 1033,
    kSummary = 1040, kAddToQueue = 1050, kElements = 1060, kElementsLabel = 1061,
    kUpscale = 1070, kFactor = 1071, kUpscaleNote = 1072,
};
constexpr const char* kTitle = "Render animation";

// While false, the output path, denoise choice and render elements are seeded from the host and
// the queue panel. After the first confirmation the remembered choices are used instead.
bool g_confirmed = false;
bool g_filling = false;  // the form writes its own fields

wl::WindowHandle item(wl::WindowHandle d, int id) { return wl::getDlgItem(d, id); }
// Negative when nothing is selected, so callers check before using it as an index.
int selection(wl::WindowHandle d, int id) {
    return static_cast<int>(wl::sendMessage(item(d, id), wl::CB_GETCURSEL, 0, 0));
}
void select(wl::WindowHandle d, int id, int index) {
    wl::sendMessage(item(d, id), wl::CB_SETCURSEL, static_cast<std::uintptr_t>(index), 0);
}
void addItem(wl::WindowHandle d, int id, const std::string& text) {
    wl::sendMessage(item(d, id), wl::CB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(text.c_str()));
}
bool checked(wl::WindowHandle d, int id) {
    return wl::sendMessage(item(d, id), wl::BM_GETCHECK, 0, 0) == static_cast<std::intptr_t>(wl::BST_CHECKED);
}
void check(wl::WindowHandle d, int id, bool on) {
    wl::sendMessage(item(d, id), wl::BM_SETCHECK, on ? wl::BST_CHECKED : wl::BST_UNCHECKED, 0);
}
std::string field(wl::WindowHandle d, int id) { return wl::getDlgItemText(d, id).substr(0, 32767); }
// Setting an edit's text raises EN_CHANGE during the call. With the flag up, dialogProc neither
// refreshes the summary, which would call back into here, nor treats the text as typed. The flag
// is simply cleared at the end, so calls must not be nested.
void setField(wl::WindowHandle d, int id, const std::string& text) {
    g_filling = true;
    wl::setDlgItemText(d, id, text);
    g_filling = false;
}

// A level that qualityLevel does not know reads as Custom. In mode 2 the bounce count is added:
// 256 samples with one bounce end in "(256 samples, GI 1 bounce)".
std::string qualityLevelText(std::int32_t level) {
    const QualityLevel* q = qualityLevel(level);
    if (!q) return qualityLevelsMode() == 2 ? "Custom  (full depth)" : "Custom";
    std::string text = std::string(q->label) + "  (" + std::to_string(q->maxSamples) + " samples";
    if (qualityLevelsMode() == 2) {
        const int bounces = static_cast<int>(q->giBounces);
        text += ", GI " + std::to_string(bounces) + (bounces == 1 ? " bounce" : " bounces");
    }
    return text + ")";
}

std::string elementsLabel(const AnimationRenderSettings& s) {
    if (s.elementMask == 0 && s.outputOptions.isDefault()) return "Beauty only, default output";
    int count = 0;
    // Bit 0 is left out of the count: a mask of binary 1011 has bits 0, 1 and 3 set and gives 2. A
    // zero mask with changed output options therefore reads "0 element(s), custom output".
    for (std::uint32_t i = 1; i < 32; ++i) count += (s.elementMask >> i) & 1u;
    return std::to_string(count) + " element(s), custom output";
}

std::string factorLabel(float f) {
    char text[16];
    // Whole factors print without decimals, 2.0 as "2x", and others with two significant digits,
    // 1.5 as "1.5x".
    if (std::floor(f) == f) std::snprintf(text, sizeof text, "%dx", static_cast<int>(f));
    else std::snprintf(text, sizeof text, "%.2gx", static_cast<double>(f));
    return text;
}

// The factor nearest to the value, ties to the smaller; 2x for values outside 1.25..4.
int factorIndexFor(float value) {
    // NaN would pass both range comparisons as false, so it needs the separate isfinite test.
    if (!std::isfinite(value) || value < 1.25f || value > 4.0f) return 1;
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (std::fabs(kUpscaleFactors[i] - value) < std::fabs(kUpscaleFactors[best] - value)) best = i;
    return best;
}

void enableVideoQuality(wl::WindowHandle d) {
    // Formats 0 and 1 are the two MP4 entries; the quality choice is greyed out for ProRes and
    // image frames.
    const int format = selection(d, kFormat);
    wl::enableWindow(item(d, kVideoQuality), format == 0 || format == 1);
}

void enableSize(wl::WindowHandle d) {
    // Entries 0 to 3 are fixed presets; entry 4 lets the user type the width and height.
    const bool custom = selection(d, kSize) == 4;
    wl::enableWindow(item(d, kWidth), custom);
    wl::enableWindow(item(d, kHeight), custom);
}

// Works from what the controls show now, not from the settings struct, so it also reflects text
// that has not been validated. Every list must be filled before this runs.
void refreshSummary(wl::WindowHandle d) {
    SummaryFields f{field(d, kFirst), field(d, kLast), field(d, kStep), field(d, kFps), field(d, kWidth),
                    field(d, kHeight), selection(d, kFormat)};
    const std::string note = f.format >= 0 ? videoEncoderNote(static_cast<std::uint32_t>(f.format)) : "";
    setField(d, kSummary, animationSummaryText(f, animationPanelState().timeline.fps, note));
    const bool upscale = checked(d, kUpscale);
    wl::enableWindow(item(d, kFactor), upscale);
    const int factor = selection(d, kFactor);
    // A missing or out-of-range factor is passed as 0.0 instead of being used to index the factor
    // table.
    setField(d, kUpscaleNote,
             upscaleEstimateText(upscale, field(d, kWidth), field(d, kHeight),
                                 factor >= 0 && factor < 4 ? kUpscaleFactors[factor] : 0.0f, field(d, kSamples),
                                 dlssRayReconstructionState() != 0));
}

// Each list gets its items before its selection, since an index can only select an entry that
// exists. The stored settings are clamped on the way in, so an out-of-range preset, format or
// quality still lands on a valid entry.
void fill(wl::WindowHandle d, const AnimationRenderSettings& s) {
    setDialogItemNumber(d, kFirst, static_cast<double>(s.firstFrame));
    setDialogItemNumber(d, kLast, static_cast<double>(s.lastFrame));
    setDialogItemNumber(d, kStep, static_cast<double>(s.step));
    setDialogItemNumber(d, kFps, s.fps);
    const AnimationTimeline& tl = animationPanelState().timeline;
    char note[128];
    std::snprintf(note, sizeof note, "Timeline: frames %lld\xE2\x80\x93%lld @ %g fps",
                  static_cast<long long>(tl.startFrame), static_cast<long long>(tl.endFrame), tl.fps);
    setField(d, kTimelineNote, note);
    for (const SizePresetRow& p : kAnimationSizePresets) addItem(d, kSize, p.label);
    select(d, kSize, static_cast<int>(std::min<std::uint32_t>(s.sizePreset, 4)));
    setDialogItemNumber(d, kWidth, s.width);
    setDialogItemNumber(d, kHeight, s.height);
    enableSize(d);
    // Levels are added in order from 0, so the list index is the level itself; the kQuality
    // handler relies on this.
    for (std::int32_t level = 0; level <= 4; ++level) addItem(d, kQuality, qualityLevelText(level));
    select(d, kQuality, qualityLevelForSamples(s.samples));
    setDialogItemNumber(d, kSamples, s.samples);
    // The form shows minutes while the setting holds seconds: 120 appears as 2.
    setDialogItemNumber(d, kTimeLimit, s.timeLimitSeconds / 60);
    check(d, kDenoise, s.denoise);
    for (std::uint32_t i = 0; i < kAnimationFormatCount; ++i) addItem(d, kFormat, animationFormat(i).label);
    select(d, kFormat, static_cast<int>(std::min(s.format, kAnimationFormatCount - 1)));
    for (const char* q : {"Low", "Medium", "High", "Maximum"}) addItem(d, kVideoQuality, q);
    select(d, kVideoQuality, std::clamp(s.videoQuality, 0, 3));
    enableVideoQuality(d);
    setField(d, kElementsLabel, elementsLabel(s));
    setField(d, kPath, s.outputPath);
    for (float f : kUpscaleFactors) addItem(d, kFactor, factorLabel(f));
    select(d, kFactor, factorIndexFor(s.upscaleFactor));
    // A factor outside 1.25 to 4 means upscaling is off. With 1.0 the box stays clear while the
    // list already offers 2x, the default from factorIndexFor.
    check(d, kUpscale, std::isfinite(s.upscaleFactor) && s.upscaleFactor >= 1.25f && s.upscaleFactor <= 4.0f);
    // Comes last because it reads the controls filled above.
    refreshSummary(d);
}

// Gathers raw text and list indices without parsing. Bad numbers and missing selections are left
// for validateAnimationDialog, called from confirm.
AnimationDialogFields readFields(wl::WindowHandle d, const AnimationRenderSettings& s) {
    AnimationDialogFields f;
    f.first = field(d, kFirst);
    f.last = field(d, kLast);
    f.step = field(d, kStep);
    f.fps = field(d, kFps);
    f.width = field(d, kWidth);
    f.height = field(d, kHeight);
    f.samples = field(d, kSamples);
    f.timeLimit = field(d, kTimeLimit);
    f.path = field(d, kPath);
    f.sizePreset = selection(d, kSize);
    f.format = selection(d, kFormat);
    f.videoQuality = selection(d, kVideoQuality);
    f.factorIndex = selection(d, kFactor);
    f.denoise = checked(d, kDenoise);
    f.upscale = checked(d, kUpscale);
    (void)s;
    return f;
}

void browse(wl::WindowHandle d) {
    // Indexed by format, in the same order as the format list, so a new format needs an entry here
    // and a new upper bound in the two clamps below.
    static constexpr const char* kFilters[][2] = {
        {"MP4 video (*.mp4)", "*.mp4"}, {"MP4 video (*.mp4)", "*.mp4"},
        {"QuickTime ProRes (*.mov)", "*.mov"}, {"QuickTime ProRes (*.mov)", "*.mov"},
        {"PNG frames (*.png)", "*.png"}, {"JPEG frames (*.jpg)", "*.jpg"},
        {"EXR frames (*.exr)", "*.exr"}, {"TIFF frames (*.tif)", "*.tif"}};
    const int selected = selection(d, kFormat);
    const std::uint32_t format = selected >= 0 ? static_cast<std::uint32_t>(selected) : 0;
    const fs::path current = cleanOutputPathText(field(d, kPath));
    wl::OpenFileName record;
    record.owner = d;
    record.title = "Animation output";
    record.filters = {{kFilters[std::min(format, 7u)][0], kFilters[std::min(format, 7u)][1]}};
    record.file = current.filename().string();
    record.initialDir = current.parent_path().string();
    // The save dialog wants the extension without its dot, so ".mp4" becomes "mp4".
    record.defaultExtension = std::string(animationFormat(format).extension).substr(1);
    record.flags = wl::OFN_PATHMUSTEXIST;
    if (!themedGetSaveFileName(record)) return;
    // The name the user picked is run through the format again, since a different extension may
    // have been typed.
    setField(d, kPath, animationOutputPathForFormat(record.file, format).string());
    refreshSummary(d);
}

// The elements dialog writes straight into the working copy, without waiting for confirm.
// Cancelling the main form still drops the change, because the copy is then never remembered.
void editElements(wl::WindowHandle d, AnimationRenderSettings& s) {
    const int selected = selection(d, kFormat);
    const std::uint32_t format = selected >= 0 ? static_cast<std::uint32_t>(selected) : 0;
    fs::path path = animationOutputPathForFormat(cleanOutputPathText(field(d, kPath)), format);
    path = animationFramePattern(path, format);
    if (render_output::showRenderElementsDialog(d, path.string(), s.elementMask, s.outputOptions, true))
        setField(d, kElementsLabel, elementsLabel(s));
}

void confirm(wl::WindowHandle d, AnimationRenderSettings& s, bool startNow) {
    // Validation fills a copy, so a rejected form leaves the settings as they were and the dialog
    // open. Starting from s also carries over the element mask and output options, which
    // readFields does not collect.
    AnimationRenderSettings edited = s;
    const std::string problem = validateAnimationDialog(readFields(d, s), edited);
    if (!problem.empty()) {
        themedMessageBox(d, problem.c_str(), kTitle, wl::MB_OK | wl::MB_ICONINFORMATION);
        return;
    }
    // Both confirming buttons end the dialog with IDOK; this flag is what tells "Render now" from
    // "Add to queue".
    edited.startNow = startNow;
    s = edited;
    log_stream::Line("RENDER ANIMATION confirmed")
        .field("start_now", startNow)
        .field("first", s.firstFrame)
        .field("last", s.lastFrame)
        .field("samples", s.samples)
        .raw(" size=" + std::to_string(s.width) + "x" + std::to_string(s.height))
        .text("output", s.outputPath)
        .write();
    wl::endDialog(d, wl::IDOK);
}

std::intptr_t dialogProc(wl::WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (m == wl::WM_INITDIALOG) {
        // Stored before fill, because filling the controls already sends commands back to this
        // procedure.
        wl::setWindowLong(d, wl::DWLP_USER, lp);
        const AnimationRenderSettings& settings = *reinterpret_cast<const AnimationRenderSettings*>(lp);
        fill(d, settings);
        log_stream::Line("RENDER ANIMATION dialog")
            .field("first", settings.firstFrame)
            .field("last", settings.lastFrame)
            .field("step", settings.step)
            .field("fps", settings.fps)
            .raw(" size=" + std::to_string(settings.width) + "x" + std::to_string(settings.height))
            .field("samples", settings.samples)
            .field("format", settings.format)
            .write();
        return 1;
    }
    auto* s = reinterpret_cast<AnimationRenderSettings*>(wl::getWindowLong(d, wl::DWLP_USER));
    // The pointer is still null for messages that arrive before WM_INITDIALOG, so they are left to
    // default handling.
    if (m != wl::WM_COMMAND || !s) return 0;
    const int id = static_cast<int>(wl::loWord(wp));
    const std::uint32_t code = wl::hiWord(wp);
    switch (id) {
        case static_cast<int>(wl::IDOK): confirm(d, *s, true); return 1;
        case kAddToQueue: confirm(d, *s, false); return 1;
        case static_cast<int>(wl::IDCANCEL): wl::endDialog(d, wl::IDCANCEL); return 1;
        // Buttons return at once and skip the summary refresh at the end; browse does its own
        // after changing the path.
        case kBrowse: if (code == wl::BN_CLICKED) browse(d); return 1;
        case kElements: if (code == wl::BN_CLICKED) editElements(d, *s); return 1;
        case kSize:
            if (code == wl::CBN_SELCHANGE) {
                const int preset = selection(d, kSize);
                // A fixed preset overwrites both numbers. Choosing entry 4 keeps the current ones
                // as a starting point and only unlocks the fields.
                if (preset >= 0 && preset < 4) {
                    setDialogItemNumber(d, kWidth, kAnimationSizePresets[preset].width);
                    setDialogItemNumber(d, kHeight, kAnimationSizePresets[preset].height);
                }
                enableSize(d);
            }
            break;
        case kFormat:
            if (code == wl::CBN_SELCHANGE) {
                const int format = selection(d, kFormat);
                // The path follows the format, so its extension is updated as soon as another
                // format is picked.
                if (format >= 0)
                    setField(d, kPath, animationOutputPathForFormat(field(d, kPath), static_cast<std::uint32_t>(format)).string());
                enableVideoQuality(d);
            }
            break;
        case kQuality:
            if (code == wl::CBN_SELCHANGE) {
                // The number is written with g_filling set, so the kSamples case does not answer
                // by changing the quality list again. A choice without a level leaves the samples
                // alone.
                if (const QualityLevel* q = qualityLevel(selection(d, kQuality))) setDialogItemNumber(d, kSamples, q->maxSamples);
            }
            break;
        case kSamples:
            // The reverse link: typing a count moves the quality list to the matching level. Only
            // whole numbers from 1 to 1e6 count, so while the field is empty or reads 12.5 the
            // list keeps its selection.
            if (code == wl::EN_CHANGE && !g_filling) {
                if (const auto n = readNumberText(field(d, kSamples), 1, 1e6); n && std::floor(*n) == *n)
                    select(d, kQuality, qualityLevelForSamples(static_cast<std::uint32_t>(*n)));
            }
            break;
        default: break;
    }
    // Reached by edits, list changes and check boxes, so the notes follow each keystroke. Without
    // the test, the text refreshSummary writes would start another refresh.
    if (!g_filling) refreshSummary(d);
    return 0;
}

// Returns the code given to endDialog. The form works on s by address, so s must live until the
// modal loop ends.
std::intptr_t runForm(AnimationRenderSettings& s) {
    const char* samplesTip = qualityLevelsMode() != 0
                                 ? "Samples per pixel. A sample is one light path traced through each pixel. More "
                                   "samples give less noise and take longer: twice the samples take about twice the time."
                                 : "Samples per pixel";
    ThemedForm form(kTitle, 520);
    form.addSection("Frames")
        .addPairEditRow("Frame range", kFirst, kLast, "\xE2\x80\x93")
        .addEditRow(kStep, "Step")
        .addEditRow(kFps, "Output FPS")
        .addNote(kTimelineNote, "", 1)
        .addSection("Image")
        .addComboRow(kSize, "Size", 160)
        .addPairEditRow("Width \xC3\x97 Height", kWidth, kHeight, "\xC3\x97", wl::ES_NUMBER)
        .addComboRow(kQuality, "Quality", 160)
        .addEditRow(kSamples, "Samples", wl::ES_NUMBER)
        .addEditRow(kTimeLimit, "Time limit per frame", 0, "min (0 = off)")
        .addCheckBox(kDenoise, "Denoise each frame with OIDN")
        .addSection("Output")
        .addComboRow(kFormat, "Format", 140)
        .addComboRow(kVideoQuality, "Video quality", 140)
        .addBrowseRow(kPath, kBrowse, "Output")
        .addButtonRow(kElements, "Elements && output...", kElementsLabel)
        .addNote(kSummary, "", 2)
        .addSection("AI Upscale")
        .addCheckBox(kUpscale, "AI Upscale")
        .addComboRow(kFactor, "Factor", 120)
        .addNote(kUpscaleNote, "", 1)
        .addTooltip(kSamples, samplesTip)
        .addTooltip(kUpscale, "AI Upscale: render at the output size divided by the factor, then reconstruct the "
                              "output size.")
        .addButton(static_cast<std::uint16_t>(wl::IDOK), "Render now", true)
        .addButton(kAddToQueue, "Add to queue")
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Cancel");
    const AnimationPanelHost& panel = animationPanelHost();
    const wl::WindowHandle owner = panel.mainWindow ? panel.mainWindow() : 0;
    return form.runModal(owner, dialogProc, reinterpret_cast<std::intptr_t>(&s));
}

fs::path documentPath() {
    const AnimationRenderHost& host = animationRenderHost();
    return host.documentPath ? host.documentPath() : fs::path();
}

}  // namespace

// Ten significant digits without trailing zeros: 24.0 shows as "24" and 23.976 as "23.976".
// Writing through setField keeps the change from being taken for typing.
void setDialogItemNumber(wl::WindowHandle dialog, int id, double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    setField(dialog, id, text);
}

// Lasts for the process and is handed out by reference, so showRenderAnimationDialog can assign to
// it. The starting sample count, 512 or 256, is decided once, on the first call.
AnimationRenderSettings& rememberedAnimationSettings() {
    static AnimationRenderSettings settings = [] {
        AnimationRenderSettings s;
        s.samples = animationQualityLevel() ? 512 : 256;
        return s;
    }();
    return settings;
}

void showRenderAnimationDialog() {
    AnimationPanelState& panel = animationPanelState();
    const AnimationPanelHost& panelHost = animationPanelHost();
    const wl::WindowHandle owner = panelHost.mainWindow ? panelHost.mainWindow() : 0;
    if (panel.timeline.isEmpty()) {
        themedMessageBox(owner,
                         "Add cameras to the Cameras track (drag them from the Camera lister) or set keys first.",
                         kTitle, wl::MB_OK | wl::MB_ICONINFORMATION);
        return;
    }
    if (panel.editor) panel.editor->stopPlayback();
    const AnimationRenderHost& host = animationRenderHost();
    // A copy, so cancelling leaves the remembered settings untouched.
    AnimationRenderSettings s = rememberedAnimationSettings();
    if (!g_confirmed) {
        s.outputPath = defaultAnimationOutputPath(host.hostDocumentPath ? host.hostDocumentPath() : fs::path(),
                                                  host.projectName ? host.projectName() : std::string())
                           .string();
        if (host.finalDenoise) s.denoise = host.finalDenoise();
        const render_queue::PanelOutputSettings queue = render_queue::panelOutputSettings();
        s.elementMask = queue.elementMask;
        s.outputOptions = queue.options;
    }
    // The range and rate always restart from the timeline, even when the remembered settings hold
    // others, since the timeline may have changed since.
    s.firstFrame = panel.timeline.startFrame;
    s.lastFrame = panel.timeline.endFrame;
    s.fps = panel.timeline.fps;
    const fs::path document = documentPath();
    if (!document.empty()) {
        // A range stored for this document wins over the timeline's and also brings its step; the
        // rate stays the timeline's. If the stored text does not parse, the timeline range stands.
        if (const auto range = parseRememberedRange(storage::readViewerSetting(renderRangeSettingKey(document), ""))) {
            s.firstFrame = range->first;
            s.lastFrame = range->last;
            s.step = range->step;
            log_stream::Line("RENDER ANIMATION range remembered")
                .field("first", range->first)
                .field("last", range->last)
                .field("step", range->step)
                .write();
        }
    }
    // A resolution forced by the timeline replaces the remembered size, and the preset is looked
    // up again so the list agrees with the numbers.
    if (panel.timeline.playback.forceResolution) {
        s.width = static_cast<std::uint32_t>(panel.timeline.playback.width);
        s.height = static_cast<std::uint32_t>(panel.timeline.playback.height);
        s.sizePreset = sizePresetFor(s.width, s.height);
    }
    if (runForm(s) != static_cast<std::intptr_t>(wl::IDOK)) return;
    // Stored before queueing, so if that fails the user finds the same choices on reopening the
    // form.
    rememberedAnimationSettings() = s;
    g_confirmed = true;
    // The range is stored under a key made from the document path, so without a path there is
    // nowhere to keep it.
    if (!document.empty())
        storage::writeViewerSetting(renderRangeSettingKey(document), formatRememberedRange({s.firstFrame, s.lastFrame, s.step}));
    // The form has already closed by now, so a queueing failure is shown in a message box over the
    // main window.
    try {
        queueAnimationRender(s);
    } catch (const std::exception& e) {
        themedMessageBox(owner, e.what(), kTitle, wl::MB_OK | wl::MB_ICONERROR);
    }
}

}  // namespace timeline
