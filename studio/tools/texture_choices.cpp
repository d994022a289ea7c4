/*
 * Maps the rows of two preference lists to the texts stored in the viewer settings and back. The
 * stored text is the only state: the current row is looked up from it each time, and a changed row
 * is written back. For streaming, the stored choice is then read again and handed to the renderer
 * settings as a mode and a byte count.
 */
#include "studio/tools/texture_choices.h"

#include "renderer/scene_build/texture_settings.h"
#include "storage/viewer_settings.h"
#include "studio/shell/studio_shell.h"

#include <algorithm>
#include <string>

namespace studio {
namespace {

// A row number indexes the text table and its label table alike, so the entries must stay in step.
// The budget labels have one more entry because row 7, streaming off, is stored under a key of its
// own.
constexpr const char* kSizeTexts[5] = {"0", "4096", "2048", "1024", "512"};
constexpr const char* kSizeLabels[5] = {"No limit", "4096 px", "2048 px", "1024 px", "512 px"};
constexpr const char* kBudgetTexts[7] = {"0", "1024", "2048", "4096", "6144", "8192", "12288"};
constexpr const char* kBudgetLabels[8] = {"Automatic", "1 GB", "2 GB", "4 GB", "6 GB", "8 GB", "12 GB", "Off (no streaming)"};

}  // namespace

// A stored text that is not in the table, such as 3000, reads as row 0, no limit.
int maxTextureSizeChoice() {
    std::string text = storage::readViewerSetting("maxTextureSize", "0");
    for (int i = 0; i < 5; ++i)
        if (text == kSizeTexts[i]) return i;
    return 0;
}

std::string maxTextureSizeLabel(int choice) { return kSizeLabels[std::clamp(choice, 0, 4)]; }

void refreshMaxTextureSizeRow(int choice) {
    choice = std::clamp(choice, 0, 4);
    if (choice == maxTextureSizeChoice()) return;
    storage::writeViewerSetting("maxTextureSize", kSizeTexts[choice]);
}

int textureStreamingChoice() {
    // The off switch is looked at first and hides the stored budget, which stays in the settings
    // untouched while streaming is off.
    if (storage::readViewerSetting("textureStreaming", "1") == "0") return 7;
    std::string text = storage::readViewerSetting("textureBudgetMb", "0");
    for (int i = 0; i < 7; ++i)
        if (text == kBudgetTexts[i]) return i;
    return 0;
}

std::string textureBudgetLabel(int choice) { return kBudgetLabels[std::clamp(choice, 0, 7)]; }

void refreshTextureBudgetRow(int choice) {
    choice = std::clamp(choice, 0, 7);
    // Read before the writes below, which would otherwise make the old row look like the new one.
    const int previous = textureStreamingChoice();
    if (choice == previous) return;
    storage::writeViewerSetting("textureStreaming", choice == 7 ? "0" : "1");
    if (choice != 7) storage::writeViewerSetting("textureBudgetMb", kBudgetTexts[choice]);
    // Reads the choice back from the settings, so it has to come after both writes.
    applyTextureStreamingSetting();
    // A budget applies to the running streamer; streaming on or off only to the next scene.
    const bool switched = (previous == 7) != (choice == 7);
    setStatusMessage("Texture VRAM budget " + textureBudgetLabel(choice) +
                     (switched ? ": texture streaming changes when a scene is next opened or switched (and for new final renders)."
                               : ": applies now (less-used texture detail is released when over budget)."));
}

void applyTextureStreamingSetting() {
    const int choice = textureStreamingChoice();
    // The mode runs opposite to the stored switch: 1 means off here, while the setting holds 0 for
    // off.
    setTextureStreamingMode(choice == 7 ? 1 : 0);
    // Megabytes become bytes in 64 bits: row 3 gives 4096 * 1048576 = 4294967296, one more than 32
    // bits can hold.
    setTextureBudgetBytes(choice == 7 ? 0 : std::stoull(kBudgetTexts[choice]) * 1048576ull);
}

}  // namespace studio
