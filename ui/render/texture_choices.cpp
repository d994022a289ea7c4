/*
 * Keeps three texture choices, the maximum size, the VRAM budget and the size for preparing
 * scenes, each as an index into the tables below and stored as viewer settings. The first two are
 * read once and then held in the shared Cache; the third is read at each use. A click arrives in
 * textureChoiceCommand, whose popup gives the new index; the cache, the stored setting, the status
 * line and the row's text then follow from it. refreshTextureChoiceRows has to run after
 * buildTextureChoiceRows, because the first two rows are built with the Auto text.
 */
#include "ui/render/texture_choices.h"

#include <algorithm>
#include <optional>
#include <string>

#include "renderer/core/render_switches.h"
#include "renderer/scene_build/texture_settings.h"
#include "storage/viewer_settings.h"
#include "ui/owner_buttons.h"
#include "ui/render/render_settings_host.h"
#include "ui/render/settings_panel_rows.h"

namespace render_settings {
namespace {

// Pixel sizes by choice index, in step with kSizeLabels; 0 stands for Auto.
constexpr int kSizes[5] = {0, 4096, 2048, 1024, 512};
constexpr const char* kSizeLabels[5] = {"Auto", "4096", "2048", "1024", "512"};
// One entry fewer than the labels: choice 7, Off, has no budget, so it must be tested for before
// this table is indexed.
constexpr int kBudgetsMb[7] = {0, 1024, 2048, 4096, 6144, 8192, 12288};
constexpr const char* kBudgetLabels[8] = {"Auto (streaming)", "1 GB", "2 GB", "4 GB", "6 GB", "8 GB", "12 GB", "Off (load all mips)"};
constexpr const char* kPrepareKeys[3] = {"auto", "2048", "1024"};
constexpr const char* kPrepareLabels[3] = {"Auto", "2048", "1024"};
constexpr const char* kMaxPrefix = "Max texture resolution (viewport and final render): ";

struct Cache {
    // Empty until the setting is first looked up; a held 0 means Auto and is not read again.
    std::optional<int> size, budget;
    wl::WindowHandle sizeRow = 0, budgetRow = 0, prepareRow = 0;
};
Cache& cache() {
    static Cache c;
    return c;
}

bool sameIgnoringCase(const std::string& a, const char* b) {
    const std::string other(b);
    // The length test comes first because std::equal reads as many characters from `other` as `a`
    // has.
    return a.size() == other.size() &&
           std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

}  // namespace

int maxTextureSizeChoice() {
    Cache& c = cache();
    if (!c.size) {
        const std::string text = storage::readViewerSetting("maxTextureSize", "0");
        // Stays Auto when the stored text matches no size exactly: "1024" gives choice 3, "3000"
        // gives 0.
        c.size = 0;
        for (int i = 0; i < 5; ++i)
            if (text == std::to_string(kSizes[i])) c.size = i;
    }
    return *c.size;
}

std::string maxTextureSizeLabel(int choice) { return kSizeLabels[std::clamp(choice, 0, 4)]; }
int viewerMaxTextureSize() { return kSizes[maxTextureSizeChoice()]; }

void refreshMaxTextureSizeRow(int choice) {
    choice = std::clamp(choice, 0, 4);
    // An unchanged choice writes nothing and leaves the status line alone.
    if (choice == maxTextureSizeChoice()) return;
    cache().size = choice;
    storage::writeViewerSetting("maxTextureSize", std::to_string(kSizes[choice]));
    const std::uint32_t loaded = currentMaxTextureSize();
    setStatus("Max texture resolution " + (choice == 0 ? std::string("Auto") : maxTextureSizeLabel(choice) + " px") +
              " (viewport and final render): applies when a scene is next opened or switched, and to new final / queue "
              "renders. This scene keeps " +
              (loaded != 0 ? std::to_string(loaded) + " px." : std::string("Auto.")));
    setText(cache().sizeRow, kMaxPrefix + maxTextureSizeLabel(choice));
}

int textureStreamingChoice() {
    Cache& c = cache();
    if (!c.budget) {
        c.budget = 0;
        if (storage::readViewerSetting("textureStreaming", "1") == "0") {
            // Off has its own setting and wins over a stored budget, which is not even read then.
            c.budget = 7;
        } else {
            const std::string text = storage::readViewerSetting("textureBudgetMb", "0");
            for (int i = 0; i < 7; ++i)
                if (text == std::to_string(kBudgetsMb[i])) c.budget = i;
        }
    }
    return *c.budget;
}

std::string textureBudgetLabel(int choice) { return kBudgetLabels[std::clamp(choice, 0, 7)]; }
int textureBudgetMegabytes() {
    const int choice = textureStreamingChoice();
    // 0 can mean Auto or Off; textureStreamingEnabled tells them apart.
    return choice == 7 ? 0 : kBudgetsMb[choice];
}
bool textureStreamingEnabled() { return textureStreamingChoice() != 7; }

void refreshTextureBudgetRow(int choice) {
    choice = std::clamp(choice, 0, 7);
    const int previous = textureStreamingChoice();
    if (choice == previous) return;
    // Must be set before applyTextureStreamingSetting below, which takes the choice back from the
    // cache.
    cache().budget = choice;
    storage::writeViewerSetting("textureStreaming", choice == 7 ? "0" : "1");
    // Off leaves the last budget number in the settings.
    if (choice != 7) storage::writeViewerSetting("textureBudgetMb", std::to_string(kBudgetsMb[choice]));
    applyTextureStreamingSetting();
    // A budget applies to the running streamer; streaming on or off only to the next scene.
    const bool switched = (previous == 7) != (choice == 7);
    setStatus("Texture VRAM budget " + textureBudgetLabel(choice) +
              (switched ? ": texture streaming changes when a scene is next opened or switched (and for new final renders)."
                        : ": applies now (less-used texture detail is released when over budget)."));
    setText(cache().budgetRow, "Texture VRAM budget: " + textureBudgetLabel(choice));
}

void applyTextureStreamingSetting() {
    const int choice = textureStreamingChoice();
    setTextureStreamingMode(choice == 7 ? 1 : 0);
    // Widened to 64 bits before multiplying: 12288 MB is 12884901888 bytes, more than 32 bits can
    // hold.
    setTextureBudgetBytes(choice == 7 ? 0 : static_cast<std::uint64_t>(kBudgetsMb[choice]) * 1048576ull);
}

// Not cached: each call reads the setting, so a text made after a write shows the new value. Case
// is ignored, and unknown text counts as Auto.
int prepareTextureSizeChoice() {
    const std::string text = storage::readViewerSetting("prepareTextureSize", "auto");
    for (int i = 0; i < 3; ++i)
        if (sameIgnoringCase(text, kPrepareKeys[i])) return i;
    return 0;
}

std::string prepareTextureSizeText() { return "Texture size for new scenes: " + std::string(kPrepareLabels[prepareTextureSizeChoice()]); }

void buildTextureChoiceRows(std::size_t section) {
    Cache& c = cache();
    c.sizeRow = addButtonRow(section, 1770, kMaxPrefix + std::string("Auto"),
                             "Caps texture size in the viewport and in final renders (high-quality, render queue, animation). "
                             "Applies when a scene is next opened. To keep final renders at full texture size, use Auto.");
    c.budgetRow = addButtonRow(section, 1771, "Texture VRAM budget: Auto (streaming)");
    c.prepareRow = addButtonRow(section, 1772, prepareTextureSizeText());
}

// The second tooltip of the maximum size row, and those of the budget and prepare rows,
// set after the panel's other tooltips.
void setTextureChoiceTooltips() {
    const Cache& c = cache();
    if (exists(c.sizeRow)) setTooltip(c.sizeRow, "Largest texture size the viewport loads. Auto: what fits the GPU memory budget.");
    if (exists(c.prepareRow))
        setTooltip(c.prepareRow, "Texture size used when a scene is prepared (Live Link, Update scene, F9). Auto: 2048 on GPUs with "
                                 "8 GB or more, else 1024.");
    if (exists(c.budgetRow)) setTooltip(c.budgetRow, "Video memory the texture streamer may use. Auto: from the GPU memory budget.");
}

// Leaves out the prepare row, whose text comes from the stored setting when it is built and again
// after a new choice.
void refreshTextureChoiceRows() {
    const Cache& c = cache();
    setText(c.sizeRow, kMaxPrefix + maxTextureSizeLabel(maxTextureSizeChoice()));
    setText(c.budgetRow, "Texture VRAM budget: " + textureBudgetLabel(textureStreamingChoice()));
}

// Answers 1 for the three row ids, also when the popup gives a negative index and nothing changes,
// and 0 for other ids.
int textureChoiceCommand(int id) {
    Cache& c = cache();
    if (id == 1770) {
        // The labels stand in choice order, so the index that comes back is the choice itself.
        std::vector<std::string> labels(std::begin(kSizeLabels), std::end(kSizeLabels));
        const int chosen = showPopupMenuUnderButton(shellWindow(), c.sizeRow, labels, maxTextureSizeChoice(), 0);
        if (chosen >= 0) refreshMaxTextureSizeRow(chosen);
        return 1;
    }
    if (id == 1771) {
        std::vector<std::string> labels(std::begin(kBudgetLabels), std::end(kBudgetLabels));
        const int chosen = showPopupMenuUnderButton(shellWindow(), c.budgetRow, labels, textureStreamingChoice(), 0);
        if (chosen >= 0) refreshTextureBudgetRow(chosen);
        return 1;
    }
    if (id == 1772) {
        const int current = prepareTextureSizeChoice();
        const int chosen = showPopupChoices(shellWindow(), c.prepareRow, {"Auto", "2048", "1024"}, current, 0);
        if (chosen < 0 || chosen == current) return 1;
        storage::writeViewerSetting("prepareTextureSize", kPrepareKeys[chosen]);
        // Has to follow the write, since prepareTextureSizeText reads the setting again.
        setText(c.prepareRow, prepareTextureSizeText());
        setStatus("Texture size for new scenes: " + std::string(kPrepareLabels[chosen]) +
                  ": applies to the next scene preparation (Live Link, Update Scene, F9). This scene keeps its textures.");
        return 1;
    }
    return 0;
}

// Drops only the handles; the cached choices stay valid for rows built later.
void forgetTextureChoiceRows() {
    Cache& c = cache();
    c.sizeRow = c.budgetRow = c.prepareRow = 0;
}

// Empties the cached choices as well as the handles, so the next call reads the settings again.
void forgetTextureChoicesForTests() {
    cache() = Cache{};
}

}  // namespace render_settings
