#pragma once
// A removed, hung or reset GPU device, and the text users are shown for it.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace gpu {

class DeviceLost : public std::runtime_error {
public:
    DeviceLost(std::uint32_t reason, const std::string& message) : std::runtime_error(message), reason_(reason) {}
    // The removal reason (an HRESULT).
    std::uint32_t reason() const { return reason_; }

private:
    std::uint32_t reason_;
};

// The user text for a removal reason, followed by a blank line and the advice line.
std::string deviceLostMessage(std::uint32_t reason);

}  // namespace gpu
