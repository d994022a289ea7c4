#pragma once
// The live merge as the user meets it: the Light Mix row badge, the tabs' captions, the merge
// menu's entries and commands, sending studio edits, the window commands 2766..2772 and the
// LIVE MERGE DUMP line.

#include <cstdint>
#include <string>
#include <vector>

#include "live/host_link/merge_state.h"

namespace host_link {

std::string lightMixBadgeText(const MergeState& s, const MergeHooks& h, std::uint32_t row);
std::string liveLinkSummaryCaption(const MergeState& s, const MergeHooks& h, int tab);
std::string liveLinkButtonCaption(const MergeState& s, int tab);
std::string liveMergeDumpLine(const MergeState& s, const MergeHooks& h);

// One entry of the merge menu: a command (0 for none), its text, greyed, ticked; a separator
// has no text; a conflict's pair of commands sits in `sub`.
struct MergeMenuEntry {
    int command = 0;
    std::string text;
    bool greyed = false, ticked = false, separator = false;
    std::vector<MergeMenuEntry> sub;
};
inline constexpr std::size_t kMergeMenuConflicts = 40;
// Prunes, then lists the tab's conflicts (at most 40) and the tab's commands.
std::vector<MergeMenuEntry> buildLiveMergeMenu(MergeState& s, const MergeHooks& h, int tab);
// Carries out a chosen command (0: nothing), then refreshes the panel and the texts.
void runLiveMergeMenuCommand(MergeState& s, const MergeHooks& h, int tab, int command);

// Builds, asks (unless withoutConfirmation) and queues the studio's edits.
void sendEditsToHost(MergeState& s, const MergeHooks& h, bool lights, bool studioLights, bool materials,
                     bool withoutConfirmation);

// 0 not ours, 1 handled (refresh and focus), 2 handled.
int handleLiveMergeCommand(MergeState& s, const MergeHooks& h, int command, int value);

}  // namespace host_link
