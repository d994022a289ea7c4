#include "denoise/final_denoise.h"

#include "denoise/oidn_final_frame.h"

bool denoiseFinalFrame(Renderer&, const LightingSettings&, std::string& error) {
    if (!ensureOidnLibrary()) {
        error = kOidnNotInstalled;
        return false;
    }
    // The frame's readbacks (linear pixels, guides) and the replacement of its accumulated
    // history come with the post stage; until the renderer has them the frame is saved as it is.
    // denoiseFinalFrame(const FinalFrameAccess&, …) runs the denoise itself.
    error = "the renderer's readbacks and history replacement are not built yet";
    return false;
}
