#pragma once
// The command line's side of the control channel: finding running studios through their
// discovery files, one request line and one answer line per connection, the waits built
// on repeated requests, and starting a studio.

#include "cli/cli_failure.h"
#include "cli/cli_protocol.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cli_main {

// One running studio as its discovery file names it.
struct StudioEntry {
    std::uint32_t pid = 0;
    std::uint16_t port = 0;
    std::string token;
    std::string version;
    std::string exe;
    std::filesystem::path discoveryFile;
};

// The clock and the pauses of the waits; tests hand in their own so that no test sleeps.
struct WaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    // Sleeps between two polls of a wait.
    std::function<void(std::chrono::milliseconds)> pause;
    // Waits at most that long for the descriptor to become readable; true when it did.
    std::function<bool(int fd, std::chrono::milliseconds)> waitReadable;
};
// The real clock unless a test replaced it.
const WaitClock& waitClock();
void setWaitClock(WaitClock clock);
// The pause between two polls of a wait (400 ms).
inline constexpr std::chrono::milliseconds kPollPause{400};
void pollPause();

// The valid discovery files of the control folder, in listing order.
std::vector<StudioEntry> listStudios();
// The entry of one discovery file, when the file is private and names a live studio of this user.
std::optional<StudioEntry> readStudioEntry(const std::filesystem::path& discoveryFile);
// The studio the command acts on (--pid, else the only one running).
StudioEntry pickStudio(const cli_protocol::Parsed& parsed);

// A studio-scope command; prints its answer and returns the exit code.
int studioCommand(const cli_protocol::Parsed& parsed, const cli_protocol::Output& output);
// `studio launch`: starts a studio and waits until its control channel answers.
int launchStudio(const cli_protocol::Parsed& parsed, const cli_protocol::Output& output);

// The request line (line feed included) of a studio command.
std::string buildControlRequest(const cli_protocol::Parsed& parsed, std::string_view token, std::uint64_t id);
// The next request id of this process.
std::uint64_t nextRequestId();
// Sends one line and reads one answer object.
nlohmann::ordered_json exchangeLine(const StudioEntry& entry, std::string_view line, std::chrono::milliseconds timeout);
// Sends the command and answers its result as compact JSON text, or throws the studio's refusal.
std::string callStudio(const StudioEntry& entry, const cli_protocol::Parsed& parsed, std::chrono::milliseconds timeout);
// Repeats the command of that table row until `ready` holds for its result.
nlohmann::ordered_json waitForStudio(const StudioEntry& entry, std::string_view rowName, double timeoutSeconds,
                                     const std::function<bool(const nlohmann::ordered_json&)>& ready,
                                     std::string_view noun);
int exitCodeForError(std::string_view code);
// The process runs and belongs to this user.
bool processAlive(std::uint32_t pid);

}  // namespace cli_main
