/*
 * Writes the session files scene.pgr, materials.bin and normals.bin on a detached thread and
 * reports the outcome in the log. Background::start keeps one entry per folder and launches
 * sessionWriterThread, which goes through runSessionWriter to writeSessionFiles, stores the result
 * in the entry and sets done last. The thread and the map share the entry, and done tells a reader
 * that the result is complete. Files already in the folder are skipped, so a later run adds just
 * those that are absent. writeSessionWriterState separately replaces a small JSON file that
 * records a state.
 */
#include "scene/session_writer.h"

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "platform/os/file_replace.h"
#include "scene/partial_file.h"
#include "scene/scene_key.h"
#include "scene/session_writer_registry.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace session_writer {
namespace {

// Every count up to this limit fits the 32-bit header fields, so the casts in writeSessionFiles
// lose nothing once the geometry check has passed.
constexpr std::uint64_t kMaxEntries = 16777216;

// A symbolic link counts as existing even when its target is gone. If the status cannot be read,
// the answer is false.
bool entryExists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

void appendU32(PartialFile& file, std::uint32_t v) { file.append(&v, 4); }

}  // namespace

// Returns false while an earlier writer for the same folder is still running; a finished entry is
// replaced. Failure to create the thread is thrown to the caller.
bool Background::start(const std::filesystem::path& folder, Job job) {
    auto entry = std::make_shared<Entry>();
    const std::string key = sessionFolderKey(folder);
    std::shared_ptr<Entry> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& slot = entries_[key];
        // The test and the replacement share one lock, so two simultaneous starts for a folder
        // cannot both go ahead.
        if (slot && !slot->done.load()) return false;
        previous = slot;
        slot = entry;
    }
    try {
        // The thread gets its own shared_ptr, so the entry outlives a later replacement of the
        // slot. The lock is already released here.
        std::thread(sessionWriterThread, entry, std::move(job)).detach();
    } catch (...) {
        // A writer that never starts must not leave a slot that never becomes done.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(key);
        // The slot is undone only if it still holds this entry. Putting the previous one back
        // keeps the last finished result available to find().
        if (it != entries_.end() && it->second == entry) {
            if (previous) it->second = previous;
            else entries_.erase(it);
        }
        throw;
    }
    return true;
}

std::shared_ptr<Background::Entry> Background::find(const std::filesystem::path& folder) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(sessionFolderKey(folder));
    // The caller shares ownership, so the entry stays valid even if a new start replaces it in the
    // map.
    return it == entries_.end() ? nullptr : it->second;
}

void sessionWriterThread(std::shared_ptr<Background::Entry> entry, Job job) {
    auto v = switches::text("HALCYTE_SESSION_WRITER_BACKGROUND");
    // Only a value of one to three characters that begins with '0' turns background mode off;
    // unset, empty or "0000" leaves it on.
    const bool backgroundOff = v && v->size() < 4 && !v->empty() && (*v)[0] == '0';
    if (!backgroundOff) entry->background.store(enterBackgroundMode() ? 1 : 0);
    // Lower priority is the substitute when background mode is switched off or could not be
    // entered.
    if (!entry->background.load()) setBelowNormalPriority();
    // These pointers lead into the entry, which this thread's shared_ptr keeps alive; they are
    // cleared below before that reference goes.
    setThreadWriterFlags({&entry->hurry, &entry->background});
    try {
        entry->result = runSessionWriter(job);
    } catch (const std::exception& e) {
        // An exception that left a detached thread's function would end the process, so failures
        // become text in the result.
        entry->result.error = e.what();
    } catch (...) {
        entry->result.error = "the session writer failed";
    }
    setThreadWriterFlags({});
    // The flag is read again because its address was handed out above and its value may have
    // changed during the write.
    if (entry->background.load()) leaveBackgroundMode();
    // This has to come last: the result is written without a lock, and the atomic store makes it
    // visible to a thread that sees done as true.
    entry->done.exchange(true);
}

WriteResult runSessionWriter(const Job& job) {
    WriteResult result = writeSessionFiles(job.folder, *job.scene);
    std::string line = std::string("SESSION WRITER ") + (result.error.empty() ? "done" : "FAILED") +
                       " folder=" + log_stream::escapeValue(job.folder.string());
    // Sizes are whole units of 1048576 bytes, so a smaller file shows 0MB. Skipped files are not
    // listed.
    for (const WrittenFile& f : result.files)
        if (f.written) line += " " + f.name + "=" + std::to_string(f.bytes / 1048576) + "MB";
    line += " ms=" + std::to_string(result.ms);
    if (!result.error.empty()) line += " error=" + log_stream::escapeValue(result.error);
    log_stream::writeLine(line);
    return result;
}

// Returns the first problem found, or an empty text if the geometry can be written.
std::string checkWritableGeometry(const Scene& scene) {
    if (scene.models.empty() || scene.models.size() > kMaxEntries)
        return "the scene has " + std::to_string(scene.models.size()) + " models (1 to 16777216 can be written)";
    if (scene.instances.empty() || scene.instances.size() > kMaxEntries)
        return "the scene has " + std::to_string(scene.instances.size()) + " instances (1 to 16777216 can be written)";
    if (scene.movingInstance >= scene.instances.size()) return "the moving instance is not one of the scene's instances";
    std::uint64_t faces = 0;
    for (std::size_t m = 0; m < scene.models.size(); ++m) {
        const ModelRow& row = scene.models[m];
        if (row.vertexCount == 0) return "model " + std::to_string(m) + " has no vertices";
        if (row.faceCount == 0) return "model " + std::to_string(m) + " has no faces";
        // Each vertex needs 12 bytes of positions, each face 12 bytes of indices and 4 of colour.
        // Longer buffers pass, since only the counted part is written. The ull factors keep the
        // products in 64 bits.
        if (row.positions.size() < 12ull * row.vertexCount || row.indices.size() < 12ull * row.faceCount ||
            row.colours.size() < 4ull * row.faceCount)
            return "model " + std::to_string(m) + " has fewer geometry bytes than its counts";
        for (std::uint64_t i = 0; i < 3ull * row.faceCount; ++i) {
            std::uint32_t index;
            // Copying the bytes reads the index whatever the alignment of the buffer.
            std::memcpy(&index, row.indices.data() + 4 * i, 4);
            if (index >= row.vertexCount) return "model " + std::to_string(m) + " has a triangle index outside its vertices";
        }
        faces += row.faceCount;
    }
    // Each model's faces may fit in 32 bits while their sum does not, hence the 64-bit total.
    if (faces > 0xFFFFFFFFull) return "the scene has more faces than materials.bin can count";
    for (const InstanceRow& i : scene.instances)
        if (i.model >= scene.models.size()) return "an instance names a model outside the scene";
    return {};
}

// Standard exceptions end up in result.error, and files completed before the failure stay listed
// in result.files.
WriteResult writeSessionFiles(const std::filesystem::path& folder, const Scene& scene) {
    const auto start = std::chrono::steady_clock::now();
    WriteResult result;
    try {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        std::uint64_t faces = 0;
        for (const ModelRow& m : scene.models) faces += m.faceCount;
        auto skip = [&](const char* name) {
            if (!entryExists(folder / name)) return false;
            // A skipped file is still reported, with no size or key and written set to false.
            result.files.push_back({name, 0, {}, false});
            return true;
        };
        if (!skip("scene.pgr")) {
            const std::string problem = checkWritableGeometry(scene);
            if (!problem.empty()) throw std::runtime_error(problem);
            PartialFile file(folder / "scene.pgr", true);
            file.append("PGR1", 4);
            appendU32(file, static_cast<std::uint32_t>(scene.models.size()));
            appendU32(file, static_cast<std::uint32_t>(scene.instances.size()));
            appendU32(file, scene.movingInstance);
            for (const ModelRow& m : scene.models) {
                // A model with 4 vertices and 2 faces takes 8 + 48 + 24 + 8 = 88 bytes: counts,
                // positions, indices, colours. Each instance later takes 4 + 48 = 52.
                appendU32(file, m.vertexCount);
                appendU32(file, m.faceCount);
                file.append(m.positions.data(), 12ull * m.vertexCount);
                file.append(m.indices.data(), 12ull * m.faceCount);
                file.append(m.colours.data(), 4ull * m.faceCount);
            }
            for (const InstanceRow& i : scene.instances) {
                appendU32(file, i.model);
                file.append(i.transform.data(), 48);
            }
            // The key is known only after the commit, so the key file follows the data file.
            const std::string key = file.commit();
            writeSceneKey(folder / "scene.pgr", key);
            result.files.push_back({"scene.pgr", file.total(), key, true});
        }
        if (!skip("materials.bin")) {
            // Checked again because checkWritableGeometry does not run when scene.pgr already
            // exists.
            if (faces > 0xFFFFFFFFull) throw std::runtime_error("the scene has more faces than materials.bin can count");
            PartialFile file(folder / "materials.bin", false);
            appendU32(file, scene.head.magic);
            appendU32(file, static_cast<std::uint32_t>(faces));
            appendU32(file, scene.head.textureSize);
            appendU32(file, scene.head.layers);
            for (const ModelRow& m : scene.models) {
                // Face records take 16 bytes per face. A model without faces needs none and adds
                // nothing to the file.
                if (m.faceCount != 0 && m.faceRecords.size() < 16ull * m.faceCount)
                    throw std::runtime_error("a model has no face records");
                file.append(m.faceRecords.data(), 16ull * m.faceCount);
            }
            file.commit();
            result.files.push_back({"materials.bin", file.total(), {}, true});
        }
        if (!skip("normals.bin")) {
            PartialFile file(folder / "normals.bin", false);
            for (const ModelRow& m : scene.models) {
                if (m.faceCount != 0 && m.normals.size() < 12ull * m.faceCount)
                    throw std::runtime_error("a model has no normal words");
                file.append(m.normals.data(), 12ull * m.faceCount);
            }
            file.commit();
            result.files.push_back({"normals.bin", file.total(), {}, true});
        }
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    // Whole milliseconds, rounded down: 1999999 ns gives 1. The time is set after a failure too.
    result.ms = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() /
                1000000;
    return result;
}

}  // namespace session_writer

std::string startSessionWriter(const std::filesystem::path& folder, std::shared_ptr<session_writer::Scene> scene) {
    using namespace session_writer;
    auto present = [&](const char* name) {
        std::error_code ec;
        return std::filesystem::symlink_status(folder / name, ec).type() != std::filesystem::file_type::not_found && !ec;
    };
    // All three must exist to skip the writer; if one is absent it starts and passes over the
    // others itself.
    if (present("scene.pgr") && present("materials.bin") && present("normals.bin")) {
        log_stream::writeLine("SESSION WRITER not needed: the session has its files (prepared path)");
        return "not needed";
    }
    try {
        // The counts are taken before the scene is moved into the job, after which the pointer is
        // empty.
        const std::size_t models = scene->models.size(), instances = scene->instances.size();
        sessionWriterRegistry().start(folder, Job{folder, std::move(scene)});
        log_stream::writeLine("SESSION WRITER started models=" + std::to_string(models) +
                              " instances=" + std::to_string(instances));
        return "running";
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("SESSION WRITER not started: ") + log_stream::escapeValue(e.what()));
        return std::string("failed: ") + e.what();
    }
}

std::string quoteJsonText(const std::string& text) {
    std::string out = "\"";
    // Control characters become blanks, so a line break in "a\nb" gives "a b". The unsigned type
    // keeps bytes from 0x80 up out of that branch, so UTF-8 text passes unchanged.
    for (unsigned char c : text) {
        if (c < 0x20) out.push_back(' ');
        else if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

// An empty folder is ignored. Standard exceptions are logged and not passed on, so a failed write
// does not stop the caller.
void writeSessionWriterState(const std::string& folder, const std::string& state, const std::string& writerText) {
    if (folder.empty()) return;
    try {
        // The state "applied" stores writerText under "writer"; any other state stores it under
        // "reason".
        const std::string json = "{\"state\": " + quoteJsonText(state) + ", " +
                                  (state == "applied" ? "\"writer\": " : "\"reason\": ") + quoteJsonText(writerText) +
                                  ", \"unix_ms\": " + std::to_string(log_stream::unixMs()) + "}";
        const std::filesystem::path target = std::filesystem::path(folder) / "materials.window.json";
        std::filesystem::path partial = target;
        // The text goes to a neighbouring file first and is then renamed over the target, so a
        // reader finds either the old content or the complete new one.
        partial += ".partial";
        int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error(partial.string() + " cannot be created");
        bool ok = ::write(fd, json.data(), json.size()) == static_cast<ssize_t>(json.size());
        // Each call stands before "&& ok" so that it runs even after a failed write; otherwise the
        // descriptor would stay open. A short write counts as a failure.
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            ::unlink(partial.c_str());
            throw std::runtime_error(partial.string() + " could not be written");
        }
        if (::rename(partial.c_str(), target.c_str()) != 0) {
            ::unlink(partial.c_str());
            throw std::runtime_error("rename failed");
        }
        os_files::syncFolder(target.parent_path());
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("DIRECT MATERIALS verdict not written: ") + log_stream::escapeValue(e.what()));
    }
}

void logSessionTiming(const std::string& step) {
    // The switch is read once, on the first call, so later changes have no effect. It is on for
    // one to three characters that begin with '1'.
    static const bool on = [] {
        auto v = switches::text("HALCYTE_ASSET_TIMING");
        return v && !v->empty() && v->size() < 4 && (*v)[0] == '1';
    }();
    if (on) log_stream::writeLine("SESSION TIMING " + step);
}
