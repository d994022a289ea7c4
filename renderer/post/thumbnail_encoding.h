#pragma once
// Card thumbnails: a blue-green-red-alpha picture reduced by box averaging to the 150 x 84
// thumbnail and encoded as an opaque 8-bit RGBA PNG small enough to live in a project file.

#include <cstdint>
#include <span>
#include <vector>

// The PNG of a w x h source (rows top to bottom, 4 bytes per pixel, no gaps). Throws
// "Invalid thumbnail source image" unless w >= 150, h >= 84 and the source holds exactly
// w x h x 4 bytes; a failed encoding throws through the GPU result check ("Thumbnail PNG
// encoder HRESULT=..."), "Thumbnail exceeds project budget" above 65,536 bytes and
// "Invalid encoded thumbnail" when the result is not a 150 x 84 PNG.
//
// Test hook: with HALCYTE_THUMBNAIL_FAIL=1 in the environment (read once per process) every
// call fails as a failed encoding does, so the callers' failure paths can be seen from outside.
std::vector<std::uint8_t> encodeThumbnailPng(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                             std::uint32_t height);

// The reduction alone: 84 rows of 150 blue-green-red-255 pixels (50,400 bytes). Same source
// rules and refusal as above.
std::vector<std::uint8_t> reduceThumbnailPixels(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                                std::uint32_t height);
