/*
 * Keeps a list of reserved temporary files in the process's private temp folder and deletes the
 * listed leftovers once that process is dead. The writer appends one absolute path per line; the
 * sweep reads the lines back and checks each path again before removing it, so a stray line
 * deletes nothing.
 */
#include "storage/temporary_journal.h"

#include "storage/data_locations.h"

#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace storage {

void noteReservedTemporary(const fs::path& temporary) {
    DataLocations& d = dataLocations();
    // The lock covers the state check and the append, so the folder cannot be released in between
    // by code holding the same mutex.
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.tempFolder.empty() || !d.owner.valid() || d.released) return;
    const std::string line = fs::absolute(temporary).string() + "\n";
    const int fd = ::open((d.tempFolder / kTemporaryJournalName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write per line, so lines from several threads never interleave.
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

std::uint64_t removeNotedTemporaries(const fs::path& deadTempFolder) {
    // The folder is named "<pid>-<tick>"; the temporaries of that process carry ".<pid>-".
    const std::string folderName = deadTempFolder.filename().string();
    const std::size_t dash = folderName.find('-');
    if (dash == std::string::npos || dash == 0) return 0;
    // For a folder "123-456" the mark is ".123-", which "a.png.123-456-0.tmp" contains.
    const std::string mark = "." + folderName.substr(0, dash) + "-";
    std::ifstream journal(deadTempFolder / kTemporaryJournalName);
    std::uint64_t freed = 0;
    for (std::string line; std::getline(journal, line);) {
        const fs::path path(line);
        const std::string name = path.filename().string();
        if (!path.is_absolute() || !name.ends_with(".tmp") || name.find(mark) == std::string::npos) continue;
        std::error_code ec;
        // symlink_status looks at the entry itself, so a link is skipped rather than followed.
        if (!fs::is_regular_file(fs::symlink_status(path, ec))) continue;
        // The size has to be taken while the file still exists.
        const std::uintmax_t size = fs::file_size(path, ec);
        if (fs::remove(path, ec) && !ec) freed += size;
    }
    return freed;
}

}  // namespace storage
