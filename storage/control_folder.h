#pragma once
// Where running studios publish their control channel: the per-user "control" folder of
// the runtime folder, one discovery file "studio-<pid>.json" per studio (its port and
// session token) and the file "studio-<pid>.exit" a studio leaves with its exit code.
// The studio's control server writes these files; the command line reads them.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace control_server {

// <runtime folder>/control; empty when the runtime folder cannot be made safe. Nothing
// is created here.
std::filesystem::path controlFolder();
// <control folder>/studio-<pid>.json; empty when there is no control folder.
std::filesystem::path discoveryFilePath(std::uint32_t pid);
// <control folder>/studio-<pid>.exit; empty when there is no control folder.
std::filesystem::path exitFilePath(std::uint32_t pid);

// A real folder (not a link) owned by this user and closed to group and others.
bool isPrivateFolder(const std::filesystem::path& folder);
// A regular file (not a link) owned by this user that group and others cannot read or write.
bool isPrivateFile(const std::filesystem::path& file);

// Whether the process runs and belongs to this user: only such a process counts as a
// studio whose discovery file may be trusted.
bool processRunsAsThisUser(std::uint32_t pid);

// The exit code a studio left in its exit file, when the file is private and holds one
// decimal integer.
std::optional<int> readExitFile(std::uint32_t pid);

}  // namespace control_server
