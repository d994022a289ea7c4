/*
 * Turns a typed width, height or aspect into a complete output size. Nothing is stored here: the
 * caller passes in the current size and the cached aspect and keeps the result. The width and
 * height edits mirror each other: the typed side is clamped, the other side follows the aspect,
 * and if it would leave the allowed range it is pinned to the limit and the typed side is
 * recomputed from it.
 */
#include "ui/render/resolution_edits.h"

#include "ui/cameras/output_size.h"

#include <cmath>

namespace resolution_block {

using cameras::clampEvenOutputSize;
using cameras::clampOutputSize;
using cameras::kMaxOutputSide;
using cameras::kMinOutputSide;

namespace {

std::uint32_t typedSide(double value) { return clampOutputSize(std::isfinite(value) ? std::round(value) : value); }

}  // namespace

double aspectOfSize(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return 0;
    const int preset = cameras::aspectPresetIndex(width, height);
    return preset > 0 ? aspectPresets[static_cast<std::size_t>(preset)].aspect
                      : static_cast<double>(width) / height;
}

int sizePresetIndex(std::uint32_t width, std::uint32_t height) {
    for (std::size_t i = 0; i < cameras::resolutionPresets.size(); ++i) {
        if (cameras::resolutionPresets[i].width == width && cameras::resolutionPresets[i].height == height)
            return static_cast<int>(i);
    }
    return -1;
}

double currentAspect(OutputSize size, const LockedAspect& locked, bool snap) {
    // The cached aspect holds only for the size it was cached with. Locked at 16:9, 1000 x 562
    // keeps 1.7778; dividing the rounded sides would give 1.7794, and repeated edits would drift.
    if (locked.aspect > 0 && locked.size == size) return locked.aspect;
    if (size.height == 0) return 0;
    return snap ? aspectOfSize(size.width, size.height) : static_cast<double>(size.width) / size.height;
}

OutputSize widthEdit(double value, OutputSize current, bool locked, double aspect) {
    const std::uint32_t w = typedSide(value);
    // Written as !(aspect > 0) so that a NaN aspect also counts as unlocked.
    if (!locked || !(aspect > 0)) return {w, current.height == 0 ? kMinOutputSide : current.height};
    const double h = w / aspect;
    // With aspect 4, a typed width of 40 asks for height 10. That is below 16, so the result is 64
    // x 16, not the typed width.
    if (h < kMinOutputSide || h > kMaxOutputSide) {
        const std::uint32_t side = h < kMinOutputSide ? kMinOutputSide : kMaxOutputSide;
        return {clampEvenOutputSize(side * aspect), side};
    }
    return {w, clampEvenOutputSize(h)};
}

OutputSize heightEdit(double value, OutputSize current, bool locked, double aspect) {
    const std::uint32_t h = typedSide(value);
    if (!locked || !(aspect > 0)) return {current.width == 0 ? kMinOutputSide : current.width, h};
    const double w = h * aspect;
    if (w < kMinOutputSide || w > kMaxOutputSide) {
        const std::uint32_t side = w < kMinOutputSide ? kMinOutputSide : kMaxOutputSide;
        return {side, clampEvenOutputSize(side / aspect)};
    }
    return {clampEvenOutputSize(w), h};
}

OutputSize aspectEdit(double value, OutputSize current, double& snapped) {
    snapped = cameras::snapAspectRatio(value);
    // The caller still gets the rejected value in `snapped`; only the size stays as it was.
    if (!std::isfinite(snapped) || !(snapped > 0)) return current;
    const std::uint32_t w = current.width == 0 ? 1920 : clampOutputSize(current.width);
    const double h = w / snapped;
    if (h < kMinOutputSide || h > kMaxOutputSide) {
        const std::uint32_t side = h < kMinOutputSide ? kMinOutputSide : kMaxOutputSide;
        return {clampEvenOutputSize(side * snapped), side};
    }
    return {w, clampEvenOutputSize(h)};
}

std::string asciiForLog(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += c == '"' ? '?' : static_cast<char>(c);
        } else if ((c & 0xC0) != 0x80) {
            out += '?';  // the lead byte of a character; its continuation bytes add nothing
        }
    }
    return out;
}

}  // namespace resolution_block
