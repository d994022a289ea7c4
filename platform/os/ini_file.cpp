#include "platform/os/ini_file.h"
#include "platform/os/ascii_text.h"

#include "platform/os/file_replace.h"
#include "platform/os/utf8_text.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace ini_file {
namespace {

// Windows-1252 code points for bytes 0x80..0x9F (0 where the code page has none).
const char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t k = 0; k < units.size(); ++k) {
        unsigned char a = static_cast<unsigned char>(bytes[2 * k]), b = static_cast<unsigned char>(bytes[2 * k + 1]);
        units[k] = bigEndian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
    }
    return utf8_text::fromUtf16(units);
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

struct Document {
    bool exists = false;
    Encoding encoding = Encoding::Utf16Le;
    std::vector<std::string> lines;
};

Document load(const std::filesystem::path& file) {
    Document doc;
    std::ifstream in(file, std::ios::binary);
    if (!in) return doc;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    doc.exists = true;
    // An empty file has no encoding to keep: it is written like a new one.
    doc.encoding = bytes.empty() ? Encoding::Utf16Le : detectEncoding(bytes);
    std::string text = decodeToUtf8(bytes);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            if (start < text.size()) doc.lines.push_back(text.substr(start));
            break;
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        doc.lines.push_back(std::move(line));
        start = end + 1;
    }
    return doc;
}

bool save(const std::filesystem::path& file, const Document& doc) {
    std::string text;
    for (const std::string& line : doc.lines) {
        text += line;
        text += "\r\n";
    }
    try {
        os_files::replaceFileContents(file, encodeFromUtf8(text, doc.encoding));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool sectionHeader(const std::string& line, std::string& name) {
    std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = trim(std::string_view(t).substr(1, close - 1));
    return true;
}

bool keyLine(const std::string& line, std::string& key, std::string& value) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = trim(std::string_view(line).substr(0, eq));
    if (key.empty() || key.front() == ';') return false;
    value = trim(std::string_view(line).substr(eq + 1));
    return true;
}

// Index range [begin, end) of the section's body lines, begin = header index + 1.
bool findSection(const Document& doc, std::string_view section, size_t& header, size_t& end) {
    std::string name;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        if (sectionHeader(doc.lines[i], name) && ascii_text::equalsIgnoringCase(name, section)) {
            header = i;
            end = i + 1;
            while (end < doc.lines.size() && !sectionHeader(doc.lines[end], name)) ++end;
            return true;
        }
    }
    return false;
}

std::optional<std::string> findValue(const Document& doc, std::string_view section, std::string_view key) {
    size_t header, end;
    if (!findSection(doc, section, header, end)) return std::nullopt;
    std::string k, v;
    for (size_t i = header + 1; i < end; ++i) {
        if (keyLine(doc.lines[i], k, v) && ascii_text::equalsIgnoringCase(k, key)) return v;
    }
    return std::nullopt;
}

}  // namespace

Encoding detectEncoding(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
        return Encoding::Utf16Le;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF)
        return Encoding::Utf16Be;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return Encoding::Utf8Bom;
    return Encoding::Ansi;
}

std::string decodeToUtf8(std::string_view bytes) {
    switch (detectEncoding(bytes)) {
    case Encoding::Utf16Le: return utf16ToUtf8(bytes.substr(2), false);
    case Encoding::Utf16Be: return utf16ToUtf8(bytes.substr(2), true);
    case Encoding::Utf8Bom: return std::string(bytes.substr(3));
    case Encoding::Ansi: break;
    }
    if (utf8_text::isValid(bytes)) return std::string(bytes);
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x80 && c < 0xA0) utf8_text::appendUtf8(out, kCp1252High[c - 0x80]);
        else utf8_text::appendUtf8(out, c);
    }
    return out;
}

std::string encodeFromUtf8(std::string_view utf8, Encoding encoding) {
    if (encoding == Encoding::Ansi) return std::string(utf8);
    if (encoding == Encoding::Utf8Bom) return "\xEF\xBB\xBF" + std::string(utf8);
    bool be = encoding == Encoding::Utf16Be;
    std::string out = be ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
    auto put = [&](char16_t u) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += be ? hi : lo;
        out += be ? lo : hi;
    };
    for (char16_t u : utf8_text::toUtf16(utf8, utf8_text::Repair::eachByte)) put(u);
    return out;
}

std::string readString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                       std::string_view fallback, size_t maxChars) {
    std::optional<std::string> v = findValue(load(file), section, key);
    std::string result;
    if (v) {
        result = *v;
        if (result.size() >= 2 && (result.front() == '"' || result.front() == '\'') && result.back() == result.front())
            result = result.substr(1, result.size() - 2);
    } else {
        result = trim(fallback);
    }
    if (maxChars != 0) result = utf8_text::cutUtf16(result, maxChars - 1);
    return result;
}

long long readInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                  long long fallback) {
    std::optional<std::string> v = findValue(load(file), section, key);
    if (!v) return fallback;
    std::string_view s = *v;
    bool negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    long long value = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        for (char c : s.substr(2)) {
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0) break;
            value = value * 16 + d;
        }
    } else {
        for (char c : s) {
            if (c < '0' || c > '9') break;
            value = value * 10 + (c - '0');
        }
    }
    return negative ? -value : value;
}

std::vector<std::string> readKeys(const std::filesystem::path& file, std::string_view section) {
    Document doc = load(file);
    std::vector<std::string> keys;
    size_t header, end;
    if (!findSection(doc, section, header, end)) return keys;
    std::string k, v;
    for (size_t i = header + 1; i < end; ++i)
        if (keyLine(doc.lines[i], k, v)) keys.push_back(k);
    return keys;
}

bool writeString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                 std::optional<std::string_view> value) {
    Document doc = load(file);
    size_t header, end;
    if (!findSection(doc, section, header, end)) {
        if (!value) return true;
        doc.lines.push_back("[" + std::string(section) + "]");
        doc.lines.push_back(std::string(key) + "=" + std::string(*value));
        return save(file, doc);
    }
    std::string k, v;
    size_t lastKey = header;
    for (size_t i = header + 1; i < end; ++i) {
        if (!keyLine(doc.lines[i], k, v)) continue;
        if (ascii_text::equalsIgnoringCase(k, key)) {
            if (value) doc.lines[i] = std::string(key) + "=" + std::string(*value);
            else doc.lines.erase(doc.lines.begin() + static_cast<long>(i));
            return save(file, doc);
        }
        lastKey = i;
    }
    if (!value) return true;
    doc.lines.insert(doc.lines.begin() + static_cast<long>(lastKey + 1), std::string(key) + "=" + std::string(*value));
    return save(file, doc);
}

bool deleteSection(const std::filesystem::path& file, std::string_view section) {
    Document doc = load(file);
    size_t header, end;
    if (!findSection(doc, section, header, end)) return true;
    doc.lines.erase(doc.lines.begin() + static_cast<long>(header), doc.lines.begin() + static_cast<long>(end));
    return save(file, doc);
}

}  // namespace ini_file
