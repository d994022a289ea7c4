/*
 * Turns queue entries, element masks and output settings into the texts and colours of the panel's
 * cards and rows, and reads a typed pixel size. The functions keep no state. For the status text
 * and both colours the enabled flag is tested first, so a disabled job shows Off in the secondary
 * colour whatever its status.
 */
#include "ui/queue/job_cards.h"

#include "app/records/output_formats.h"
#include "output/output_targets.h"
#include "ui/queue/queue_panel_texts.h"

#include <cerrno>
#include <cstdlib>

namespace render_queue {

CardColour jobCardNameColour(const RenderQueueEntry& entry, bool selected) {
    if (!entry.enabled) return kCardDisabledName;
    return selected ? kCardHighlight : kCardWhite;
}

std::string jobCardStatusText(const RenderQueueEntry& entry) { return entry.enabled ? entry.status : "Off"; }

CardColour jobCardStatusColour(const RenderQueueEntry& entry) {
    if (!entry.enabled) return kCardSecondary;
    if (entry.status == "Saved") return kCardHighlight;
    if (entry.status == "Failed") return kCardFailed;
    return kCardSecondary;
}

std::string jobCardDetails(const RenderQueueEntry& entry) {
    // Each part stays on one line (no-break spaces); the lines wrap between parts.
    std::string text;
    for (const std::string& part : queueJobSummaryParts(entry)) {
        if (part.empty()) continue;
        if (!text.empty()) text += " \u00B7 ";
        // Going byte by byte is fine for UTF-8, since no byte of a multi-byte character equals a
        // space.
        for (char ch : part) {
            if (ch == ' ') text += "\u00A0";
            else text += ch;
        }
    }
    return text;
}

std::string renderElementsSummary(std::uint32_t mask) {
    int count = 0, only = 0;
    for (int i = 1; i <= 28; ++i) {
        // Bits outside 1 to 28 are not counted. Mask 0x6 gives two selected, while 0x4 leaves only
        // at 2 and shows that element's label.
        if (mask & (1u << i)) {
            ++count;
            only = i;
        }
    }
    if (count == 0) return "Render elements: none  \u25BE";
    if (count == 1) return std::string("Render elements: ") + renderElementInfo(static_cast<std::uint32_t>(only)).label + "  \u25BE";
    return "Render elements: " + std::to_string(count) + " selected  \u25BE";
}

std::string elementRowRightText(std::uint32_t element, std::string_view outputField, const OutputOptions& options) {
    const RenderElementInfo& info = renderElementInfo(element);
    std::string text = info.utility ? "data" : "light";
    const std::filesystem::path output{std::string(outputField)};
    if (imageFormatFromExtension(output) == ImageFormat::Unknown) return text;
    text += "  \u00B7  ";
    if (options.multilayer) return text + "EXR layer";
    std::string extension = render_output::elementFileExtension(output, info.floatPass, options);
    if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    return text + extension;
}

std::uint32_t readPixelSizeText(std::string_view text) {
    const std::string field(text.substr(0, 15));
    if (field.empty()) return 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(field.c_str(), &end, 10);
    // The whole field must be a number: "1920px" stops at the p and gives 0.
    if (end == field.c_str() || *end != '\0' || errno == ERANGE) return 0;
    // A negative number wraps around to a large value and is refused with the others.
    const std::uint32_t v = static_cast<std::uint32_t>(value);
    // The wide value is tested as well as the narrowed one, because 4294967297 would narrow to 1
    // and pass.
    return value <= 0xFFFFFFFFull && v < 100001 ? v : 0;
}

}  // namespace render_queue
