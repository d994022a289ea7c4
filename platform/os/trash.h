#pragma once
// The desktop's trash (the freedesktop layout): a file moved into `<trash>/files/` under a
// free name, with `<trash>/info/<name>.trashinfo` telling where it came from and when it
// went, so the desktop's file manager can put it back. Nothing here deletes a file outright.

#include <filesystem>
#include <optional>
#include <string>

namespace os_trash {

// The home trash: `dataHome`/Trash (dataHome being $XDG_DATA_HOME or ~/.local/share, as
// os_folders::xdgBaseFolder gives it); empty when `dataHome` is empty.
std::filesystem::path homeTrashFolder(const std::filesystem::path& dataHome);

// The home trash of this process's environment; empty when no data folder can be named.
std::filesystem::path currentHomeTrashFolder();

// Moves the regular file `path` into `trash` (created when missing): its info file is
// written first under a free name (the file's own name, else "<stem>.2<ext>", "<stem>.3<ext>"
// …), then the file is renamed into files/ under the same name; across file systems it is
// copied and the original removed once the copy is whole. The name used in the trash, or
// none when the file could not be moved (it then stays where it was and no info is left).
std::optional<std::string> moveToTrash(const std::filesystem::path& path, const std::filesystem::path& trash);

// The "Path=" value of an info file: the absolute path with every byte outside the
// unreserved set and "/" written as %XX (exposed for tests).
std::string trashInfoPathText(const std::filesystem::path& absolute);

}  // namespace os_trash
