#include "app/queue_server.h"

#include "app/process/command_line_split.h"
#include "app/process/log_stream.h"
#include "app/process/text_helpers.h"
#include "denoise/oidn_prestart.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

void writeErrorLine(const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Removes trailing carriage returns and spaces, in any mix.
void trimLineEnd(std::string& line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
}

std::string formatSeconds(double seconds) {
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 1);
    return std::string(buf, result.ptr);
}

// Invalid UTF-8 bytes become U+FFFD, as the conversion to UTF-16 would make them.
std::string validUtf8(const std::string& line) { return text_helpers::toUtf8(text_helpers::utf8ToWide(line)); }

int runJob(const std::string& programPath, const std::string& line, const CommandRunner& runViewerCommand) {
    std::vector<std::string> args{programPath};
    // The program path goes in as the first argument as it is, so a path that holds
    // a quote cannot shift the job's own arguments.
    for (auto& a : command_line::splitArguments(validUtf8(line))) args.push_back(std::move(a));

    if (args.size() < 3 || args[1] != "--render") {
        writeErrorLine("QUEUE JOB rejected: not a --render command");
        return 1;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    try {
        return runViewerCommand(static_cast<int>(args.size()), argv.data());
    } catch (const std::exception& e) {
        writeErrorLine(std::string("QUEUE JOB failed: ") + e.what());
    } catch (...) {
        writeErrorLine("QUEUE JOB failed");
    }
    return 1;
}

}  // namespace

int serveRenderQueue(const std::string& programPath, const CommandRunner& runViewerCommand) {
    // Windows error boxes have no counterpart here: a failing job only reports.
    log_stream::writeLine("QUEUE SERVER READY");

    std::string line;
    while (std::getline(std::cin, line)) {
        trimLineEnd(line);
        if (line.empty()) continue;
        if (line == "quit") break;

        const auto start = std::chrono::steady_clock::now();
        int code = runJob(programPath, line, runViewerCommand);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fflush(stderr);
        std::cerr.flush();
        log_stream::writeLine("QUEUE JOB END code=" + std::to_string(code) + " seconds=" + formatSeconds(seconds));
    }
    // Ends the process itself when a denoiser call is still stuck.
    return oidnExitGuard(0);
}
