#pragma once
// The objects the host's live edits have hidden, as Save scene keeps them hidden.

#include <string>
#include <vector>

namespace studio {

// The keys of the objects whose instances the session's live edits have all hidden.
std::vector<std::string> hostHiddenObjectKeys();

}  // namespace studio
