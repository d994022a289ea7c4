/*
 * Reads and writes viewer.ini and parses its texts. Each access asks for the path through
 * settingsFolder, so the first one may also create the folder and copy the old settings in. The
 * integer and number parsers accept trailing text and report when nothing was read, which lets
 * callers choose their own default.
 */
#include "storage/viewer_settings.h"

#include "platform/os/ini_file.h"
#include "storage/pending_output.h"
#include "storage/user_folders.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <fstream>
#include <system_error>

namespace storage {
namespace {

constexpr std::string_view kSection = "viewer";
constexpr std::size_t kValueBuffer = 2048;

namespace fs = std::filesystem;

void copyFileOnce(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // The link itself is examined, so even a dangling link at the target counts as existing and is
    // left alone.
    if (fs::exists(fs::symlink_status(to, error))) return;
    PendingOutput out(to, false);
    {
        std::ifstream in(from, std::ios::binary);
        std::ofstream dst(out.temporaryPath(), std::ios::binary | std::ios::trunc);
        if (!in || !dst) return;
        dst << in.rdbuf();
        if (!dst.flush()) return;
    }
    out.commit();
}

// Copies plain folders and regular files; links (to files or folders) are skipped so
// the copy never reads or writes outside the old folder.
void copyFolderOnce(const fs::path& from, const fs::path& to, int depth) {
    // The limit bounds the recursion; anything nested deeper is left out.
    if (depth > 64) return;
    std::error_code error;
    fs::create_directories(to, error);
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        fs::file_status status = it->symlink_status(error);
        // A failed status skips this entry alone, since a successful increment clears the error
        // before the loop tests it.
        if (error) continue;
        fs::path target = to / it->path().filename();
        try {
            if (fs::is_directory(status)) copyFolderOnce(it->path(), target, depth + 1);
            else if (fs::is_regular_file(status)) copyFileOnce(it->path(), target);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

fs::path settingsFolder() {
    fs::path folder = roamingDataFolder();
    if (folder.empty()) return {};
    std::error_code error;
    // The folder has to be examined before it is created, because its absence is what triggers the
    // copy from the old folder.
    fs::file_status status = fs::symlink_status(folder, error);
    if (error || !fs::exists(status)) {
        fs::create_directories(folder, error);
        fs::path old = folder.parent_path() / "K4 Pentrax";
        std::error_code oldError;
        if (fs::is_directory(fs::symlink_status(old, oldError)) && !oldError) copyFolderOnce(old, folder, 0);
    }
    fs::create_directories(folder, error);
    return folder;
}

fs::path viewerIniPath() {
    fs::path folder = settingsFolder();
    return folder.empty() ? fs::path() : folder / "viewer.ini";
}

// Unlike viewerIniPath, this has no side effect on the disk.
fs::path viewerIniLocation() {
    fs::path folder = roamingDataFolder();
    return folder.empty() ? fs::path() : folder / "viewer.ini";
}

std::string readViewerSetting(std::string_view key, std::string_view fallback) {
    fs::path ini = viewerIniPath();
    if (ini.empty()) return std::string(fallback);
    return ini_file::readString(ini, kSection, key, fallback, kValueBuffer);
}

void writeViewerSetting(std::string_view key, std::string_view value) {
    fs::path ini = viewerIniPath();
    if (ini.empty()) return;
    ini_file::writeString(ini, kSection, key, value);
}

int readViewerInt(std::string_view key, int fallback, int minimum, int maximum) {
    std::optional<long long> value = strictInteger(readViewerSetting(key, std::to_string(fallback)));
    // The range is tested on the wide value, so a huge number cannot wrap into the range when
    // narrowed to int.
    if (!value || *value < minimum || *value > maximum) return fallback;
    return static_cast<int>(*value);
}

bool flagOnUnlessZero(std::string_view text) { return text != "0"; }
bool flagOnlyIfOne(std::string_view text) { return text == "1"; }

// "  -12abc" gives -12, while "-" and "abc" give none.
std::optional<long long> strictInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::size_t digits = i;
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        int d = text[i++] - '0';
        // A value past the range saturates, as the C library's reading does.
        value = value > (LLONG_MAX - d) / 10 ? LLONG_MAX : value * 10 + d;
    }
    if (i == digits) return std::nullopt;
    return negative ? -value : value;
}

long long leadingInteger(std::string_view text) { return strictInteger(text).value_or(0); }

std::optional<double> leadingNumber(std::string_view text) {
    // The C library's reading in the C locale, whatever locale the window layer set.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    // strtod_l needs a terminated string, which a view does not promise.
    std::string copy(text);
    char* end = nullptr;
    double value = strtod_l(copy.c_str(), &end, cLocale);
    if (end == copy.c_str()) return std::nullopt;
    return value;
}

}  // namespace storage
