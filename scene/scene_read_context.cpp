/*
 * Reads scene files in exact sizes and turns a short read or a failed open into one error text. A
 * context kept per thread holds the path and purpose of the current read; throwSceneFileError and
 * sceneError build their messages from it, so it has to be set before reading if the message is to
 * name the file. The sized readers share one loop, and openSceneFile hands them a closed stream
 * for whatever it refuses, which becomes an error at the first non-empty read.
 */
#include "scene/scene_read_context.h"

#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A new thread starts with an empty context and does not inherit its creator's, so a worker that
// reads files has to set its own.
thread_local SceneReadContext threadContext;

void readExact(std::ifstream& in, void* destination, std::uint64_t count, std::uint64_t elementSize) {
    // An empty array succeeds before the stream is looked at, even if that stream is closed.
    if (count == 0) return;
    // Dividing finds an overflowing product without computing it; the callers pass 1, 4, 12 or 16,
    // so the divisor is not zero.
    if (count > std::numeric_limits<std::uint64_t>::max() / elementSize) throwSceneFileError(in);
    std::uint64_t bytes = count * elementSize;
    if (!in.is_open()) throwSceneFileError(in);
    char* out = static_cast<char*>(destination);
    // Large arrays go in pieces; streamsize is signed.
    const std::uint64_t piece = std::uint64_t(1) << 30;
    while (bytes > 0) {
        std::uint64_t n = bytes < piece ? bytes : piece;
        in.read(out, static_cast<std::streamsize>(n));
        if (in.fail() || in.bad() || static_cast<std::uint64_t>(in.gcount()) != n) throwSceneFileError(in);
        out += n;
        bytes -= n;
    }
}

}  // namespace

SceneReadContext setSceneReadContext(std::filesystem::path path, const char* what) {
    SceneReadContext previous = std::move(threadContext);
    threadContext.path = std::move(path);
    // Only the pointer is kept, so the text must outlive the context.
    threadContext.what = what;
    return previous;
}

void restoreSceneReadContext(SceneReadContext saved) { threadContext = std::move(saved); }

const SceneReadContext& currentSceneReadContext() { return threadContext; }

void throwSceneFileError(const std::ifstream& stream) {
    const bool open = stream.is_open();
    std::string message = open ? "Incomplete scene file" : "Cannot open scene file";
    if (!threadContext.path.empty()) message += ": " + threadContext.path.string();
    if (threadContext.what) {
        message += open ? " (the file ends while reading " : " (needed for ";
        message += threadContext.what;
        message += ")";
    }
    message += open ? ". The export is truncated or from an incompatible version; export the scene again."
                    : ". Check that the file exists, or export the scene again.";
    throw std::runtime_error(message);
}

void readSceneBytes(std::ifstream& in, void* d, std::uint64_t count) { readExact(in, d, count, 1); }
void readSceneWords(std::ifstream& in, void* d, std::uint64_t count) { readExact(in, d, count, 4); }
void readSceneVectors(std::ifstream& in, void* d, std::uint64_t count) { readExact(in, d, count, 12); }
void readSceneRecords(std::ifstream& in, void* d, std::uint64_t count) { readExact(in, d, count, 16); }

std::runtime_error sceneError(const std::string& message) {
    return std::runtime_error(message + " (" + threadContext.path.filename().string() + ")");
}

std::ifstream openSceneFile(const std::filesystem::path& path) {
    // A FIFO would block the open until a writer came, a device may never end: only
    // regular files are scene files. The non-blocking open holds the file that is checked,
    // and the stream opens that same file again through the descriptor, so a name swapped
    // in between cannot slip another file in.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::ifstream();
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::ifstream();
    }
    // On Linux this opens the file anew with a descriptor of the stream's own, so closing fd
    // afterwards does not affect the stream.
    std::ifstream in("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
    ::close(fd);
    if (!in.is_open()) return std::ifstream();
    return in;
}

std::uint64_t remainingSceneBytes(std::ifstream& in) {
    if (!in.is_open() || !in.good()) return 0;
    std::streampos here = in.tellg();
    in.seekg(0, std::ios::end);
    std::streampos end = in.tellg();
    in.seekg(here);
    // tellg gives -1 on failure, which counts as nothing left.
    if (here < 0 || end < here) return 0;
    return static_cast<std::uint64_t>(end - here);
}

void requireSceneBytes(std::ifstream& in, std::uint64_t bytes) {
    if (!in.is_open()) throwSceneFileError(in);
    if (remainingSceneBytes(in) < bytes) {
        // The stream is marked failed so that later reads fail too, even if the caller catches the
        // error.
        in.setstate(std::ios::failbit);
        throwSceneFileError(in);
    }
}

bool atSceneFileEnd(std::ifstream& in) {
    if (!in.is_open() || !in.good()) return false;
    // Peeking leaves the next byte in the stream for the following read.
    return in.peek() == std::ifstream::traits_type::eof();
}
