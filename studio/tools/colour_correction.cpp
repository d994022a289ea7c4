/*
 * Swaps the grading words of the live lighting for defaults and later puts them back, from a
 * record kept in one shared state at switch-off. Copies for saving take their grading from that
 * record too.
 */
#include "studio/tools/colour_correction.h"

#include "studio/shell/shell_state.h"
#include "ui/states/post/post_panel.h"

namespace studio {
namespace {

struct CorrectionState {
    bool off = false;
    LightingSettings saved;
};

CorrectionState& state() {
    static CorrectionState s;
    return s;
}

std::array<int, 127> makeWords() {
    std::array<int, 127> out{};
    std::size_t n = 0;
    auto range = [&](int first, int last) {
        for (int i = first; i <= last; ++i) out[n++] = i;
    };
    // 6 single words and runs of 4, 41, 3 and 73 fill the 127 slots exactly; a changed range needs
    // a changed array size.
    for (int i : {8, 21, 22, 24, 36, 40}) out[n++] = i;
    range(96, 99);
    range(132, 172);
    range(181, 183);
    range(185, 257);
    return out;
}

}  // namespace

const std::array<int, 127>& colourCorrectionWords() {
    static const std::array<int, 127> words = makeWords();
    return words;
}

bool colorCorrectionOff() { return state().off; }

void setColorCorrectionEnabled(bool enabled) {
    CorrectionState& c = state();
    // A second switch-off must stop here, or the defaults would be saved over the user's grading.
    if (enabled == !c.off) return;
    LightingSettings& live = shellState().lighting;
    if (!enabled) {
        c.saved = live;
        LightingSettings defaults;
        for (int w : colourCorrectionWords()) live[w] = defaults[w];
        // Follows the defaults so that the zeros win; all four are grading words, so switching on
        // restores them.
        for (int w : {24, 36, 40, 99}) live[w] = 0.0f;
        c.off = true;
    } else {
        // Edits made to other words in the meantime stay.
        for (int w : colourCorrectionWords()) live[w] = c.saved[w];
        c.off = false;
    }
    post_panel::setPostPanelEnabled(enabled);
}

void copyLightingSettingsForSave(LightingSettings& destination, const LightingSettings& source) {
    destination = source;
    if (!state().off) return;
    for (int w : colourCorrectionWords()) destination[w] = state().saved[w];
}

void resetColorCorrection() {
    state().off = false;
    post_panel::setPostPanelEnabled(true);
}

}  // namespace studio
