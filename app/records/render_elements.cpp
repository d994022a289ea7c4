/*
 * Holds the table of render elements and the functions that read, write and classify lists of
 * their ids, along with the check of output naming patterns. An element's id is its row in the
 * table, and names, parsing and formatting all rely on that. Parsing and formatting both walk the
 * ids upwards, so their results are in element order without repeats whatever the input order. Bad
 * text is reported by throwing std::invalid_argument, while an id out of range falls back to the
 * beauty row or is ignored.
 */
#include "app/records/render_elements.h"
#include "platform/os/ascii_text.h"

#include "app/process/switches.h"
#include "app/process/text_helpers.h"
#include "platform/os/utf8_text.h"

#include <stdexcept>

namespace {

// The columns are label, key, utility and floatPass. Moving a row changes ids: beauty must stay at
// 0, and the five light components must stay at 2 to 6 for isLightComponentElement.
constexpr RenderElementInfo kElements[kRenderElementCount] = {
    {"Beauty", "beauty", false, false},
    {"Diffuse filter", "diffuse", true, false},
    {"Lighting", "lighting", false, true},
    {"GI", "gi", false, true},
    {"Reflection", "reflection", false, true},
    {"Refraction", "refraction", false, true},
    {"Self-illumination", "selfillum", false, true},
    {"Normals", "normals", true, true},
    {"Z-depth", "zdepth", true, true},
    {"Alpha", "alpha", true, false},
    {"Object ID", "objectid", true, false},
    {"Material ID", "materialid", true, false},
    {"Specular", "specular", false, true},
    {"Ambient occlusion", "ao", true, false},
    {"Cryptomatte object", "cryptoobject", true, true},
    {"Cryptomatte material", "cryptomaterial", true, true},
    {"Cryptomatte asset (layer)", "cryptoasset", true, true},
    {"Velocity (motion vectors)", "velocity", true, true},
    {"Object color (wire)", "wirecolor", true, false},
    {"Raw lighting", "rawlighting", false, true},
    {"Raw GI", "rawgi", false, true},
    {"Reflection filter", "reflectionfilter", true, false},
    {"Refraction filter", "refractionfilter", true, false},
    {"Raw reflection", "rawreflection", false, true},
    {"Raw refraction", "rawrefraction", false, true},
    {"Lighting without shadows", "unshadowed", false, true},
    {"Shadows", "shadows", false, true},
    {"World position (P)", "worldposition", true, true},
    {"MultiMatte", "multimatte", true, false},
};

constexpr std::size_t kMaxPatternLength = 200;  // UTF-16 units
// Values this long are not a setting anyone typed; they count as unset.
constexpr std::size_t kElementPassesValueLimit = 16;

// Strips plain spaces only; a tab stays in the item and makes it an unknown element.
std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The token must not be empty: find would keep returning 0 while erase removed nothing, and the
// loop would never end.
void removeAll(std::string& s, std::string_view token) {
    for (std::size_t at = s.find(token); at != std::string::npos; at = s.find(token)) s.erase(at, token.size());
}

bool separatePassesRequested() {
    // Read once per process, so all calls of elementsShareBeautyPass follow the same mode.
    static const bool separate = [] {
        auto value = switches::text("HALCYTE_ELEMENT_PASSES");
        return value && value->size() < kElementPassesValueLimit && ascii_text::toLower(*value) == "separate";
    }();
    return separate;
}

}  // namespace

// An id out of range uses row 0, so the reference is valid for any id and stays so for the whole
// run.
const RenderElementInfo& renderElementInfo(std::uint32_t id) { return kElements[id < kRenderElementCount ? id : 0]; }

std::string renderElementName(std::uint32_t id) { return renderElementInfo(id).key; }

// Items are first marked by id and collected afterwards, which sorts them and drops repeats:
// "zdepth, gi,gi" marks 8 and 3 and returns {3, 8}.
RenderElementList parseRenderElements(std::string_view textValue) {
    bool marked[kRenderElementCount] = {};
    std::size_t start = 0;
    while (start < textValue.size()) {
        std::size_t end = textValue.find(',', start);
        if (end == std::string_view::npos) end = textValue.size();
        std::string_view item = trimSpaces(textValue.substr(start, end - start));
        // After the last item this is one past the end of the text, which ends the loop.
        start = end + 1;
        // Empty items are skipped, so "gi,,ao," reads like "gi,ao" and an empty text gives an
        // empty list.
        if (item.empty()) continue;
        std::string lowered = ascii_text::toLower(item);
        // The element count serves as "not found", since no id can equal it; the loop below stops
        // as soon as the value changes.
        std::uint32_t found = kRenderElementCount;
        for (std::uint32_t id = 0; id < kRenderElementCount && found == kRenderElementCount; ++id) {
            if (lowered == kElements[id].key || lowered == ascii_text::toLower(kElements[id].label)) found = id;
        }
        if (found == kRenderElementCount) {
            throw std::invalid_argument("Unknown render element: " +
                                        text_helpers::toAsciiLossy(text_helpers::utf8ToWide(item)));
        }
        marked[found] = true;
    }
    RenderElementList list;
    // Starts at 1, so "beauty" is accepted as a known name but adds nothing to the list.
    for (std::uint32_t id = 1; id < kRenderElementCount; ++id) {
        if (marked[id]) list.push_back(id);
    }
    return list;
}

// The list need not be sorted or free of repeats: {8, 3, 3} gives "gi,zdepth". Id 0 and ids above
// 28 are left out without an error.
std::string formatRenderElementList(const RenderElementList& elements) {
    std::string out;
    for (std::uint32_t id = 1; id < kRenderElementCount; ++id) {
        bool present = false;
        for (std::uint32_t e : elements) present = present || e == id;
        if (!present) continue;
        if (!out.empty()) out += ',';
        out += kElements[id].key;
    }
    return out;
}

// Specular (12) and the raw passes lie outside this range and do not count as light components.
bool isLightComponentElement(std::uint32_t id) { return id >= 2 && id <= 6; }

bool elementsShareBeautyPass(const RenderElementList& elements) {
    // In separate mode {3} gives false, while normally it gives true. An empty list gives true in
    // both modes.
    if (separatePassesRequested()) return elements.empty();
    for (std::uint32_t id : elements) {
        if (!isLightComponentElement(id)) return false;
    }
    return true;
}

void validateNamingPattern(std::string_view pattern) {
    if (pattern.empty()) return;
    // The length is counted in UTF-16 units, not bytes: an accented letter counts once, a
    // character beyond the 16-bit range twice. Exactly 200 still passes.
    if (utf8_text::utf16Length(pattern, utf8_text::Repair::eachByte) > kMaxPatternLength) {
        throw std::invalid_argument("Output naming pattern is longer than 200 characters");
    }
    if (pattern.find("<element>") == std::string_view::npos) {
        throw std::invalid_argument("Output naming pattern needs <element>");
    }
    // Known tokens are cut out first, so any angle bracket left over belongs to an unknown token.
    // "<name>_<element>_<pass>" leaves "__<pass>" and is refused.
    std::string rest(pattern);
    removeAll(rest, "<name>");
    removeAll(rest, "<element>");
    removeAll(rest, "<frame>");
    for (char c : rest) {
        // Without the cast, bytes of non-ASCII UTF-8 characters would be negative where char is
        // signed and would be refused as control characters. The semicolon is barred too; it
        // separates the items of the output-options text.
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*;").find(c) != std::string_view::npos) {
            throw std::invalid_argument("Output naming pattern has an invalid character or unknown token");
        }
    }
}
