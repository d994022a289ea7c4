/*
 * Checks a thumbnail by its size and then its PNG header, field by field, without decoding the
 * picture.
 */
#include "app/records/camera_thumbnail.h"

#include <algorithm>
#include <array>

namespace {

// Bytes 00 00 00 96 (hex) give 150. The caller makes sure that four bytes follow from the given
// position.
std::uint32_t bigEndian32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

bool isCameraThumbnailPng(std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static constexpr std::array<std::uint8_t, 4> kHeaderType = {'I', 'H', 'D', 'R'};
    // This test has to come first, because the later ones read up to byte 23 unchecked.
    if (bytes.size() < 45 || bytes.size() > 65536) return false;
    if (!std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) return false;
    if (bigEndian32(bytes, 8) != 13) return false;
    if (!std::equal(kHeaderType.begin(), kHeaderType.end(), bytes.begin() + 12)) return false;
    return bigEndian32(bytes, 16) == kCameraThumbnailWidth && bigEndian32(bytes, 20) == kCameraThumbnailHeight;
}
