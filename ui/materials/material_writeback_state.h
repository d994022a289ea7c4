#pragma once
// The state of writing material edits back to the Live Link host that the editor's refresh
// shows: the remembered host name, the write-back line, the sender the pump installs, and
// how many materials have changes the host lacks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace materials {

inline constexpr const char* kNotLinkedWritebackText =
    "Not linked: edits are Halcyte overrides, saved with the project and scene states.";

// Sends one message to the host: request id and UTF-8 JSON text.
using HostSender = std::function<void(std::uint64_t id, const std::string& text)>;

struct MaterialWritebackState {
    std::string hostName;                       // the last non-empty host name reported
    std::string line = kNotLinkedWritebackText; // the write-back line under "Live Link write-back"
    std::string lineHost;                       // the host the linked explanation names; empty for an answer
    std::size_t changeCount = 0;                // the last count of materials with changes to apply
    bool locked = false;                        // the Materials tab's lock the controls last showed
    std::optional<std::chrono::steady_clock::time_point> lastSurfaceQuery;
    HostSender sender;                          // installed by the pump while linked
};
MaterialWritebackState& materialWriteback();

// The remembered host name, else the studio's current host display name.
std::string writebackHostName();
std::string linkedWritebackText();
// Materials whose changes the host lacks; 0 when not linked.
std::size_t countMaterialChangesToApply();
// The Apply button (6280) is accented while it has changes to apply and is not locked.
bool applyButtonAccented(int id);

}  // namespace materials
