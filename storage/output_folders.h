#pragma once
// Output folders: checking and creating the folder a render goes to, proving it can
// be written, and saving into fallback folders when the wanted place fails, under a
// "stem (n).ext" name that no file has yet.

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace storage {

struct SaveResult {
    std::filesystem::path savedPath;  // where the image was written
    bool usedFallback = false;        // the wanted path failed and a fallback folder took the image
    std::string firstFailure;         // when usedFallback: the wanted path, ": " and why it failed
};

// Writes the image to the given path; fails with an exception.
using ImageSaver = std::function<void(const std::filesystem::path& target)>;

// Empty when the folder exists (or was created) and can be written; else a short text
// for the user saying why not.
std::string prepareOutputFolder(const std::filesystem::path& folder);

// Throws one sentence when something other than a file stands at `target` (a folder, a
// pipe, a socket or a device): the save would fail on a folder only after the whole render,
// and would quietly replace the others. A missing target and a regular file (also behind a
// link) pass.
void ensureOutputIsFile(const std::filesystem::path& target);

// Saves to `wanted`, else into the first fallback folder that takes the image. Throws
// std::runtime_error listing every place and its reason when none does.
SaveResult saveWithFallback(const std::filesystem::path& wanted, const ImageSaver& saver,
                            const std::vector<std::filesystem::path>& fallbackFolders);

// Claims a name for `fileName` in `folder` that no file had: the plain name, else
// "stem (2).ext" up to "stem (9999).ext". The name is claimed by creating an empty
// file exclusively, so no existing file is ever handed out for overwriting; throws
// when the folder cannot take the file or every name is taken.
std::filesystem::path fallbackOutputPath(const std::filesystem::path& folder, const std::filesystem::path& fileName);

// HALCYTE_RENDER_FALLBACK_DIR alone when set; else {Pictures}/Halcyte,
// {local data}/Renders and {temp root}/Halcyte/Renders, where each is known.
std::vector<std::filesystem::path> renderFallbackFolders();

// A short text for the user: "Not enough space on the disk" for a full volume or quota;
// for another system error, the failed operation, ": " and the system's text with its
// number; otherwise the error's own text.
std::string describeFileError(const std::exception& error);

// Whether the error is a system error that says the volume (or the user's quota) is full.
bool isDiskFull(const std::exception& error);

}  // namespace storage
