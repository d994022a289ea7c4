#pragma once
// BC1 layers in BC3 arrays: the block rewrite the whole-array upload and the texture
// streamer share, so both put the same bytes on the GPU.

#include <cstddef>
#include <cstdint>

namespace texture_bc {

// BC1 blocks as BC3 blocks: an opaque alpha block, then the colour block. Four-colour blocks
// keep their bytes; a three-colour block (c0 <= c1) whose palette differs from the
// four-colour reading a BC3 block always takes is re-encoded in four-colour form.
void transcodeBc1ToBc3(const std::uint8_t* bc1, std::size_t blocks, std::uint8_t* bc3);

}  // namespace texture_bc
