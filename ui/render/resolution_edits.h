#pragma once
// The resolution block's arithmetic: the aspect of a size (snapped to a preset), the size
// preset a size matches, the locked aspect kept across even rounding, and the size that an
// edit of the width, height or aspect row gives. Sizes stay within 16..8192 pixels.

#include <cstdint>
#include <string>
#include <string_view>

namespace resolution_block {

struct OutputSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const OutputSize&) const = default;
};

// 0 when a side is 0; a matching aspect preset's exact aspect; else width / height.
double aspectOfSize(std::uint32_t width, std::uint32_t height);
// The first size preset of exactly this size, -1 when none.
int sizePresetIndex(std::uint32_t width, std::uint32_t height);

// The aspect cached while the lock is on, for the size it was cached with.
struct LockedAspect {
    double aspect = 0;
    OutputSize size;
};
// The locked aspect while it belongs to `size`; else the aspect of `size`, snapped when `snap`.
double currentAspect(OutputSize size, const LockedAspect& locked, bool snap);

// The size after typing `value` into the width (height) row of a card now `current`: locked
// with aspect a > 0 the other side follows; unlocked it stays (16 when it is 0).
OutputSize widthEdit(double value, OutputSize current, bool locked, double aspect);
OutputSize heightEdit(double value, OutputSize current, bool locked, double aspect);
// The size after typing an aspect (unlocked only): the width stays, the height follows.
// `snapped` receives the aspect after snapping to a preset.
OutputSize aspectEdit(double value, OutputSize current, double& snapped);

// Every byte above 127 and every double quote becomes "?" (one per character).
std::string asciiForLog(std::string_view utf8);

}  // namespace resolution_block
