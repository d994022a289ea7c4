/*
 * Replaces paths, mail addresses, names, file names and the user and computer names in a text with
 * placeholders such as "<path#1.max>". redactText runs four passes in a fixed order, each on the
 * output of the one before: paths and addresses, values after name-like keys, file names, and last
 * the known user and computer names. Passes 2 and 3 recognise earlier placeholders by their "<"
 * and leave them alone. The first three passes share a NumberingTable, so a value that comes back
 * gets its earlier number for as long as the same table is handed in.
 */
#include "services/report/redaction.h"

#include "services/service_text.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace problem_report {
namespace {

constexpr std::size_t kMaxValueBytes = 1024;

// Entries must be lower case, since isNameKey lowers the word before the look-up.
constexpr std::array<std::string_view, 38> kNameKeys = {
    "name", "names", "file", "files", "filename", "material", "materials", "mtl", "state", "states",
    "scene", "camera", "cameras", "light", "lights", "object", "objects", "node", "nodes", "layer",
    "layers", "label", "card", "group", "title", "project", "preset", "look", "folder", "path",
    "bitmap", "texture", "textures", "map", "maps", "from", "to", "vrscene"};

// Values that stay readable after a name-like key: "state=ready" is left as it is.
constexpr std::array<std::string_view, 19> kPlainWords = {
    "true", "false", "yes", "no", "on", "off", "none", "null", "auto", "default",
    "ok", "error", "unknown", "ready", "active", "failed", "cancelled", "running", "done"};

// Lower case and without the dot, the form in which redactFiles looks them up. An entry of more
// than 8 bytes would not be found.
constexpr std::array<std::string_view, 45> kFileExtensions = {
    "max", "blend", "vrscene", "vrmesh", "vrmat", "vrimg", "halcyte", "pstudio", "hmat", "fbx",
    "obj", "gltf", "glb", "usd", "usda", "usdc", "usdz", "abc", "3ds", "skp",
    "rvt", "dwg", "ifc", "c4d", "jpg", "jpeg", "png", "tif", "tiff", "tga",
    "bmp", "exr", "hdr", "hdri", "dds", "psd", "webp", "gif", "ies", "ifl",
    "tx", "mp4", "mov", "avi", "mkv"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// A set of bytes as a table, so that every test of a byte costs one look-up whatever the
// length of the text.
struct ByteSet {
    std::array<bool, 256> member{};
    constexpr ByteSet(std::string_view bytes) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        for (char c : bytes) member[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool operator()(char c) const { return member[static_cast<unsigned char>(c)]; }
};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isLetter(c) || isDigit(c); }
// Bytes of multi-byte UTF-8 characters. Paths and names accept them, so an accented letter does
// not cut a name in two.
bool isHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The space is in this set, but pathLengthWith still asks spaceBelongsToPath about each one.
constexpr ByteSet kPathPunctuation("\\/:._-~$#@!%&+=()[]{},;' ");
constexpr ByteSet kPathStoppers("\"<>|*?`");
constexpr ByteSet kPathEndPunctuation("),:;]");
constexpr ByteSet kTrailingPathPunctuation(".,;:)'] ");
constexpr ByteSet kNamePunctuation("_-.()[]#+&~'!$%@");
constexpr ByteSet kSentencePunctuation(".,;)]'!");
constexpr ByteSet kLocalPartPunctuation("._%+-");
constexpr ByteSet kPosixPathOpeners(" \t=\"'([");
constexpr ByteSet kValueStopperSet(" \t\r\n,;)]}\"");
constexpr ByteSet kWordBreakerSet(" \t\r\n");
constexpr ByteSet kNonContinuationStarts("<(-|[");
constexpr ByteSet kQuoteOrLineEnd("\"\r\n");
constexpr ByteSet kNumberRunChars(".,:x+-e%");
constexpr ByteSet kKeyValueMarks("=:");

bool isPathChar(char c) { return isAlnum(c) || isHigh(c) || kPathPunctuation(c); }
// Everything below 0x20 stops a path, so a path never runs over a tab or a line break.
bool isPathStopper(char c) { return static_cast<unsigned char>(c) < 0x20 || kPathStoppers(c); }
bool isPathEndPunctuation(char c) { return kPathEndPunctuation(c); }
bool isTrailingPathPunctuation(char c) { return kTrailingPathPunctuation(c); }
bool isKeyChar(char c) { return isAlnum(c) || c == '_' || c == '-' || c == '.'; }
bool isNameChar(char c) { return isAlnum(c) || isHigh(c) || kNamePunctuation(c); }
bool isSentencePunctuation(char c) { return kSentencePunctuation(c); }
bool isLocalPartChar(char c) { return isAlnum(c) || kLocalPartPunctuation(c); }
bool isDomainChar(char c) { return isAlnum(c) || c == '.' || c == '-'; }
// A POSIX path starts after the start of the text or one of these.
bool opensPosixPath(std::string_view text, std::size_t pos) { return pos == 0 || kPosixPathOpeners(text[pos - 1]); }
// Whether pass 1 may have something to do at `pos`: a path or an address may start there.
bool mayStartPathOrAddress(std::string_view text, std::size_t pos) {
    // A cheap filter in front of isPathStart and findEmail. It must accept each byte at which one
    // of them can succeed: a new kind of path start that is missing here would be copied
    // unredacted as part of a quiet run.
    const char c = text[pos];
    if (c == '\\' || c == '/' || c == '~' || c == '@') return true;
    return isLetter(c) && pos + 1 < text.size() && text[pos + 1] == ':';
}

// The first position at or after `from` holding a byte of `set`, or the text's length.
std::size_t findFrom(std::string_view text, std::size_t from, const ByteSet& set) {
    while (from < text.size() && !set(text[from])) ++from;
    return from;
}

// The leaf's extension: its last "." (not its first byte) and 1 to 8 alphanumerics after it.
std::string_view extensionOf(std::string_view leaf) {
    // "scene.max" gives ".max" and "a.tar.gz" gives ".gz"; ".profile" and "notes.old-1" give
    // nothing.
    const std::size_t dot = leaf.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string_view rest = leaf.substr(dot + 1);
    if (rest.empty() || rest.size() > 8 || !std::all_of(rest.begin(), rest.end(), isAlnum)) return {};
    return leaf.substr(dot);
}

// Letter case and the kind of slash don't count: "C:/Work/A.max" and "c:\work\a.max" have the same
// key and so the same number.
std::string pathKey(std::string_view path) {
    std::string key = service::toLower(path);
    std::replace(key.begin(), key.end(), '/', '\\');
    return key;
}

// The word after a space at `space`: up to the next space, path stopper or end.
std::string_view wordAfter(std::string_view text, std::size_t space) {
    std::size_t end = space + 1;
    while (end < text.size() && text[end] != ' ' && !isPathStopper(text[end])) ++end;
    return text.substr(space + 1, end - space - 1);
}

// What ends the look-ahead after a space, found once for a stretch of text: every rule of the
// look-ahead looks only at the byte where it fires and its neighbours, so the first such byte
// at or after a position is the same for every look-ahead that passes that position. A path
// that runs on through many words, and pass 1 over many paths, therefore scan each byte once.
struct LookAhead {
    // With `from` above `at` the stretch is empty, so the first question always scans.
    std::size_t from = 1;  // the stretch [from, at] holds no other ending
    std::size_t at = 0;    // the ending's position (the text's length: none)
    bool more = false;     // the ending is a separator: the path goes on
};

// Whether the look-ahead ends at `j` with "yes" (a separator) or "no"; nothing when it goes on.
// `newPathCounts` is false for the first byte after the space.
std::optional<bool> lookAheadEndsAt(std::string_view text, std::size_t j, bool newPathCounts) {
    const char c = text[j];
    if (isPathStopper(c)) return false;
    // A new path starting after a space ends this one (checked before separators, since a
    // POSIX path starts at its separator).
    if (newPathCounts && text[j - 1] == ' ' && isPathStart(text, j)) return false;
    if (isSeparator(c)) return true;
    if (c == ' ') {
        // A word with "=" before any separator starts a new field. In "/a/my scene size=3" the
        // look-ahead from the first space ends before "size=3" with "no".
        std::string_view word = wordAfter(text, j);
        const std::size_t equals = word.find('=');
        if (equals != std::string_view::npos && word.find_first_of("\\/") > equals) return false;
    }
    return std::nullopt;
}

// The look-ahead's answer for the bytes from `start` on, with every rule in force.
bool lookAheadFrom(std::string_view text, std::size_t start, LookAhead& memo) {
    // The reuse holds only while the rules in lookAheadEndsAt don't depend on where the look-ahead
    // began. The memo also belongs to one text and must not be carried to another.
    if (start >= memo.from && start <= memo.at) return memo.more;
    memo.from = start;
    for (std::size_t j = start; j < text.size(); ++j) {
        if (const std::optional<bool> ends = lookAheadEndsAt(text, j, true)) {
            memo.at = j;
            memo.more = *ends;
            return memo.more;
        }
    }
    memo.at = text.size();
    memo.more = false;
    return false;
}

// Whether a space inside a path at `space` belongs to it; `leafHasExtension` says whether the
// path's last component before the space looks like a file name with an extension.
bool spaceBelongsToPath(std::string_view text, bool leafHasExtension, std::size_t space, LookAhead& memo) {
    // A finished file name ends the path: in "/a/scene.max was saved" the path stops after ".max".
    if (leafHasExtension) return false;

    bool more = false;
    // A separator further on settles it: the space in "C:\Program Files\App" belongs to the path
    // because a "\" follows.
    if (space + 1 < text.size()) {
        const std::optional<bool> first = lookAheadEndsAt(text, space + 1, false);
        more = first ? *first : lookAheadFrom(text, space + 2, memo);
    }
    if (more) return true;

    // With no separator ahead the next word decides alone. A field, an opening bracket or dash, a
    // label ending in ":" and a plain number stay outside, and any other word joins: "/a/my scene
    // 42" gives "/a/my scene".
    std::string_view word = wordAfter(text, space);
    if (word.empty() || word.find('=') != std::string_view::npos) return false;
    if (word.front() == '(' || word.front() == '-' || word.front() == '[') return false;
    if (word.back() == ':' && word.find_first_of("\\/") == std::string_view::npos) return false;
    if (std::all_of(word.begin(), word.end(), [](char c) { return isDigit(c) || c == '.'; })) return false;
    return true;
}

// Walks from a path start to the first byte that can't belong to the path, then gives back
// trailing punctuation. The result is a length in bytes, not a position.
std::size_t pathLengthWith(std::string_view text, std::size_t start, LookAhead& memo) {
    const std::size_t n = text.size();
    std::size_t i = start;
    // The last component so far: where its last "." is and whether anything but letters and
    // digits followed it, kept as the walk goes so a long component is not read again.
    std::size_t leafStart = start;
    std::size_t lastDot = std::string_view::npos;
    bool otherAfterDot = false;
    for (; i < n; ++i) {
        const char c = text[i];
        if (isPathStopper(c) || (!isHigh(c) && !isPathChar(c))) break;
        if (isPathEndPunctuation(c)) {
            const bool last = i + 1 == n;
            // Such a mark ends the path only before a space, a line break or the end of the text.
            // A colon also ends it anywhere after the second byte, so the one in "C:\" passes
            // while "/a/b.cpp:12" stops before ":12".
            if (last || text[i + 1] == ' ' || text[i + 1] == '\r' || text[i + 1] == '\n' || (c == ':' && i > start + 1))
                break;
        } else if (c == ' ') {
            const std::size_t afterDot = lastDot == std::string_view::npos ? 0 : i - lastDot - 1;
            // The same rule as in extensionOf, and the two must stay in step: the dot is not the
            // leaf's first byte and 1 to 8 letters or digits follow it.
            const bool extension = lastDot != std::string_view::npos && lastDot != leafStart && afterDot >= 1 &&
                                   afterDot <= 8 && !otherAfterDot;
            if (!spaceBelongsToPath(text, extension, i, memo)) break;
        }
        // A separator starts a new component, so a dot in a folder name does not count as the
        // leaf's extension.
        if (isSeparator(c)) {
            leafStart = i + 1;
            lastDot = std::string_view::npos;
        } else if (c == '.') {
            lastDot = i;
            otherAfterDot = false;
        } else if (!isAlnum(c)) {
            otherAfterDot = true;
        }
    }
    while (i - start > 3 && isTrailingPathPunctuation(text[i - 1])) --i;
    // The "." that ends a sentence has been given back: "/tmp/a." is walked as 7 bytes and returns
    // 6. The trimming never goes below 3 bytes.
    return i - start;
}

std::string redactPathsAndEmailsWith(std::string_view text, const RedactionValues& values, NumberingTable& table) {
    const std::string install = pathKey(values.installFolder);
    std::string out;
    out.reserve(text.size());
    LookAhead memo;
    std::size_t i = 0;
    while (i < text.size()) {
        // Bytes where nothing can start are copied as one run.
        std::size_t quiet = i;
        while (quiet < text.size() && !mayStartPathOrAddress(text, quiet)) ++quiet;
        if (quiet > i) {
            out.append(text, i, quiet - i);
            i = quiet;
            continue;
        }
        if (isPathStart(text, i)) {
            // At least one byte is taken, so the loop always moves on.
            const std::size_t length = std::max<std::size_t>(pathLengthWith(text, i, memo), 1);
            std::string_view path = text.substr(i, length);
            const std::string key = pathKey(path);
            // The byte after the folder must be a separator or the end: with "/opt/app" installed,
            // "/opt/app2/x" is an ordinary path, while "/opt/app/lib/a.so" becomes
            // "<install>/lib/a.so". Cutting the path at install.size() relies on the key having
            // the path's byte count.
            if (!install.empty() && key.compare(0, install.size(), install) == 0 &&
                (key.size() == install.size() || key[install.size()] == '\\')) {
                out += "<install>";
                out += path.substr(install.size());
            } else {
                // The number stands for the whole path, but only the extension is shown: in a new
                // table "/jobs/villa/scene.max" becomes "<path#1.max>".
                const std::size_t number = table.numberOf(key);
                const std::size_t leafStart = path.find_last_of("\\/");
                std::string_view leaf = leafStart == std::string_view::npos ? path : path.substr(leafStart + 1);
                out += "<path#" + std::to_string(number);
                out += extensionOf(leaf);
                out += '>';
            }
            i += length;
            continue;
        }
        std::size_t start = 0, end = 0;
        if (text[i] == '@' && findEmail(text, i, start, end)) {
            std::string_view local = text.substr(start, i - start);
            // The part before the "@" was already copied to the output, so it has to be taken off
            // again. When the output doesn't end with it, nothing is removed and the "@" is copied
            // like other text.
            if (out.size() >= local.size() && std::string_view(out).substr(out.size() - local.size()) == local) {
                out.resize(out.size() - local.size());
                out += "<email>";
                i = end;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

// Pass 2: values after name-like keys ("key=value", "\"key\": \"value\"").
std::string redactNames(std::string_view text, NumberingTable& table) {
    const std::size_t n = text.size();
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        // Only a "=" or a ":" can open a value: the bytes before the next one go as one run.
        const std::size_t key = findFrom(text, i, kKeyValueMarks);
        if (key > i) {
            out.append(text, i, key - i);
            i = key;
            continue;
        }
        const char c = text[i];
        std::size_t valueStart = std::string_view::npos;
        if (c == '=' && i > 0) {
            // Walks back from the "=" over the key; the value starts right after the mark.
            std::size_t k = i;
            while (k > 0 && isKeyChar(text[k - 1])) --k;
            if (k < i && isNameKey(text.substr(k, i - k))) valueStart = i + 1;
        } else if (c == ':' && i > 1 && text[i - 1] == '"') {
            // The search starts at i - 2 to step over the key's closing quote at i - 1. In this
            // form only a quoted value counts, so "\"map\": 3" stays as it is.
            const std::size_t quote = text.rfind('"', i - 2);
            if (quote != std::string_view::npos && quote + 1 < i - 1 &&
                isNameKey(text.substr(quote + 1, i - 1 - (quote + 1)))) {
                std::size_t j = i + 1;
                while (j < n && text[j] == ' ') ++j;
                if (j < n && text[j] == '"') valueStart = j;
            }
        }
        // No value to redact here. The mark itself must be copied, or findFrom would stop at it
        // again in the next round.
        if (valueStart == std::string_view::npos || valueStart >= n) {
            out += c;
            ++i;
            continue;
        }
        out += text.substr(i, valueStart - i);
        std::string_view value;
        std::size_t valueEnd = 0;
        if (text[valueStart] == '"') {
            out += '"';
            const std::size_t begin = valueStart + 1;
            // Stopping at a line end too keeps an unclosed quote from swallowing the lines after
            // it. The closing quote is not part of the value and is copied in the next round.
            valueEnd = findFrom(text, begin, kQuoteOrLineEnd);
            value = text.substr(begin, valueEnd - begin);
        } else {
            std::size_t end = valueStart;
            // An unquoted value may hold spaces. It goes on over a space unless the next word
            // holds "=" or starts like a new item, or a ":" stands before the space. In
            // "material=Oak Floor size=3" the value is "Oak Floor", and the result is
            // "material=<name#1> size=3" in a new table.
            for (;;) {
                end = findFrom(text, end, kValueStopperSet);
                if (end < n && text[end] == ' ' && end + 1 < n && end > valueStart && text[end - 1] != ':') {
                    const std::size_t wordStart = end + 1;
                    const std::size_t wordEnd = findFrom(text, wordStart, kWordBreakerSet);
                    std::string_view word = text.substr(wordStart, wordEnd - wordStart);
                    if (!word.empty() && word.find('=') == std::string_view::npos && !kNonContinuationStarts(word.front())) {
                        end = wordStart;
                        continue;
                    }
                }
                break;
            }
            value = text.substr(valueStart, end - valueStart);
            // A final colon is punctuation of the line, so it stays in the text after the
            // placeholder.
            if (!value.empty() && value.back() == ':') value.remove_suffix(1);
            valueEnd = valueStart + value.size();
        }
        // A value starting with "<" counts as plain, which keeps "file=<path#2.max>" from getting
        // a second number.
        if (isPlainValue(value))
            out += value;
        else
            out += placeholderFor(value, "name", "", table);
        // Even with an empty value this lies past the mark, so the loop moves on.
        i = valueEnd;
    }
    return out;
}

// Pass 3: file names with a known extension.
std::string redactFiles(std::string_view text, NumberingTable& table) {
    const std::size_t n = text.size();
    std::string out;
    out.reserve(n);
    // Everything before this position is already in the output. A name never starts before it, so
    // no text is replaced twice.
    std::size_t copied = 0;
    // The last CR or LF before the dot, found by a walk that only goes forward.
    std::size_t lineEnd = std::string_view::npos;
    std::size_t lineEndScanned = 0;
    std::size_t dot = text.find('.');
    while (dot != std::string_view::npos) {
        const std::size_t next = dot + 1;
        std::size_t extEnd = next;
        while (extEnd < n && isAlnum(text[extEnd])) ++extEnd;
        // No known extension is longer than 8 bytes: longer runs are not looked up.
        const std::string extension =
            extEnd - next <= 8 ? service::toLower(text.substr(next, extEnd - next)) : std::string();
        bool isFile = !extension.empty() && listed(kFileExtensions, extension);
        if (isFile && extEnd < n) {
            const char after = text[extEnd];
            // The name must really end here: "scene.max," is a file, "scene.max_old" is not.
            if (isNameChar(after) && !isSentencePunctuation(after)) isFile = false;
            // Another extension follows, so the later dot decides: "a.max.png" is taken whole at
            // its second dot and ends in ".png".
            if (after == '.' && extEnd + 1 < n && isAlnum(text[extEnd + 1])) isFile = false;
        }
        std::size_t start = dot;
        if (isFile) {
            while (start > copied && isNameChar(text[start - 1])) --start;
            if (extEnd < n && text[extEnd] == '"') {
                // With a quote right after the extension the name may hold spaces, so it starts
                // after the opening quote: "my scene.max" in quotes is taken whole. That quote
                // must be on the same line and not in text already copied.
                const std::size_t quote = text.rfind('"', dot);
                for (; lineEndScanned <= dot; ++lineEndScanned)
                    if (text[lineEndScanned] == '\r' || text[lineEndScanned] == '\n') lineEnd = lineEndScanned;
                if (quote != std::string_view::npos && quote >= copied &&
                    (lineEnd == std::string_view::npos || quote > lineEnd))
                    start = quote + 1;
            }
            // An opening bracket without its partner before the dot belongs to the sentence:
            // "(scene.max)" gives "scene.max", while "(old)scene.max" keeps its bracket.
            while (start < dot && (text[start] == '(' || text[start] == '[')) {
                const std::string_view inside = text.substr(start + 1, dot - start - 1);
                if (inside.find(text[start] == '(' ? ')' : ']') != std::string_view::npos) break;
                ++start;
            }
            // A bare ".max" has no name to hide. A start right after "<" means an earlier
            // placeholder, such as "<path#1.max>".
            if (start >= dot || (start > 0 && text[start - 1] == '<')) isFile = false;
        }
        if (!isFile) {
            dot = text.find('.', next);
            continue;
        }
        out += text.substr(copied, start - copied);
        out += placeholderFor(text.substr(start, extEnd - start), "file", "." + extension, table);
        copied = extEnd;
        dot = text.find('.', extEnd);
    }
    out += text.substr(copied);
    return out;
}

// Pass 4: each value of at least 3 bytes, as a whole word in any letter case.
std::string replaceWholeWords(std::string text, const RedactionValues& values) {
    // The lower-case text is made again only after a value changed the text.
    std::string lower;
    bool lowerCurrent = false;
    for (const auto& [value, placeholder] : values.pairs) {
        if (value.size() < 3) continue;
        // Matches are found in the lowered copy but cut from `text`, so both must have the same
        // byte positions.
        if (!lowerCurrent) lower = service::toLower(text);
        lowerCurrent = true;
        const std::string needle = service::toLower(value);
        if (lower.find(needle) == std::string::npos) continue;
        lowerCurrent = false;
        std::string out;
        out.reserve(text.size());
        std::size_t pos = 0;
        for (std::size_t match = lower.find(needle); match != std::string::npos; match = lower.find(needle, pos)) {
            const std::size_t end = match + needle.size();
            // Letters and digits on either side rule a match out: for the value "dev", "device"
            // stays and "dev-pc" becomes "<user>-pc".
            const bool whole = (match == 0 || !isAlnum(text[match - 1])) && (end == text.size() || !isAlnum(text[end]));
            out.append(text, pos, match - pos);
            if (whole)
                out += placeholder;
            else
                out.append(text, match, needle.size());
            // The search goes on after the match whether or not it was replaced, so it always
            // ends.
            pos = end;
        }
        out.append(text, pos, std::string::npos);
        text = std::move(out);
    }
    return text;
}

// A value of 1024 bytes or more is dropped, not cut, and redactionValuesFrom then makes no pair
// for it.
std::string keptValue(std::string value) { return value.size() >= kMaxValueBytes ? std::string() : value; }

std::string loginName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The name found points into `buffer`, so it has to be copied into the returned string before
    // the buffer goes away. The environment is asked only when the user database gives no name.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is kept out of the call and stays zero, so the name is terminated even if it
    // was cut.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string programFolder() {
    std::error_code error;
    // The link names the running program. When it can't be read the folder is empty, and pass 1
    // then leaves its "<install>" rule out.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().string();
}

}  // namespace

std::size_t NumberingTable::numberOf(const std::string& key) {
    // Numbers start at 1 in order of first appearance, so the key with number n is at keys_[n -
    // 1]. A known key keeps its number and is not added again.
    auto [it, added] = index_.try_emplace(key, keys_.size() + 1);
    if (added) keys_.push_back(key);
    return it->second;
}

RedactionValues redactionValuesFrom(std::string installFolder, std::string user, std::string computer) {
    RedactionValues values;
    values.installFolder = std::move(installFolder);
    user = keptValue(std::move(user));
    computer = keptValue(std::move(computer));
    if (!user.empty()) values.pairs.emplace_back(std::move(user), "<user>");
    if (!computer.empty()) values.pairs.emplace_back(std::move(computer), "<computer>");
    return values;
}

RedactionValues makeRedactionValues() { return redactionValuesFrom(programFolder(), loginName(), hostName()); }

bool isPathStart(std::string_view text, std::size_t pos) {
    const std::size_t n = text.size();
    if (pos >= n) return false;
    if (pos + 2 < n) {
        const char before = pos == 0 ? ' ' : text[pos - 1];
        if (isLetter(text[pos]) && text[pos + 1] == ':' && isSeparator(text[pos + 2]) && !isAlnum(before)) return true;
        // Only the first of the two backslashes counts as the start of a network path.
        if (text[pos] == '\\' && text[pos + 1] == '\\' && isAlnum(text[pos + 2]) && (pos == 0 || text[pos - 1] != '\\'))
            return true;
    }
    if (pos + 1 < n && opensPosixPath(text, pos)) {
        const char next = text[pos + 1];
        // A "/" alone or before a space is no path, so "a / b" stays as it is.
        if (text[pos] == '/' && (isAlnum(next) || next == '.' || next == '_' || next == '~')) return true;
        if (text[pos] == '~' && next == '/') return true;
    }
    return false;
}

std::size_t pathLength(std::string_view text, std::size_t start) {
    // Starts with an empty memo, since a memo is valid for one text only.
    LookAhead memo;
    return pathLengthWith(text, start, memo);
}

// `at` is the position of the "@". `start` and `end` are set only when the result is true.
bool findEmail(std::string_view text, std::size_t at, std::size_t& start, std::size_t& end) {
    std::size_t s = at;
    while (s > 0 && isLocalPartChar(text[s - 1])) --s;
    std::size_t e = at + 1;
    while (e < text.size() && isDomainChar(text[e])) ++e;
    while (e > at + 1 && text[e - 1] == '.') --e;
    if (s == at || e <= at + 1) return false;
    std::string_view domain = text.substr(at + 1, e - at - 1);
    const std::size_t dot = domain.find('.', 1);
    if (dot == std::string_view::npos || dot + 1 >= domain.size()) return false;
    start = s;
    end = e;
    return true;
}

bool isNameKey(std::string_view key) {
    // Only the last part of a compound key counts: "old_file" is a name key, "file_count" is not.
    const std::size_t cut = key.find_last_of("_.-");
    std::string_view last = cut == std::string_view::npos ? key : key.substr(cut + 1);
    return listed(kNameKeys, service::toLower(last));
}

bool isPlainValue(std::string_view value) {
    if (value.empty() || value.front() == '<') return true;
    const std::string lower = service::toLower(value);
    if (listed(kPlainWords, lower)) return true;
    // Numbers stay readable, with a unit of up to 4 letters: "12.5mm" and "1920x1080" are plain.
    // In "2024-villa" the run ends after the dash and 5 letters remain, so it is redacted.
    std::size_t i = 0;
    if (lower[i] == '-' || lower[i] == '+') ++i;
    if (i >= lower.size() || !isDigit(lower[i])) return false;
    ++i;
    while (i < lower.size() && (isDigit(lower[i]) || kNumberRunChars(lower[i]))) ++i;
    const std::size_t letters = lower.size() - i;
    return letters <= 4 && std::all_of(lower.begin() + static_cast<std::ptrdiff_t>(i), lower.end(), isLetter);
}

std::string placeholderFor(std::string_view value, std::string_view kind, std::string_view extension,
                           NumberingTable& table) {
    std::string key(kind);
    key += ':';
    key += service::toLower(value);
    std::string placeholder = "<" + std::string(kind) + "#" + std::to_string(table.numberOf(key));
    placeholder += extension;
    placeholder += '>';
    return placeholder;
}

std::string redactPathsAndEmails(std::string_view text, const RedactionValues& values, NumberingTable* table) {
    // Used when no table is given; the numbers then hold for this call only.
    NumberingTable own;
    return redactPathsAndEmailsWith(text, values, table ? *table : own);
}

std::string redactNamesAndFiles(std::string_view text, NumberingTable* table) {
    NumberingTable own;
    NumberingTable& used = table ? *table : own;
    // Names go first, so "file=scene.max" becomes "<name#1>" in a new table, without an extension,
    // and pass 3 finds no file name there.
    return redactFiles(redactNames(text, used), used);
}

std::string redactText(const RedactionValues& values, std::string_view text, NumberingTable& table) {
    std::string paths = redactPathsAndEmailsWith(text, values, table);
    // The user and computer names go last and are looked for only in what the other passes left.
    return replaceWholeWords(redactNamesAndFiles(paths, &table), values);
}

std::string ReportRedactor::apply(std::string_view text) {
    // With includeNames set no pass runs at all, so paths and mail addresses stay in the text too.
    return includeNames ? std::string(text) : redactText(values, text, table);
}

}  // namespace problem_report
