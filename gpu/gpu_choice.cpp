/*
 * Turns a text into an index into the adapter list and back. resolveAdapterChoice tries the
 * environment text, then the saved preference, both through parseGpuSpec, and falls back to the
 * automatic choice; each text that fails leaves a note that ends up in the reason of the final
 * choice. Nothing is kept between calls, so an index is valid only for the list it was found in.
 * Names are compared trimmed and in lower case.
 */
#include "gpu/gpu_choice.h"
#include "platform/os/ascii_text.h"

#include <cctype>
#include <cstdio>

namespace gpu {
namespace {

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// 1 to 16 hexadecimal digits.
bool parseHex(const std::string& s, std::uint64_t* value) {
    // Sixteen digits fill 64 bits exactly, so the sum below cannot overflow.
    if (s.empty() || s.size() > 16) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        v = v * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    *value = v;
    return true;
}

// Such a text asks for nothing, so attempt passes over it without a note.
bool isAuto(const std::string& text) {
    const std::string t = trimWhitespace(text);
    return t.empty() || ascii_text::toLower(t) == "auto";
}

// One attempt of the environment or the preference.
bool attempt(const std::vector<AdapterInfo>& adapters, const std::string& text, const char* source,
             const char* label, std::string& notes, GpuChoice& choice) {
    if (isAuto(text)) return false;
    const int k = parseGpuSpec(adapters, text);
    // A GPU without DXR 1.1 is refused even when named, and the next source gets its turn. The
    // reason may then read "HALCYTE_GPU 'x' matches no GPU; saved preference '1'".
    if (k >= 0 && adapters[k].dxr11) {
        choice = GpuChoice{k, source, notes + label + " '" + text + "'"};
        return true;
    }
    if (k >= 0)
        notes += std::string(label) + " '" + text + "' is " + adapters[k].name + " without DXR 1.1; ";
    else
        notes += std::string(label) + " '" + text + "' matches no GPU; ";
    return false;
}

}  // namespace

std::string trimWhitespace(const std::string& text) {
    const char* blanks = " \t\r\n";
    const auto begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

std::string luidText(std::uint64_t luid) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "luid:%08X-%08X", static_cast<unsigned>(luid >> 32),
                  static_cast<unsigned>(luid & 0xFFFFFFFFu));
    return buffer;
}

bool parseLuidSpec(const std::string& text, std::uint64_t* luid) {
    const std::string s = ascii_text::toLower(text);
    if (s.size() > 4 && s.starts_with("luid:")) {
        const auto dash = s.find('-', 5);
        if (dash == std::string::npos) return false;
        std::uint64_t high = 0, low = 0;
        if (!parseHex(s.substr(5, dash - 5), &high) || !parseHex(s.substr(dash + 1), &low)) return false;
        // parseHex takes up to 16 digits, but each half has 32 bits; a larger low half would spill
        // into the high one. "luid:1-2f" gives 0x10000002F.
        if (high > 0xFFFFFFFFull || low > 0xFFFFFFFFull) return false;
        *luid = (high << 32) | low;
        return true;
    }
    if (s.size() >= 2 && s.starts_with("0x")) {
        std::uint64_t value = 0;
        if (!parseHex(s.substr(2), &value)) return false;
        *luid = value;
        return true;
    }
    return false;
}

int parseGpuSpec(const std::vector<AdapterInfo>& adapters, const std::string& text) {
    const std::string t = trimWhitespace(text);
    if (t.empty() || ascii_text::toLower(t) == "auto") return -1;
    // Three digits at most keep stoi in range. A number past the end of the list is not an error:
    // with two adapters, "770" goes on to the name searches and can match part of a name.
    if (t.size() <= 3 && allDigits(t)) {
        const int k = std::stoi(t);
        if (k < static_cast<int>(adapters.size())) return k;
    }
    std::uint64_t luid = 0;
    if (parseLuidSpec(t, &luid)) {
        for (std::size_t i = 0; i < adapters.size(); ++i)
            if (adapters[i].luid == luid) return static_cast<int>(i);
        // A well-formed LUID that is not in the list ends the search, so it never falls through to
        // a name match.
        return -1;
    }
    const std::string s = ascii_text::toLower(t);
    const auto hash = s.find('#');
    // Nine digits fit a 32-bit long, so stol cannot throw. The ordinal counts equal names from 1
    // in list order; "#0" or one too high finds nothing here, and the whole text is then tried as
    // a name.
    if (hash != std::string::npos && allDigits(s.substr(hash + 1)) && s.size() - hash - 1 <= 9) {
        const std::string base = trimWhitespace(s.substr(0, hash));
        const long n = std::stol(s.substr(hash + 1));
        long count = 0;
        for (std::size_t i = 0; i < adapters.size(); ++i)
            if (ascii_text::toLower(trimWhitespace(adapters[i].name)) == base && ++count == n) return static_cast<int>(i);
    }
    // Whole names go before parts: otherwise a name contained in an earlier adapter's longer name
    // would pick that adapter.
    for (std::size_t i = 0; i < adapters.size(); ++i)
        if (ascii_text::toLower(trimWhitespace(adapters[i].name)) == s) return static_cast<int>(i);
    for (std::size_t i = 0; i < adapters.size(); ++i)
        if (ascii_text::toLower(adapters[i].name).find(s) != std::string::npos) return static_cast<int>(i);
    return -1;
}

GpuChoice resolveAdapterChoice(const std::vector<AdapterInfo>& adapters, const std::string& environmentText,
                               const std::string& preferredText) {
    std::string notes;
    GpuChoice choice;
    if (attempt(adapters, environmentText, "env", "HALCYTE_GPU", notes, choice)) return choice;
    if (attempt(adapters, preferredText, "preference", "saved preference", notes, choice)) return choice;
    int best = -1;
    // The lowest order wins, and on a tie the earlier entry. With orders 2, 0, 1 and DXR 1.1
    // missing on the second, the third is chosen.
    for (std::size_t i = 0; i < adapters.size(); ++i)
        if (adapters[i].dxr11 && (best < 0 || adapters[i].order < adapters[best].order)) best = static_cast<int>(i);
    if (best >= 0) return GpuChoice{best, "auto", notes + "auto: first DXR 1.1 GPU in Windows high-performance order"};
    return GpuChoice{-1, "none", notes + "no hardware GPU with DXR 1.1"};
}

// Adds an ordinal only when the name occurs more than once, counted as parseGpuSpec counts it: in
// the list A, B, A, index 2 gives "A#2" and index 1 gives "B". An index outside the list gives
// "auto".
std::string gpuSpecForIndex(const std::vector<AdapterInfo>& adapters, int index) {
    if (index < 0 || index >= static_cast<int>(adapters.size())) return "auto";
    const std::string name = trimWhitespace(adapters[index].name);
    int same = 0, rank = 0;
    for (int i = 0; i < static_cast<int>(adapters.size()); ++i) {
        if (ascii_text::toLower(trimWhitespace(adapters[i].name)) != ascii_text::toLower(name)) continue;
        ++same;
        if (i <= index) ++rank;
    }
    return same < 2 ? name : name + "#" + std::to_string(rank);
}

std::string gpuMenuLabel(const AdapterInfo& adapter) {
    char size[48];
    const std::uint64_t mib = adapter.dedicatedVideoMemory >> 20;
    // Less than 1 GiB is shown in whole MB, more is rounded to the nearest GB: 8176 MiB is 7.98
    // and shows as "8 GB".
    if (adapter.dedicatedVideoMemory < (1ull << 30))
        std::snprintf(size, sizeof size, "%llu MB", static_cast<unsigned long long>(mib));
    else
        std::snprintf(size, sizeof size, "%.0f GB", static_cast<double>(mib) / 1024.0);
    return trimWhitespace(adapter.name) + " (" + size + ")";
}

}  // namespace gpu
