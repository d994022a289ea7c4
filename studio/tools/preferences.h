#pragma once
// The Preferences dialog (Edit > Preferences...): navigation style and PgUp / PgDn, the
// viewport's sample limit and render frame, the texture choices and the GPU that renders
// at the next start. Every value is kept in viewer.ini.

#include "platform/wl/window.h"

#include <string>
#include <vector>

namespace studio {

void showPreferences();

// The GPU combo's items: "Auto ..." (-1) then every ray-tracing adapter (its index), and the
// item that holds the stored choice.
struct GpuChoiceItems {
    std::vector<std::string> labels;
    std::vector<int> adapterIndex;
    int selected = 0;
};
GpuChoiceItems gpuChoiceItems();
// Writes the choice of an adapter index (-1 automatic) when it differs from the stored one.
void saveGpuChoice(int adapterIndex);

}  // namespace studio
