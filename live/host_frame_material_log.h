#pragma once
// The material edits of host frames that the studio skipped while applying a frame leniently.

#include <string>
#include <vector>

// Logs "HOST FRAME MATERIAL SKIPPED <text>" for each text (control characters escaped, as
// they come from the host), at most 8 lines in the life of the process; later texts are
// dropped without a line.
void logSkippedHostFrameMaterials(const std::vector<std::string>& texts);
