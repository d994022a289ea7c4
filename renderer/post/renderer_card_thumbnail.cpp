// The saved camera's card thumbnail taken from the displayed image.

#include "renderer/post/thumbnail_encoding.h"
#include "renderer/renderer.h"

std::vector<std::uint8_t> Renderer::cardThumbnailPng() {
    const std::vector<std::uint8_t> pixels = readImagePixels();
    return encodeThumbnailPng(pixels, static_cast<std::uint32_t>(width()), static_cast<std::uint32_t>(height()));
}
