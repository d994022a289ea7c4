#include "studio/shell/shell_window.h"

#include "app/process/log_stream.h"
#include "platform/wl/controls.h"
#include "platform/wl/window_manager.h"
#include "storage/viewer_settings.h"
#include "studio/shell/empty_state.h"
#include "studio/shell/project_open_save.h"
#include "studio/shell/shell_buttons.h"
#include "studio/shell/shell_layout.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_menus.h"
#include "studio/shell/http_api_calls.h"
#include "studio/shell/shell_trackbars.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/stage_clock.h"
#include "studio/shell/status_line.h"
#include "studio/shell/window_placement.h"
#include "studio/tools/studio_commands.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/materials/material_overrides.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/render/render_settings_panel.h"
#include "ui/cameras/camera_commands.h"
#include "ui/documents/background_preparation.h"
#include "ui/documents/document_services.h"
#include "ui/documents/scene_refresh.h"
#include "ui/queue/close_during_render.h"
#include "ui/lighting/environment_panel.h"
#include "ui/numeric_row.h"
#include "ui/scope_guards.h"
#include "ui/shell_services.h"
#include "ui/states/undo_brackets.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>

namespace studio {
namespace {

std::mutex g_openMutex;
std::map<std::uintptr_t, std::string> g_openFiles;
std::uintptr_t g_nextOpenKey = 1;
std::atomic<std::uint64_t> g_lastTask{0};
std::map<int, std::string> g_commandTexts;  // UI thread only

std::optional<std::string> takeOpenFile(std::uintptr_t key) {
    std::lock_guard<std::mutex> lock(g_openMutex);
    auto it = g_openFiles.find(key);
    if (it == g_openFiles.end()) return std::nullopt;
    std::string path = std::move(it->second);
    g_openFiles.erase(it);
    return path;
}

void dropOpenFiles() {
    std::lock_guard<std::mutex> lock(g_openMutex);
    g_openFiles.clear();
}

std::string lowerExtension(const std::string& path) {
    std::string e = std::filesystem::path(path).extension().string();
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// The handler chain: the studio's own tools first, then what the session and the
// panels appended, in their order.
int offerToChain(wl::WindowHandle w, int id, int code, std::intptr_t lParam) {
    int answer = offerToStudioTools(w, id, code, lParam);
    if (answer) return answer;
    std::vector<ShellCommandHandler> chain = shellState().handlers;
    for (ShellCommandHandler h : chain)
        if ((answer = h(w, id, code, lParam)) != 0) return answer;
    return 0;
}

void routeCommand(wl::WindowHandle w, std::uintptr_t wp, std::intptr_t lp) {
    StudioShellState& s = shellState();
    int id = static_cast<int>(wl::loWord(wp)), code = static_cast<int>(wl::hiWord(wp));
    // A field without an id telling of its edit (the queue panel's Output being filled) is no command.
    if (id == 0 && code != 0 && lp != 0) return;
    struct DropText {
        int id;
        ~DropText() { g_commandTexts.erase(id); }
    } dropText{id};
    // A gesture whose control no longer drags ends before the command, so the command's
    // change is a step of its own.
    closeStaleUndoGesture();
    if (code == 0) s.userActed = true;
    bool queueLock = (s.queueRenderRunning || s.renderLockedBySession) && !s.hqRenderRunning;
    // Cancel and Stop and save reach the running job; the Render settings commands pass as well:
    // each knows what it may change while a render runs.
    if (queueLock && id != cmd::kCancelHq && id != cmd::kCancel && id != cmd::kStopAndSave &&
        !render_settings::passesRenderLock(id))
        return;
    if (!isCommandAllowed(id)) {
        if (id >= 100) explainCommandNeedsScene();
        return;
    }
    // Undo and redo apply nothing inside a bracket: they run before a command's opens.
    if (runUndoCommand(id)) return;
    bool unrecorded = (id >= 700 && id <= 709) || id == 720;
    if (unrecorded) beginUnrecordedChange();
    else beginUndoStep(commandUndoLabel(id), false, 0);
    // The bracket closes on every way out, also when a handler throws.
    struct Close {
        bool unrecorded;
        ~Close() {
            if (unrecorded) endUnrecordedChange();
            else endUndoStep();
        }
    } close{unrecorded};
    int answer = 0;
    if (id >= cmd::kRightTab0 && id <= cmd::kRightTab0 + 3) {
        s.rightTab = id - cmd::kRightTab0;
        switchSideTab();
        answer = 2;
    } else if (id >= cmd::kLeftTab0 && id <= cmd::kLeftTab0 + 2) {
        s.leftTab = id - cmd::kLeftTab0;
        switchSideTab();
        answer = 2;
    } else {
        answer = offerToChain(w, id, code, lp);
    }
    if (answer == 1) {
        refreshAllLabels();
        if (s.viewport && wl::isWindow(s.viewport)) wl::setFocus(s.viewport);
    }
    if (id == cmd::kOpen) clearUndoHistory();
}

void paintShell(wl::WindowHandle w) {
    StudioShellState& s = shellState();
    // The top-level window's own image is the back buffer the screen gets at once; the
    // shell draws into it directly (clipped to the invalid area) without a second copy.
    wl::PaintStruct paint;
    wl::Dc* target = wl::beginPaint(w, paint);
    struct End {
        wl::WindowHandle w;
        wl::PaintStruct& p;
        ~End() { wl::endPaint(w, p); }
    } end{w, paint};
    if (!target) return;
    wl::Dc& dc = *target;
    wl::Rect client{};
    wl::getClientRect(w, client);
    float scale = s.uiScale;
    // Every pixel is filled once: the band above the strips and the middle column in the
    // window colour, the two side strips in the panel colour.
    int top = scaled(s.hqPage ? 70 : 105, scale);
    int leftEdge = std::min(scaled(331, scale), client.right);
    int rightEdge = std::max(leftEdge, client.right - scaled(s.hqPage ? 663 : 331, scale));
    dc.fillRect({0, 0, client.right, top}, 0x1C1C1C);
    dc.fillRect({leftEdge, top, rightEdge, client.bottom}, 0x1C1C1C);
    dc.fillRect({0, top, leftEdge, client.bottom}, 0x272727);
    dc.fillRect({rightEdge, top, client.right, client.bottom}, 0x272727);
    if (s.viewport && wl::isWindowVisible(s.viewport)) {
        wl::Rect v{};
        wl::getWindowRect(s.viewport, v);
        v = wl::mapRectToClient(0, w, v);
        int t = scaled(2, scale);
        dc.fillRect({v.left - t, v.top - t, v.right + t, v.top}, 0x0D7DE8);
        dc.fillRect({v.left - t, v.bottom, v.right + t, v.bottom + t}, 0x0D7DE8);
        dc.fillRect({v.left - t, v.top, v.left, v.bottom}, 0x0D7DE8);
        dc.fillRect({v.right, v.top, v.right + t, v.bottom}, 0x0D7DE8);
    }
    if (!s.hqPage && s.rightTab != 0) {
        static const char* titles[5] = {"", "Material editor", "Light lister", "Scene state lister", "Object lister"};
        dc.selectFont(s.uiFont);
        dc.setBkMode(wl::TRANSPARENT);
        dc.setTextColor(0x0D7DE8);
        wl::Rect r{client.right - scaled(315, scale), scaled(117, scale), client.right, scaled(140, scale)};
        dc.drawText(titles[std::clamp(s.rightTab, 0, 4)], r, wl::DT_SINGLELINE | wl::DT_NOPREFIX);
    }
}

std::intptr_t onClose(wl::WindowHandle w, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    StudioShellState& s = shellState();
    log_stream::Line("SHELL CLOSE requested").field("asking", s.closeAsking ? 1 : 0).field("hq", s.hqRenderRunning ? 1 : 0)
        .field("replaced", s.closeReplaced ? 1 : 0).write();
    if (s.closeReplaced) return wl::defWindowProc(w, msg, wp, lp);
    if (s.closeAsking) return 0;
    s.closeAsking = true;
    // Closing cancels a running render: that question first, then the unsaved settings.
    bool agreed = render_queue::confirmCloseDuringRender(w) && documents::confirmCloseDocument(w);
    s.closeAsking = false;
    if (!agreed) {
        log_stream::writeLine("SHELL CLOSE kept open");
        return 0;
    }
    log_stream::writeLine("SHELL CLOSE accepted");
    return wl::defWindowProc(w, msg, wp, lp);
}

void onDestroy(wl::WindowHandle w) {
    StudioShellState& s = shellState();
    log_stream::Line("SHELL DESTROY").field("scene_change", s.sceneChange ? 1 : 0).write();
    wl::WindowPlacement placement;
    if (wl::getWindowPlacement(w, placement)) {
        s.placement = placement;
        s.placementKnown = true;
        storage::writeViewerSetting("windowPlacement", formatWindowPlacement(placement));
    }
    dropOpenFiles();
    // The refresh's timers live on this window: what it started ends with it. A background
    // preparation goes on through a scene change (its preview is what opens next).
    documents::abortSceneRefresh();
    if (!s.sceneChange) documents::endBackgroundPreparations();
    resetShellState();
    s.main = 0;
    setStudioShellWindow(0);
    if (!s.sceneChange) wl::postQuitMessage(0);
}

void onDropFiles(wl::WindowHandle w, wl::DropHandle drop) {
    std::vector<std::string> paths = wl::dragQueryFiles(drop);
    wl::dragFinish(drop);
    for (const std::string& p : paths) {
        std::string e = lowerExtension(p);
        if (documents::isVrscenePath(p) || e == ".pstudio" || e == ".halcyte" || e == ".k4pkg") {
            wl::setActiveWindow(w);
            openPathInStudio(p);
            return;
        }
    }
    setStatusMessage("Drop a Halcyte file (.halcyte) or a V-Ray scene (.vrscene) to open it.");
}

}  // namespace

bool postOpenFileRequest(wl::WindowHandle shell, std::uint64_t taskId, const std::string& path) {
    std::uintptr_t key;
    {
        std::lock_guard<std::mutex> lock(g_openMutex);
        key = g_nextOpenKey++;
        g_openFiles[key] = path;
    }
    if (wl::postMessage(shell, kMsgOpenFile, static_cast<std::uintptr_t>(taskId), static_cast<std::intptr_t>(key))) return true;
    takeOpenFile(key);  // nobody will take it: dropped here
    return false;
}

bool postShellCommand(int id, const std::string& text) {
    const wl::WindowHandle shell = shellState().main;
    if (!text.empty()) g_commandTexts[id] = text;
    if (shell && wl::postMessage(shell, wl::WM_COMMAND, static_cast<std::uintptr_t>(id), 0)) return true;
    g_commandTexts.erase(id);
    return false;
}

bool postShellCommandValue(int id, int value) {
    const wl::WindowHandle shell = shellState().main;
    const auto word = static_cast<std::uintptr_t>(id & 0xFFFF) | (static_cast<std::uintptr_t>(value & 0xFFFF) << 16);
    return shell && wl::postMessage(shell, wl::WM_COMMAND, word, 0);
}

std::string takeShellCommandText(int id) {
    const auto found = g_commandTexts.find(id);
    if (found == g_commandTexts.end()) return {};
    std::string text = std::move(found->second);
    g_commandTexts.erase(found);
    return text;
}

std::size_t pendingOpenFileRequests() {
    std::lock_guard<std::mutex> lock(g_openMutex);
    return g_openFiles.size();
}

std::uint64_t lastProcessedOpenFileTask() { return g_lastTask.load(); }

std::intptr_t studioShellWndProc(wl::WindowHandle w, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    StudioShellState& s = shellState();
    if (buildHookState().answering) {
        // Mid-build answers run none of the shell's logic; an open request is still freed.
        if (msg == kMsgOpenFile) takeOpenFile(static_cast<std::uintptr_t>(lp));
        return wl::defWindowProc(w, msg, wp, lp);
    }
    switch (msg) {
        case wl::WM_DESTROY:
            onDestroy(w);
            return 0;
        case wl::WM_SIZE:
            if (s.viewport) layoutStudio(static_cast<int>(wl::loWord(static_cast<std::uintptr_t>(lp))),
                                         static_cast<int>(wl::hiWord(static_cast<std::uintptr_t>(lp))));
            return 0;
        case wl::WM_SETFOCUS:
            if (s.viewport && wl::isWindowVisible(s.viewport)) {
                wl::setFocus(s.viewport);
                return 0;
            }
            break;
        case wl::WM_PAINT:
            paintShell(w);
            return 0;
        case wl::WM_CLOSE:
            return onClose(w, msg, wp, lp);
        case wl::WM_ERASEBKGND:
            return 1;
        case wl::WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<wl::MinMaxInfo*>(lp);
            wl::Rect work = wl::monitorFromWindow(w).work;
            info->minTrackSize = {std::min(work.width(), scaled(1300, s.uiScale)), std::min(work.height(), scaled(850, s.uiScale))};
            return 0;
        }
        case wl::WM_DRAWITEM:
            paintShellButton(*reinterpret_cast<const wl::DrawItemStruct*>(lp));
            return 1;
        case wl::WM_COMMAND:
            routeCommand(w, wp, lp);
            return 0;
        case wl::WM_NOTIFY:
            if (auto* draw = reinterpret_cast<wl::NmCustomDraw*>(lp); draw && draw->hdr.code == wl::NM_CUSTOMDRAW)
                if (std::optional<std::intptr_t> answer = customDrawShellControl(*draw)) return *answer;
            break;
        case wl::WM_HSCROLL:
            onShellTrackbarScroll(wp, static_cast<wl::WindowHandle>(lp));
            return 0;
        case wl::WM_TIMER:
            if (wp == kShellSettleTimer) {
                wl::killTimer(w, kShellSettleTimer);
                if (!s.userActed) documents::markDocumentClean();
                return 0;
            }
            break;
        case wl::WM_INITMENUPOPUP:
            prepareStudioMenuPopup(static_cast<wl::MenuHandle>(wp));
            greyEmptyStateMenuPopup(static_cast<wl::MenuHandle>(wp));
            break;
        case wl::WM_CTLCOLOREDIT: {
            auto* dc = reinterpret_cast<wl::Dc*>(wp);
            if (dc) dc->setTextColor(0xFFFFFF), dc->setBkColor(0x1C1C1C), dc->setDcBrushColor(0x1C1C1C);
            return wl::brushOf(0x1C1C1C);
        }
        case wl::WM_CTLCOLORLISTBOX: case wl::WM_CTLCOLORBTN: case wl::WM_CTLCOLORDLG: case wl::WM_CTLCOLORSCROLLBAR: {
            auto* dc = reinterpret_cast<wl::Dc*>(wp);
            if (dc) dc->setTextColor(0xFFFFFF), dc->setBkColor(0x272727);
            return wl::brushOf(0x272727);
        }
        case wl::WM_CTLCOLORSTATIC: {
            auto* dc = reinterpret_cast<wl::Dc*>(wp);
            bool status = static_cast<wl::WindowHandle>(lp) == s.statusWindow;
            if (dc) dc->setTextColor(0xFFFFFF), dc->setBkColor(status ? 0x1C1C1C : 0x272727);
            return wl::brushOf(status ? 0x1C1C1C : 0x272727);
        }
        case wl::WM_DROPFILES:
            onDropFiles(w, static_cast<wl::DropHandle>(wp));
            return 0;
        case wl::WM_DPICHANGED: {
            const wl::Rect* r = reinterpret_cast<const wl::Rect*>(lp);
            relayoutForDpi(wl::hiWord(wp), r ? std::optional<wl::Rect>(*r) : std::nullopt);
            wl::updateSizeLimits(w);
            return 0;
        }
        case kMsgDpiRelayout:
            relayoutForDpi(static_cast<unsigned>(wp), std::nullopt);
            return 0;
        // A row's change is a gesture: a drag (1) lasts while the row holds the mouse; quick
        // steps (2) of one row merge into one undo step.
        case WM_NUMERIC_ROW_CHANGING:
            beginUndoGesture(static_cast<wl::WindowHandle>(lp), wp == 1, wp == 2);
            return 0;
        case WM_NUMERIC_ROW_DRAG_END:
            endUndoGesture(static_cast<wl::WindowHandle>(lp));
            if (materials::onMaterialEditorRow(static_cast<wl::WindowHandle>(lp))) materials::endMaterialEditGesture();
            return 0;
        case WM_NUMERIC_ROW_CHANGED:
            environment_tab::onEnvironmentRowChanged(static_cast<wl::WindowHandle>(lp));
            materials::onMaterialEditorValueChanged(static_cast<wl::WindowHandle>(lp), wp == 1);
            cameras::onCameraOptionsRowChanged(static_cast<wl::WindowHandle>(lp));
            refreshAllLabels();
            settleUndoGesture(static_cast<wl::WindowHandle>(lp), wp == 1);
            return 0;
        case kMsgCameraCard: {
            s.userActed = true;
            const int code = static_cast<int>(wp);
            const char* label = code == 1   ? ""
                                : code == 2 ? "Add camera"
                                : code == 3 ? "Update camera"
                                : code == 4 ? "Delete camera"
                                : code == 8 ? "Camera resolution"
                                            : "Camera scene state";
            beginUndoStep(label, code == 1, 0);
            UndoBracketGuard bracket;
            cameras::runCameraCardCommand(w, code, static_cast<std::int64_t>(lp));
            refreshAllLabels();
            return 0;
        }
        case kMsgOpenFile: {
            std::optional<std::string> path = takeOpenFile(static_cast<std::uintptr_t>(lp));
            log_stream::Line("HTTP API openFile").field("task", static_cast<unsigned long long>(wp)).write();
            wl::setActiveWindow(w);
            if (path) openPathInStudio(*path);
            std::uint64_t task = wp, seen = g_lastTask.load();
            while (task > seen && !g_lastTask.compare_exchange_weak(seen, task)) {
            }
            if (const HttpApiCalls& api = httpApiCalls(); api.raiseLastProcessedTaskId) api.raiseLastProcessedTaskId(task);
            log_stream::Line("HTTP API openFile done").field("task", static_cast<unsigned long long>(wp)).write();
            return 0;
        }
        case kMsgHostReplaces:
            log_stream::writeLine("SHELL CLOSE replaced by the host");
            s.closeReplaced = true;
            wl::postMessage(w, wl::WM_CLOSE, 0, 0);
            return 0;
        default:
            break;
    }
    return wl::defWindowProc(w, msg, wp, lp);
}

}  // namespace studio
