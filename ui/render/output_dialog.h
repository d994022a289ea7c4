#pragma once
// The render elements and output dialog, with the light select form and the watermark form
// it opens. Modal, UI thread only.

#include "app/records/output_options.h"
#include "platform/wl/window.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace render_output {

// What the forms need of the studio: the scene's and the viewer's light names (empty when
// the studio lists none) and the refresh of every panel's texts after the watermark changed.
struct OutputDialogHost {
    std::function<std::vector<std::string>()> sceneLights, viewerLights;
    std::function<void()> refreshAllLabels;
};
OutputDialogHost& outputDialogHost();

// True after OK, with the mask and the options replaced by the edited ones.
bool showRenderElementsDialog(wl::WindowHandle owner, const std::string& outputPath, std::uint32_t& elementMask,
                              OutputOptions& options, bool animation);
// True after OK, with the light select text and mode written.
bool showLightSelectForm(wl::WindowHandle owner, OutputOptions& options);
// True after OK, with the seven watermark words stored in one undo step.
bool showWatermarkForm(wl::WindowHandle owner);
// The summary of the live watermark words.
std::string liveWatermarkSummary();

}  // namespace render_output
