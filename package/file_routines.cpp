/*
 * Formats UTC times, writes whole buffers to disk and recognises two image types by their leading
 * bytes; the routines share no state.
 */
#include "package/file_routines.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace k4pkg {

std::string utcTextOf(std::int64_t unixSeconds) {
    const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, so tm_year 126 and tm_mon 2 print as "2026-03".
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", static_cast<unsigned>(utc.tm_year + 1900),
                  static_cast<unsigned>(utc.tm_mon + 1), static_cast<unsigned>(utc.tm_mday),
                  static_cast<unsigned>(utc.tm_hour), static_cast<unsigned>(utc.tm_min), static_cast<unsigned>(utc.tm_sec));
    return text;
}

std::string utcNowText() { return utcTextOf(static_cast<std::int64_t>(std::time(nullptr))); }

void writeBinaryFile(const std::filesystem::path& path, std::string_view bytes) {
    // A bare file name such as "a.bin" has no parent folder to create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the stream is tested only afterwards; an earlier test
    // would miss a failure in that last flush.
    out.close();
    if (!out) throw std::runtime_error("Cannot write " + path.string());
}

bool isPngData(std::string_view bytes) { return bytes.size() > 8 && bytes.substr(0, 4) == "\x89PNG"; }

bool isJpegData(std::string_view bytes) { return bytes.size() > 3 && bytes.substr(0, 2) == "\xFF\xD8"; }

}  // namespace k4pkg
