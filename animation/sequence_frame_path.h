#pragma once
// The output file name of one frame of a sequence: the last run of "#" in the file name
// becomes the frame number, else "_" and four digits go before the extension or at the end.

#include <cstdint>
#include <string>
#include <string_view>

namespace anim {

std::string sequenceFramePath(std::string_view pattern, std::int64_t frame);

// The value's decimal digits left-padded with "0" to the width, "-" in front when negative.
std::string formatFrameNumber(std::int64_t value, int width);

}  // namespace anim
