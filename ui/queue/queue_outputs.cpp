/*
 * Turns the Output field's text into a full path and finds names for queued renders that clash
 * neither with another job nor, where asked, with something on disk. The finders build candidates
 * beside the given path through sibling, test them with queueUsesOutput and existsOnDisk, and take
 * the first free one. Nothing is reserved: a found name has to be stored in its job before the
 * next one is asked for, or both jobs get the same.
 */
#include "ui/queue/queue_outputs.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <system_error>

namespace render_queue {
namespace {

namespace fs = std::filesystem;

// symlink_status looks at the link itself, so a link whose target is missing still counts as a
// taken name.
bool existsOnDisk(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

bool trimOutputPath() {
    // Read once, at the first call; later changes of the variable have no effect. Unset or empty
    // keeps the trimming on.
    static const bool trim = [] {
        const char* value = std::getenv("HALCYTE_OUTPUT_PATH_TRIM");
        return !(value && value[0] == '0');
    }();
    return trim;
}

bool isTrimmed(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

fs::path sibling(const fs::path& path, const std::string& stem) {
    return path.parent_path() / (stem + path.extension().string());
}

}  // namespace

bool sameOutputPath(const fs::path& a, const fs::path& b) {
    // Compares the texts, not the files: "a/./b.png" and "a/b.png" differ here unless the caller
    // normalizes them first.
    return ::strcasecmp(a.string().c_str(), b.string().c_str()) == 0;
}

bool queueUsesOutput(const std::vector<RenderQueueEntry>& queue, const fs::path& path, std::uint64_t excluded) {
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (i != excluded && sameOutputPath(queue[i].job.output, path)) return true;
    }
    return false;
}

fs::path normalizeOutputPath(std::string_view field, const fs::path& documentFolder) {
    if (trimOutputPath()) {
        while (!field.empty() && isTrimmed(field.back())) field.remove_suffix(1);
        while (!field.empty() && isTrimmed(field.front())) field.remove_prefix(1);
        // The size test keeps a lone quote from counting as a pair. Blanks inside the quotes stay,
        // since trimming is already over.
        if (field.size() > 1 && field.front() == '"' && field.back() == '"') field = field.substr(1, field.size() - 2);
    }
    if (field.empty()) return {};
    fs::path path{std::string(field)};
    // With no document folder a relative path is resolved against the current directory by
    // fs::absolute below.
    if (!path.has_root_name() && !path.has_root_directory() && !documentFolder.empty()) path = documentFolder / path;
    return fs::absolute(path).lexically_normal();
}

fs::path numberedOutputPath(const fs::path& path, const std::vector<RenderQueueEntry>& queue, std::uint64_t excluded) {
    const std::string stem = path.stem().string();
    for (unsigned n = 1; n <= 99999; ++n) {
        char suffix[16];
        // At least three digits: 7 gives "_007", 1000 gives "_1000".
        std::snprintf(suffix, sizeof suffix, "_%03u", n);
        const fs::path candidate = sibling(path, stem + suffix);
        if (existsOnDisk(candidate) || queueUsesOutput(queue, candidate, excluded)) continue;
        return candidate;
    }
    return path;
}

fs::path uniqueQueueOutputPath(fs::path path, const std::vector<RenderQueueEntry>& queue, std::uint64_t ignore,
                               bool avoidFiles) {
    const std::string stem = path.stem().string();
    const fs::path original = path;
    auto taken = [&](const fs::path& p) { return queueUsesOutput(queue, p, ignore) || (avoidFiles && existsOnDisk(p)); };
    for (unsigned n = 2; taken(path); ++n) {
        // Built from the original stem each time, so "a (2)" is followed by "a (3)" and not by "a
        // (2) (3)".
        path = sibling(original, stem + " (" + std::to_string(n) + ")");
        if (n == 9999) break;
    }
    return path;
}

std::string cameraFileNamePart(std::string_view name) {
    if (name.rfind("[Home]", 0) == 0) return "Home";
    std::string part;
    for (char c : name) {
        if (c == '[' || c == ']') continue;
        // The cast keeps bytes above 127, as in UTF-8 letters, from looking like control
        // characters where char is signed. "[A] Front: left." ends as "A Front_ left".
        const bool refused = static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
        part += refused ? '_' : c;
    }
    const std::size_t first = part.find_first_not_of(' ');
    part = first == std::string::npos ? std::string() : part.substr(first);
    while (!part.empty() && (part.back() == ' ' || part.back() == '.')) part.pop_back();
    if (part.size() > 80) part.resize(80);
    return part.empty() ? "camera" : part;
}

fs::path cameraJobOutputPath(const fs::path& base, const std::vector<RenderQueueEntry>& queue, std::uint64_t jobIndex,
                             std::string_view cameraName) {
    const std::string stem = base.stem().string();
    const std::string named = cameraName.empty() ? std::string() : stem + "-" + cameraFileNamePart(cameraName);
    // The current view's job writes the Output field's own name while that is free, then
    // "<stem>-1", "<stem>-2"...
    for (std::uint64_t k = named.empty() ? 0 : 1;; ++k) {
        // For stem "shot" and camera "Front", k starts at 1: "shot-Front", "shot-Front (2)".
        // Without a camera it starts at 0: "shot", "shot-1".
        const std::string candidate = !named.empty() ? (k == 1 ? named : named + " (" + std::to_string(k) + ")")
                                      : k == 0       ? stem
                                                     : stem + "-" + std::to_string(k);
        const fs::path path = sibling(base, candidate);
        if (!existsOnDisk(path) && !queueUsesOutput(queue, path, jobIndex)) return path;
    }
}

std::string framesKeptText(std::uint32_t kept, std::uint32_t total, const fs::path& folder, bool resumable) {
    if (kept == 0) return "Nothing was saved.";
    std::string text = std::to_string(kept);
    // A total of 0 leaves the "of" part out.
    if (total != 0) text += " of " + std::to_string(total);
    text += kept == 1 ? " frame was" : " frames were";
    text += " kept in:\n" + folder.string();
    if (resumable) text += "\n\nResume renders the remaining frames and keeps these.";
    return text;
}

}  // namespace render_queue
