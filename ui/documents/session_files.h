#pragma once
// The small JSON files beside a scene that name the host document it came from
// (bindings.json, request.json, k4-session.json), a cached reader of one string member of
// a JSON file, and the test that tells the program's own storage folders from the user's.

#include <filesystem>
#include <string>

namespace documents {

// The top-level string member of a JSON object file; empty for a missing file, one of
// 64 MiB or more, invalid JSON, a missing member or a value of another type. Reads go
// through the shared JSON file cache (validated by size and write time).
std::string readJsonFileString(const std::filesystem::path& file, const std::string& member);
// The host document named by bindings.json, else by a request.json snapshot, of the folder
// or its parent; a name qualifies when its folder exists (the document itself need not).
std::string hostDocumentFromBindings(const std::filesystem::path& folder);
// The "document" of the live session the scene belongs to: k4-session.json beside the
// scene, or one folder up for a scene in "preview" or "early". Empty for a missing file,
// a link, a folder, one over 4 MiB or one that does not parse.
std::string readSessionFile(const std::filesystem::path& scenePath);
// True inside the local data folder ($XDG_DATA_HOME), the file cache or the cache root (a
// root itself is not inside), or under a folder whose name ends in "_HALCYTE".
bool isInternalFolder(const std::filesystem::path& path);
// A component longer than eight characters that ends with "_HALCYTE", letter case ignored.
bool hasInternalFolderSuffix(const std::filesystem::path& path);

}  // namespace documents
