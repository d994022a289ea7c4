/*
 * Holds the parts of publishing that need no window: checking the form's values, wording its
 * counts, building the child's command line and reading progress from the child's log. Most
 * functions depend only on their arguments; publishFormProblem and readPublishProgress also look
 * at the disk. Progress reading keeps its state in the caller's PublishProgressReader, so the same
 * reader must be passed for one log from poll to poll.
 */
#include "ui/documents/publish_player_form.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace documents {
namespace fs = std::filesystem;
namespace {

// Words for the child, indexed by the quality number. These tables must keep the order of the
// labels in the form's combo boxes.
constexpr const char* kQualityWords[] = {"performance", "balanced", "quality"};
constexpr const char* kCornerWords[] = {"bottom-right", "bottom-left", "top-right", "top-left"};
constexpr int kResolutions[][2] = {{1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
// The trailing space belongs to the prefix, so what is left after cutting it starts with the
// percent number.
constexpr std::string_view kProgressPrefix = "EXPORT OVERALL ";

bool anyTicked(const std::vector<bool>& ticks) { return std::find(ticks.begin(), ticks.end(), true) != ticks.end(); }

// Six decimals: 0.8 becomes "0.800000".
std::string fixed6(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// Splits the rest of a progress line into number and text: "42 Cover" gives 0.42 and "Cover".
// Percentages outside 0 to 100 are clamped, and a line that does not start with a number gives
// nothing.
std::optional<PublishProgress> parseProgressLine(const std::string& rest) {
    int percent = 0;
    int consumed = 0;
    if (std::sscanf(rest.c_str(), "%d %n", &percent, &consumed) < 1) return std::nullopt;
    PublishProgress result;
    result.progress = std::clamp(percent, 0, 100) / 100.0;
    result.status = rest.substr(static_cast<std::size_t>(consumed));
    return result;
}

// Stores the line without its prefix if it is a progress line. Any other line leaves lastLine
// alone, so the last known progress survives ordinary log output.
void takeLine(std::string line, PublishProgressReader& reader) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.compare(0, kProgressPrefix.size(), kProgressPrefix) == 0) reader.lastLine = line.substr(kProgressPrefix.size());
}

}  // namespace

// Reads a leading whole number and forces it into the range. Reading stops at the first other
// character, so "12abc" is 12, while empty text or plain words count as 0 and then become low if
// low is above 0.
int clampedFieldNumber(const std::string& text, int low, int high) {
    long value = 0;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // The cap is applied at every digit, so a very long number stays at 1000000 and cannot
    // overflow.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = std::min(value * 10 + (text[i] - '0'), 1000000L);
    return static_cast<int>(std::clamp(negative ? -value : value, static_cast<long>(low), static_cast<long>(high)));
}

// Joins the ticked names with semicolons, putting a backslash before a semicolon or backslash
// inside a name: "Day;Night" and "Dusk" become "Day\;Night;Dusk". A name without a tick entry
// counts as unticked.
std::string joinTickedNames(const std::vector<std::string>& names, const std::vector<bool>& ticks) {
    std::string joined;
    bool first = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i >= ticks.size() || !ticks[i]) continue;
        // A flag and not a test for empty text, so an empty first name still gets its separator.
        if (!first) joined += ';';
        first = false;
        for (char c : names[i]) {
            if (c == ';' || c == '\\') joined += '\\';
            joined += c;
        }
    }
    return joined;
}

std::string moodCountText(int selected, bool projectHasStates) {
    std::string text = selected <= 0 ? "No mood ticked: the Player shows the saved look only."
                                     : std::to_string(selected) + (selected == 1 ? " mood" : " moods") + " the client can switch.";
    if (!projectHasStates) text += " This project has no scene states.";
    return text;
}

// Negative counts, which a list box returns on error, are shown as 0.
std::string cameraCountText(int selected, int total) {
    return std::to_string(std::max(selected, 0)) + " of " + std::to_string(std::max(total, 0)) + " cameras";
}

// Returns the first problem found, or nothing when the form can be accepted. The logo is checked
// only when it is turned on.
std::optional<std::string> publishFormProblem(const PublishPlayerOptions& options) {
    if (options.title.empty()) return "Enter a project title.";
    if (options.outputPath.empty()) return "Choose where to save the .halcyte file.";
    if (options.logoOn) {
        std::error_code error;
        // With the error_code overload a path that cannot be examined counts as no regular file
        // and does not throw.
        if (options.logoPath.empty() || !fs::is_regular_file(options.logoPath, error))
            return "Choose a PNG logo file, or turn the logo off.";
    }
    return std::nullopt;
}

// The remembered folder wins over the documents folder. With neither, the bare file name is
// returned, a relative path that startPublish makes absolute.
fs::path defaultPublishOutput(const fs::path& rememberedFolder, const fs::path& documentsFolder, const std::string& title) {
    const fs::path folder = rememberedFolder.empty() ? documentsFolder : rememberedFolder;
    const std::string name = title + ".halcyte";
    return folder.empty() ? fs::path(name) : folder / name;
}

// Builds the child's argument list, one element per option or value, so titles and paths with
// spaces stay whole. Features that are on add nothing; a switch is passed for those turned off.
std::vector<std::string> publishArguments(const PublishPlayerOptions& o, const PublishChildPaths& paths) {
    std::vector<std::string> a = {paths.program.string(), "--export-player-package", paths.projectFile.string(),
                                  paths.output.string(), "--title", o.title};
    const std::string states = joinTickedNames(o.stateNames, o.stateTicked);
    // With no state ticked this is said outright with --no-states, whereas unticked presets simply
    // leave their option out.
    if (anyTicked(o.stateTicked) && !o.stateNames.empty()) a.insert(a.end(), {"--states", states});
    else a.push_back("--no-states");
    a.insert(a.end(), {"--quality", kQualityWords[std::clamp(o.quality, 0, 2)]});
    const std::string presets = joinTickedNames(o.presetNames, o.presetTicked);
    if (anyTicked(o.presetTicked) && !o.presetNames.empty()) a.insert(a.end(), {"--lighting-presets", presets});
    const int (&size)[2] = kResolutions[std::clamp(o.resolution, 0, 4)];
    a.insert(a.end(), {"--resolution", std::to_string(size[0]) + "x" + std::to_string(size[1])});
    if (!o.renderThumbnails) a.push_back("--no-render");
    if (o.renderCover) a.insert(a.end(), {"--cover-seconds", std::to_string(o.coverSeconds)});
    else a.push_back("--no-cover-render");
    if (!o.clientsSaveViews) a.push_back("--no-save-camera");
    if (!o.clientsFocalLength) a.push_back("--no-focal-length");
    if (!o.clientsVideo) a.push_back("--no-video");
    if (!o.clientsVerticalCorrection) a.push_back("--no-vertical-correction");
    if (!o.viewersMoveSun) a.push_back("--no-move-sun");
    if (o.logoOn) {
        // Size goes out as a whole percentage but opacity as a fraction: 80 percent becomes
        // "0.800000".
        a.insert(a.end(), {"--logo", o.logoPath, "--logo-corner", kCornerWords[std::clamp(o.logoCorner, 0, 3)], "--logo-size",
                           std::to_string(static_cast<int>(o.logoSizePercent)), "--logo-opacity",
                           fixed6(o.logoOpacityPercent / 100.0), "--logo-loading", o.logoOnLoadingScreen ? "1" : "0",
                           "--logo-watermark", o.logoWatermark ? "1" : "0"});
    }
    a.insert(a.end(), {"--cancel-file", paths.cancelFile.string()});
    return a;
}

// Only the last progress line counts, so the bytes written since the last call are read from
// their end backwards and the search stops at the first progress line met: a poll of a long
// log costs its tail, not the whole file.
std::optional<PublishProgress> readPublishProgress(const fs::path& log, PublishProgressReader& reader) {
    // Opened anew at each poll. If the log cannot be opened, the function falls through to the
    // last progress known.
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > reader.offset) {
        const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
        std::vector<char> buffer(1 << 18);
        std::string carry;       // the right part of a line whose start lies further left
        std::string tail;        // what follows the last newline of the new bytes
        bool sawNewline = false;
        bool found = false;
        std::uint64_t at = size;  // the new bytes before `at` are still to be read
        // Walks back in blocks of up to 262144 bytes. For 600000 new bytes from offset 0 it reads
        // from 337856, then from 75712, then from 0, unless a progress line ends the search
        // sooner.
        while (at > reader.offset && !found) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), at - reader.offset));
            const std::uint64_t from = at - want;
            std::size_t got = 0;
            // pread may return fewer bytes than asked for or be interrupted by a signal, so it is
            // repeated until the block is full or nothing more comes.
            while (got < want) {
                const ssize_t n = ::pread(fd, buffer.data() + got, want - got, static_cast<off_t>(from + got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            // Leaving here skips the update below, so offset and partial stay as they were and the
            // next poll reads the same range again.
            if (got < want) break;  // the file shrank: keep what is known
            std::size_t end = want;
            while (!found) {
                const void* newline = end ? ::memrchr(buffer.data(), '\n', end) : nullptr;
                if (!newline) {
                    // The start of this line lies in the block further left, so its right part is
                    // kept and put in front of what was already carried.
                    carry.insert(0, buffer.data(), end);
                    // A line this long is no progress line worth its whole text: keep its start.
                    if (carry.size() > (1u << 20)) carry.resize(4096);
                    break;
                }
                const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data());
                const std::string_view piece(buffer.data() + i + 1, end - i - 1);
                // Most lines lie whole in the buffer and are only looked at, never copied.
                const bool progress = carry.empty() ? piece.starts_with(kProgressPrefix)
                                                    : (std::string(piece) + carry).starts_with(kProgressPrefix);
                // The text after the last newline is still being written and goes to tail, even if
                // it already looks like a progress line; parsing it could cut a number short.
                if (!sawNewline || progress) {
                    std::string line(piece);
                    line += carry;
                    if (!sawNewline) {
                        tail = std::move(line);
                        sawNewline = true;
                    } else {
                        takeLine(std::move(line), reader);
                        found = true;
                    }
                }
                // The carried text belonged to the line just closed and must not be joined to the
                // next one to the left.
                carry.clear();
                end = i;
            }
            at = from;
        }
        // True when all new bytes were read or a progress line was met. In the second case older
        // lines, including the kept partial, are outdated and skipped.
        if (at == reader.offset || found) {
            // The leftmost new line continues the unfinished line of the last call.
            std::string first = reader.partial + carry;
            if (!sawNewline) {
                tail = std::move(first);
            } else if (!found) {
                // With "EXPORT OVERALL 4" kept and "2 Cover" plus a newline arriving, the line is
                // whole only now and gives "42 Cover".
                takeLine(std::move(first), reader);
            }
            reader.partial = std::move(tail);
            // Only a progress line's beginning is worth keeping across reads.
            if (reader.partial.size() > 4096) reader.partial.resize(4096);
            // Moves to the size measured at the start, so bytes appended during the read are left
            // for the next poll.
            reader.offset = size;
        }
    }
    if (fd >= 0) ::close(fd);
    // Nothing is returned until a first progress line has been seen; after that, a poll without
    // news repeats the last one.
    if (reader.lastLine.empty()) return std::nullopt;
    return parseProgressLine(reader.lastLine);
}

}  // namespace documents
