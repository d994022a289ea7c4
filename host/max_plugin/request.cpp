/*
 * Turns a frame's camera, size and settings into one line of JSON and puts it where the script
 * module can read it. Texts are either escaped or reduced to characters that need no escaping
 * before they enter the JSON, and indexes become the values they stand for. The caller asks for
 * the path, builds the text and then writes it; an empty path means there is no folder to write
 * to. The file is replaced by a rename, so a reader finds the old request or the complete new one.
 */
#include "request.h"

#include "plugin_tables.h"

#include "platform/os/known_folders.h"
#include "platform/os/runtime_folder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace k4pentrax {

namespace {

// The next code point of a UTF-8 text; a broken sequence gives U+FFFD for its first byte.
uint32_t nextCodePoint(const std::string& text, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // Number of bytes that follow the lead byte; 0 for ASCII and also for a stray continuation
    // byte, which the next test sorts out.
    int extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (lead >= 0x80 && extra == 0) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the lead's payload bits. For the bytes C3 A9, extra is 1, the lead gives 3,
    // and the loop makes (3 << 6) | 0x29, which is U+00E9.
    uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        // The length is tested before the byte is read. Only the lead is skipped, so the following
        // byte gets its own chance to begin a character.
        if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

void appendUnit(std::string& out, uint32_t unit) {
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
    out += buffer;
}

// Nine significant digits are enough to get a float back exactly.
std::string number(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}

std::string vector(const float v[3]) {
    return "[" + number(v[0]) + "," + number(v[1]) + "," + number(v[2]) + "]";
}

const char* boolText(bool on) {
    return on ? "true" : "false";
}

}  // namespace

// The result goes into the JSON unescaped, which the reduction to letters and commas allows: "Z
// Depth, GI" becomes "zdepth,gi".
std::string elementsText(const std::string& elements) {
    std::string out;
    for (char c : elements) {
        if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || c == ',')
            out += c;
    }
    return out;
}

std::string escapeJsonText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const uint32_t cp = nextCodePoint(text, i);
        if (cp == '\\')
            out += "\\\\";
        else if (cp == '"')
            out += "\\\"";
        else if (cp >= 32 && cp <= 126)
            out += static_cast<char>(cp);
        else if (cp > 0xFFFF) {
            appendUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
            appendUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else
            appendUnit(out, cp);
    }
    return out;
}

std::string cleanOptions(const std::string& options) {
    std::string out;
    for (char c : options) {
        // Counts the characters kept, not those read, so dropped ones do not use up the limit.
        if (out.size() == 512) break;
        if (c >= 32 && c <= 126 && c != '"' && c != '\\') out += c;
    }
    return out;
}

// 0 stands for no upscaling and also answers an index outside the table; index 1 gives 2.0.
double upscaleValue(bool on, int factorIndex) {
    if (!on || factorIndex < 0 || factorIndex > 3) return 0.0;
    return kUpscaleFactors[factorIndex];
}

const char* textureSizeWord(int index) {
    return index >= 0 && index <= 2 ? kTextureSizeWords[index] : "auto";
}

// Does not look at camera.valid, which the caller tests first.
bool cameraFinite(const Camera& camera) {
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(camera.eye[k]) || !std::isfinite(camera.forward[k]) || !std::isfinite(camera.up[k]))
            return false;
    return std::isfinite(camera.fov);
}

std::string requestJson(const Request& r) {
    const RequestSettings& s = r.settings;
    const int frame = r.ticksPerFrame != 0 ? r.time / r.ticksPerFrame : 0;
    const double fovDegrees = static_cast<double>(r.camera.fov) * 180.0 / 3.14159265358979;
    // A switched-off option is sent as an empty value: no element list without renderElements, no
    // folder without saveOutput. The output options are sent either way.
    std::string json =
        "{\"session\":\"" + escapeJsonText(r.session) + "\",\"frame\":" + std::to_string(frame) +
        ",\"time\":" + std::to_string(r.time) + ",\"width\":" + std::to_string(r.width) +
        ",\"height\":" + std::to_string(r.height) + ",\"camera\":{\"eye\":" + vector(r.camera.eye) +
        ",\"forward\":" + vector(r.camera.forward) + ",\"up\":" + vector(r.camera.up) +
        ",\"fov\":" + number(fovDegrees) + "},\"settings\":{\"samples\":" + std::to_string(s.samples) +
        ",\"time_limit\":" + number(s.timeLimit) + ",\"oidn\":" + boolText(s.denoise) +
        ",\"exposure_mode\":" + std::to_string(s.exposureMode) + ",\"exposure_ev\":" + number(s.exposureEV) +
        ",\"bloom\":" + boolText(s.bloom) + ",\"glare\":" + boolText(s.glare) + ",\"elements\":\"" +
        (s.renderElements ? elementsText(s.elements) : "") + "\",\"output_folder\":\"" +
        (s.saveOutput ? escapeJsonText(s.outputFolder) : "") + "\",\"output_options\":\"" +
        cleanOptions(s.outputOptions) + "\",\"upscale_factor\":" + number(upscaleValue(s.aiUpscale, s.upscaleFactor)) +
        ",\"texture_size\":\"" + textureSizeWord(s.textureSize) + "\"}}";
    return json;
}

// A folder of this process's own under the temporary folder, made once (mkdtemp: 0700, a new
// name): for when the runtime folder's name is held by another user.
std::string ownTemporaryFolder() {
    static std::string folder;
    struct stat info {};
    // The remembered folder is used again only while it is still a real directory of this user;
    // lstat does not follow a link put in its place. Otherwise a new one is made.
    if (!folder.empty() && ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
        return folder;
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern =
        (os_folders::systemTempFolder(tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt) / "K4Pentrax-XXXXXX")
            .string();
    // mkdtemp replaces the X characters inside pattern itself, so pattern is the finished name on
    // success.
    folder = ::mkdtemp(pattern.data()) ? pattern : std::string();
    return folder;
}

std::string requestPath() {
    std::string folder;
    try {
        folder = os_paths::runtimeFolder().string();
    } catch (const std::exception&) {
        // A folder or link planted under the runtime folder's name: never written into.
        folder = ownTemporaryFolder();
    }
    if (folder.empty()) return {};
    if (folder.back() != '/') folder += '/';
    // The process id keeps two running hosts from overwriting each other's request; later frames
    // of one process reuse the name.
    return folder + "K4Pentrax-final-" + std::to_string(static_cast<unsigned long>(getpid())) + ".json";
}

bool writeRequest(const std::string& path, const std::string& text) {
    // The temporary file sits in the same folder, because rename cannot cross file systems.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // 0600, created new
    if (fd < 0) return false;
    size_t written = 0;
    while (written < text.size()) {
        // write may take only part of the text, so the loop goes on from there. An error ends it
        // early and leaves written short, which the next test catches.
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // Evaluated left to right: a failed close or a short write stops before the rename, so an
    // earlier request stays as it was and the temporary file is removed.
    const bool ok = close(fd) == 0 && written == text.size() && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

}  // namespace k4pentrax
