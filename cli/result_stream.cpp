// Result-only standard output: the command's answer is the only thing that reaches
// the standard output the process inherited; everything else the program prints,
// log lines included, goes to standard error.
#include "cli/result_stream.h"

#include "app/process/switches.h"
#include "platform/os/utf8_text.h"

#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace cli_main {

namespace {

constexpr const char* kResultOnlySwitch = "HALCYTE_CLI_STDOUT_RESULT_ONLY";

// Owns the answers' stream; flushed and closed when the process's statics go.
struct ResultStream {
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer;
    std::unique_ptr<std::ostream> stream;
    ~ResultStream() {
        if (stream) stream->flush();
    }
};

ResultStream& holder() {
    static ResultStream kept;
    return kept;
}

}  // namespace

bool resultOnlyMode() {
    const std::optional<std::string> value = switches::text(kResultOnlySwitch);
    if (!value) return true;
    const std::size_t units = utf8_text::utf16Length(*value, utf8_text::Repair::eachByte);
    return !(units >= 1 && units <= 3 && value->front() == '0');
}

void openResultStream() {
    if (!resultOnlyMode()) return;
    std::cout.flush();
    std::fflush(stdout);

    // The duplicate of standard output carries the answers from now on.
    const int answers = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (answers < 0) return;
    int errors = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (errors < 0) errors = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (errors < 0) {
        close(answers);
        return;
    }
    // Standard output itself now reaches standard error (or nowhere).
    if (dup2(errors, STDOUT_FILENO) < 0) {
        close(errors);
        close(answers);
        return;
    }
    close(errors);

    FILE* file = fdopen(answers, "w");
    if (!file) {
        close(answers);
        return;
    }
    ResultStream& kept = holder();
    if (kept.stream) kept.stream->flush();
    kept.stream.reset();
    kept.buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(file, std::ios::out);
    kept.stream = std::make_unique<std::ostream>(kept.buffer.get());
}

void attachConsole() {
    // A Linux process inherits its standard streams: only the result stream is left to set up.
    openResultStream();
}

bool hasResultStream() { return holder().stream != nullptr; }

std::ostream& resultStream() {
    ResultStream& kept = holder();
    return kept.stream ? *kept.stream : std::cout;
}

}  // namespace cli_main
