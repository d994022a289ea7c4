/*
 * Plain string work without shared state: quoting holds backslashes back until the next character
 * decides their number, and the log search reads the whole file, keeping the latest match.
 */
#include "ui/documents/child_text.h"

#include <fstream>

namespace documents {

std::string quoteCommandLineArg(const std::string& arg) {
    std::string out = "\"";
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // With one backslash before a quote, slashes is 1 and three backslashes go out, then the
        // quote.
        if (c == '"') out.append(2 * slashes + 1, '\\');
        else out.append(slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(2 * slashes, '\\');
    return out + "\"";
}

std::string lastLineStartingWith(const std::filesystem::path& file, const std::string& prefix) {
    std::ifstream in(file, std::ios::binary);
    std::string line, last;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0 && line.size() >= prefix.size()) last = line;
    while (!last.empty() && (last.back() == '\r' || last.back() == '\n')) last.pop_back();
    return last;
}

}  // namespace documents
