#pragma once
// A rendered picture shrunk to a PNG of a given size by area averaging.

#include <cstdint>
#include <filesystem>
#include <vector>

// Area-averaged resize of 8-bit RGBA pixels (each target pixel the mean of the source area
// it covers, fractional edges weighted).
std::vector<std::uint8_t> areaAverageRgba(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t targetWidth, std::uint32_t targetHeight);

// Decodes `source`, resizes it to width x height and writes a PNG to `target` in one step;
// false (and no partial target) when any of that fails.
bool downscaleToPng(const std::filesystem::path& source, const std::filesystem::path& target, std::uint32_t width,
                    std::uint32_t height);
