/*
 * Maps file paths to 1-based float indices and back, for two separate lists that share the same
 * helpers. Registering makes the path absolute and normal, searches the list under its lock and
 * appends only when no entry matches. Looking up floors the index and copies the path out under
 * the same lock. Nothing here removes or reorders entries, so an index once handed out keeps its
 * meaning.
 */
#include "app/records/post_file_lists.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace render_output {
namespace {

// Created on first use and never destroyed: static users may still reach them at exit.
PostFileList& imageList() {
    static PostFileList* list = new PostFileList;
    return *list;
}

PostFileList& lutList() {
    static PostFileList* list = new PostFileList;
    return *list;
}

bool separator(char c) { return c == '/' || c == '\\'; }

// A relative path is resolved against the current directory at the time of the call, before the
// lock is taken.
float registerIn(PostFileList& list, const std::filesystem::path& path, const char* fullMessage) {
    if (path.empty()) return 0.0f;
    const std::filesystem::path normal = std::filesystem::absolute(path).lexically_normal();
    // One lock spans the search and the append, so two threads registering the same new path get
    // the same index.
    std::lock_guard<std::mutex> lock(list.mutex);
    for (std::size_t i = 0; i < list.entries.size(); ++i)
        if (samePostFilePath(list.entries[i], normal)) return static_cast<float>(i + 1);
    // Tested after the search, so a full list still returns the index of a path it already holds.
    if (list.entries.size() >= static_cast<std::size_t>(kPostFileListCap)) throw std::runtime_error(fullMessage);
    list.entries.push_back(normal);
    return static_cast<float>(list.entries.size());
}

std::filesystem::path lookUp(PostFileList& list, float index) {
    // Written as a negated comparison so that NaN is turned away together with values below 1.
    if (!(index >= 1.0f)) return {};
    const double whole = std::floor(static_cast<double>(index));
    if (whole > 18446744073709551615.0) return {};
    // Index 2.9 floors to 2 and gives position 1, the second entry.
    const std::uint64_t position = static_cast<std::uint64_t>(whole) - 1;
    std::lock_guard<std::mutex> lock(list.mutex);
    return position < list.entries.size() ? list.entries[position] : std::filesystem::path();
}

}  // namespace

bool samePostFilePath(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::string& ta = a.native();
    const std::string& tb = b.native();
    const std::size_t ra = a.root_name().native().size(), rb = b.root_name().native().size();
    if (std::string_view(ta).substr(0, ra) != std::string_view(tb).substr(0, rb)) return false;
    // Walk both texts, a run of separators on either side matching a run on the other.
    std::size_t i = ra, j = rb;
    // "/a//b" and "/a\b" match, because each run of separators is skipped as a whole on both
    // sides.
    while (i < ta.size() && j < tb.size()) {
        if (separator(ta[i]) && separator(tb[j])) {
            while (i < ta.size() && separator(ta[i])) ++i;
            while (j < tb.size() && separator(tb[j])) ++j;
            continue;
        }
        if (ta[i] != tb[j]) return false;
        ++i;
        ++j;
    }
    // Both texts must be used up: "/a/b/" and "/a/b" differ, since the last separator is left
    // over.
    return i == ta.size() && j == tb.size();
}

float registerBackplateFile(const std::filesystem::path& path) {
    return registerIn(imageList(), path, "Too many background plate files");
}
float registerLutFile(const std::filesystem::path& path) { return registerIn(lutList(), path, "Too many LUT files"); }
std::filesystem::path backplateFileForIndex(float index) { return lookUp(imageList(), index); }
std::filesystem::path lutFileForIndex(float index) { return lookUp(lutList(), index); }
// The mutex is not recursive, so a caller that holds it must not call the register or index
// functions of the same list.
PostFileList& backplateListLock() { return imageList(); }
PostFileList& lutListLock() { return lutList(); }

}  // namespace render_output
