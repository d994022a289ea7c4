/*
 * Derives the render folder, the render file name and the project's display name from one
 * NamingInputs snapshot. Each derivation tries its sources in a fixed order and takes the first
 * usable one, so the order of the checks is the ranking. The overloads without inputs fill the
 * snapshot from the hooks. A timer drives updateHostDocumentTitle, which renews the window title
 * when the host document changes and then the high-quality output field, whose text is replaced
 * just while it is empty or still the last default.
 */
#include "ui/documents/document_identity.h"

#include "app/process/log_stream.h"
#include "platform/os/text_case.h"
#include "platform/wl/message_queue.h"
#include "storage/output_folders.h"
#include "ui/documents/document_hooks.h"
#include "ui/documents/document_services.h"
#include "ui/documents/session_files.h"

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace documents {
namespace fs = std::filesystem;
namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes of
// non-ASCII text can be.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Does no bounds check; the caller makes sure that from + count lies within the text.
bool isDigits(const std::string& s, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// A path that cannot be looked up counts as no directory instead of throwing.
bool isDirectory(const fs::path& path) {
    std::error_code error;
    return !path.empty() && fs::is_directory(path, error);
}

// The project's path wins over the scene's; both may be empty.
fs::path basePath(const NamingInputs& in) { return in.projectPath.empty() ? in.scenePath : in.projectPath; }

// The folders the derivations look in: the base path's and the scene's.
std::vector<fs::path> candidates(const NamingInputs& in) { return {basePath(in).parent_path(), in.scenePath.parent_path()}; }

std::string stemOf(const std::string& path) { return fs::path(path).stem().string(); }

// What the title was last made from, and the base path this holds for.
struct TitleMemory {
    fs::path base;
    std::string document;
};
TitleMemory g_title;

}  // namespace

// Works byte by byte and leaves bytes from 0x80 up alone, so UTF-8 names survive. Trailing blanks
// and dots go: "a:b. " becomes "a_b". The result can be empty, which callers have to handle.
std::string sanitizeFileName(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out;
}

bool isMeaningfulName(const std::string& name) {
    if (name.empty()) return false;
    const std::string low = lower(name);
    if (low == "untitled" || low == "scene") return false;
    // Refuses eight digits, a dash, six digits and a dash at the start, as in 12345678-123456-x.
    // The size check comes first because index 15 is read.
    if (name.size() > 15 && isDigits(name, 0, 8) && name[8] == '-' && isDigits(name, 9, 6) && name[15] == '-') return false;
    return true;
}

void trimInPlace(std::string& text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const std::size_t end = text.find_last_not_of(space);
    text.erase(end == std::string::npos ? 0 : end + 1);
    // For blank text the first erase has emptied it already, and the size stands in for npos here.
    text.erase(0, text.find_first_not_of(space) == std::string::npos ? text.size() : text.find_first_not_of(space));
}

fs::path currentSceneDocumentPath(const NamingInputs& in) {
    if (in.current.kind != storage::DocumentKind::Scene || in.current.path.empty()) return {};
    // The scenes are compared just when both are known; a record without a scene path is accepted.
    if (!in.current.scenePath.empty() && !in.scenePath.empty() && !sameFile(in.current.scenePath, in.scenePath)) return {};
    return in.current.path;
}

fs::path defaultOutputFolder(const NamingInputs& in) {
    const std::vector<fs::path> folders = candidates(in);
    // The host document's folder is taken without checking that it exists, unlike the two sources
    // after it.
    for (const fs::path& c : folders)
        if (std::string doc = hostDocumentFromBindings(c); !doc.empty()) return fs::path(doc).parent_path();
    if (fs::path doc = currentSceneDocumentPath(in); !doc.empty() && isDirectory(doc.parent_path())) return doc.parent_path();
    for (const fs::path& c : folders) {
        // An empty folder is skipped, since the joined path would be relative and read from the
        // working directory.
        const std::string source = c.empty() ? std::string() : readJsonFileString(c / "prepared.json", "source");
        if (!source.empty() && isDirectory(fs::path(source).parent_path())) return fs::path(source).parent_path();
    }
    // folders has two entries in every case, so the first can be read unchecked. An internal
    // folder is still the answer when there is no fallback.
    if (folders[0].empty() || isInternalFolder(folders[0])) {
        const std::vector<fs::path> fallback = storage::renderFallbackFolders();
        if (!fallback.empty()) return fallback.front();
    }
    return fs::absolute(folders[0]).lexically_normal();
}

std::string defaultRenderFileName(const NamingInputs& in, bool withCamera) {
    const std::vector<fs::path> folders = candidates(in);
    std::string name;
    for (const fs::path& c : folders)
        if (name.empty()) name = stemOf(hostDocumentFromBindings(c));
    if (name.empty()) name = currentSceneDocumentPath(in).stem().string();
    for (const fs::path& c : folders)
        if (name.empty() && !c.empty()) name = stemOf(readJsonFileString(c / "prepared.json", "source"));
    if (name.empty() && !in.projectPath.empty()) name = in.projectPath.stem().string();
    if (name.empty() && !in.scenePath.empty()) {
        name = in.scenePath.stem().string();
        // A scene file called "scene" says nothing, so its folder names it: /jobs/Kitchen/scene.x
        // gives Kitchen.
        if (lower(name) == "scene") name = in.scenePath.parent_path().filename().string();
    }
    name = sanitizeFileName(name);
    // Sanitising can empty the name, so this check has to follow it. An empty studio gets the
    // fixed name whatever was found.
    if (name.empty() || in.emptyState) return "Halcyte render.png";
    std::string camera;
    // An index beyond the list means no camera part. Name Kitchen with camera Cam:1 gives
    // Kitchen_Cam_1.png.
    if (withCamera && in.activeCamera < in.cameraNames.size()) camera = sanitizeFileName(in.cameraNames[in.activeCamera]);
    return name + (camera.empty() ? "" : "_" + camera) + ".png";
}

// Unlike the render name, each source must pass isMeaningfulName, so a stem such as "untitled"
// falls through to the next one.
std::string projectDisplayName(const NamingInputs& in) {
    std::vector<fs::path> folders;
    if (!in.projectPath.empty()) folders.push_back(in.projectPath.parent_path());
    if (!in.scenePath.empty()) folders.push_back(in.scenePath.parent_path());
    for (const fs::path& f : folders)
        if (std::string stem = stemOf(readJsonFileString(f / "bindings.json", "host_document")); isMeaningfulName(stem)) return stem;
    if (std::string stem = currentSceneDocumentPath(in).stem().string(); isMeaningfulName(stem)) return stem;
    if (std::string stem = in.projectPath.stem().string(); isMeaningfulName(stem)) return stem;
    for (const fs::path& f : folders)
        if (std::string stem = stemOf(readJsonFileString(f / "prepared.json", "source")); isMeaningfulName(stem)) return stem;
    for (const fs::path& f : folders)
        if (!isInternalFolder(f) && isMeaningfulName(f.filename().string())) return f.filename().string();
    return "Halcyte project";
}

NamingInputs studioNamingInputs() {
    const DocumentHooks& hooks = documentHooks();
    NamingInputs in;
    in.emptyState = !(hooks.sceneOpen && hooks.sceneOpen());
    in.scenePath = hooks.openScenePath ? hooks.openScenePath() : fs::path();
    in.projectPath = hooks.projectPath ? hooks.projectPath() : fs::path();
    in.current = currentDocument();
    // The hook writes the active card's index into the snapshot through its reference parameter.
    if (hooks.cameraNames) in.cameraNames = hooks.cameraNames(in.activeCamera);
    return in;
}

fs::path defaultOutputFolder() { return defaultOutputFolder(studioNamingInputs()); }
std::string defaultRenderFileName(bool withCamera) { return defaultRenderFileName(studioNamingInputs(), withCamera); }
std::string projectDisplayName() { return projectDisplayName(studioNamingInputs()); }

bool hqOutputFollowsCamera() {
    // Read once, at the first call; later changes to the environment have no effect on this
    // process.
    static const bool follows = [] {
        const char* v = std::getenv("HALCYTE_HQ_OUTPUT_FOLLOWS_CAMERA");
        return !(v && v[0] == '0' && std::string_view(v).size() <= 3);
    }();
    return follows;
}

void updateHostDocumentTitle() {
    const DocumentHooks& hooks = documentHooks();
    const wl::WindowHandle main = hooks.mainWindow ? hooks.mainWindow() : 0;
    if (!main) return;
    const NamingInputs in = studioNamingInputs();
    const fs::path base = basePath(in);
    const std::string doc = readSessionFile(base);
    // On a new base path, the remembered document restarts from what the title shows now, so an
    // already correct title is not set and logged again.
    if (base != g_title.base) {
        g_title.base = base;
        g_title.document = hooks.titleSource ? hooks.titleSource() : std::string();
    }
    if (doc.empty() || doc == g_title.document) return;
    g_title.document = doc;
    wl::setWindowText(main, documentWindowTitle(doc));
    log_stream::writeLine("HOST DOCUMENT " + log_stream::escapeValue(doc));
    updateHighQualityOutputDefault("host-document");
}

// Answers the text to put into the field, or nothing to leave it. With last default /a/x.png, a
// field holding /a/x.png or nothing takes /b/y.png, while /c/own.png stays and the last default is
// kept too. Comparison ignores case.
std::optional<std::string> outputFieldDefault(const std::string& current, std::optional<std::string>& lastDefault,
                                              const std::string& value) {
    const auto same = [](const std::string& a, const std::string& b) { return text_case::lowerCase(a) == text_case::lowerCase(b); };
    if (!current.empty() && (!lastDefault || !same(current, *lastDefault))) return std::nullopt;
    // Renewed even if the field already shows the value, so that it still counts as a default next
    // time.
    lastDefault = value;
    if (same(current, value)) return std::nullopt;
    return value;
}

namespace {

std::optional<std::string>& lastOutputDefault() {
    static std::optional<std::string> text;
    return text;
}

}  // namespace

// Marks text already in the field as a default, which lets the next update replace it. Missing or
// empty text changes nothing.
void takeOutputFieldAsDefault(const std::optional<std::string>& text) {
    if (text && !text->empty()) lastOutputDefault() = *text;
}

void updateHighQualityOutputDefault(const char* why) {
    std::optional<std::string>& lastDefault = lastOutputDefault();
    const DocumentHooks& hooks = documentHooks();
    const std::optional<std::string> current = hooks.outputFieldText ? hooks.outputFieldText() : std::nullopt;
    // A missing field returns before the last default is touched.
    if (!current || !hooks.setOutputFieldText) return;
    const std::string value = (defaultOutputFolder() / defaultRenderFileName(true)).string();
    const std::optional<std::string> text = outputFieldDefault(current->substr(0, 32767), lastDefault, value);
    if (!text) return;
    hooks.setOutputFieldText(*text);
    log_stream::writeLine("HQ OUTPUT DEFAULT " + log_stream::escapeValue(*text) + " why=" + why);
}

// Later calls do nothing, so there is one timer per process.
void startHostDocumentTitleTimer() {
    static bool started = false;
    if (started) return;
    started = true;
    wl::setTimer(0, 0x4D54, 1000, [](wl::WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t) { updateHostDocumentTitle(); });
}

}  // namespace documents
