#include "ui/documents/document_services.h"

#include "app/process/log_stream.h"
#include "storage/project_file.h"
#include "storage/viewer_settings.h"
#include "ui/themed_dialog/themed_message_box.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace documents {
namespace {

std::optional<std::uint64_t> g_baseline;
// The last clean point could not take its fingerprint: until one succeeds nothing is known
// to be saved, so the check answers as for a failed fingerprint.
bool g_cleanPointFailed = false;
wl::MenuHandle g_recentMenu = 0;

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool sceneOpen() { return documentHooks().sceneOpen && documentHooks().sceneOpen(); }

std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }
std::string folderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// A switch of at most three characters that begins with `first`.
bool shortSwitchStartsWith(const char* name, char first) {
    const char* v = std::getenv(name);
    return v && v[0] == first && std::string_view(v).size() <= 3;
}

}  // namespace


std::vector<std::string> recentFiles() {
    std::vector<std::string> out;
    for (int n = 1; n <= 8; ++n) {
        std::string v = storage::readViewerSetting("recentHalcyte" + std::to_string(n), "");
        if (!v.empty()) out.push_back(v);
    }
    return out;
}

void refreshRecentMenu() {
    if (!g_recentMenu || !wl::isMenu(g_recentMenu)) return;
    while (wl::getMenuItemCount(g_recentMenu) > 0)
        if (!wl::deleteMenuItem(g_recentMenu, 0)) break;
    std::vector<std::string> files = recentFiles();
    if (files.empty()) {
        wl::appendMenu(g_recentMenu, wl::MF_STRING | wl::MF_GRAYED, 3610, "(none)");
        return;
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        wl::appendMenu(g_recentMenu, wl::MF_STRING, 3610 + i,
                       std::to_string(i + 1) + "  " + fileNameOf(files[i]) + "\t" + folderOf(files[i]));
}

void buildFileMenu(wl::MenuHandle menu) {
    wl::appendMenu(menu, wl::MF_STRING, 111, "Open...\tCtrl+O");
    wl::appendMenu(menu, wl::MF_STRING, 3601, "Open scene config only...");
    g_recentMenu = wl::createPopupMenu();
    wl::appendMenu(menu, wl::MF_POPUP, g_recentMenu, "Recent files");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING, 3602, "Save settings\tCtrl+S");
    wl::appendMenu(menu, wl::MF_STRING, 3603, "Save settings as...");
    wl::appendMenu(menu, wl::MF_STRING, 3604, "Save scene with 3D content...");
    refreshRecentMenu();
}

void addRecentFile(const std::filesystem::path& file) {
    std::string path = std::filesystem::absolute(file).lexically_normal().string();
    std::vector<std::string> list = recentFiles();
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
    for (int n = 1; n <= 8; ++n)
        storage::writeViewerSetting("recentHalcyte" + std::to_string(n), n <= static_cast<int>(list.size()) ? list[n - 1] : "");
    refreshRecentMenu();
}

std::string documentWindowTitle(const std::filesystem::path& path) {
    std::string name = path.stem().string();
    std::string ext = path.extension().string();
    if (ext == ".max" || ext == ".blend") name = path.filename().string();
    if ((name.empty() || name == "scene" || name == "prepared") && path.has_parent_path())
        name = path.parent_path().filename().string();
    return name.empty() ? "Halcyte" : "Halcyte \xE2\x80\x94 " + name;
}

bool isVrscenePath(const std::filesystem::path& path) { return lower(path.extension().string()) == ".vrscene"; }

std::uint64_t documentFingerprint(const StudioProject& captured) {
    StudioProject project = captured;
    project.camera = CameraState{};
    for (CameraBookmark& c : project.cameras) c.thumbnailPng.clear();
    for (RenderQueueEntry& e : project.renderQueue) e.status = "Ready";
    std::filesystem::path where = project.scenePath.empty() ? std::filesystem::path("/") : project.scenePath.parent_path() / "fingerprint.pstudio";
    std::string bytes = storage::serializeStudioProject(project, where);
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

void markDocumentClean() {
    bool open = sceneOpen();
    g_cleanPointFailed = false;
    if (!open || !documentHooks().capture) {
        g_baseline.reset();
        log_stream::Line("DOCUMENT CLEAN none").field("empty_state", open ? 0 : 1).write();
        return;
    }
    try {
        g_baseline = documentFingerprint(documentHooks().capture());
        log_stream::writeLine("DOCUMENT CLEAN");
    } catch (const std::exception& e) {
        g_baseline.reset();
        g_cleanPointFailed = true;
        log_stream::Line("DOCUMENT FINGERPRINT failed:").raw(" ").raw(log_stream::escapeValue(e.what())).write();
    }
}

bool hasUnsavedChanges(bool log) {
    bool askOnError = !shortSwitchStartsWith("HALCYTE_CLOSE_PROMPT_ON_ERROR", '0');
    bool open = sceneOpen();
    if (g_cleanPointFailed && open) {
        log_stream::Line("CLOSE CHECK baseline=0 clean_point=failed").field("ask", askOnError ? 1 : 0).write();
        return askOnError;
    }
    if (!g_baseline || !open || !documentHooks().capture) {
        if (log)
            log_stream::Line("CLOSE CHECK").field("baseline", g_baseline ? 1 : 0).field("empty_state", open ? 0 : 1)
                .field("scene", open ? 1 : 0).field("changed", 0).write();
        return false;
    }
    try {
        bool changed = documentFingerprint(documentHooks().capture()) != *g_baseline;
        if (log) log_stream::Line("CLOSE CHECK").field("baseline", 1).field("changed", changed ? 1 : 0).write();
        return changed;
    } catch (const std::exception& e) {
        log_stream::Line("CLOSE CHECK fingerprint failed:").raw(" ").raw(log_stream::escapeValue(e.what()))
            .field("ask", askOnError ? 1 : 0).write();
        return askOnError;
    }
}

namespace {
bool g_skipClosePrompts = false;
}  // namespace

void skipClosePrompts() { g_skipClosePrompts = true; }
bool closePromptsSkipped() { return g_skipClosePrompts || shortSwitchStartsWith("HALCYTE_NO_CLOSE_PROMPT", '1'); }

bool confirmCloseDocument(wl::WindowHandle owner) {
    if (closePromptsSkipped()) return true;
    if (!hasUnsavedChanges(true)) return true;
    // Escape and the close box answer the box's cancel id: only Cancel may carry it.
    constexpr int kSave = static_cast<int>(wl::IDYES), kDontSave = static_cast<int>(wl::IDNO),
                  kCancel = static_cast<int>(wl::IDCANCEL);
    int answer = themedChoiceBox(owner,
                                 "Cameras, lighting, materials, scene states or render settings changed since this scene "
                                 "was opened or saved.\n\nSave them as a Halcyte settings file before closing?",
                                 "Save changes before closing?", wl::MB_ICONWARNING,
                                 {{kSave, "Save"}, {kDontSave, "Don't save"}, {kCancel, "Cancel"}}, 0);
    const char* word = answer == kSave ? "save" : answer == kDontSave ? "dont-save" : "cancel";
    log_stream::Line("CLOSE PROMPT").field("answer", word).write();
    if (answer == kDontSave) return true;
    if (answer != kSave) return false;
    if (documentHooks().save) documentHooks().save();
    return !hasUnsavedChanges(true);
}

}  // namespace documents
