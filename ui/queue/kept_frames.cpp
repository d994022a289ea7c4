/*
 * Counts the numbered frames of a sequence found on disk and marks a sequence file as resumed.
 * Counting reports no errors and returns what it had found so far, whereas marking throws when the
 * file cannot be read, parsed or written.
 */
#include "ui/queue/kept_frames.h"

#include "platform/os/text_case.h"
#include "storage/pending_output.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace render_queue {
namespace {

// The stem without its trailing digits; false when it ends in none.
bool splitDigits(const std::string& stem, std::string& prefix) {
    std::size_t end = stem.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(stem[end - 1]))) --end;
    // "shot_0012" gives the prefix "shot_", and "0012" gives an empty prefix and still succeeds.
    if (end == stem.size()) return false;
    prefix = stem.substr(0, end);
    return true;
}

}  // namespace

std::size_t countKeptFrames(const fs::path& frameFile) {
    std::string prefix;
    if (!splitDigits(frameFile.stem().string(), prefix)) return 0;
    const std::string extension = frameFile.extension().string();
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it(frameFile.parent_path(), error), end; !error && it != end; it.increment(error)) {
        const fs::path name = it->path().filename();
        std::string other;
        if (!text_case::equalsIgnoringCase(name.extension().string(), extension)) continue;
        // Digit counts are not compared, so shot_1.png and shot_0001.png both count for
        // shot_0012.png.
        if (!splitDigits(name.stem().string(), other) || !text_case::equalsIgnoringCase(other, prefix)) continue;
        ++count;
    }
    return count;
}

void markSequenceResumed(const fs::path& sequence) {
    std::ifstream in(sequence, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + sequence.string());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::json job = nlohmann::json::parse(text, nullptr, false);
    // With exceptions off, broken JSON parses to a discarded value, which is no object either, so
    // this one test covers both cases.
    if (!job.is_object()) throw std::runtime_error(sequence.string() + " is not a sequence file");
    job["resume"] = true;
    const std::string out = job.dump();
    PendingOutput pending(sequence, true, 0600);
    std::ofstream file(pending.temporaryPath(), std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Closing flushes the last buffered bytes, so a failed write shows in the stream state before
    // commit is reached.
    file.close();
    if (!file) throw std::runtime_error("cannot write " + sequence.string());
    pending.commit();
}

}  // namespace render_queue
