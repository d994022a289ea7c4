#pragma once
// The check a saved camera's card thumbnail passes before it is kept.

#include <cstdint>
#include <span>

inline constexpr std::uint32_t kCameraThumbnailWidth = 150;
inline constexpr std::uint32_t kCameraThumbnailHeight = 84;

// True when the buffer holds 45 to 65,536 bytes, starts with the PNG signature
// and an IHDR chunk of length 13 whose width is 150 and height 84. Reads only
// the first 24 bytes.
bool isCameraThumbnailPng(std::span<const std::uint8_t> bytes);
