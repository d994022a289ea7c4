#pragma once
// The studio's device-removal drill: HALCYTE_SGPU_FAULTS may name a phase ("qa=hq",
// "qa=navigate" or "qa=idle") in which the studio removes its own device, to rehearse the
// recovery where it matters; with "once=1" only the first removal of the process is made.

#include <string>
#include <string_view>

namespace gpu {

struct QaFaultSettings {
    std::string phase;  // empty: no drill
    bool once = false;
};
// The drill of a HALCYTE_SGPU_FAULTS text (none for malformed text, which the device reports).
QaFaultSettings parseQaFaultSettings(std::string_view text);

// True when the drill names `phase` (read once per process), unless a single removal was
// asked for and has been made.
bool qaFaultRequested(std::string_view phase);
// The drill removed the device.
void noteQaFaultRemoval();

}  // namespace gpu
