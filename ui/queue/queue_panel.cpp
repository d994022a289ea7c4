/*
 * Builds the render queue's panel, makes render jobs from its fields, edits the queue, and starts
 * and cancels renders. Commands arrive at handleRenderQueueCommand, which changes g_s or the queue
 * and then has refreshRenderSettingsTexts or refreshRenderQueuePanel bring the controls up to
 * date. g_c holds the window handles and g_s the choices; samples, size, time limit and output
 * live in the edit fields and are read back when needed. buildRenderQueuePanel must have run
 * before commands do anything, and host callbacks are tested before each call because they may be
 * unset.
 */
#include "ui/queue/queue_panel.h"

#include "app/process/log_stream.h"
#include "app/records/lighting_words.h"
#include "platform/wl/controls.h"
#include "ui/cameras/output_size.h"
#include "ui/navigation/panel_helpers.h"
#include "ui/cameras/camera_activation.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/owner_buttons.h"
#include "platform/wl/file_dialog.h"
#include "storage/cache_root.h"
#include "ui/queue/ai_upscale.h"
#include "ui/queue/copy_last_render.h"
#include "ui/queue/job_card_paint.h"
#include "ui/queue/host_render_card.h"
#include "ui/queue/job_cards.h"
#include "ui/queue/job_into_panel.h"
#include "ui/queue/output_file_dates.h"
#include "ui/queue/queue_edits.h"
#include "ui/queue/last_render_save.h"
#include "ui/queue/queue_add.h"
#include "ui/queue/queue_list.h"
#include "ui/queue/queue_outputs.h"
#include "ui/queue/queue_panel_texts.h"
#include "ui/queue/queue_pump.h"
#include "ui/queue/render_panel_choices.h"
#include "ui/queue/queue_run.h"
#include "ui/queue/queue_thumbnails.h"
#include "ui/queue/render_job_child.h"
#include "ui/queue/render_workspace.h"
#include "ui/render/render_region.h"
#include "ui/render/output_dialog.h"
#include "ui/render/output_summaries.h"
#include "denoise/dlss_rr_viewport.h"
#include "ui/shell_services.h"
#include "ui/themed_menu.h"
#include "ui/ui_scale.h"
#include "ui/themed_dialog/themed_file_dialog.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/themed_menu.h"
#include "platform/os/text_case.h"
#include "platform/wl/menu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

namespace render_queue {
namespace {

namespace fs = std::filesystem;

// Window handles of the built panel, 0 for a control that was not made. Assigning a fresh Controls
// forgets the panel, and a nonzero `start` is the sign other functions use to tell that the panel
// is built.
struct Controls {
    // Filled by make and makeBarButton. The layout, the job buttons and setForegroundRender look
    // controls up here, so a control missing from the map is neither placed nor disabled during a
    // render.
    std::map<std::string, wl::WindowHandle> byName;  // the layout's names
    wl::WindowHandle header = 0, list = 0, cameras = 0, summary = 0, samples = 0, timeLimit = 0, size = 0, width = 0,
                     height = 0, aspect = 0, lock = 0, quality = 0, sceneState = 0, output = 0, format = 0,
                     overwrite = 0, start = 0, cancel = 0, ratioField = 0;
    wl::WindowHandle elements = 0, outputOptions = 0, upscaleToggle = 0, upscaleFactor = 0, upscaleNote = 0;
    wl::WindowHandle elementList = 0;
};

// The choices that no edit field holds. They outlive the controls, since building or releasing the
// panel replaces g_c and leaves g_s. startHostRender copies the whole struct to put it back after
// borrowing the panel, so a field that a start must change for good has to be carried over there.
struct Settings {
    bool overwrite = false;
    int sizePreset = 0;  // 0..3 the size presets, 4 custom, 5 the camera's own
    // Index into aspectPresets: 0 is a custom ratio, 1 to 10 are the named ones.
    int aspectPreset = 1;
    bool locked = false;
    // Width divided by height; 0 when no ratio could be formed, which the readers test before
    // dividing by it.
    double ratio = 16.0 / 9.0;
    CameraSourceChoice cameraChoice;
    // -2 is the camera's own state, -1 none (keep the current one), 0 or more a row of
    // sceneStates().
    int sceneStateChoice = -2;
    std::string sceneStateName;  // the chosen state's name for a choice of 0 or more
    // True while the code itself writes the size fields, so sizeFieldChanged does not take that
    // for typing.
    bool programmaticSize = false;
    // The view from before a run. restoreCamera puts it back and empties it; a start that did not
    // come about empties it too.
    std::optional<CameraState> savedCamera;
    fs::path rememberedOutput;  // the Output for which "Keep the queue's folders" was answered
    // The render elements, output options and AI upscale of the next final render.
    std::uint32_t elementMask = 0;
    OutputOptions outputOptions;
    AiUpscaleRow upscale;
    // The summary shows the selected queued job (its row was selected) instead of the still's.
    bool summaryShowsJob = false;
};

Controls g_c;
Settings g_s;

struct SizePreset {
    const char* label;
    std::uint32_t width, height;
};
// The order gives g_s.sizePreset its values 0 to 3 and sizeMenu its rows, so index 1 has to stay
// 4K UHD wherever either number is used. A new entry would collide with 4 (custom) and 5 (from
// camera).
constexpr SizePreset kSizePresets[] = {{"1080p", 1920, 1080}, {"4K UHD", 3840, 2160}, {"720p", 1280, 720}, {"1440p", 2560, 1440}};

QueuePanelHost& host() { return queuePanelHost(); }

// Without a bound list it returns a static empty one, so callers can keep the reference and loop
// over it without a test of their own.
const std::vector<SceneState>& sceneStates() {
    static const std::vector<SceneState> none;
    const std::vector<SceneState>* states = cameras::savedCamerasBinding().sceneStates;
    return states ? *states : none;
}

const std::vector<CameraGroup>& cameraGroups() {
    static const std::vector<CameraGroup> none;
    const std::vector<CameraGroup>* groups = cameras::savedCamerasBinding().groups;
    return groups ? *groups : none;
}

wl::WindowHandle mainWindow() { return host().mainWindow ? host().mainWindow() : 0; }

void queuePanelStatus(const std::string& text) {
    if (host().setStatus) host().setStatus(text);
}

std::string textOf(wl::WindowHandle w) { return w ? wl::getWindowText(w) : std::string(); }

// A handle of 0 is skipped, so texts of controls that were not built, such as the optional ratio
// field, need no test at the call.
void setText(wl::WindowHandle w, const std::string& text) {
    if (w) setWindowTextIfChanged(w, text.c_str());
}

// A nonzero handle can outlive its window, so the window is asked for as well.
bool exists(wl::WindowHandle w) { return w && wl::isWindow(w); }

// A render is drawing in the studio itself, either a single still or a queue job. A render in a
// child process does not count here; anythingRenders adds it, together with a queue that is
// running.
bool busy() {
    const RenderQueueRunState& run = renderRunState();
    return run.highQualityActive || run.queueJobInStudio;
}

bool anythingRenders() {
    const RenderQueueRunState& run = renderRunState();
    return busy() || run.queueRunning || activeRenderChild().has_value();
}

// Reads the leading digits and stops at the first other character: "512 spp" gives 512, an empty
// field or a missing control 0. Capping at 100000 after each digit keeps v * 10 within 32 bits
// however long the text is.
std::uint32_t readNumber(wl::WindowHandle w) {
    const std::string t = textOf(w);
    std::uint32_t v = 0;
    for (char ch : t) {
        if (ch < '0' || ch > '9') break;
        v = std::min<std::uint32_t>(v * 10 + static_cast<std::uint32_t>(ch - '0'), 100000);
    }
    return v;
}

std::string sizeButtonText() {
    if (g_s.sizePreset == 5) return "Size: <from camera>";
    if (g_s.sizePreset >= 0 && g_s.sizePreset < 4) return std::string("Size: ") + kSizePresets[g_s.sizePreset].label;
    return "Size: Custom";
}

// Chooses the preset with exactly this width and height, else 4 for custom: 2560 x 1440 gives 3,
// 1920 x 1200 gives 4. It also ends a "from camera" choice, so it belongs where a size has been
// put into the fields.
void followSize(std::uint32_t w, std::uint32_t h) {
    g_s.sizePreset = 4;
    for (int i = 0; i < 4; ++i) {
        if (kSizePresets[i].width == w && kSizePresets[i].height == h) g_s.sizePreset = i;
    }
}

// The flag spans both writes. Otherwise the change notice of the width could run sizeFieldChanged
// while the height still holds its old value, and a locked ratio would then write the fields
// again.
void setSizeFieldTexts(std::uint32_t w, std::uint32_t h) {
    g_s.programmaticSize = true;
    setText(g_c.width, std::to_string(w));
    setText(g_c.height, std::to_string(h));
    g_s.programmaticSize = false;
}

// The extension in capitals without its dot, with the long spellings folded: "a.jpeg" gives "JPG",
// "a.tiff" gives "TIF", a name without an extension gives an empty text.
std::string formatName(const fs::path& output) {
    std::string e = output.extension().string();
    for (char& ch : e) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (!e.empty()) e.erase(0, 1);
    if (e == "JPEG") e = "JPG";
    if (e == "TIFF") e = "TIF";
    return e;
}

// Only an exact count has a level: 512 is Medium, 513 is Custom. The counts have to agree with the
// texts qualityMenu writes into the field, or a level just picked would show as Custom.
std::string qualityButtonText() {
    static const struct {
        const char* name;
        std::uint32_t samples;
    } levels[] = {{"Low", 128}, {"Medium", 512}, {"High", 1024}, {"Ultra", 4096}};
    const std::uint32_t samples = readNumber(g_c.samples);
    for (const auto& l : levels) {
        if (l.samples == samples) return std::string("Quality: ") + l.name;
    }
    return "Quality: Custom";
}

// The render elements button, the output format line and the AI upscale row.
void refreshOutputTexts() {
    setText(g_c.elements, renderElementsSummary(g_s.elementMask));
    const fs::path output = normalizeOutputPath(textOf(g_c.output), {});
    setText(g_c.format, render_output::outputFormatSummary(g_s.outputOptions, output));
    // Element n is bit n, so 0x7C (binary 1111100) covers 2 to 6. Element 3 (0x08) sets this,
    // element 7 (0x80) does not.
    const bool lightElements = (g_s.elementMask & 0x7Cu) != 0;  // elements 2..6
    // The variable's presence alone lifts the note; its value is not looked at.
    g_s.upscale.note = lightElements && !std::getenv("HALCYTE_UPSCALE_WITH_ELEMENTS")
                           ? "Off for this image: its light render elements need the full-size render"
                           : "";
    setUpscaleOutput(g_s.upscale, readPixelSizeText(textOf(g_c.width)), readPixelSizeText(textOf(g_c.height)),
                     readNumber(g_c.samples));
    setText(g_c.upscaleToggle, upscaleCheckboxText(g_s.upscale));
    setText(g_c.upscaleFactor, upscaleFactorButtonText(g_s.upscale));
    if (exists(g_c.upscaleFactor)) wl::enableWindow(g_c.upscaleFactor, g_s.upscale.enabled);
    setText(g_c.upscaleNote, upscaleInfoText(g_s.upscale, dlssRayReconstructionState()));
    // The rows are painted from g_s.elementMask, not from list texts, so a changed mask shows only
    // after a repaint.
    if (exists(g_c.elementList)) wl::invalidateRect(g_c.elementList, nullptr, false);
}

// The typed ratio field shows the stored ratio while it still gives the fields' size, else
// the fields' own ratio.
void refreshAspectRatioField() {
    if (!exists(g_c.ratioField)) return;
    const std::uint32_t w = readNumber(g_c.width), h = readNumber(g_c.height);
    double r = g_s.ratio;
    // Unlocked, 1920 with a stored 16:9 still gives 1080 and keeps the stored ratio, while 1920 x
    // 1200 shows its own 1.6. Locked, the stored ratio is shown whatever the fields hold, because
    // the fields are made to follow it.
    if (r > 0 && !g_s.locked) {
        if (w == 0) {
            r = 0;
        } else if (cameras::clampEvenOutputSize(w / r) != h) {
            r = h ? static_cast<double>(w) / h : 0.0;
        }
    } else if (r <= 0) {
        r = w && h ? static_cast<double>(w) / h : 0.0;
    }
    setText(g_c.ratioField, cameras::formatAspectRatio(r));
}

void refreshAspectTexts() {
    const std::uint32_t w = readNumber(g_c.width), h = readNumber(g_c.height);
    std::string label = "Custom";
    if (g_s.aspectPreset >= 1 && g_s.aspectPreset <= 10) {
        label = aspectPresets[static_cast<std::size_t>(g_s.aspectPreset)].shortName;
    } else if (w && h) {
        char text[48];
        // Three significant digits: 2000 x 1000 reads "Custom 2:1", 1921 x 1080 reads "Custom
        // 1.78:1".
        std::snprintf(text, sizeof text, "Custom %.3g:1", static_cast<double>(w) / h);
        label = text;
    }
    setText(g_c.aspect, "Aspect: " + label + "  \u25BE");
    if (g_c.ratioField) {
        setText(g_c.lock, g_s.locked ? "[x] Lock" : "[ ] Lock");
    } else {
        setText(g_c.lock, g_s.locked ? "[x] Lock aspect ratio" : "[ ] Lock aspect ratio");
    }
    // Left alone while it has the focus, so a refresh does not overwrite a ratio being typed;
    // typedAspectRatio takes the text when the focus leaves.
    if (exists(g_c.ratioField) && wl::getFocus() != g_c.ratioField) refreshAspectRatioField();
}

// The studio's output size follows the panel's size fields (1920 x 1080 stored as 0 x 0).
void storePanelOutputSize() {
    // With the size taken from the camera the fields are not the output size, so they must not be
    // stored as one.
    if (g_s.sizePreset == 5) return;
    std::uint32_t w = readNumber(g_c.width), h = readNumber(g_c.height);
    // A number in the making, such as the "1" of "1920", or an emptied field falls outside 16 to
    // 8192 and leaves the stored size as it was.
    if (w < 16 || w > 8192 || h < 16 || h > 8192) return;
    if (w == 1920 && h == 1080) w = h = 0;
    if (host().setOutputSize) host().setOutputSize(w, h);
}

// Rebuilds the texts that depend on g_s, the fields, the cameras and the scene states. Code that
// changes one of these calls it afterwards. The samples, width, height and output fields are read
// and not written, so it can run while the user types in them.
void refreshRenderSettingsTexts() {
    setText(g_c.size, sizeButtonText());
    refreshAspectTexts();
    setText(g_c.quality, qualityButtonText());
    setText(g_c.sceneState, sceneStateButtonText(g_s.sceneStateChoice, g_s.sceneStateName, sceneStates()));
    setText(g_c.overwrite, g_s.overwrite ? "[x] Overwrite existing file" : "[ ] Overwrite existing file");
    setText(g_c.format, "Format: " + formatName(normalizeOutputPath(textOf(g_c.output), {})));
    setText(g_c.cameras, cameraSourceButtonText(g_s.cameraChoice, cameras::savedCameras(), cameraGroups()));
    // LB_GETCURSEL gives a negative number when no row is selected.
    const bool jobSelected = exists(g_c.list) && !renderRunState().queue.empty() &&
                             wl::sendMessage(g_c.list, wl::LB_GETCURSEL, 0, 0) >= 0;
    // A job's summary stays while some row is selected. Once the selection or the queue is gone
    // the flag drops, and this and later refreshes write the still's summary again.
    if (!(g_s.summaryShowsJob && jobSelected)) {
        g_s.summaryShowsJob = false;
        setText(g_c.summary, stillRenderSummary(g_s.cameraChoice, cameras::savedCameras(), cameraGroups(),
                                                readNumber(g_c.width), readNumber(g_c.height)) +
                                 render_region::regionSummaryText());
    }
    // The size fields are greyed while the camera gives the size; the other presets, custom
    // included, leave them open to typing.
    if (g_c.width) wl::enableWindow(g_c.width, g_s.sizePreset != 5);
    if (g_c.height) wl::enableWindow(g_c.height, g_s.sizePreset != 5);
    refreshOutputTexts();
}

// Collects the field texts as they stand, unparsed, with the choices from g_s. Judging them is
// left to buildHighQualityJob, whose refusal its callers show in a box.
HighQualityPanel panelFields() {
    HighQualityPanel p;
    p.samples = textOf(g_c.samples);
    p.width = textOf(g_c.width);
    p.height = textOf(g_c.height);
    p.timeLimitMinutes = textOf(g_c.timeLimit);
    p.output = textOf(g_c.output);
    p.overwrite = g_s.overwrite;
    p.sizePreset = g_s.sizePreset;
    p.region = render_region::regionForFinalRenders();
    p.elementMask = g_s.elementMask;
    p.upscaleFactor = jobUpscaleFactor(g_s.upscale);
    p.outputOptions = g_s.outputOptions;
    return p;
}

LiveScene liveScene() { return host().liveScene ? host().liveScene() : LiveScene{}; }

// The job of the panel's fields, or none after the refusal's box.
std::optional<RenderJobSpec> buildJob(bool numberExisting) {
    // A render in the studio refuses without a box, unlike the refusals below, so callers cannot
    // count on the user having seen a message.
    if (busy()) return std::nullopt;
    const HighQualityJobResult r = buildHighQualityJob(panelFields(), liveScene(), renderRunState().queue, numberExisting);
    // Written back before the refusal is handled, so the field shows the builder's text even when
    // no job comes of it.
    if (!r.outputField.empty()) setText(g_c.output, r.outputField);
    if (!r.logLine.empty()) log_stream::writeLine(r.logLine);
    if (!r.job) {
        themedMessageBox(mainWindow(), r.message.c_str(), r.caption.c_str(), wl::MB_OK | wl::MB_ICONINFORMATION);
        return std::nullopt;
    }
    RenderJobSpec job = *r.job;
    // Choices of -2 and -1 leave the job as built; only a named scene state is applied on top.
    if (g_s.sceneStateChoice >= 0) applySceneStateToJob(job, g_s.sceneStateName, sceneStates(), liveScene());
    return job;
}

// Works once for each saved view: emptying it makes a second call do nothing. Without a
// setLiveCamera callback the view stays saved.
void restoreCamera() {
    if (!g_s.savedCamera || !host().setLiveCamera) return;
    host().setLiveCamera(*g_s.savedCamera);
    g_s.savedCamera.reset();
    log_stream::writeLine("RENDER QUEUE CANCEL restored the camera");
}

// Normalized first because sameOutputPath compares texts: "renders/../out" and "out" are the same
// place here.
bool samePlace(const fs::path& a, const fs::path& b) { return sameOutputPath(a.lexically_normal(), b.lexically_normal()); }

// The folders question before a run: the pending stills save in other folders than the
// Output field's.
bool confirmQueueFolders() {
    if (!exists(g_c.output)) return true;
    const fs::path output = normalizeOutputPath(textOf(g_c.output), liveScene().documentFolder);
    // "Keep" is remembered for one Output path. The same path does not ask again; another one in
    // the field does.
    if (output.empty() || sameOutputPath(output, g_s.rememberedOutput)) return true;
    std::vector<RenderQueueEntry>& queue = renderRunState().queue;
    std::vector<std::size_t> pending;
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const RenderQueueEntry& e = queue[i];
        // Pending means an enabled still that is neither saved nor rendering. Entries with a
        // sequence path keep their own places and are neither counted nor moved.
        if (!e.enabled || !e.sequencePath.empty() || e.status == "Saved" || e.status == "Rendering") continue;
        pending.push_back(i);
        const fs::path folder = e.job.output.parent_path();
        // One pending still that already saves in the Output folder settles it: there is no
        // question, and stills in other folders stay where they are.
        if (samePlace(folder, output.parent_path())) return true;
        if (std::none_of(folders.begin(), folders.end(), [&](const fs::path& f) { return samePlace(f, folder); })) {
            folders.push_back(folder);
        }
    }
    if (pending.empty()) return true;
    std::string text = "The render queue saves " + std::to_string(pending.size()) +
                       (pending.size() == 1 ? " image in:" : " images in:");
    // At most four folders are named: six give four lines and "(and 2 more folders)".
    for (std::size_t i = 0; i < folders.size() && i < 4; ++i) text += "\n" + folders[i].string();
    if (folders.size() > 4) text += "\n(and " + std::to_string(folders.size() - 4) + " more folders)";
    text += "\n\nThe Output field is:\n" + output.parent_path().string() + "\n\nSave the queued images in the Output folder?";
    std::string logged = text;
    // The message spans several lines; with "|" for the breaks it stays one line in the log.
    std::replace(logged.begin(), logged.end(), '\n', '|');
    log_stream::writeLine("RENDER SAVE MESSAGE queue folders: " + logged);
    const int answer = themedChoiceBox(mainWindow(), text.c_str(), "Render queue", wl::MB_ICONQUESTION,
                                       {{static_cast<int>(wl::IDYES), "Save in the Output folder"},
                                        {static_cast<int>(wl::IDNO), "Keep the queue's folders"},
                                        {static_cast<int>(wl::IDCANCEL), "Cancel"}},
                                       0);
    const char* word = answer == static_cast<int>(wl::IDYES) ? "output" : answer == static_cast<int>(wl::IDNO) ? "keep" : "cancel";
    log_stream::writeLine(std::string("RENDER QUEUE FOLDERS answer=") + word);
    if (answer == static_cast<int>(wl::IDNO)) {
        g_s.rememberedOutput = output;
        return true;
    }
    // An answer that is neither of the two save choices counts as Cancel and returns false to the
    // start that asked.
    if (answer != static_cast<int>(wl::IDYES)) return false;
    for (std::size_t i : pending) {
        RenderQueueEntry& e = queue[i];
        const fs::path joined = output.parent_path() / e.job.output.filename();
        // The new path is stored in the job before the next one is looked up, so two stills called
        // a.png from different folders become a.png and "a (2).png". Passing `i` keeps the job's
        // own present output from counting as taken, and files already on disk are avoided too.
        const fs::path unique = uniqueQueueOutputPath(joined, queue, i, true);
        e.job.output = unique;
        log_stream::writeLine("RENDER QUEUE MOVED job=" + e.name + " file=" + unique.string() +
                              (unique != joined ? " renamed=existing-file" : ""));
    }
    refreshRenderQueuePanel();
    return true;
}

// The cameras of the panel's choice: one group's (named), or all but those left out; false
// when nothing was queued.
bool addCameraJobs(bool allCameras, const std::string* groupName = nullptr) {
    const std::optional<RenderJobSpec> job = buildJob(false);
    // buildJob has already told the user about a refusal where there is something to tell, so
    // nothing is added here.
    if (!job) return false;
    CameraJobsRequest r;
    r.job = *job;
    r.cameras = allCameras;
    const std::vector<CameraBookmark>& saved = cameras::savedCameras();
    // A group's name decides alone and passes over the "left out" names, which belong to "All
    // cameras". The list is filled for "+ Current view" as well; r.cameras tells queueCameraJobs
    // which of the two is asked for.
    const std::vector<std::size_t> chosen = groupName ? camerasInGroup(saved, *groupName)
                                                      : allCamerasSelection(saved, g_s.cameraChoice.excluded);
    for (std::size_t i : chosen) r.list.push_back(saved[i]);
    if (groupName) r.scope = "Group " + *groupName;
    const LiveScene live = liveScene();
    if (live.camera) r.currentCamera = *live.camera;
    r.lighting = live.lighting;
    r.currentFieldOfView = live.lighting[lighting::word::fieldOfView];
    // A queue or child render under way. A studio render cannot be under way here, since buildJob
    // would have refused.
    r.busy = renderRunState().queueRunning || activeRenderChild().has_value();
    r.fromCameraSize = g_s.sizePreset == 5;
    sceneStateButtonText(g_s.sceneStateChoice, g_s.sceneStateName, sceneStates());
    r.sceneStateChoice = g_s.sceneStateChoice;
    r.chosenState = g_s.sceneStateName;
    r.groups = cameraGroups();
    r.states = sceneStates();
    r.resolveCamera = [](const CameraBookmark& camera, RenderJobSpec& job) { cameras::resolveSceneSnapshot(camera, job); };
    // The length before the call, so the loop below finds the new entries at the end: with 3 jobs
    // before and 5 after, rows 3 and 4 get their thumbnail views.
    const std::size_t before = renderRunState().queue.size();
    const CameraJobsAnswer a = queueCameraJobs(renderRunState().queue, r);
    if (a.tooMany) {
        themedMessageBox(mainWindow(), "The queue supports up to 256 jobs.", "Render queue", wl::MB_OK);
        return false;
    }
    for (const std::string& line : a.logLines) log_stream::writeLine(line);
    const std::vector<RenderQueueEntry>& queue = renderRunState().queue;
    for (std::size_t i = before; i < queue.size(); ++i) noteThumbnailView(queue[i], live.camera, r.currentFieldOfView, saved);
    if (!a.status.empty()) queuePanelStatus(a.status);
    if (a.changed) refreshRenderQueuePanel();
    return a.changed;
}

void startStill() {
    // `true` asks for a numbered name beside an existing file, where the queue's camera jobs pass
    // false.
    const std::optional<RenderJobSpec> job = buildJob(true);
    if (!job) return;
    RenderQueueEntry entry;
    entry.name = "Still";
    entry.status = "Ready";
    entry.job = *job;
    std::error_code error;
    // The error code keeps a folder that cannot be made from throwing here, outside the try block.
    fs::create_directories(job->output.parent_path(), error);
    const bool child = needsBatchRenderer(entry, liveScene());
    // Only the batch path has to wait for the complete scene; a still drawn in the studio goes on.
    if (child && !isSceneComplete()) {
        log_stream::writeLine("RENDER START WAITS for the complete scene (batch still)");
        themedMessageBox(mainWindow(),
                         "Halcyte is still finishing this scene (normal / roughness maps, reflections, textures). This "
                         "render (another size, file format or render elements) runs on the complete scene: press "
                         "Render again when the status bar no longer says \u201cFinishing the scene\u201d.",
                         "High-quality render", wl::MB_OK | wl::MB_ICONINFORMATION);
        return;
    }
    // Both a missing scene and a failed child start end in the box below, so callers of startStill
    // do not see these exceptions.
    try {
        if (child) {
            const std::optional<StudioProject> project = host().captureProject ? host().captureProject() : std::nullopt;
            if (!project) throw std::runtime_error("No scene is open.");
            // The still is no row of the queue, hence kNoQueueIndex in place of a row number.
            startRenderJob(*project, entry, kNoQueueIndex);
        } else {
            // Nothing renders yet at this point: the job waits in the run state as a request.
            // startHostRender counts such a request as running for that reason.
            renderRunState().highQualityStartRequest = entry.job;
        }
    } catch (const std::exception& e) {
        themedMessageBox(mainWindow(), e.what(), "High-quality render", wl::MB_OK | wl::MB_ICONERROR);
    }
}

// The image save dialog of the workspace, proposing the Output field's file.
std::optional<fs::path> chooseImageFile(const char* title) {
    static const std::vector<std::pair<std::string, std::string>> kFilters = {
        {"PNG image (*.png)", "*.png"},           {"JPEG image (*.jpg)", "*.jpg;*.jpeg"},
        {"OpenEXR, linear (*.exr)", "*.exr"},     {"TIFF image (*.tif)", "*.tif;*.tiff"},
        {"Radiance HDR, linear (*.hdr)", "*.hdr"}, {"PFM, linear float (*.pfm)", "*.pfm"},
        {"BMP image (*.bmp)", "*.bmp"},           {"Targa image (*.tga)", "*.tga"}};
    wl::OpenFileName record;
    record.owner = mainWindow();
    record.title = title;
    record.file = textOf(g_c.output).empty() ? "Halcyte render.png" : textOf(g_c.output);
    record.filters = kFilters;
    record.defaultExtension = "png";
    record.flags = wl::OFN_PATHMUSTEXIST | wl::OFN_OVERWRITEPROMPT;
    log_stream::writeLine(std::string("FILE DIALOG OPEN ") + title);
    // An accepted dialog with an empty name is treated like a canceled one.
    const bool chosen = themedGetSaveFileName(record) && !record.file.empty();
    log_stream::Line("FILE DIALOG CLOSED").field("chosen", chosen ? 1 : 0).write();
    if (!chosen) return std::nullopt;
    return fs::path(record.file);
}

void saveLastRenderAs() {
    const LastRenderImage& last = lastRenderImage();
    // Either the file or the pixels are enough to save from; the refusal is for having neither.
    if (last.file.empty() && last.pixels.empty()) {
        queuePanelStatus("No finished render yet: render a high-quality image first.");
        return;
    }
    const std::optional<fs::path> chosen = chooseImageFile("Save last render as");
    if (!chosen) return;
    const LastRenderSave answer = saveLastRenderTo(last, *chosen);
    if (!answer.error.empty()) {
        themedMessageBox(mainWindow(), answer.error.c_str(), "Save last render", wl::MB_OK | wl::MB_ICONERROR);
        return;
    }
    // From here on the record of the last render names the chosen file, with the size and pixels
    // it had.
    if (answer.saved) setLastRenderImage(last.width, last.height, last.pixels, *chosen);
    queuePanelStatus(answer.status);
}

void leaveWorkspace() {
    if (host().showWorkspace) host().showWorkspace(false);
}

// Stops one thing per call, in this order: a still in the studio, a queue job in the studio, a
// child render. With none of them running it leaves the workspace, for the Cancel button (114) in
// any case and for Esc (2) only while the workspace is shown. 0 means the key was not used.
int cancel(int id) {
    RenderQueueRunState& run = renderRunState();
    if (run.highQualityActive) {
        run.highQualityStopRequested = true;
    } else if (run.queueJobInStudio) {
        finishQueueJob(false, true);
    } else if (activeRenderChild()) {
        stopBackgroundRender();
    } else if (id == 114 || (host().workspaceShown && host().workspaceShown())) {
        leaveWorkspace();
    } else {
        return 0;  // Esc outside the workspace goes on to the viewport
    }
    return id == 2 ? 2 : 1;
}

int popup(wl::WindowHandle button, const std::vector<std::string>& items, int checked) {
    return showPopupMenuUnderButton(mainWindow(), button, items, checked, 0);
}

void sizeMenu() {
    std::vector<std::string> items;
    for (const SizePreset& p : kSizePresets) items.push_back(p.label);
    items.push_back("<from camera>");
    const int choice = popup(g_c.size, items, g_s.sizePreset == 5 ? 4 : g_s.sizePreset);
    if (choice < 0) return;
    // Row 4 of the menu is "<from camera>", stored as 5 because 4 in g_s.sizePreset stands for
    // custom. The fields keep their numbers and are greyed by the refresh.
    if (choice == 4) {
        g_s.sizePreset = 5;
    } else {
        setSizeFieldTexts(kSizePresets[choice].width, kSizePresets[choice].height);
        g_s.sizePreset = choice;
        g_s.aspectPreset = cameras::aspectPresetIndex(kSizePresets[choice].width, kSizePresets[choice].height);
        g_s.ratio = aspectRatioFor(g_s.aspectPreset, kSizePresets[choice].width, kSizePresets[choice].height);
        // Has to follow the lines above: it reads the size from the fields and does nothing while
        // sizePreset is still 5.
        storePanelOutputSize();
    }
    refreshRenderSettingsTexts();
}

void aspectMenu() {
    std::vector<std::string> items;
    for (const AspectPreset& p : aspectPresets) items.push_back(p.longName);
    const int choice = popup(g_c.aspect, items, g_s.aspectPreset);
    if (choice < 0) return;
    if (g_s.sizePreset == 5) g_s.sizePreset = 4;
    const std::pair<std::uint32_t, std::uint32_t> size = aspectPresetSize(choice, readNumber(g_c.width), readNumber(g_c.height));
    g_s.aspectPreset = choice;
    // A named preset brings its own exact ratio. Custom (0) takes that of the size, or 0 when the
    // height is 0, which avoids the division.
    g_s.ratio = choice > 0 ? aspectPresets[choice].aspect
                           : (size.second ? static_cast<double>(size.first) / size.second : 0);
    setSizeFieldTexts(size.first, size.second);
    followSize(size.first, size.second);
    storePanelOutputSize();
    refreshRenderSettingsTexts();
    log_stream::writeLine(std::string("HQ ASPECT preset=") + aspectPresets[choice].shortName +
                          " size=" + std::to_string(size.first) + "x" + std::to_string(size.second));
}

void qualityMenu() {
    const std::vector<std::string> items = {"Low\tnoise 0.07, up to 128 samples", "Medium\tnoise 0.04, up to 512 samples",
                                            "High\tnoise 0.02, up to 1024 samples", "Ultra\tnoise 0.01, up to 4096 samples"};
    // Row for row the counts named in the menu above and in qualityButtonText; the three lists
    // have to change together.
    static const char* kSamples[] = {"128", "512", "1024", "4096"};
    const int choice = popup(g_c.quality, items, -1);
    if (choice >= 0) setText(g_c.samples, kSamples[choice]);
    refreshRenderSettingsTexts();
}

void sizeFieldChanged(int id) {
    if (g_s.programmaticSize) return;
    std::uint32_t w = readNumber(g_c.width), h = readNumber(g_c.height);
    // The side being typed leads and the other follows: with 16:9 locked, a width of 1280 sets the
    // height to 720 and a height of 1440 sets the width to 2560. A typed side outside 16 to 8192
    // leaves the other as it is, so half a number does not disturb it.
    if (g_s.locked && g_s.ratio > 0) {
        if (id == 4603 && w >= 16 && w <= 8192) {
            h = cameras::clampEvenOutputSize(w / g_s.ratio);
            setSizeFieldTexts(w, h);
        } else if (id == 4604 && h >= 16 && h <= 8192) {
            w = cameras::clampEvenOutputSize(h * g_s.ratio);
            setSizeFieldTexts(w, h);
        }
        log_stream::writeLine("HQ ASPECT locked size=" + std::to_string(w) + "x" + std::to_string(h));
    } else {
        // Unlocked, only the preset follows the typed size. g_s.ratio keeps its value, and
        // refreshAspectRatioField drops it from view once it no longer gives the height.
        g_s.aspectPreset = cameras::aspectPresetIndex(w, h);
    }
    followSize(w, h);
    storePanelOutputSize();
    refreshRenderSettingsTexts();
}

// The typed aspect ratio, when the field loses the focus: the width stays, the height follows.
void typedAspectRatio() {
    const std::string text = textOf(g_c.ratioField).substr(0, 31);
    // While a render draws in the studio the text is not applied; the field silently goes back to
    // the ratio in force.
    const std::optional<TypedAspect> typed = busy() ? std::nullopt : applyTypedAspect(text, readNumber(g_c.width));
    if (!typed) {
        // Blank text just brings the old ratio back. The beep and the log line are for text that
        // could not be used.
        if (!busy() && text.find_first_not_of(" \t") != std::string::npos) {
            wl::messageBeep(wl::MB_ICONINFORMATION);
            log_stream::writeLine("HQ ASPECT typed refused text=" + log_stream::escapeValue(text));
        }
        refreshAspectRatioField();
        return;
    }
    setSizeFieldTexts(typed->width, typed->height);
    g_s.aspectPreset = typed->preset;
    g_s.ratio = typed->ratio;
    followSize(typed->width, typed->height);
    refreshAspectTexts();
    // Called directly as well, because refreshAspectTexts passes the field over while it still has
    // the focus.
    refreshAspectRatioField();
    storePanelOutputSize();
    refreshRenderSettingsTexts();
    log_stream::writeLine("HQ ASPECT typed ratio=" + log_stream::formatDefault(typed->ratio) +
                          " preset=" + aspectPresets[static_cast<std::size_t>(typed->preset)].shortName +
                          " size=" + std::to_string(typed->width) + "x" + std::to_string(typed->height) +
                          " locked=" + (g_s.locked ? "1" : "0"));
}

// A menu under the button; a pending popup choice is taken as the chosen id instead.
int trackMenuUnderButton(wl::WindowHandle owner, wl::WindowHandle button, wl::MenuHandle menu) {
    if (int& pending = pendingPopupChoice(); pending != -1) {
        const int chosen = pending;
        // Taken once: the next menu opens on screen again.
        pending = -1;
        return chosen;
    }
    wl::Rect r;
    wl::getWindowRect(button, r);
    // TPM_RETURNCMD makes the call answer with the picked row's id, 0 when the menu is dismissed,
    // so the callers act on the result and not on a command message.
    return static_cast<int>(themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, r.left, r.bottom, 0, owner));
}

// The scene-state menu: each camera's own state, none, or one of the scene states by name.
void sceneStateMenu() {
    const std::vector<SceneState>& states = sceneStates();
    sceneStateButtonText(g_s.sceneStateChoice, g_s.sceneStateName, states);
    const auto flags = [](bool checked) { return wl::MF_STRING | (checked ? wl::MF_CHECKED : 0u); };
    const wl::MenuHandle menu = wl::createPopupMenu();
    wl::appendMenu(menu, flags(g_s.sceneStateChoice == -2), 1, "The camera's own state");
    wl::appendMenu(menu, flags(g_s.sceneStateChoice == -1), 2, "None (keep current)");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    // State i gets id 10 + i, clear of the fixed ids 1 and 2: id 13 is states[3]. The cap of 200
    // is repeated where the choice is read.
    for (std::size_t i = 0; i < states.size() && i < 200; ++i) {
        // The tick follows the name, not the index, so it stays on the chosen state if the list's
        // order changed.
        wl::appendMenu(menu, flags(g_s.sceneStateChoice >= 0 && states[i].name == g_s.sceneStateName),
                       static_cast<int>(10 + i), states[i].name);
    }
    const int choice = trackMenuUnderButton(mainWindow(), g_c.sceneState, menu);
    wl::destroyMenu(menu);
    if (choice == 1 || choice == 2) {
        g_s.sceneStateChoice = choice == 1 ? -2 : -1;
    } else if (choice >= 10 && choice < 10 + static_cast<int>(std::min<std::size_t>(states.size(), 200))) {
        // The index says that a state is chosen and the name says which; buildJob applies the
        // state by its name, so both are set together.
        g_s.sceneStateChoice = choice - 10;
        g_s.sceneStateName = states[static_cast<std::size_t>(choice - 10)].name;
    }
    refreshRenderSettingsTexts();
}

// The Cameras menu: the current camera, all cameras, each camera group, and the cameras
// "All cameras" leaves out.
void camerasMenu() {
    const std::vector<CameraBookmark>& saved = cameras::savedCameras();
    const std::vector<CameraGroup>& groups = cameraGroups();
    // Done before the menu is built, so the ticks show the choice as checked against the present
    // groups.
    validateCameraSource(g_s.cameraChoice, groups);
    CameraSourceChoice& c = g_s.cameraChoice;
    const wl::MenuHandle menu = wl::createPopupMenu(), inAll = wl::createPopupMenu();
    const auto flags = [](bool checked, bool greyed) {
        return wl::MF_STRING | (checked ? wl::MF_CHECKED : 0u) | (greyed ? wl::MF_GRAYED : 0u);
    };
    wl::appendMenu(menu, flags(c.source == 0, false), 1, "Current camera");
    wl::appendMenu(menu, flags(c.source == 1, false), 2,
                   "All cameras (" + std::to_string(allCamerasSelection(saved, c.excluded).size()) + ")");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    // Ids are kept in separate ranges so one number tells what was picked: 1 to 4 are fixed rows,
    // groups run from 100 to at most 299, cameras of the submenu from 1000 to at most 1499.
    for (std::size_t i = 0; i < groups.size() && i < 200; ++i) {
        const std::size_t n = camerasInGroup(saved, groups[i].name).size();
        const bool ticked = c.source == 2 && text_case::equalsIgnoringCase(groups[i].name, c.group);
        // A group without cameras is shown but greyed, since choosing it would give nothing to
        // render.
        wl::appendMenu(menu, flags(ticked, n == 0), static_cast<int>(100 + i), cameraGroupLabel(groups[i], n));
    }
    if (groups.empty()) wl::appendMenu(menu, flags(false, true), 3, "(no camera groups: right-click the Camera lister > New group)");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    for (std::size_t i = 0; i < saved.size() && i < 500; ++i) {
        // The tick means the camera is part of "All cameras", the reverse of being in the excluded
        // set.
        wl::appendMenu(inAll, flags(!c.excluded.contains(saved[i].name), false), static_cast<int>(1000 + i), saved[i].name);
    }
    if (saved.empty()) wl::appendMenu(inAll, flags(false, true), 4, "(no cameras)");
    wl::appendMenu(menu, wl::MF_POPUP, static_cast<std::uintptr_t>(inAll), "Cameras in All cameras");
    const int choice = trackMenuUnderButton(mainWindow(), g_c.cameras, menu);
    wl::destroyMenu(menu);
    if (choice == 1 || choice == 2) {
        c.source = choice - 1;
        c.group.clear();
    } else if (choice >= 100 && choice < 100 + static_cast<int>(groups.size())) {
        c.source = 2;
        c.group = groups[static_cast<std::size_t>(choice - 100)].name;
    } else if (choice >= 1000 && choice < 1000 + static_cast<int>(saved.size())) {
        const std::string& name = saved[static_cast<std::size_t>(choice - 1000)].name;
        // The state after this pick: a camera that was left out until now is taken back in, and
        // the other way round.
        const bool included = c.excluded.contains(name);
        if (included) {
            c.excluded.erase(name);
        } else {
            c.excluded.insert(name);
        }
        // Changing what "All cameras" holds also selects it, so the pick shows at once on the
        // Cameras button and in the next start.
        c.source = 1;
        c.group.clear();
        log_stream::writeLine("RENDER CAMERAS PICK camera=" + log_stream::escapeValue(name) +
                              " included=" + (included ? "1" : "0") +
                              " all=" + std::to_string(allCamerasSelection(saved, c.excluded).size()));
    }
    // 0 is a dismissed menu, and nothing is logged for it.
    if (choice > 0) {
        log_stream::writeLine("RENDER CAMERAS CHOOSE source=" + std::to_string(c.source) +
                              " group=" + log_stream::escapeValue(c.group));
    }
    refreshRenderSettingsTexts();
}

// The typed aspect ratio field is there unless HALCYTE_TYPED_ASPECT holds a short value
// starting with 0.
bool typedAspectFieldWanted() {
    const char* value = std::getenv("HALCYTE_TYPED_ASPECT");
    if (!value) return true;
    const std::size_t n = std::strlen(value);
    // "0" and "0.5" turn the field off; "0000" has four characters and leaves it on, as does an
    // empty value.
    return !(n >= 1 && n <= 3 && value[0] == '0');
}

// Makes the control hidden, with a placeholder size of 10 x 10; layoutRenderQueue places and shows
// it by `name`. That name has to be the layout's and unique, since a second control under it would
// replace the first in the map. Returns 0 when the window could not be made.
wl::WindowHandle make(const char* name, const char* cls, const char* text, std::uint32_t style, int id) {
    const wl::WindowHandle w = createChildControl(cls, text, style, 0, 0, 10, 10, id);
    if (w) {
        wl::showWindow(w, wl::SW_HIDE);
        g_c.byName[name] = w;
    }
    return w;
}

// A button of the top bar (it stands above the panel's controls there).
wl::WindowHandle makeBarButton(const char* name, const char* text, int id) {
    const wl::WindowHandle bar = host().topBar ? host().topBar() : 0;
    // Without a top bar the button becomes an ordinary control of the panel.
    if (!bar) return make(name, "BUTTON", text, 0, id);
    // The parent is the bar and not the panel, so createChildControl is not used, and the font and
    // flicker-free drawing are set up by hand below.
    const wl::WindowHandle w = wl::createWindowEx(0, "BUTTON", text, wl::BS_OWNERDRAW | wl::WS_TABSTOP | wl::WS_CHILD, 0, 0,
                                                  10, 10, bar, id);
    if (w) {
        subclassFlickerFreeText(w);
        wl::sendMessage(w, wl::WM_SETFONT, shellUiFont(), 1);
        wl::showWindow(w, wl::SW_HIDE);
        g_c.byName[name] = w;
    }
    return w;
}

// The row comes from the list alone and is not compared with the queue's length; code that indexes
// the queue has to do that itself.
std::optional<std::size_t> selectedRow() {
    if (!exists(g_c.list)) return std::nullopt;
    const std::intptr_t row = wl::sendMessage(g_c.list, wl::LB_GETCURSEL, 0, 0);
    if (row < 0) return std::nullopt;
    return static_cast<std::size_t>(row);
}

// Shows the outcome of an edit of the queue. A refused edit brings a status text and no change, so
// the list is left as it is.
void showEdit(const QueueEdit& edit) {
    if (!edit.status.empty()) queuePanelStatus(edit.status);
    if (!edit.changed) return;
    refreshRenderQueuePanel();
    // After the refresh, because that refills the list and selects the old row number again. This
    // way the selection goes along with a moved job.
    if (edit.selectRow && exists(g_c.list)) wl::sendMessage(g_c.list, wl::LB_SETCURSEL, *edit.selectRow, 0);
    log_stream::Line("RENDER QUEUE EDIT").field("jobs", renderRunState().queue.size()).write();
}

// A queue whose jobs run in a child process is not busy(), yet its rows must stay put, so edits of
// the queue ask this instead.
bool busyOrQueued() { return busy() || renderRunState().queueRunning; }

// The panel's size fields, size preset and aspect take a size (0 x 0: 1920 x 1080).
void setPanelOutputSize(std::uint32_t w, std::uint32_t h) {
    if (!exists(g_c.width) || !exists(g_c.height)) return;
    // The reverse of storePanelOutputSize, which stores 1920 x 1080 as 0 x 0.
    if (w == 0) w = 1920, h = 1080;
    // The fields may still be greyed from "<from camera>"; followSize below ends that choice.
    wl::enableWindow(g_c.width, true);
    wl::enableWindow(g_c.height, true);
    followSize(w, h);
    setSizeFieldTexts(w, h);
    g_s.aspectPreset = cameras::aspectPresetIndex(w, h);
    g_s.ratio = aspectRatioFor(g_s.aspectPreset, w, h);
    refreshAspectTexts();
    // Last, because it reads the size back from the fields and the preset set above.
    storePanelOutputSize();
}

// The selected queued job's settings into the panel, so Apply writes them back edited.
void loadSelectedJobIntoPanel() {
    const std::vector<RenderQueueEntry>& queue = renderRunState().queue;
    const std::optional<std::size_t> row = selectedRow();
    // While the queue runs, selecting a row leaves the fields as they are. The length test covers
    // a list row that has no job in the queue.
    if (!row || *row >= queue.size() || renderRunState().queueRunning) return;
    const JobPanelValues v = jobPanelValues(queue[*row]);
    setText(g_c.samples, v.samples);
    setText(g_c.output, v.output);
    setPanelOutputSize(v.width, v.height);
    setText(g_c.timeLimit, v.timeLimitMinutes);
    g_s.elementMask = v.elementMask;
    setUpscaleFactor(g_s.upscale, v.upscaleFactor);
    g_s.outputOptions = v.outputOptions;
    // Set before the refresh so that it passes over the summary, which gets the job's own text
    // further down.
    g_s.summaryShowsJob = true;
    refreshRenderSettingsTexts();
    // Set after the refresh, so the button's text has to be written here as well.
    g_s.overwrite = v.overwrite;
    setText(g_c.overwrite, v.overwrite ? "[x] Overwrite existing file" : "[ ] Overwrite existing file");
    setText(g_c.summary, v.summary);
    log_stream::Line("RENDER QUEUE SELECT").field("row", *row).text("job", queue[*row].name).write();
}

void applyToSelectedJob() {
    std::vector<RenderQueueEntry>& queue = renderRunState().queue;
    const std::optional<std::size_t> row = selectedRow();
    // The `*row` at the end relies on a refusal whenever no row is selected.
    const std::string refusal = applyRefusal(queue, row);
    if (!refusal.empty()) {
        queuePanelStatus(refusal);
        return;
    }
    HighQualityPanel fields = panelFields();
    // Built against an empty queue and without numbering, so the selected job's own output does
    // not count as taken and applying it unchanged keeps its name.
    const HighQualityJobResult built = buildHighQualityJob(fields, liveScene(), {}, false);
    if (!built.outputField.empty()) setText(g_c.output, built.outputField);
    if (!built.job) {
        themedMessageBox(mainWindow(), built.message.c_str(), built.caption.c_str(), wl::MB_OK | wl::MB_ICONINFORMATION);
        return;
    }
    showEdit(applyToQueueJob(queue, *row, *built.job));
}

void chooseOutput() {
    // Read before the dialog's answer overwrites the field; the queued stills are matched against
    // this old path.
    const fs::path previous = normalizeOutputPath(textOf(g_c.output), liveScene().documentFolder);
    const std::optional<fs::path> chosen =
        chooseImageFile("Choose high-quality output (PNG, JPEG, TIFF, EXR, HDR, PFM, BMP or TGA)");
    if (chosen) {
        setText(g_c.output, chosen->string());
        log_stream::writeLine("HQ OUTPUT CHOSEN " + log_stream::escapeValue(chosen->string()));
        const fs::path next = normalizeOutputPath(chosen->string(), liveScene().documentFolder);
        const FollowResult followed = followQueueOutputs(renderRunState().queue, previous, next);
        for (const std::string& line : followed.logLines) log_stream::writeLine(line);
        if (followed.followed > 0) {
            // The stills now save elsewhere, so an earlier "Keep the queue's folders" no longer
            // describes them and the question may come again at the next start.
            g_s.rememberedOutput.clear();
            refreshRenderQueuePanel();
            queuePanelStatus(followed.status);
        }
    }
    refreshRenderSettingsTexts();
}

// The element menu: every element ticked by its bit, then All light elements and None.
void elementsMenu() {
    wl::MenuHandle menu = wl::createPopupMenu();
    if (!menu) return;
    // An element's number is its menu id and its bit in the mask alike, which lets the choice
    // below toggle it with one shift.
    for (std::uint32_t i = 1; i <= 28; ++i) {
        const std::uint32_t flags = wl::MF_STRING | ((g_s.elementMask >> i) & 1u ? wl::MF_CHECKED : 0u);
        wl::appendMenu(menu, flags, i, renderElementInfo(i).label);
        if (i == 6 || i == 28) wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    }
    wl::appendMenu(menu, wl::MF_STRING, 100, "All light elements (add up to the beauty)");
    wl::appendMenu(menu, wl::MF_STRING, 101, "None");
    const int chosen = trackMenuUnderButton(mainWindow(), g_c.elements, menu);
    const std::uint32_t choice = chosen > 0 ? static_cast<std::uint32_t>(chosen) : 0u;
    wl::destroyMenu(menu);
    if (choice >= 1 && choice <= 28) g_s.elementMask ^= 1u << choice;
    // Adds elements 2 to 6 and keeps the others: a mask of 0x80 becomes 0xFC.
    if (choice == 100) g_s.elementMask |= 0x7Cu;
    if (choice == 101) g_s.elementMask = 0;
    if (choice != 0) log_stream::Line("RENDER ELEMENTS").field("mask", g_s.elementMask).write();
    refreshRenderSettingsTexts();
}

void upscaleCommand(int id) {
    if (id == 1790) {
        g_s.upscale.enabled = !g_s.upscale.enabled;
    } else {
        // Stays -1, with no row ticked, when the present factor is none of the four offered.
        int current = -1;
        for (int i = 0; i < 4; ++i) {
            if (kUpscaleFactors[static_cast<std::size_t>(i)] == g_s.upscale.factor) current = i;
        }
        const int choice = popup(g_c.upscaleFactor, upscaleFactorMenuItems(g_s.upscale), current);
        if (choice >= 0 && choice < 4) g_s.upscale.factor = kUpscaleFactors[static_cast<std::size_t>(choice)];
    }
    refreshRenderSettingsTexts();
}

// Move up, move down, remove and apply need a queued job selected in an open scene.
void enableJobButtons() {
    // Running renders are not looked at here. The list's procedure calls this while no queue or
    // studio still runs, and the commands behind these buttons test busyOrQueued again.
    const bool on = !renderRunState().queue.empty() && selectedRow() && host().sceneOpen && host().sceneOpen();
    for (const char* name : {"move up", "move down", "remove job", "apply to job"}) {
        const auto it = g_c.byName.find(name);
        if (it != g_c.byName.end() && exists(it->second)) wl::enableWindow(it->second, on);
    }
}

// A card's check box: the job turns on or off and its row is selected.
void toggleJob(std::size_t row) {
    std::vector<RenderQueueEntry>& queue = renderRunState().queue;
    const QueueEdit edit = toggleQueueJob(queue, row);
    // An unchanged queue may mean there is no such row, so this stands before the log line that
    // indexes the queue.
    if (!edit.changed) return;
    log_stream::Line("RENDER QUEUE ENABLE")
        .field("row", row)
        .field("enabled", queue[row].enabled)
        .text("job", queue[row].name)
        .write();
    showEdit(edit);
}

// Clicks on the element rows toggle their elements, except while a render draws in the studio.
std::intptr_t elementListProc(wl::WindowHandle w, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                              std::uintptr_t id, std::uintptr_t) {
    // A quick second press arrives as a double click; counting it as a press keeps two fast clicks
    // from toggling just once.
    if ((message == wl::WM_LBUTTONDOWN || message == wl::WM_LBUTTONDBLCLK) && !busy()) {
        const std::intptr_t hit = wl::sendMessage(w, wl::LB_ITEMFROMPOINT, 0, lParam);
        const int row = static_cast<int>(hit & 0xFFFF);
        if (((hit >> 16) & 0xFFFF) == 0 && row >= 0 && row < 28) {
            // Rows count from 0 and elements from 1: row 0 toggles bit 1, row 27 bit 28.
            g_s.elementMask ^= 1u << (row + 1);
            log_stream::Line("RENDER ELEMENTS").field("mask", g_s.elementMask).write();
            refreshRenderSettingsTexts();
            wl::invalidateRect(w, nullptr, true);
            // The list box does not get a press on a row, so its own selection plays no part in
            // what is ticked.
            return 0;
        }
    }
    if (message == wl::WM_NCDESTROY) wl::removeWindowSubclass(w, elementListProc, id);
    return wl::defSubclassProc(w, message, wParam, lParam);
}

}  // namespace

// Gathers what paintQueueJobCard needs for one owner-drawn row; the two list handles let it tell
// job cards from element rows. The context points into the live queue and cameras, so it is good
// for this call only. False before the panel is built.
bool paintRenderQueueItem(const wl::DrawItemStruct& item) {
    if (!g_c.start) return false;
    CardPaintContext context;
    context.queue = &renderRunState().queue;
    context.savedCameras = &cameras::savedCameras();
    context.jobList = g_c.list;
    context.elementList = g_c.elementList;
    context.font = shellUiFont();
    context.scale = item.hwndItem ? uiScale(item.hwndItem) : 1.0f;
    context.elementMask = g_s.elementMask;
    context.outputField = textOf(g_c.output);
    context.options = g_s.outputOptions;
    return paintQueueJobCard(item, context);
}

PanelOutputSettings panelOutputSettings() { return {g_s.elementMask, g_s.outputOptions}; }

void setPanelOutputSettings(const PanelOutputSettings& settings) {
    // Elements start at 1, so bit 0 belongs to none and is cleared from a mask that comes from
    // outside: 0x0D becomes 0x0C.
    g_s.elementMask = settings.elementMask & ~1u;
    g_s.outputOptions = settings.options;
    refreshRenderSettingsTexts();
}

// One table of callbacks for the whole panel, empty at first and filled through this reference.
// mainWindow has to be set before buildRenderQueuePanel, which makes nothing without it.
QueuePanelHost& queuePanelHost() {
    static QueuePanelHost h;
    return h;
}

void buildRenderQueuePanel() {
    // Drops the old handles before anything is made, so a build that stops early leaves `start` at
    // 0 and the panel counts as not built.
    g_c = Controls{};
    clearQueueJobThumbnails();
    if (!mainWindow()) return;
    const std::uint32_t edit = wl::WS_BORDER | wl::ES_AUTOHSCROLL;
    g_c.header = make("queue header", "STATIC", "Render queue", 0, 0);
    make("add current view", "BUTTON", "+ Current view", 0, 127);
    make("add all cameras", "BUTTON", "+ All cameras", 0, 128);
    g_c.list = make("queue list", "ListBox", "",
                    wl::LBS_NOTIFY | wl::LBS_NOINTEGRALHEIGHT | wl::LBS_OWNERDRAWFIXED | wl::WS_VSCROLL | wl::WS_BORDER, 131);
    // 60 pixels a card at scale 1, 90 at 1.5. The cards are owner-drawn with a fixed height, so
    // the list has to be told.
    if (g_c.list) wl::sendMessage(g_c.list, wl::LB_SETITEMHEIGHT, 0, std::lround(60 * uiScale(g_c.list)));
    setTooltip(g_c.list, kQueueListTooltip);
    subclassQueueList(g_c.list, QueueListPanel{enableJobButtons, toggleJob});
    for (auto [name, text, id] : {std::tuple{"move up", "\u25B2 Move up", 119}, {"move down", "\u25BC Move down", 123},
                                  {"remove job", "Remove selected job", 129},
                                  {"apply to job", "Apply output and samples to selected job", 130}}) {
        make(name, "BUTTON", text, 0, id);
    }
    g_c.elements = make("render elements", "BUTTON", "Render elements: none  \u25BE", 0, 1649);
    g_c.outputOptions = make("output options", "BUTTON", "Output options...", 0, 1780);
    g_c.upscaleToggle = make("ai upscale toggle", "BUTTON", "[ ] AI Upscale", 0, 1790);
    g_c.upscaleFactor = make("ai upscale factor", "BUTTON", "Factor: 2x  \u25BE", 0, 1791);
    g_c.upscaleNote = make("ai upscale note", "STATIC", "Off: renders at the output size", 0, 0);
    make("settings header", "STATIC", "Common settings", 0, 0);
    g_c.cameras = make("cameras", "BUTTON", "Cameras: Current camera", 0, 5880);
    g_c.summary = make("summary", "STATIC", "Still image\r\nCurrent camera  /  1920 x 1080", 0, 0);
    make("samples label", "STATIC", "Samples", 0, 0);
    g_c.samples = make("samples field", "EDIT", "512", edit | wl::ES_NUMBER, 4605);
    make("time limit label", "STATIC", "Time limit (min)", 0, 0);
    // Without an id of its own: no command follows its changes, and the text is read when a job is
    // made.
    g_c.timeLimit = make("time limit field", "EDIT", "0", edit, 0);
    g_c.size = make("size", "BUTTON", "Size: 1080p", 0, 720);
    make("size label", "STATIC", "Width \u00D7 height", 0, 0);
    g_c.width = make("width field", "EDIT", "1920", edit | wl::ES_NUMBER, 4603);
    make("times sign", "STATIC", "\u00D7", wl::SS_CENTER, 0);
    g_c.height = make("height field", "EDIT", "1080", edit | wl::ES_NUMBER, 4604);
    g_c.aspect = make("aspect", "BUTTON", "Aspect: 16:9", 0, 4601);
    // Where the field is left out, ratioField stays 0; the lock button then uses its longer label
    // and the layout is told to do without the field.
    if (typedAspectFieldWanted()) {
        make("aspect ratio label", "STATIC", "Aspect ratio", 0, 0);
        g_c.ratioField = make("aspect ratio field", "EDIT", "1.778", edit, 4607);
        if (g_c.ratioField) {
            wl::sendMessage(g_c.ratioField, wl::EM_LIMITTEXT, 16, 0);
            setTooltip(g_c.ratioField, "Aspect ratio (width / height), e.g. 1.778 or 16:9. Enter applies it: the width "
                                       "stays, the height follows");
        }
    }
    g_c.lock = make("lock aspect", "BUTTON", "[ ] Lock aspect ratio", 0, 4602);
    g_c.quality = make("quality", "BUTTON", "Quality: Medium", 0, 898);
    g_c.sceneState = make("scene state", "BUTTON", "Scene state: the camera's own", 0, 899);
    make("output label", "STATIC", "Output", 0, 0);
    const std::string output = host().defaultOutput ? host().defaultOutput().string() : std::string();
    g_c.output = make("output field", "EDIT", output.c_str(), edit, 0);
    if (const wl::WindowHandle w = make("choose output", "BUTTON", "...", 0, 125)) setTooltip(w, "Choose output");
    g_c.format = make("format line", "STATIC", "Format: PNG", 0, 0);
    g_c.overwrite = make("overwrite", "BUTTON", "[ ] Overwrite existing file", 0, 126);
    make("elements label", "STATIC", "Render elements (click to save with the image)", 0, 0);
    g_c.elementList = make("element list", "ListBox", "",
                           wl::LBS_NOTIFY | wl::LBS_NOINTEGRALHEIGHT | wl::LBS_OWNERDRAWFIXED | wl::WS_VSCROLL | wl::WS_BORDER,
                           kElementListId);
    if (g_c.elementList) {
        wl::sendMessage(g_c.elementList, wl::LB_SETITEMHEIGHT, 0, std::lround(21 * uiScale(g_c.elementList)));
        // Added in element order, so row i - 1 is element i; elementListProc turns a clicked row
        // into its bit by that rule.
        for (std::uint32_t i = 1; i <= 28; ++i) {
            wl::sendMessage(g_c.elementList, wl::LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(renderElementInfo(i).label));
        }
        wl::setWindowSubclass(g_c.elementList, elementListProc, 227, 0);
    }
    // Made after the edit fields. Until `start` is set handleRenderQueueCommand answers 0, so
    // change notices sent while the fields get their first texts do not act on a half-built panel.
    g_c.start = makeBarButton("start", "Start", 113);
    g_c.cancel = makeBarButton("cancel", "Cancel", 114);
    refreshRenderSettingsTexts();
    refreshRenderQueuePanel();
    createQueuePumpWindow();
}

// Forgets the handles and destroys no window. With `start` at 0, commands, layout and painting do
// nothing until the next build, which finds the choices in g_s as they were.
void releaseRenderQueuePanel() { g_c = Controls{}; }

// Takes the cameras, size and aspect of a project into the panel. The settings are taken even when
// the fields do not exist. The size is not passed to storePanelOutputSize, since it comes from the
// project in the first place.
void applyFinalRenderSettings(const StudioProject& project) {
    g_s.cameraChoice = cameraSourceFromProject(project.renderCameras);
    const std::uint32_t w = project.outputWidth ? project.outputWidth : 1920;
    // The width decides for both: a width of 0 gives 1920 x 1080 whatever the stored height is.
    const std::uint32_t h = project.outputWidth ? project.outputHeight : 1080;
    if (exists(g_c.width) && exists(g_c.height)) {
        wl::enableWindow(g_c.width, true);
        wl::enableWindow(g_c.height, true);
        setSizeFieldTexts(w, h);
        followSize(w, h);
    }
    const PanelAspect aspect = panelAspectFromProject(project, w, h);
    g_s.aspectPreset = aspect.preset;
    g_s.ratio = aspect.ratio;
    g_s.locked = aspect.locked;
    refreshRenderSettingsTexts();
}

// Puts the camera choice and the aspect into the project; the output size is handed to the host as
// it changes. The choice is stated in terms of the project's own cameras and groups, so those have
// to be filled in before this call.
void captureFinalRenderSettings(StudioProject& project) {
    project.renderCameras = cameraSourceForProject(g_s.cameraChoice, project.cameras, project.cameraGroups);
    storePanelAspect({g_s.aspectPreset, g_s.ratio, g_s.locked}, project);
}

// Places the controls by name and shows or hides them with the workspace. The positions are set in
// both cases, so a hidden panel is already in place when it is shown.
void layoutRenderQueue(int W, int H, bool workspace) {
    if (!g_c.start) return;
    for (const PanelRect& r : queuePanelLayout(W, H, 331, workspace ? 663 : 331, g_c.ratioField != 0, true)) {
        const auto it = g_c.byName.find(r.control);
        // The layout can name a control that was not made or is gone; it is passed over.
        if (it == g_c.byName.end() || !exists(it->second)) continue;
        moveControl(it->second, static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                    static_cast<float>(r.height), true);
        showControl(it->second, workspace ? wl::SW_SHOW : wl::SW_HIDE);
    }
    // After the loop, which has just hidden Cancel along with the rest: a render in a child
    // process has to stay stoppable from outside the workspace.
    if (activeRenderChild() && !workspace && exists(g_c.cancel)) showControl(g_c.cancel, wl::SW_SHOW);
    if (exists(g_c.cancel)) wl::enableWindow(g_c.cancel, true);
}

// Refills the list from the queue and brings the header, the Start text and the host's queue lock
// in line with it. Code that changes the queue has to call it, because the list keeps rows of its
// own.
void refreshRenderQueuePanel() {
    const RenderQueueRunState& run = renderRunState();
    noteQueueOutputsChanged();
    if (host().setQueueLock) host().setQueueLock(run.queueRunning);
    if (!exists(g_c.list)) return;
    // Read before the reset, which drops the selection with the rows.
    const std::intptr_t selected = wl::sendMessage(g_c.list, wl::LB_GETCURSEL, 0, 0);
    wl::sendMessage(g_c.list, wl::LB_RESETCONTENT, 0, 0);
    for (const RenderQueueEntry& e : run.queue) {
        const std::string row = queueRowText(e);
        wl::sendMessage(g_c.list, wl::LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(row.c_str()));
    }
    const std::size_t n = run.queue.size();
    // A running queue selects the job it is at. Otherwise the old row number is selected again if
    // it still exists: with row 2 selected and only two jobs left, nothing is.
    if (run.queueRunning && run.currentQueueIndex < n) {
        wl::sendMessage(g_c.list, wl::LB_SETCURSEL, static_cast<std::uintptr_t>(run.currentQueueIndex), 0);
    } else if (selected >= 0 && static_cast<std::size_t>(selected) < n) {
        wl::sendMessage(g_c.list, wl::LB_SETCURSEL, static_cast<std::uintptr_t>(selected), 0);
    }
    const std::string start = run.queue.empty() ? "Start" : "Start queue", header = queueHeaderText(run.queue);
    // This runs often, so the log gets a line only when the header or the Start text really
    // changes.
    if (textOf(g_c.header) != header || textOf(g_c.start) != start) {
        log_stream::writeLine("RENDER QUEUE PANEL header=" + log_stream::escapeValue(header) + " start=" + start);
    }
    setText(g_c.start, start);
    setText(g_c.header, header);
    wl::invalidateRect(g_c.list, nullptr, true);
}

void refreshRenderQueueCameraTexts() {
    if (exists(g_c.cameras)) refreshRenderSettingsTexts();
}

// Greys the panel while a render holds the foreground, leaving Cancel usable, and puts each
// control back afterwards.
void setForegroundRender(bool active) {
    static std::vector<std::pair<wl::WindowHandle, bool>> saved;
    static bool on = false;
    // A repeated call has to stop here: a second `true` would record the controls as disabled, and
    // they would stay so afterwards.
    if (active == on) return;
    on = active;
    if (active) {
        saved.clear();
        for (const auto& [name, w] : g_c.byName) {
            if (w == g_c.cancel || !exists(w)) continue;
            // Keeps how each control stood, so one that was greyed before the render, such as the
            // size fields under "<from camera>", is greyed again after it.
            saved.emplace_back(w, wl::isWindowEnabled(w));
            wl::enableWindow(w, false);
        }
        if (exists(g_c.cancel)) {
            wl::enableWindow(g_c.cancel, true);
            showControl(g_c.cancel, wl::SW_SHOW);
        }
    } else {
        for (const auto& [w, enabled] : saved) {
            // A control may have been destroyed while the render ran.
            if (exists(w)) wl::enableWindow(w, enabled);
        }
        saved.clear();
        // Outside the workspace Cancel was shown just for this render.
        if (exists(g_c.cancel) && !(host().workspaceShown && host().workspaceShown())) showControl(g_c.cancel, wl::SW_HIDE);
    }
    log_stream::writeLine(std::string("HQ FOREGROUND ") + (active ? "on" : "off"));
    if (host().foregroundRender) host().foregroundRender(active);
}

void installQueueRunHooks();

// Start with the panel's camera choice (the Start button), or of the current view alone (a
// camera group's render, which queued its cameras itself, and host renders).
void startRender(bool withCameraSource) {
    ControlRenderStatus& control = controlRenderStatus();
    control.controlRenderActive = false;
    control.reportsToControl = false;
    // A child render is the one refusal with a message; a studio render or a running queue just
    // returns below.
    if (activeRenderChild()) {
        queuePanelStatus("A background render is running. Cancel it or wait for it to finish.");
        return;
    }
    RenderQueueRunState& run = renderRunState();
    if (run.highQualityActive || run.queueJobInStudio || run.queueRunning) return;
    validateCameraSource(g_s.cameraChoice, cameraGroups());
    if (withCameraSource && g_s.cameraChoice.source != 0) {
        log_stream::writeLine("RENDER CAMERAS START source=" + std::to_string(g_s.cameraChoice.source) +
                              " group=" + log_stream::escapeValue(g_s.cameraChoice.group));
        // The cameras become queue jobs first and the run below then takes them from the queue. If
        // none was added, nothing starts, not even jobs already waiting. Only source 2 passes a
        // group name.
        if (!addCameraJobs(true, g_s.cameraChoice.source == 2 ? &g_s.cameraChoice.group : nullptr)) return;
    }
    const LiveScene live = liveScene();
    const std::optional<CameraState> camera = live.camera;
    installQueueRunHooks();
    // Saved before the start, so the restoreCamera hook finds the view as soon as the run may ask
    // for it.
    g_s.savedCamera = camera;
    const QueueStart answer = startQueueRun(confirmQueueFolders);
    // Without a run there is nothing to come back from, and a view left here could be restored at
    // some later cancel.
    if (answer != QueueStart::Started) g_s.savedCamera.reset();
    if (answer == QueueStart::Started) {
        refreshRenderQueuePanel();
        return;
    }
    // With no queue job to run, Start renders the panel's own still. Other refusals end here
    // without a render.
    if (answer == QueueStart::NothingToRun) startStill();
}

// Connects the queue's run to the panel. The scene and the project are fetched inside the hooks,
// so each job gets them as they are when it starts, not as they were when the hooks were set.
void installQueueRunHooks() {
    QueueRunHooks hooks;
    hooks.needsBatchRenderer = [](const RenderQueueEntry& e) { return needsBatchRenderer(e, liveScene()); };
    hooks.startChild = [](const RenderQueueEntry& e, std::uint64_t index) {
        const std::optional<StudioProject> project = host().captureProject ? host().captureProject() : std::nullopt;
        // Thrown out of the hook to the queue's run, whereas startStill shows the same failure
        // itself.
        if (!project) throw std::runtime_error("No scene is open.");
        startRenderJob(*project, e, index);
    };
    hooks.refreshPanel = [] { refreshRenderQueuePanel(); };
    hooks.statusMessage = [](const std::string& text) { queuePanelStatus(text); };
    hooks.messageBox = [](const std::string& caption, const std::string& text, bool error) {
        themedMessageBox(mainWindow(), text.c_str(), caption.c_str(),
                         wl::MB_OK | (error ? wl::MB_ICONERROR : wl::MB_ICONWARNING));
    };
    hooks.stopQueueServer = [] { stopQueueServer(false); };
    hooks.restoreCamera = [] { restoreCamera(); };
    setQueueRunHooks(std::move(hooks));
}

void startHighQualityRender() { startRender(true); }

// Adds an animation job, replacing one that writes the same output, and with `start` renders it
// now or after the current render. A full queue and an output being rendered are refused by an
// exception, which the caller has to handle; the queue is unchanged in both cases.
void queueAnimationJobs(RenderQueueEntry entry, bool start) {
    RenderQueueRunState& run = renderRunState();
    std::vector<RenderQueueEntry>& queue = run.queue;
    if (queue.size() >= kMaxRenderQueueEntries) throw std::runtime_error("The queue supports up to 256 jobs.");
    // Reads `entry` by reference, so both uses have to stay above the move into the queue.
    const auto sameOutput = [&](const RenderQueueEntry& e) { return sameOutputPath(e.job.output, entry.job.output); };
    for (const RenderQueueEntry& e : queue)
        if (e.status == "Rendering" && sameOutput(e)) throw std::runtime_error("That output is being rendered right now.");
    // After the check above, so a job being rendered is not erased from under its render.
    std::erase_if(queue, sameOutput);
    queue.push_back(std::move(entry));
    log_stream::Line("RENDER QUEUE ANIMATION added")
        .field("index", queue.size() - 1)
        .field("start", start)
        .field("jobs", queue.size())
        .text("status", queue.back().status)
        .write();
    refreshRenderQueuePanel();
    if (!start) {
        queuePanelStatus("Animation added to the render queue (" + std::to_string(queue.size()) + " jobs).");
        return;
    }
    // Nothing renders anywhere, so the run is set up here and begins with the new job, the last in
    // the queue, and not with the first one waiting.
    if (!run.queueRunning && !activeRenderChild() && !run.highQualityActive && !run.queueJobInStudio) {
        // With nothing rendering, a "Rendering" status is left over from an earlier run; as
        // "Ready" the job can be run again.
        for (RenderQueueEntry& e : queue)
            if (e.status == "Rendering") e.status = "Ready";
        installQueueRunHooks();
        g_s.savedCamera = liveScene().camera;
        run.queueRunning = true;
        run.jobsStartedThisRun = 0;
        runQueueJob(queue.size() - 1);
        refreshRenderQueuePanel();
        return;
    }
    // Another render is in the way without a queue run behind it, so the run is noted as pending.
    // A queue that is already running needs no note: the job is in its list.
    if (!run.queueRunning) {
        installQueueRunHooks();
        run.pendingQueueStart = true;
    }
    queuePanelStatus("Animation queued; it renders after the current job.");
}

void onCameraGroupRenamed(const std::string& oldName, const std::string& newName) {
    CameraSourceChoice& c = g_s.cameraChoice;
    // Only a chosen group is concerned; the name is compared without regard to case, as in the
    // Cameras menu.
    if (c.source != 2 || !text_case::equalsIgnoringCase(c.group, oldName)) return;
    // An empty new name means the group is gone, so the choice falls back to the current camera.
    if (newName.empty()) {
        c.source = 0;
        c.group.clear();
    } else {
        c.group = newName;
    }
    refreshRenderSettingsTexts();
}

bool queueCameraGroup(const std::string& name, bool start) {
    if (!g_c.start) return false;
    if (findCameraGroupIndex(cameraGroups(), name) < 0) {
        queuePanelStatus("There is no camera group named \"" + name + "\".");
        return false;
    }
    if (!addCameraJobs(true, &name)) return false;
    // The group's cameras are in the queue already; starting with the camera source would queue
    // the panel's own choice as well. The result says that jobs were queued, whether or not the
    // start then went through.
    if (start) startRender(false);
    return true;
}

// Renders to a host's order by borrowing the panel: the order is written into the fields,
// startRender makes its job from them, and the fields and settings are put back. That works
// because the job is a copy by the time startRender returns. False when a needed field is missing.
bool startHostRender(const HostRenderOrder& order) {
    if (!exists(g_c.width) || !exists(g_c.height) || !exists(g_c.output) || !exists(g_c.samples)) return false;
    const Settings kept = g_s;
    // Kept as texts, so whatever stood in the fields comes back exactly, a half-typed number
    // included.
    const std::string samples = textOf(g_c.samples), output = textOf(g_c.output);
    const std::string width = textOf(g_c.width), height = textOf(g_c.height);
    g_s.cameraChoice.source = 0;
    // Custom, so that the size comes from the fields written next and not from the camera.
    g_s.sizePreset = 4;
    setSizeFieldTexts(order.width, order.height);
    fs::path target = order.file;
    setUnsavedHostRenderPath({});
    if (target.empty()) {
        // The render without a file of the host: the last one only, under the cache.
        const fs::path folder = storage::cacheRootPath() / "unsaved-renders";
        std::error_code error;
        // Empties the folder first, which is what keeps a single unsaved render there; the error
        // code lets a folder that cannot be removed pass without an exception.
        fs::remove_all(folder, error);
        fs::create_directories(folder, error);
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        char name[64];
        std::strftime(name, sizeof name, "render_%Y%m%d-%H%M%S.png", &local);
        target = folder / name;
        setUnsavedHostRenderPath(target);
    }
    setText(g_c.output, target.string());
    // An order of 0 samples keeps the panel's own count.
    if (order.samples != 0) setText(g_c.samples, std::to_string(order.samples));
    g_s.overwrite = order.overwrite;
    startRender(false);
    // startRender may have saved the view to return to and remembered a "Keep" answer. Those two
    // are carried over; the rest of g_s goes back to what it was. Losing savedCamera here would
    // leave restoreCamera with nothing to restore.
    const Settings after = g_s;
    g_s = kept;
    g_s.savedCamera = after.savedCamera;
    g_s.rememberedOutput = after.rememberedOutput;
    setText(g_c.samples, samples);
    setText(g_c.output, output);
    // Set by hand around the two writes because the old contents go back as texts, not as the
    // numbers setSizeFieldTexts takes.
    g_s.programmaticSize = true;
    setText(g_c.width, width);
    setText(g_c.height, height);
    g_s.programmaticSize = false;
    refreshRenderSettingsTexts();
    const RenderQueueRunState& run = renderRunState();
    // A studio still is just a request at this point, so the request counts too. The result below
    // is true even if nothing runs; only the log tells the difference.
    const bool running = run.highQualityActive || run.highQualityStartRequest.has_value() || activeRenderChild().has_value();
    log_stream::writeLine(std::string("HOST RENDER started running=") + (running ? "1" : "0"));
    return true;
}

// Carries out one control's command or notification. 0 means it was not handled here and is the
// caller's to pass on, as with an Esc that had nothing to cancel; other answers mean it was taken.
int handleRenderQueueCommand(int id, int code) {
    if (!g_c.start) return 0;
    // Exceptions from job building, queue edits or starts end in a box, and the command still
    // counts as handled.
    try {
        switch (id) {
        case 2:
        case 114: return cancel(id);
        case 113:
            startHighQualityRender();
            return 1;
        case 126:
            g_s.overwrite = !g_s.overwrite;
            refreshRenderSettingsTexts();
            return 1;
        case 127:
        case 128: addCameraJobs(id == 128); return 1;
        case 131:
            // Other notices of the list are taken without effect.
            if (code == static_cast<int>(wl::LBN_SELCHANGE)) loadSelectedJobIntoPanel();
            return 2;
        case 119:
        case 123:
            // Moving rows during a run would shift jobs under currentQueueIndex, so moves and
            // removals are dropped without a message while anything renders from the queue or the
            // studio.
            if (!busyOrQueued()) showEdit(moveQueueJob(renderRunState().queue, selectedRow(), id == 119));
            return 1;
        case 129:
            if (!busyOrQueued()) showEdit(removeQueueJob(renderRunState().queue, selectedRow()));
            return 1;
        case 130:
            if (!busyOrQueued()) applyToSelectedJob();
            return 1;
        case 125:
            chooseOutput();
            return 1;
        case 1649:
            if (!busy()) elementsMenu();
            return 1;
        case 1780:
            if (!busy() && render_output::showRenderElementsDialog(mainWindow(), textOf(g_c.output).substr(0, 32767),
                                                                   g_s.elementMask, g_s.outputOptions, false)) {
                log_stream::Line("RENDER OUTPUT OPTIONS").field("mask", g_s.elementMask)
                    .text("options", formatOutputOptions(g_s.outputOptions)).write();
                refreshRenderSettingsTexts();
            }
            return 1;
        case 1790:
        case 1791:
            if (!busy()) upscaleCommand(id);
            return 1;
        case 4600:
            saveLastRenderAs();
            return 1;
        case 4606:
            queuePanelStatus(copyLastRenderToClipboard());
            return 2;
        case 720:
            sizeMenu();
            return 1;
        case 898:
            if (!busy()) qualityMenu();
            return 1;
        case 899:
            if (!busy()) sceneStateMenu();
            return 1;
        case 4601:
            if (!busy()) aspectMenu();
            return 1;
        case 4602:
            g_s.locked = !g_s.locked;
            // Locking takes the ratio in force at that moment, from the preset or else the fields.
            // Unlocking leaves it stored.
            if (g_s.locked) g_s.ratio = aspectRatioFor(g_s.aspectPreset, readNumber(g_c.width), readNumber(g_c.height));
            refreshRenderSettingsTexts();
            log_stream::writeLine(std::string("HQ ASPECT lock=") + (g_s.locked ? "1" : "0") +
                                  " ratio=" + log_stream::formatDefault(g_s.ratio));
            return 1;
        case 4603:
        case 4604:
            if (code == static_cast<int>(wl::EN_CHANGE)) sizeFieldChanged(id);
            return 2;
        case 4605:
            if (code == static_cast<int>(wl::EN_CHANGE)) refreshRenderSettingsTexts();
            return 2;
        case 5880:
            // Stricter than its neighbours: a child render or a running queue also keeps the
            // camera choice closed.
            if (!anythingRenders()) camerasMenu();
            return 1;
        case 4607:
            // The ratio is applied when the focus leaves the field, not at each key, since "16:"
            // on the way to "16:9" is no ratio yet.
            if (code == static_cast<int>(wl::EN_KILLFOCUS)) typedAspectRatio();
            return 2;
        default: return 0;
        }
    } catch (const std::exception& e) {
        themedMessageBox(mainWindow(), e.what(), "Render queue", wl::MB_OK | wl::MB_ICONERROR);
        return 1;
    }
}

// No value means there is no field; an empty text means the field is there and empty.
std::optional<std::string> queueOutputFieldText() {
    if (!exists(g_c.output)) return std::nullopt;
    return textOf(g_c.output);
}

void setQueueOutputFieldText(const std::string& text) {
    if (exists(g_c.output)) setText(g_c.output, text);
}

}  // namespace render_queue
