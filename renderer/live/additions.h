#pragma once
// What a live addition leaves for its callers: the layers it created with their names, and
// the emissive ones among them with the tint of their emission colour.

#include <cstdint>
#include <string>

struct AddedMaterial {
    std::string name;  // UTF-8, from the bundle's layer row
    std::uint32_t layer = 0;
};

struct LiveLightMaterial {
    std::uint32_t layer = 0;
    std::string name;
    float red = 1, green = 1, blue = 1;
};
