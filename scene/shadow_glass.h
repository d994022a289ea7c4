#pragma once
// Which faces of a loaded scene let shadow rays through coloured: shadow-glass faces.

#include <cstdint>

class Asset;

// Row m exists, its word 24 is at least 1024, and its extension record n (n = (word 24 >> 10)
// - 7 x rows) has bit 17 of its first word with bit 3 of the first byte of record n + 35,
// both inside the extension words.
bool materialTransmitsShadow(const Asset& asset, std::uint32_t row);

// A face with the glass-layer flag whose row has its shadow bit (bit 0 of byte 76), or a
// face whose row transmits shadows.
bool isShadowGlassFace(const Asset& asset, std::uint64_t face);
