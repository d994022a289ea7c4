/*
 * Finds the key of a scene file by the cheapest route that works: the process memo, then the key
 * file beside it, then a full hash. The memo is shared by all threads under its mutex and is
 * indexed by what stat reports, so a file with another size, time or inode is looked up afresh.
 * writeSceneKey produces the key file that geometryCacheKey later accepts, and the two must agree
 * on its one-line format.
 */
#include "scene/scene_key.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <openssl/evp.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace session_writer {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        // A constructor that throws gets no destructor call, so the context is released here.
        if (state_->context) EVP_MD_CTX_free(state_->context);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() {
    if (state_ && state_->context) EVP_MD_CTX_free(state_->context);
}

void Sha256::update(const void* data, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // Feeds at most 1 GiB per call: 2.5 GiB goes in as 1, 1 and 0.5 GiB. Size 0 adds nothing.
        std::size_t piece = std::min<std::size_t>(size, std::size_t(1) << 30);
        if (EVP_DigestUpdate(state_->context, p, piece) != 1) throw std::runtime_error("SHA-256 failed");
        p += piece;
        size -= piece;
    }
}

// Ends the digest, so call it once, after the last update. Each byte gives its high half first:
// 0xA7 becomes "a7".
std::string Sha256::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1 || length != 32)
        throw std::runtime_error("SHA-256 failed");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

}  // namespace session_writer

namespace {

struct FileIdentity {
    std::array<std::uint64_t, 5> fields{};  // device, inode, size, time seconds, time nanoseconds
    bool operator<(const FileIdentity& o) const { return fields < o.fields; }
};

struct Memo {
    std::mutex mutex;
    std::map<FileIdentity, std::string> keys;
};

Memo& memo() {
    static Memo m;
    return m;
}

// Also hands back the stat result, so that the key file is compared with the same size and time
// that form the identity.
bool identityOf(const std::filesystem::path& path, FileIdentity& id, struct stat& st) {
    if (::stat(path.c_str(), &st) != 0) return false;
    id.fields = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                 static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                 static_cast<std::uint64_t>(st.st_mtim.tv_nsec)};
    return true;
}

bool validKeyText(const std::string& key) {
    return key.size() == 64 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

std::uint64_t fileTimeOf(const struct stat& st) {
    // Moves the epoch from 1970 to 1601, then counts in 100 ns steps: 1 s and 250 ns after 1970
    // gives 11644473601 * 10000000 + 2 = 116444736010000002.
    const std::int64_t seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) + 11644473600LL;
    return static_cast<std::uint64_t>(seconds) * 10000000ull + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
}

// Call it once the scene file has its final content: the size and time recorded here must still
// match when geometryCacheKey reads them. The key text is written as given, but the reader accepts
// only 64 lowercase hexadecimal digits.
void writeSceneKey(const std::filesystem::path& sceneFile, const std::string& key) {
    struct stat st {};
    if (::stat(sceneFile.c_str(), &st) != 0) throw std::runtime_error("scene.pgr cannot be read back for its key");
    std::filesystem::path keyPath = sceneFile;
    keyPath += ".sha256";
    std::filesystem::path partialPath = keyPath;
    partialPath += ".partial";
    const std::string line = "HalcyteSceneKey 1 " + key + " " + std::to_string(static_cast<std::uint64_t>(st.st_size)) +
                             " " + std::to_string(fileTimeOf(st)) + "\n";
    int fd = ::open(partialPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    std::size_t done = 0;
    while (ok && done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        // An interrupted write is tried again, and a short one continues from the bytes already
        // done.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    if (ok) ok = ::fsync(fd) == 0;
    // Closes even after a failed write, so the descriptor does not leak, and counts a close error
    // as a failed write.
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(partialPath.c_str());
        throw std::runtime_error("scene.pgr.sha256 cannot be written");
    }
    // The rename replaces the old key file in one step, so a reader sees either the old line or
    // the whole new one, not a half-written one.
    if (::rename(partialPath.c_str(), keyPath.c_str()) != 0) {
        ::unlink(partialPath.c_str());
        throw std::runtime_error("scene.pgr.sha256 cannot be put in place");
    }
}

std::string hashGeometryCache(const std::filesystem::path& sceneFile) {
    std::ifstream in(sceneFile, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("Cannot hash Live Link geometry cache");
    session_writer::Sha256 hash;
    std::vector<char> buffer(131072);
    for (;;) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        // The last block is usually short and sets the fail state along with its data, so the
        // bytes are hashed before the stream is tested: 300000 bytes arrive as 131072, 131072 and
        // 37856.
        if (got > 0) hash.update(buffer.data(), static_cast<std::size_t>(got));
        if (!in) break;
    }
    if (!in.eof() || in.bad()) throw std::runtime_error("Cannot finish geometry cache hash");
    return hash.finishHex();
}

std::string geometryCacheKey(const std::filesystem::path& sceneFile) {
    FileIdentity id;
    struct stat st {};
    // If stat fails, memo and key file are both skipped and the hash below reports the error when
    // the file cannot be opened.
    const bool known = identityOf(sceneFile, id, st);
    if (known) {
        {
            // The lock covers only the lookup, so a long hash in one thread does not hold up the
            // others. Two threads may then hash the same file, and both store its key.
            std::lock_guard<std::mutex> lock(memo().mutex);
            auto it = memo().keys.find(id);
            if (it != memo().keys.end()) return it->second;
        }
        std::filesystem::path keyPath = sceneFile;
        keyPath += ".sha256";
        std::ifstream in(keyPath);
        std::string tag, key;
        long long version = 0;
        unsigned long long size = 0, time = 0;
        // One mismatch, such as a scene file written again since, discards the whole line and
        // leads to the hash.
        if (in >> tag >> version >> key >> size >> time && tag == "HalcyteSceneKey" && version == 1 &&
            validKeyText(key) && size == static_cast<std::uint64_t>(st.st_size) && time == fileTimeOf(st)) {
            std::lock_guard<std::mutex> lock(memo().mutex);
            memo().keys[id] = key;
            return key;
        }
    }
    std::string key = hashGeometryCache(sceneFile);
    if (known) {
        std::lock_guard<std::mutex> lock(memo().mutex);
        memo().keys[id] = key;
    }
    return key;
}

std::shared_future<std::string> startGeometryCacheKeyTask(const std::filesystem::path& sceneFile) {
    // The promise must outlive this function, so the thread's lambda shares its ownership; the
    // path is captured by value for the same reason.
    auto promise = std::make_shared<std::promise<std::string>>();
    std::shared_future<std::string> future = promise->get_future().share();
    std::thread([promise, sceneFile] {
        try {
            promise->set_value(geometryCacheKey(sceneFile));
        } catch (...) {
            // An exception leaving the thread function would end the process, so it travels
            // through the future instead.
            promise->set_exception(std::current_exception());
        }
    }).detach();
    return future;
}

void prefetchGeometryCacheKey(const std::filesystem::path& sceneFile) {
    std::thread([sceneFile] {
        try {
            geometryCacheKey(sceneFile);
        } catch (...) {
        }
    }).detach();
}
