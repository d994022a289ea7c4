#pragma once
// Per-user folders by the XDG rules. The caller passes the environment values it
// read, so the rules stay pure and every case can be tried.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace os_folders {

// An XDG base folder: `xdgValue` when it is an absolute path (relative values are
// ignored), else `home` joined with `homeRelative` (".config", ".local/share" …) when
// home is absolute; else empty.
std::filesystem::path xdgBaseFolder(const std::optional<std::string>& xdgValue, const std::optional<std::string>& home,
                                    std::string_view homeRelative);

// A user folder named in `configHome`/user-dirs.dirs under `key` ("XDG_PICTURES_DIR"),
// as an absolute path or "$HOME/…"; else `home` joined with `fallbackName`; empty
// when neither gives an absolute path.
std::filesystem::path userFolder(const std::filesystem::path& configHome, const std::optional<std::string>& home,
                                 std::string_view key, std::string_view fallbackName);

// The system temp folder: `tmpdir` when it is an absolute path, else /tmp.
std::filesystem::path systemTempFolder(const std::optional<std::string>& tmpdir);

}  // namespace os_folders
