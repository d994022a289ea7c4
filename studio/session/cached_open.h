#pragma once
// The open of an export whose prepared folder is already in the scene cache: while the
// converter checks that folder, the folder's scene is read and its renderer starts building
// beside it, and the session that opens the folder's scene takes both over, as long as the
// folder and every file in it are still the ones that were read (the converter reused the
// folder). A folder the converter prepares again is a new folder: what was started for the
// old one is dropped and the session reads and builds as ever.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class Asset;
class EarlyRenderer;

namespace cached_open {

// What identifies a folder's contents: the folder and each entry in it, by device, inode,
// size and modification time (a file written again, replaced, added or removed changes it).
struct FolderStamp {
    struct Entry {
        std::string name;
        unsigned long long device = 0, inode = 0, size = 0;
        long long mtimeNs = 0;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> entries;  // the folder itself first (name ""), then its entries by name
    bool operator==(const FolderStamp&) const = default;
};
// Empty when the folder cannot be read.
FolderStamp stampFolder(const std::filesystem::path& folder);

// Starts reading `scene` (a file of `folder`) on a worker; drops what an earlier start left.
// False, starting nothing, when the folder cannot be read.
bool startRead(const std::filesystem::path& folder, const std::filesystem::path& scene);
// Once the read started: starts building the scene's renderer at width x height with `kernels`
// (the early renderer's build), which waits for the read. Nothing without a read or when a
// build was started already.
void startBuild(const std::filesystem::path& kernels, int width, int height);
// Whether a start is waiting to be taken.
bool pending();
// For the session that opens `scene` with `kernels`: the scene read and the renderer being built
// for it (`early` left as it is when no build was started), when they were started for that
// file and its folder is unchanged since; waits for the read. False, with what was started dropped (its build waited for), otherwise. Logs
// "CACHED OPEN taken" or "CACHED OPEN dropped reason=…" when something was started.
bool take(const std::filesystem::path& scene, const std::filesystem::path& kernels, std::unique_ptr<Asset>& asset,
          EarlyRenderer& early);
// Drops what was started (waiting for its build); nothing when nothing was.
void drop(const char* reason);

}  // namespace cached_open
