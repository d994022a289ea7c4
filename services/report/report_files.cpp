/*
 * Reads and writes whole files, reads file tails, cuts text on UTF-8 boundaries and keeps the
 * session log's path. The path is held twice, as a string for ordinary callers and as the fixed
 * text behind sessionLogPathText, so both are set together. Read failures come back as empty text,
 * which looks the same as an empty file.
 */
#include "services/report/report_files.h"

#include "platform/os/crypto.h"
#include "services/crash_file.h"

#include <fstream>
#include <iterator>

namespace problem_report {
namespace {

constexpr std::size_t kTailLineSearch = 4096;

std::string g_sessionLogPath;

}  // namespace

std::string_view cutOnWholeCharacter(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // Back over continuation bytes to the lead byte of the character the cut falls in.
    std::size_t lead = end;
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return text.substr(0, end);
    const unsigned char first = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    // Cutting the bytes 61 C3 A9 at 2 finds the lead byte C3 at index 1; it needs 2 bytes but has
    // 1 before the cut, so the cut moves back to 1.
    if (end - (lead - 1) < length) end = lead - 1;
    return text.substr(0, end);
}

std::filesystem::path logsFolder() { return std::filesystem::path(crashLogsFolder()); }

std::string sessionLogPath() { return g_sessionLogPath; }

void setSessionLogPath(std::string_view path) {
    g_sessionLogPath = std::string(path);
    setCrashSessionLog(path);
}

const char* sessionLogPathText() { return crashSessionLogText(); }

std::string readFileTail(const std::filesystem::path& path, std::size_t maxBytes, std::uint64_t* size) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff end = in.tellg();
    if (end < 0) return {};
    const std::uint64_t total = static_cast<std::uint64_t>(end);
    if (size) *size = total;
    const std::uint64_t start = total > maxBytes ? total - maxBytes : 0;
    std::string text(static_cast<std::size_t>(total - start), '\0');
    in.seekg(static_cast<std::streamoff>(start));
    if (!text.empty() && !in.read(text.data(), static_cast<std::streamsize>(text.size()))) return {};
    if (start > 0 && !text.empty()) {
        const std::size_t lf = text.find('\n');
        // With 10000 bytes and a limit of 5000, reading starts at 5000, probably inside a line,
        // and the piece up to the first LF goes. Without an early LF the text stays, so one very
        // long line does not empty the tail.
        if (lf != std::string::npos && lf < kTailLineSearch) text.erase(0, lf + 1);
    }
    return text;
}

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return in.bad() ? std::string() : text;
}

bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write error that shows only then still makes the result
    // false.
    out.close();
    return !out.fail();
}

std::string randomHex(std::size_t count) { return os_crypto::toHex(os_crypto::randomBytes(count)); }

}  // namespace problem_report
