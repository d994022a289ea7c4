/*
 * Cuts folder parts out of texts with three regular expressions run in turn over raw JSON bytes,
 * where a backslash stands doubled, and trims document names at their last separator.
 */
#include "package/export/folder_scrub.h"

#include <regex>

std::string scrubFolderNames(const std::string& text) {
    static const std::regex drive(R"([A-Za-z]:(?:\\\\|/)(?:[^"\\/:*?<>|\r\n]+(?:\\\\|/))*)");
    static const std::regex network(R"((?:\\\\){2}(?:[^"\\/:*?<>|\r\n]+\\\\)+)");
    // A POSIX path's folders right after the opening quote of a JSON string.
    static const std::regex posix(R"("/(?:[^"\\/:*?<>|\r\n]+/)+)");
    std::string out = std::regex_replace(text, drive, "");
    out = std::regex_replace(out, network, "");
    // This pattern consumes the string's opening quote, so the replacement puts it back.
    return std::regex_replace(out, posix, "\"");
}

std::string withoutFolderNames(const std::string& text) {
    if (text.rfind("unsaved", 0) == 0) return text;
    const std::size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}
