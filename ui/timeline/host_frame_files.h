#pragma once
// The files of a render's host frame collection. Each answer is written aside under
// "<file>.partial" without a sync of its own; once every answer is in, one sync of the file
// system makes them durable and each is renamed onto its file, then the folder is synced. A
// file therefore only ever appears under its own name complete and on disk, and a render job
// naming it is queued after that.

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace timeline {

std::filesystem::path hostFrameAsidePath(const std::filesystem::path& file);

// Writes the answer for `file` aside; throws std::runtime_error naming the file when it cannot.
void writeHostFrameAside(const std::filesystem::path& file, std::string_view payload);

// Syncs the answers written aside for `files`, renames each onto its file and syncs the folders;
// throws std::runtime_error with one sentence when a step fails (what is still aside stays aside).
void settleHostFrameFiles(const std::vector<std::filesystem::path>& files);

// Removes whatever is still aside for `files` (a collection that ended without its frames).
void discardHostFrameAsides(const std::vector<std::filesystem::path>& files);

}  // namespace timeline
