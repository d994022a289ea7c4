#pragma once
// Process-wide texture settings: the texture budget and the streaming mode, set from the
// command line or the studio and read by the texture uploads, the streamer and the service.

#include <cstdint>

// Texture budget in bytes; 0 = the streamer's automatic budget (the default).
std::uint64_t textureBudgetBytes();
void setTextureBudgetBytes(std::uint64_t bytes);

// 0 = streaming (the default), 1 = streaming off (whole arrays are uploaded).
std::int32_t textureStreamingMode();
void setTextureStreamingMode(std::int32_t mode);
