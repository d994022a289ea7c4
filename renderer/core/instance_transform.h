#pragma once
// One moved instance: a renderer instance id and its 3x4 world-from-object
// matrix in row-major order (rows of three linear entries and the translation,
// so the translation is at 3, 7 and 11).

#include <array>
#include <cstdint>
#include <stdexcept>

struct InstanceTransform {
    std::uint32_t instance = 0;
    std::array<float, 12> worldFromObject{};

    friend bool operator==(const InstanceTransform&, const InstanceTransform&) = default;
};

// The error of an instance transform or live edit the renderer must not take;
// it carries one sentence that the Live Link answers pass back to the host.
struct InstanceTransformError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
