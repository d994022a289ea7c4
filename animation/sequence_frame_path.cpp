/*
 * Builds a frame's image path by putting the frame number into an output pattern, at a run of # or
 * else before the extension.
 */
#include "animation/sequence_frame_path.h"

namespace anim {

// The width counts digits only, so −7 at width 4 gives -0007. Longer numbers are never cut.
std::string formatFrameNumber(std::int64_t value, int width) {
    // The magnitude as an unsigned number: the most negative value has no signed negation.
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    if (width > 0 && digits.size() < static_cast<std::size_t>(width))
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

std::string sequenceFramePath(std::string_view pattern, std::int64_t frame) {
    const std::size_t slash = pattern.find_last_of("\\/");
    // Only the file name is searched, so a # or a dot in a folder name stays untouched.
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::string out(pattern);
    const std::size_t hash = pattern.rfind('#');
    if (hash != std::string_view::npos && hash >= nameStart) {
        std::size_t runStart = hash;
        while (runStart > nameStart && pattern[runStart - 1] == '#') --runStart;
        const std::size_t run = hash - runStart + 1;
        // The last run sets the width: shot_##.png gives shot_07.png for frame 7 and shot_123.png
        // for 123.
        return out.replace(runStart, run, formatFrameNumber(frame, static_cast<int>(run)));
    }
    const std::size_t dot = pattern.rfind('.');
    // Without a #, shot.png becomes shot_0007.png.
    if (dot != std::string_view::npos && dot >= nameStart) return out.insert(dot, "_" + formatFrameNumber(frame, 4));
    return out + "_" + formatFrameNumber(frame, 4);
}

}  // namespace anim
