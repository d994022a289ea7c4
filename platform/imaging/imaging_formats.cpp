/*
 * Tests image dimensions against the decode limits, once as a yes-or-no answer and once by
 * throwing.
 */
#include "platform/imaging/imaging_formats.h"

namespace imaging::detail {

bool sizeAllowed(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits) {
    // The side tests come first, so the product is computed only for sides within maxSide.
    return width > 0 && height > 0 && width <= limits.maxSide && height <= limits.maxSide &&
           width * height <= limits.maxPixels;
}

void checkSize(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits) {
    if (width == 0 || height == 0) throw Error(kImageTooLarge, "image has no pixels");
    if (width > limits.maxSide || height > limits.maxSide || width * height > limits.maxPixels)
        throw Error(kImageTooLarge, "image is too large to decode");
}

}  // namespace imaging::detail
