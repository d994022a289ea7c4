/*
 * Keeps the texture budget and streaming mode in two independent atomics, so threads can read and
 * set them without sharing a mutex.
 */
#include "renderer/scene_build/texture_settings.h"

#include <atomic>

namespace {

std::atomic<std::uint64_t> budgetBytes{0};
std::atomic<std::int32_t> streamingMode{0};

}  // namespace

std::uint64_t textureBudgetBytes() { return budgetBytes.load(); }

void setTextureBudgetBytes(std::uint64_t bytes) { budgetBytes.exchange(bytes); }

std::int32_t textureStreamingMode() { return streamingMode.load(); }

void setTextureStreamingMode(std::int32_t mode) { streamingMode.exchange(mode); }
