/*
 * Converts text between UTF-8, UTF-16 and Windows code pages, rewrites Windows path prefixes, and
 * maps errno values to Windows error codes and their messages. Decoding of unknown bytes runs from
 * the strictest reading to the most lenient, so it always ends with some text. The path functions
 * only compare and cut strings and never touch the file system. An errno value passes through
 * windowsErrorFromErrno first, and windowsErrorText then turns the resulting code into a message.
 * No state is kept between calls.
 */
#include "app/process/text_helpers.h"

#include "platform/os/utf8_text.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <optional>
#include <string>

namespace text_helpers {
namespace {

constexpr std::u16string_view kLongPrefix = u"\\\\?\\";
// Begins with kLongPrefix, so any code that tells the two apart has to test this one first.
constexpr std::u16string_view kUncPrefix = u"\\\\?\\UNC\\";
// Counted in UTF-16 units of the path before a prefix is added.
constexpr std::size_t kLongPathThreshold = 200;

// Builds the name iconv_open expects. The ISO range is numbered in step with its parts, so 28605
// gives "ISO-8859-15"; a number without a rule of its own, such as 1252, becomes "CP1252".
std::string iconvNameForCodePage(unsigned codePage) {
    switch (codePage) {
        case 65001: return "UTF-8";
        case 20127: return "ASCII";
        case 1200: return "UTF-16LE";
        case 1201: return "UTF-16BE";
        default: break;
    }
    if (codePage >= 28591 && codePage <= 28606) return "ISO-8859-" + std::to_string(codePage - 28590);
    return "CP" + std::to_string(codePage);
}

// Strict decoding through the system's character set converter; none on any invalid byte.
std::optional<std::u16string> codePageStrict(std::string_view bytes, unsigned codePage) {
    iconv_t cd = iconv_open("UTF-16LE", iconvNameForCodePage(codePage).c_str());
    // A code page iconv doesn't know counts as a failed decode, so bytesToWide goes on to its
    // lenient pass.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string input(bytes);
    // Leaves four bytes, or two UTF-16 units, for each input byte, plus a little spare. Running
    // out of room would make iconv fail and the text would be rejected.
    std::string output(bytes.size() * 4 + 8, '\0');
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* outPtr = output.data();
    std::size_t outLeft = output.size();
    std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    bool ok = r != static_cast<std::size_t>(-1) && inLeft == 0;
    // A call without input makes iconv write out anything it still holds back for a stateful
    // encoding; without it the last character could be lost.
    if (ok) ok = iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    std::size_t produced = output.size() - outLeft;
    std::u16string out;
    out.reserve(produced / 2);
    // Joins byte pairs low byte first, as UTF-16LE stores them: E9 00 becomes U+00E9. The unsigned
    // casts keep bytes of 0x80 and above from being sign-extended into the other half.
    for (std::size_t i = 0; i + 1 < produced; i += 2) {
        out += static_cast<char16_t>(static_cast<unsigned char>(output[i]) |
                                     (static_cast<unsigned char>(output[i + 1]) << 8));
    }
    return out;
}

bool isWhitespace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

struct KnownError {
    std::uint32_t code;
    const char* text;
};

// The Windows system texts of the errors the program reports to users.
constexpr KnownError kKnownErrors[] = {
    {0, "The operation completed successfully."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {8, "Not enough memory resources are available to process this command."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {267, "The directory name is invalid."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1460, "This operation returned because the timeout period expired."},
};

}  // namespace

std::string toUtf8(std::u16string_view wide) { return utf8_text::fromUtf16(wide); }

std::u16string utf8ToWide(std::string_view utf8) { return utf8_text::toUtf16(utf8, utf8_text::Repair::eachByte); }

std::u16string bytesToWide(std::string_view bytes, unsigned codePage) {
    if (bytes.empty()) return {};
    // UTF-8 goes first because a single-byte code page accepts nearly any bytes: C3 A9 is one "é"
    // in UTF-8 but would decode as two characters in 1252. A lone E9 is invalid UTF-8 and so
    // reaches the code page.
    if (utf8_text::isValid(bytes)) return utf8ToWide(bytes);
    if (auto decoded = codePageStrict(bytes, codePage); decoded && !decoded->empty()) return *decoded;
    return utf8ToWide(bytes);
}

std::string toAsciiLossy(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (char16_t u : wide) out += u < 128 ? static_cast<char>(u) : '?';
    return out;
}

// The prefix must be a non-null, zero-terminated string, since its length is found by scanning.
bool startsWith(std::u16string_view textValue, const char16_t* prefix) {
    std::u16string_view p(prefix);
    return textValue.size() >= p.size() && textValue.substr(0, p.size()) == p;
}

std::u16string stripLongPathPrefix(const std::u16string& path) {
    std::u16string_view view(path);
    // Must precede the shorter prefix test, which would also match and turn "\\?\UNC\server" into
    // "UNC\server".
    if (view.starts_with(kUncPrefix)) return u"\\\\" + path.substr(kUncPrefix.size());
    if (view.starts_with(kLongPrefix)) return path.substr(kLongPrefix.size());
    return path;
}

std::u16string addLongPathPrefix(const std::u16string& path) {
    // The test for an existing prefix also protects the next line, since a prefixed path starts
    // with two backslashes and would be taken for a UNC path.
    if (path.size() < kLongPathThreshold || std::u16string_view(path).starts_with(kLongPrefix)) return path;
    // Drops the two leading backslashes because the UNC prefix already ends in one:
    // "\\server\share" becomes "\\?\UNC\server\share".
    if (std::u16string_view(path).starts_with(u"\\\\")) return std::u16string(kUncPrefix) + path.substr(2);
    return std::u16string(kLongPrefix) + path;
}

bool isNetworkPath(const std::u16string& path) {
    // A long local path such as "\\?\C:\x" starts with two backslashes too, so the
    // prefix comes off before the UNC test; "\\?\UNC\server" becomes "\\server".
    std::u16string plain = stripLongPathPrefix(path);
    // Guards the indexing of the first two units; an empty or one-unit path is local.
    if (plain.size() < 2) return false;
    return (plain[0] == u'\\' && plain[1] == u'\\') || (plain[0] == u'/' && plain[1] == u'/');
}

std::u16string windowsErrorText(std::uint32_t code) {
    std::string message;
    for (const KnownError& known : kKnownErrors) {
        if (known.code == code) message = known.text;
    }
    // Only codes absent from the table get here, within the range Linux uses for errno values. The
    // "Unknown error" text strerror_r makes for unassigned numbers is discarded in favour of the
    // general message.
    if (message.empty() && code <= 4095) {
        char buffer[256];
        const char* s = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
        if (s && std::strncmp(s, "Unknown error", 13) != 0) message = s;
    }
    if (message.empty()) message = "System error";
    // Strips the ending so the code can follow directly: 5 gives "Access is denied (error 5)".
    while (!message.empty()) {
        char last = message.back();
        if (last != '\r' && last != '\n' && last != ' ' && last != '.') break;
        message.pop_back();
    }
    return utf8ToWide(message + " (error " + std::to_string(code) + ")");
}

std::uint32_t windowsErrorFromErrno(int errnoValue) {
    switch (errnoValue) {
        case ENOENT: return 2;
        case ENOTDIR: return 3;
        case EACCES:
        case EPERM:
        case EISDIR: return 5;
        case ENOMEM: return 8;
        case EROFS: return 19;
        case EBUSY:
        case ETXTBSY: return 32;
        case EEXIST: return 183;
        case EINVAL: return 87;
        case EPIPE: return 109;
        case ENOSPC:
        case EDQUOT: return 112;
        case ENOTEMPTY: return 145;
        case ENAMETOOLONG: return 206;
        case EIO: return 1392;
        case ETIMEDOUT: return 1460;
        // The number stays as it is, so windowsErrorText can still find its strerror text when the
        // table has no such code, as with ELOOP.
        default: return static_cast<std::uint32_t>(errnoValue);
    }
}

std::u16string trimWhitespace(const std::u16string& value) {
    std::size_t first = 0;
    while (first < value.size() && isWhitespace(value[first])) ++first;
    // Blank text must leave here: the backward loop has no bounds check and relies on a non-blank
    // unit to stop it.
    if (first == value.size()) return {};
    std::size_t last = value.size() - 1;
    while (isWhitespace(value[last])) --last;
    return value.substr(first, last - first + 1);
}

}  // namespace text_helpers
