/*
 * Reads and builds the small JSON record that identifies a Halcyte file, kept as the first entry
 * of its ZIP container. readFileHeader loads the start of the file once and works on that buffer
 * alone, without the ZIP directory. A first entry with another name yields a default FileHeader,
 * while a header entry that is malformed throws.
 */
#include "package/file_header.h"

#include "package/json_members.h"
#include "package/package_error.h"
#include "package/zip_format.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unistd.h>

namespace k4pkg {
namespace {

// The detail is appended as it is, so callers supply the leading blank or colon.
[[noreturn]] void damaged(const char* detail) {
    throw PackageError(ErrorCode::BadManifest, std::string("Damaged Halcyte file header") + detail);
}

}  // namespace

FileHeader readFileHeader(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the message may change errno.
        int err = errno;
        if (err == ENOENT || err == ENOTDIR) throw PackageError(ErrorCode::NotFound, "File not found: " + path.string());
        throw PackageError(ErrorCode::Io, withSystemError("Cannot open", path.string(), err));
    }
    std::string head(kFileHeaderScanBytes, '\0');
    size_t got = 0;
    // read may deliver less than asked, so the loop runs until the buffer is full or the file
    // ends; an interrupted call is repeated.
    while (got < head.size()) {
        ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            throw PackageError(ErrorCode::Io, withSystemError("Cannot read", path.string(), err));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    const auto* p = reinterpret_cast<const unsigned char*>(head.data());
    if (got < kLocalHeaderSize || readU32(p) != kLocalHeaderSignature) {
        throw PackageError(ErrorCode::NotAPackage, "Not a Halcyte file (no ZIP header)");
    }
    const size_t nameLength = readU16(p + 26);
    const size_t extraLength = readU16(p + 28);
    if (kLocalHeaderSize + nameLength > got) return {};
    std::string_view name(head.data() + kLocalHeaderSize, nameLength);
    if (name != "halcyte-header.json") return {};

    const std::uint16_t method = readU16(p + 8);
    const std::uint64_t size = readU32(p + 22);
    const std::uint64_t dataStart = kLocalHeaderSize + nameLength + extraLength;
    // The entry must be stored uncompressed, which makes both sizes equal, and must lie wholly
    // inside the bytes read. With the 19-byte name and no extra field, its data starts at byte 49.
    if (method != 0 || size > kFileHeaderMaxBytes || readU32(p + 18) != size || dataStart + size > got) damaged("");

    // With exceptions switched off, bad JSON gives a discarded value, which the is_object test
    // rejects.
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(
        head.begin() + static_cast<std::ptrdiff_t>(dataStart), head.begin() + static_cast<std::ptrdiff_t>(dataStart + size), nullptr,
        false);
    if (!json.is_object()) damaged("");
    FileHeader header;
    try {
        if (readJsonString(json, "format", "") != "Halcyte") damaged(" (format)");
        const double v = readJsonNumber(json, "formatVersion", -1);
        // The negated comparison also refuses NaN; a missing version reads as -1 and fails here,
        // as does 1.5.
        if (!(v >= 1) || std::floor(v) != v) damaged(" (version)");
        // Refusing newer versions also bounds the value before the cast to int.
        if (v > kFileHeaderFormatVersion) {
            char shown[32];
            std::snprintf(shown, sizeof shown, "%.0f", v);
            throw PackageError(ErrorCode::UnsupportedVersion, std::string("This file was saved by a newer Halcyte (file format ") +
                                                                  shown + "; this version reads " +
                                                                  std::to_string(kFileHeaderFormatVersion) + "). Update Halcyte.");
        }
        header.formatVersion = static_cast<int>(v);
        // A header without a kind counts as a scene.
        header.kind = readJsonString(json, "kind", "scene");
        if (header.kind != "scene" && header.kind != "settings") damaged(" (kind)");
        header.appVersion = readJsonString(json, "appVersion", "");
    } catch (const nlohmann::ordered_json::exception& error) {
        damaged((std::string(": ") + error.what()).c_str());
    }
    header.present = true;
    return header;
}

// The kind must be "scene" or "settings", as readFileHeader refuses others. An empty appVersion is
// left out and reads back as empty.
std::string fileHeaderJson(const std::string& kind, const std::string& appVersion) {
    nlohmann::ordered_json header;
    header["format"] = "Halcyte";
    header["formatVersion"] = kFileHeaderFormatVersion;
    header["kind"] = kind;
    if (!appVersion.empty()) header["appVersion"] = appVersion;
    return header.dump();
}

}  // namespace k4pkg
