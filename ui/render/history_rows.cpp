/*
 * Turns render history entries into list and note texts, converts between window pixels and the
 * compare view's divider, and copies a stored image to a place of the user's choice. The text and
 * geometry functions keep no state and depend on their arguments alone. saveHistoryImageAs
 * resolves the entry's name through historyFile first, so a name with path parts is refused before
 * anything is written.
 */
#include "ui/render/history_rows.h"

#include "storage/pending_output.h"
#include "ui/cameras/render_history_entry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace render_history {

namespace fs = std::filesystem;

std::string formatHistoryRow(const RenderHistoryEntry& entry, int index, int a, int b) {
    // From 19 characters on, the text is taken as a date and time such as 2024-05-01T12:34:56, and
    // characters 11 to 18 give 12:34:56. Shorter texts are shown whole.
    const std::string time = entry.created.size() >= 19 ? entry.created.substr(11, 8) : entry.created;
    std::string samples = std::to_string(entry.samples) + " samples";
    // The mean appears only if it is positive and differs by more than half a sample: 256 with a
    // mean of 200 reads "256 samples (mean 200)".
    if (entry.samplesMean > 0 && std::fabs(entry.samplesMean - entry.samples) > 0.5) {
        char mean[48];
        std::snprintf(mean, sizeof mean, " (mean %.0f)", entry.samplesMean);
        samples += mean;
    }
    char figures[160];
    std::snprintf(figures, sizeof figures, "%u\xC3\x97%u  %s  %.1f s  ", entry.width, entry.height, samples.c_str(),
                  entry.seconds);
    return std::string(index == a ? "A " : "   ") + (index == b ? "B " : "   ") + "  " + time + "  " + figures +
           entry.camera + (entry.kept ? "  [saved]" : "");
}

std::string historySlotLabel(const std::vector<RenderHistoryEntry>& entries, int index, const std::string& prefix) {
    // Tested before the range check, which would otherwise treat -2 as an empty slot.
    if (index == kViewportSlot) return prefix + ": current viewport";
    if (index < 0 || index >= static_cast<int>(entries.size())) return prefix + ": -";
    const RenderHistoryEntry& e = entries[static_cast<std::size_t>(index)];
    return prefix + ": " + e.created + " \xC2\xB7 " + e.settings;
}

std::string historyNote(const std::vector<RenderHistoryEntry>& entries, int a, int b) {
    return historySlotLabel(entries, a, "A") + "\r\n" + historySlotLabel(entries, b, "B");
}

int slotAfterDelete(int slot, int deleted) {
    if (slot == deleted) return kNoSlot;
    // Slot 5 becomes 4 after row 2 goes. The negative special slots lie below any row and stay as
    // they are.
    return slot > deleted ? slot - 1 : slot;
}

wl::Rect compareImageRect(int clientWidth, int clientHeight, int imageWidth, int imageHeight) {
    if (imageWidth <= 0 || imageHeight <= 0) return {0, 0, clientWidth, clientHeight};
    // The smaller ratio keeps the whole image visible. A 2000x1000 image in a 1000x800 client gets
    // scale 0.5, size 1000x500 and the rectangle 0, 150, 1000, 650.
    const double scale = std::min(static_cast<double>(clientHeight) / imageHeight, static_cast<double>(clientWidth) / imageWidth);
    const double w = std::trunc(scale * imageWidth), h = std::trunc(scale * imageHeight);
    const double x = (clientWidth - w) * 0.5, y = (clientHeight - h) * 0.5;
    return {static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + w), static_cast<int>(y + h)};
}

float splitFromPointer(int x, const wl::Rect& image) {
    // Replacing small widths by 1 prevents a division by zero. With left = 100 and width 400, x =
    // 200 gives 0.25, which splitPixel turns back into 200.
    const int width = image.width() < 2 ? 1 : image.width();
    return std::clamp(static_cast<float>(x - image.left) / static_cast<float>(width), 0.0f, 1.0f);
}

int splitPixel(const wl::Rect& image, float split) {
    return image.left + static_cast<int>(std::lround(static_cast<double>(image.width()) * split));
}

std::optional<fs::path> historyFile(const fs::path& folder, const std::string& name) {
    if (!cameras::isBareFileName(name)) return std::nullopt;
    return folder / name;
}

void saveHistoryImageAs(const fs::path& folder, const RenderHistoryEntry& entry, const fs::path& target) {
    const std::optional<fs::path> source = historyFile(folder, entry.image);
    if (!source) throw std::runtime_error("The history entry names no image inside the history folder.");
    PendingOutput out(target, true);
    // The error code overload is used so that a failed copy can be reported with a readable
    // sentence; that throw comes before commit.
    std::error_code error;
    fs::copy_file(*source, out.temporaryPath(), fs::copy_options::overwrite_existing, error);
    if (error) throw std::runtime_error("Cannot copy the history image: " + error.message() + ".");
    out.commit();
}

}  // namespace render_history
