#pragma once
// The Environment tab's link to the shell: the record of callables it reaches the studio
// through, filled when the shell is built.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/wl/window.h"

namespace studio {

// Fills the tab's host record from the shell's live state and paints the background swatch.
void hookUpEnvironmentTab();
// Why the fog and the aerial perspective cannot render from this kernel folder: the
// renderer's missing line for the first of their kernels it lacks; empty when it has them.
std::string atmosphereKernelsMissing(const std::filesystem::path& kernelFolder);
// The tab's link of the shell's command chain.
int environmentCommandLink(wl::WindowHandle shell, int id, int high, std::intptr_t lParam);

}  // namespace studio
