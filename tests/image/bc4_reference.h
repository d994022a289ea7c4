#pragma once
// A plain BC4 encoder with the block encoder's search, written the straightforward way:
// every endpoint pair evaluated on its own, in the order the search tries them, through a
// list of the pairs tried so far. The block encoder must write its bytes for every block.

#include <cstdint>

namespace bc4_reference {

void encodeBlock(const std::uint8_t values[16], std::uint8_t* out);

}  // namespace bc4_reference
