/*
 * Collects the instances the session's journal marks invisible and has them turned into object
 * keys; without such edits, the collected list is empty.
 */
#include "studio/session/host_hidden_objects.h"

#include <cstdint>

#include "studio/live/journal.h"
#include "ui/objects/objects_visibility.h"

namespace studio {

std::vector<std::string> hostHiddenObjectKeys() {
    std::vector<std::uint32_t> hidden;
    for (const LiveVisibilityEdit& edit : sessionLiveJournal().delta.visibility)
        if (!edit.visible) hidden.push_back(edit.instance);
    return hiddenObjectNames(hidden);
}

}  // namespace studio
