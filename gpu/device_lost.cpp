/*
 * Turns a device removal reason into the text shown to the user, one cause sentence followed by
 * fixed advice.
 */
#include "gpu/device_lost.h"

namespace gpu {
namespace {

// Unsigned, like the `reason` they are compared with; as a signed HRESULT these values would be
// negative.
constexpr std::uint32_t kDeviceHung = 0x887A0006;
constexpr std::uint32_t kDeviceReset = 0x887A0007;
constexpr std::uint32_t kDriverInternalError = 0x887A0020;

}  // namespace

std::string deviceLostMessage(std::uint32_t reason) {
    std::string text;
    // A reason without its own case, a plain removal included, takes the default sentence, so the
    // message has a cause for every code.
    switch (reason) {
        case kDeviceHung: text = "The graphics driver stopped responding (the GPU took too long or was overloaded)."; break;
        case kDeviceReset: text = "The graphics driver was reset."; break;
        case kDriverInternalError: text = "The graphics driver reported an internal error."; break;
        default: text = "The graphics card was reset or removed (driver update, driver crash or another program)."; break;
    }
    return text +
           "\n\nClose other programs that use the GPU heavily (games, other renderers, extra Halcyte windows) and "
           "update the graphics driver if this happens again.";
}

}  // namespace gpu
