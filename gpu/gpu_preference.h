#pragma once
// The process-wide preferred GPU ("auto" or the viewer.ini `gpu` value); adapter
// selection reads it when a device is created.

#include <optional>
#include <string>
#include <string_view>

void setPreferredGpuSpec(std::string_view spec);

// The stored preference; none until something was stored.
std::optional<std::string> preferredGpuSpec();
