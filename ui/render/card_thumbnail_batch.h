#pragma once
// Camera-card thumbnails from a background child: the studio writes one small project per card
// without a thumbnail, starts the program itself with --render and --serve at low priority,
// asks for one picture per card over the child's standard input and stores each answer,
// shrunk to 150 x 84, in its card. At most one batch runs; the UI thread starts, feeds, polls
// and stops it, a reader thread queues the child's answers, and a cleanup thread ends a
// stopped batch so the UI thread never waits. When a batch runs is card_thumbnail_scheduler.h.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace card_thumbnails {

// What a batch needs of the studio's saved cameras; the shell fills it.
struct CardCalls {
    std::function<std::vector<std::string>()> cardNames;          // in list order
    std::function<std::vector<bool>()> cardHasThumbnail;          // in list order
    std::function<void(std::size_t card, const std::filesystem::path& file)> writeCardProject;  // throws on failure
    // Gives `png` to the first card named `name` whose thumbnail is empty; false when none took it.
    std::function<bool(const std::string& name, const std::vector<std::uint8_t>& png)> storeThumbnail;
    std::function<std::filesystem::path()> program;               // the program's own file
};
void setCardCalls(CardCalls calls);

// The slots of a batch and where its requests and answers stand.
struct CardSlots {
    std::filesystem::path folder;
    std::vector<std::string> names;
    std::vector<std::filesystem::path> outputs;
    std::size_t next = 0;  // the next slot to request
    std::size_t done = 0;  // slots answered or skipped
    bool waiting = false;  // a request is out and its answer has not come

    std::filesystem::path projectFile(std::size_t slot) const;
    // Skips the slots whose card has gone or has a thumbnail now; answers the slot to request,
    // or none (the batch is finished).
    std::optional<std::size_t> nextSlot(const std::function<bool(const std::string&)>& stillPending);
    // The slot an answer belongs to (and the answer is consumed), or none when no request is out.
    std::optional<std::size_t> takeAnswer();
};

// One request line (a JSON object and a line feed) for a project and an output file.
std::string cardRequestLine(const std::filesystem::path& project, const std::filesystem::path& output);

// The reader's line cutting: appends `chunk` to `pending`, moves every complete line that is
// an answer ("FRAME SAVED ...", "FRAME FAILED ...") to `answers` and answers whether one line
// was "SERVE READY".
bool cutAnswerLines(std::string& pending, std::string_view chunk, std::vector<std::string>& answers);

// The thumbnail of a picture file: 150 x 84 PNG bytes; empty when it cannot be read or made.
std::vector<std::uint8_t> loadCardThumbnailPng(const std::filesystem::path& path);

// Starts a batch for the given cards (list positions, never empty): false when the pipe or
// the process cannot be made; throws a filesystem error when the folder or a project cannot
// be written. Logs "CARD THUMBNAILS start cards= pid=".
bool startCardThumbnails(const std::vector<std::size_t>& pending);
// Logs "CARD THUMBNAILS stop reason= done= of", ends the child and hands the batch to the
// cleanup thread. Nothing without a running batch.
void stopCardThumbnails(std::string_view reason);
bool cardThumbnailsRunning();
bool cardThumbnailChildEnded();
// Stores the answers that came; then, when the child is ready and no request is out, sends
// the next one. Answers false when no slot is left (the batch is finished).
bool feedCardThumbnails();
// The running batch's child, or -1.
int cardThumbnailChildPid();
// Waits until every stopped batch has been cleaned up (tests, shutdown).
void waitForCardThumbnailCleanup();

}  // namespace card_thumbnails
