/*
 * Walks a raw JSON line by its quotes, brackets and commas, without building a tree. Both member
 * scans rest on jsonStringEnd, which jumps over whole strings so that brackets, commas and colons
 * inside text are not taken for structure. One scan returns a view into the caller's line, usable
 * only while that text lives; the other builds a shortened copy. No state is kept between calls,
 * and the grammar itself is not checked here.
 */
#include "live/link/line_scan.h"

#include <cstdint>
#include <cstring>

std::size_t jsonStringEnd(std::string_view line, std::size_t open) {
    std::size_t from = open + 1;
    while (from < line.size()) {
        const void* found = std::memchr(line.data() + from, '"', line.size() - from);
        if (!found) break;
        const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
        // A quote after an odd run of backslashes is escaped.
        std::size_t slashes = 0;
        while (quote - slashes > open + 1 && line[quote - slashes - 1] == '\\') ++slashes;
        // In "a\"b" with the opening quote at 0, the quote at 3 follows one backslash and is
        // passed over, and the one at 5 closes the string. Two backslashes are an escaped
        // backslash, so a quote after them does close it.
        if (slashes % 2 == 0) return quote;
        from = quote + 1;
    }
    return line.size();
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<std::string_view> topLevelMemberText(std::string_view line, std::string_view key) {
    std::optional<std::string_view> found;
    int depth = 0;
    bool expectName = false;      // at depth 1, the next string is a member name
    std::size_t valueStart = std::string_view::npos;
    bool inWanted = false;
    // Ends the wanted value just before `end`. It does nothing while another member is being read,
    // so top-level commas and the closing bracket can call it without a test.
    const auto close = [&](std::size_t end) {
        if (!inWanted) return;
        while (end > valueStart && isSpace(line[end - 1])) --end;
        found = line.substr(valueStart, end - valueStart);
        inWanted = false;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            const std::size_t end = jsonStringEnd(line, i);
            if (depth == 1 && expectName) {
                const std::string_view name = line.substr(i + 1, end - i - 1);
                if (name.find('\\') != std::string_view::npos) return std::nullopt;
                expectName = false;
                if (name == key) {
                    if (found || inWanted) return std::nullopt;
                    std::size_t at = end + 1;
                    while (at < line.size() && isSpace(line[at])) ++at;
                    if (at >= line.size() || line[at] != ':') return std::nullopt;
                    ++at;
                    while (at < line.size() && isSpace(line[at])) ++at;
                    valueStart = at;
                    inWanted = true;
                    // The loop's ++i then lands on the value's first character, so a value that
                    // opens with a bracket or quote still goes through the depth and string
                    // handling.
                    i = at - 1;
                    continue;
                }
            }
            i = end;
        } else if (c == '{' || c == '[') {
            ++depth;
            if (depth == 1) expectName = true;
        } else if (c == '}' || c == ']') {
            // The last member has no comma after it, so its value ends here.
            if (depth == 1) close(i);
            --depth;
        } else if (c == ',' && depth == 1) {
            close(i);
            expectName = true;
        }
    }
    return found;
}

namespace {

bool plainByte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u != '\\';
}

// True when the bytes hold no backslash and no control character. A frame state's long string
// is tens of KiB, so it is read eight bytes at a time: a byte below 0x20 borrows into its
// high bit in `word - 0x20…`, and a backslash is a zero byte of `word ^ 0x5C…`.
bool plainStringBytes(std::string_view bytes) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        const std::uint64_t slashes = word ^ (kOnes * '\\');
        // Masking with ~word drops bytes of 0x80 and above, so UTF-8 text passes. A borrow spills
        // into the next byte only from a byte that already fails, so the answer stays exact.
        if ((((word - kOnes * 0x20) & ~word) | ((slashes - kOnes) & ~slashes)) & kHighs) return false;
    }
    for (; at < bytes.size(); ++at)
        if (!plainByte(bytes[at])) return false;
    return true;
}

}  // namespace

std::optional<std::string> withoutLongStrings(std::string_view line, std::size_t longest) {
    std::string kept;
    std::size_t copied = 0;  // bytes of `line` handled so far
    int depth = 0;
    for (std::size_t from = 0; from < line.size();) {
        const void* found = std::memchr(line.data() + from, '"', line.size() - from);
        if (!found) break;
        const std::size_t open = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
        for (std::size_t i = from; i < open; ++i) {
            if (line[i] == '{' || line[i] == '[') ++depth;
            else if (line[i] == '}' || line[i] == ']') --depth;
        }
        const std::size_t end = jsonStringEnd(line, open);
        if (end >= line.size()) break;
        std::size_t next = end + 1;
        while (next < line.size() && isSpace(line[next])) ++next;
        const bool name = next < line.size() && line[next] == ':';
        const std::string_view inside = line.substr(open + 1, end - open - 1);
        // With longest = 4, {"a":{"b":"xxxxxx"}} becomes {"a":{"b":""}}: the copy runs up to and
        // including the opening quote, and `copied` moves to the closing quote, which goes out
        // with the next piece.
        if (!name && depth > 1 && inside.size() > longest && plainStringBytes(inside)) {
            if (kept.empty()) kept.reserve(line.size() / 8);
            kept.append(line.substr(copied, open + 1 - copied));
            copied = end;
        }
        from = end + 1;
    }
    // A cut sets `copied` to the offset of a closing quote, which cannot be 0, so 0 means nothing
    // was left out.
    if (copied == 0) return std::nullopt;
    kept.append(line.substr(copied));
    return kept;
}
