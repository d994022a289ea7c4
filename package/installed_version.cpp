/*
 * Locates the install manifest from the program's own path and scans its text for the first usable
 * version value. A missing path, file or value ends in the same fallback text.
 */
#include "package/installed_version.h"

#include <fstream>
#include <system_error>

#include "app/process/executable_path.h"

namespace {

constexpr const char* kManifestName = "install-manifest.json";
constexpr const char* kDevelopmentBuild = "development build";
constexpr std::streamsize kManifestReadCap = 1 << 20;

}  // namespace

std::string installedVersionFrom(const std::filesystem::path& manifest) {
    std::ifstream in(manifest, std::ios::binary);
    if (!in) return kDevelopmentBuild;
    std::string text(static_cast<std::size_t>(kManifestReadCap), '\0');
    // A file shorter than the cap sets the stream's fail bit, which is expected here; gcount()
    // tells how much arrived.
    in.read(text.data(), kManifestReadCap);
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A pattern match, not a JSON parse: "version", blanks, ":", blanks, then a quoted
    // value of 1 to 64 characters without quotation marks.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // A match that is no usable key does not end the search: in {"name":"version","version":"2.1"}
    // the first hit is followed by a comma and skipped.
    for (std::size_t at = text.find("\"version\""); at != std::string::npos; at = text.find("\"version\"", at + 1)) {
        std::size_t i = at + 9;
        while (i < text.size() && blank(text[i])) ++i;
        if (i >= text.size() || text[i] != ':') continue;
        ++i;
        while (i < text.size() && blank(text[i])) ++i;
        if (i >= text.size() || text[i] != '"') continue;
        const std::size_t close = text.find('"', i + 1);
        // Without another quotation mark no later "version" can match either.
        if (close == std::string::npos) break;
        const std::size_t length = close - i - 1;
        if (length >= 1 && length <= 64) return text.substr(i + 1, length);
    }
    return kDevelopmentBuild;
}

std::string installedVersionText() {
    const std::filesystem::path self = executableFile();
    if (self.empty()) return kDevelopmentBuild;
    // For /opt/app/bin/player this gives /opt/app/install-manifest.json.
    return installedVersionFrom(self.parent_path().parent_path() / kManifestName);
}
