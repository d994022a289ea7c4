/*
 * Renders card pictures through one child process. The UI thread writes a project file per card,
 * starts the child and keeps the Batch in running(); feedCardThumbnails then sends one request
 * line at a time and waits for its answer before the next. The reader thread cuts the child's
 * output into lines, queues answers under answerLock and reports readiness through an atomic flag.
 * stopCardThumbnails moves the Batch out of running() to a detached thread, which joins the reader
 * before the Batch is destroyed.
 */
#include "ui/render/card_thumbnail_batch.h"

#include "app/process/log_stream.h"
#include "app/records/camera_thumbnail.h"
#include "platform/imaging/imaging.h"
#include "platform/os/child_process.h"
#include "platform/os/file_replace.h"
#include "platform/os/process_identity.h"
#include "renderer/post/thumbnail_encoding.h"
#include "storage/process_temp_folder.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace card_thumbnails {
namespace {

constexpr int kNiceness = 10;
constexpr int kChildWaitMs = 5000;

// The reader thread holds a raw pointer to this object, so it must outlive the reader. answerLock
// guards answers only; slots and exitCode belong to whichever thread owns the batch.
struct Batch {
    os_process::ChildProcess child;
    std::optional<int> exitCode;
    int wakeFd = -1;  // eventfd: written when the reader is to stop
    std::thread reader;
    std::mutex answerLock;
    std::deque<std::string> answers;
    std::atomic<bool> ready{false};
    CardSlots slots;
};

CardCalls& calls() {
    static CardCalls c;
    return c;
}

std::unique_ptr<Batch>& running() {
    static std::unique_ptr<Batch> batch;
    return batch;
}

// Stopped batches whose cleanup thread has not finished yet.
struct Cleanups {
    std::mutex lock;
    std::condition_variable idle;
    int active = 0;
};
// Allocated once and never deleted, so a detached cleanup thread can still lock it while static
// objects are destroyed at exit.
Cleanups& cleanups() {
    static Cleanups* c = new Cleanups;
    return *c;
}

void readAnswers(Batch* batch) {
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{batch->child.outputFd, POLLIN, 0}, {batch->wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!fds[0].revents) continue;
        std::string chunk;
        const bool open = os_process::readAvailable(batch->child.outputFd, chunk);
        std::vector<std::string> answers;
        if (cutAnswerLines(pending, chunk, answers)) batch->ready.exchange(true);
        if (!answers.empty()) {
            std::lock_guard<std::mutex> hold(batch->answerLock);
            for (std::string& a : answers) batch->answers.push_back(std::move(a));
        }
        // Tested only after the queueing above, so answers in the last chunk still reach the UI
        // thread.
        if (!open) return;
    }
}

// The child is waited for first, then the reader is woken and joined, and only then are the
// descriptors closed. Closing them earlier could leave the reader polling a closed or reused
// descriptor.
void cleanUp(std::unique_ptr<Batch> batch) {
    if (!batch->exitCode) batch->exitCode = os_process::waitExit(batch->child.pid, kChildWaitMs, true);
    if (!batch->exitCode) {
        os_process::killGroup(batch->child.pid);
        batch->exitCode = os_process::waitExit(batch->child.pid, -1, true);
    }
    if (batch->wakeFd >= 0) {
        // An eventfd rejects writes shorter than eight bytes. Its counter stays non-zero until
        // read, so the wake-up also reaches a reader that is not in poll yet.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(batch->wakeFd, &one, sizeof one);
    }
    if (batch->reader.joinable()) batch->reader.join();
    os_process::closeOutput(batch->child);
    if (batch->wakeFd >= 0) ::close(batch->wakeFd);
    std::error_code error;
    fs::remove_all(batch->slots.folder, error);
}

// Matches by name, so a reordered card list does no harm. With two cards of one name, the slot
// stays pending while either lacks a thumbnail; a missing hook gives an empty list and so false.
bool stillPending(const std::string& name) {
    const std::vector<std::string> names = calls().cardNames ? calls().cardNames() : std::vector<std::string>();
    const std::vector<bool> has = calls().cardHasThumbnail ? calls().cardHasThumbnail() : std::vector<bool>();
    for (std::size_t i = 0; i < names.size() && i < has.size(); ++i)
        if (names[i] == name && !has[i]) return true;
    return false;
}

void collect(Batch& batch) {
    std::deque<std::string> answers;
    {
        std::lock_guard<std::mutex> hold(batch.answerLock);
        answers.swap(batch.answers);
    }
    for (const std::string& answer : answers) {
        // Closes the open request before the result is looked at, so a failed or unreadable
        // picture does not block the next slot.
        const std::optional<std::size_t> slot = batch.slots.takeAnswer();
        if (!slot) continue;
        const std::string& name = batch.slots.names[*slot];
        if (answer.rfind("FRAME SAVED", 0) != 0) {
            log_stream::writeLine("CARD THUMBNAIL failed name=" + log_stream::escapeValue(name) + " " + answer);
            continue;
        }
        const std::vector<std::uint8_t> png = loadCardThumbnailPng(batch.slots.outputs[*slot]);
        if (png.empty() || !calls().storeThumbnail || !calls().storeThumbnail(name, png)) continue;
        log_stream::Line("CARD THUMBNAIL").text("name", name).field("bytes", png.size()).write();
    }
}

}  // namespace

void setCardCalls(CardCalls c) { calls() = std::move(c); }

fs::path CardSlots::projectFile(std::size_t slot) const {
    return folder / ("card-" + std::to_string(slot) + ".pstudio");
}

// For names A, B, C where A is no longer pending, next and done both go from 0 to 1 and slot 1 is
// returned. The slot is not claimed here: feedCardThumbnails advances next once the request is
// written, so done equals next between requests and is one less while an answer is due.
std::optional<std::size_t> CardSlots::nextSlot(const std::function<bool(const std::string&)>& pending) {
    while (next < names.size() && !pending(names[next])) {
        ++next;
        ++done;
    }
    if (next >= names.size()) return std::nullopt;
    return next;
}

std::optional<std::size_t> CardSlots::takeAnswer() {
    if (!waiting || done >= next) return std::nullopt;
    waiting = false;
    return done++;
}

std::string cardRequestLine(const fs::path& project, const fs::path& output) {
    nlohmann::ordered_json request;
    request["project"] = project.string();
    request["output"] = output.string();
    request["samples"] = 16;
    // Compact output with escaped control characters keeps the object on one line. The replace
    // handler turns invalid UTF-8 in a path into U+FFFD, where the default would throw.
    return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Text after the last line feed waits in pending: FRAME SA followed by a chunk of VED x, a line
// feed and SER queues FRAME SAVED x and leaves SER. Other complete lines are dropped.
bool cutAnswerLines(std::string& pending, std::string_view chunk, std::vector<std::string>& answers) {
    pending.append(chunk);
    bool ready = false;
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = pending.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line == "SERVE READY") ready = true;
        else if ((line.size() >= 11 && line.rfind("FRAME SAVED", 0) == 0) ||
                 (line.size() >= 12 && line.rfind("FRAME FAILED", 0) == 0))
            answers.push_back(std::move(line));
    }
    pending.erase(0, start);
    return ready;
}

std::vector<std::uint8_t> loadCardThumbnailPng(const fs::path& path) {
    try {
        const std::string bytes = os_files::readFileBytes(path);
        if (bytes.empty()) return {};
        const imaging::DecodedImage image =
            imaging::decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        // The channel swap and the encoder call assume four bytes per pixel, so any other buffer
        // size is refused here. A 300 x 168 picture must have exactly 201600 bytes.
        if (image.rgba8.size() != std::size_t(image.width) * image.height * 4) return {};
        std::vector<std::uint8_t> bgra(image.rgba8);
        for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
        std::vector<std::uint8_t> png = encodeThumbnailPng(bgra, image.width, image.height);
        return isCameraThumbnailPng(png) ? png : std::vector<std::uint8_t>();
    } catch (const std::exception&) {
        return {};
    }
}

bool startCardThumbnails(const std::vector<std::size_t>& pending) {
    if (running() || pending.empty() || !calls().writeCardProject || !calls().cardNames) return false;
    auto batch = std::make_unique<Batch>();
    CardSlots& slots = batch->slots;
    // The process id and the milliseconds since boot give a later batch its own folder, as the
    // cleanup thread may still be deleting the previous one.
    slots.folder = storage::createProcessTempFolder() / "card-thumbnails" /
                   (std::to_string(::getpid()) + "-" + std::to_string(os_process::millisecondsSinceBoot()));
    fs::create_directories(slots.folder);
    const std::vector<std::string> names = calls().cardNames();
    try {
        for (std::size_t slot = 0; slot < pending.size(); ++slot) {
            calls().writeCardProject(pending[slot], slots.projectFile(slot));
            slots.names.push_back(pending[slot] < names.size() ? names[pending[slot]] : std::string());
            slots.outputs.push_back(slots.folder / ("card-" + std::to_string(slot) + ".png"));
        }
    } catch (...) {
        std::error_code error;
        fs::remove_all(slots.folder, error);
        throw;
    }
    const fs::path program = calls().program ? calls().program() : fs::path();
    const std::vector<std::string> argv = {program.string(), "--render", slots.projectFile(0).string(),
                                           (slots.folder / "unused.png").string(), "16", "--serve", "--oidn",
                                           "--resolution", "300x168", "--max-texture-size", "512"};
    os_process::SpawnOptions options;
    options.workingFolder = slots.folder;
    options.niceIncrement = kNiceness;
    options.inputPipe = true;
    batch->child = os_process::spawnWithPipe(argv, options);
    batch->wakeFd = batch->child.pid > 0 ? ::eventfd(0, EFD_CLOEXEC) : -1;
    // The child may already be running when eventfd fails, so it is killed and waited for before
    // its folder is removed.
    if (batch->child.pid <= 0 || batch->wakeFd < 0) {
        if (batch->child.pid > 0) {
            os_process::killGroup(batch->child.pid);
            os_process::waitExit(batch->child.pid, -1, true);
        }
        os_process::closeOutput(batch->child);
        std::error_code error;
        fs::remove_all(slots.folder, error);
        return false;
    }
    Batch* raw = batch.get();
    // The raw pointer stays good when the unique_ptr is moved below and again on stopping, since
    // only ownership moves.
    batch->reader = std::thread([raw] { readAnswers(raw); });
    log_stream::writeLine("CARD THUMBNAILS start cards=" + std::to_string(pending.size()) + " pid=" + std::to_string(batch->child.pid));
    running() = std::move(batch);
    return true;
}

void stopCardThumbnails(std::string_view reason) {
    std::unique_ptr<Batch> batch = std::move(running());
    if (!batch) return;
    log_stream::writeLine("CARD THUMBNAILS stop reason=" + std::string(reason) + " done=" +
                          std::to_string(batch->slots.done) + " of " + std::to_string(batch->slots.names.size()));
    // Once an exit code is recorded the process id may belong to another process, so no signal is
    // sent.
    if (!batch->exitCode) os_process::killGroup(batch->child.pid);
    {
        std::lock_guard<std::mutex> hold(cleanups().lock);
        // Counted before the thread starts; otherwise waitForCardThumbnailCleanup could see zero
        // and return too early.
        ++cleanups().active;
    }
    std::thread([b = std::move(batch)]() mutable {
        cleanUp(std::move(b));
        std::lock_guard<std::mutex> hold(cleanups().lock);
        --cleanups().active;
        cleanups().idle.notify_all();
    }).detach();
}

bool cardThumbnailsRunning() { return running() != nullptr; }

bool cardThumbnailChildEnded() {
    Batch* batch = running().get();
    if (!batch) return false;
    if (!batch->exitCode) batch->exitCode = os_process::pollExit(batch->child.pid, true);
    return batch->exitCode.has_value();
}

int cardThumbnailChildPid() { return running() ? running()->child.pid : -1; }

// Also answers true without a batch, before the child is ready and after a pipe failure, because
// the tick takes false to mean finished and stops the batch.
bool feedCardThumbnails() {
    Batch* batch = running().get();
    if (!batch) return true;
    collect(*batch);
    if (!batch->ready.load() || batch->slots.waiting) return true;
    const std::optional<std::size_t> slot = batch->slots.nextSlot(stillPending);
    if (!slot) return false;
    const std::string line = cardRequestLine(batch->slots.projectFile(*slot), batch->slots.outputs[*slot]);
    if (!os_process::writeInput(batch->child.inputFd, line)) {
        // The batch now belongs to the cleanup thread and may already be destroyed, so it must not
        // be touched after this.
        stopCardThumbnails("pipe");
        return true;
    }
    ++batch->slots.next;
    batch->slots.waiting = true;
    return true;
}

void waitForCardThumbnailCleanup() {
    std::unique_lock<std::mutex> hold(cleanups().lock);
    cleanups().idle.wait(hold, [] { return cleanups().active == 0; });
}

}  // namespace card_thumbnails
