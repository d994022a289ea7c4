#pragma once
// The files a studio keeps in the control folder: its discovery file, its exit file and
// the sweep of those that ended studios left.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace control_server {

// The discovery file's one line, line feed included.
std::string discoveryText(std::uint32_t pid, std::uint16_t port, std::string_view token, std::string_view version,
                          std::string_view commit, std::string_view exe);
// Writes a file of the control folder: a new 0600 temporary renamed onto `target`; throws.
void writePrivateFile(const std::filesystem::path& target, std::string_view bytes);
// Removes the discovery files of studios that no longer run as this user, and their exit
// files once an hour old; files of `self` stay.
void sweepStaleFiles(const std::filesystem::path& folder, std::uint32_t self);

// Writes "studio-<pid>.exit" with the exit code (0600, by rename) for clients that wait for
// the studio's end. Best effort.
void writeExitFile(int exitCode);

}  // namespace control_server
