/*
 * Fills a texture cache folder from requests read line by line from a stream. hbcWarm parses the
 * lines on the calling thread and queues the jobs; its worker threads run warmOne, which skips
 * entries already present, checks the source's digest, then decodes, encodes and writes the cache
 * file. All threads share one WarmState with the queue, the counters and the output lock. The end
 * of the input closes the queue, the workers finish what is left, and a summary follows once they
 * have been joined.
 */
#include "tools/texc/hbc_warm.h"

#include "app/process/log_stream.h"
#include "image/texture_cache_file.h"
#include "image/texture_cache_key.h"
#include "image/texture_encode.h"
#include "image/texture_source.h"
#include "tools/texc/report_text.h"
#include "tools/texc/texc_options.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <locale>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace texc {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct WarmJob {
    texsvc::EncodeRequest request;
    std::filesystem::path source;
};

// `queue` and `closed` belong to queueMutex. Output has its own mutex, so a slow reader of
// standard output does not keep workers from taking jobs. The queue has no size limit, so parsing
// may run far ahead of encoding.
struct WarmState {
    std::mutex queueMutex;
    std::condition_variable cv;
    std::deque<WarmJob> queue;
    bool closed = false;
    std::mutex outputMutex;
    std::atomic<std::uint32_t> present{0}, changed{0}, encoded{0}, failed{0};
};

// Text and newline go out in one write under the lock, so lines from different workers do not mix,
// and the flush lets a reading process see each line at once.
void line(WarmState& st, const std::string& text) {
    std::lock_guard<std::mutex> lock(st.outputMutex);
    const std::string out = text + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// Each path through here raises exactly one of the four counters, so in the summary they add up to
// the number of requests.
void warmOne(WarmState& st, const std::filesystem::path& folder, const WarmJob& job) {
    // The key is made from the request and the encoder's id, not from the path, so equal content
    // with equal settings shares one cache file wherever it lies.
    const std::string key = texsvc::cacheKeyHex(job.request, texsvc::encoderId());
    const std::filesystem::path target = texsvc::cacheFilePath(folder, key);
    std::error_code ec;
    // Checked before the source is opened, so a hit costs no read. An error in the check counts as
    // not present.
    if (std::filesystem::is_regular_file(target, ec)) {
        ++st.present;
        return;
    }
    std::ifstream in(job.source, std::ios::binary);
    if (!in) {
        ++st.failed;
        return;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        ++st.failed;
        return;
    }
    // The source no longer has the content the request was made for. Encoding it would store the
    // new content under the old content's key.
    if (texsvc::sha256(bytes.data(), bytes.size()) != job.request.sourceDigest) {
        ++st.changed;
        return;
    }
    std::string reason;
    texsvc::SourceImage image;
    texsvc::MipSet set;
    // Each step runs only if the one before succeeded, so nothing is written after a failed decode
    // or encode, and `reason` comes from the step that failed.
    if (texsvc::decodeImageFile(job.source, bytes, image, reason, job.request.use == texsvc::kUseHdr) &&
        texsvc::encodeTexture(image, job.request, set, reason) && texsvc::writeCacheFile(target, set, reason)) {
        ++st.encoded;
        return;
    }
    ++st.failed;
    // The path came from standard input: escaped, so that it cannot start a line of its own.
    line(st, "HBCWARM failed path=" + log_stream::escapeValue(job.source.string()) +
                 " reason=" + log_stream::escapeValue(reason));
}

}  // namespace

// The text must have exactly 2 * n digits, in either case: "1f" gives 1 * 16 + 15 = 31. On a bad
// digit the bytes before it have already been written.
bool hexToBytes(const std::string& text, std::uint8_t* out, std::size_t n) {
    if (text.size() != 2 * n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

// A line holds seven fields separated by spaces, then a tab and the path. `request` and `source`
// are assigned only when everything has passed.
bool parseWarmRequest(const std::string& text, texsvc::EncodeRequest& request, std::filesystem::path& source,
                      std::string& reason) {
    reason.clear();
    // The first tab ends the fields, so the path may itself contain spaces and tabs.
    const std::size_t tab = text.find('\t');
    if (tab == std::string::npos) {
        reason = "no tab";
        return false;
    }
    std::istringstream fields(text.substr(0, tab));
    // The classic locale makes a gamma such as 2.2 parse with a point whatever the global locale
    // is.
    fields.imbue(std::locale::classic());
    std::string sha;
    long long use, format, transfer, channel, maxSize;
    float gamma;
    if (!(fields >> sha >> use >> format >> transfer >> gamma >> channel >> maxSize)) {
        reason = "bad fields";
        return false;
    }
    texsvc::EncodeRequest r;
    if (!hexToBytes(sha, r.sourceDigest.data(), 32)) {
        reason = "bad sha256";
        return false;
    }
    // The cast turns a negative value into a huge one, so a single comparison rejects both ends:
    // -1 becomes 2^64 - 1. Format needs its own lower test because 0 would pass. All this happens
    // before narrowing, which would turn 256 into 0.
    auto above = [](long long v, unsigned long long limit) { return static_cast<unsigned long long>(v) > limit; };
    if (above(use, 5) || format < 1 || above(format, 9) || above(transfer, 2) || above(channel, 5) || above(maxSize, 65535)) {
        reason = "field out of range";
        return false;
    }
    r.use = static_cast<std::uint8_t>(use);
    r.format = static_cast<std::uint8_t>(format);
    r.transfer = static_cast<std::uint8_t>(transfer);
    r.gamma = gamma;
    r.channel = static_cast<std::uint8_t>(channel);
    r.maxSize = static_cast<std::uint16_t>(maxSize);
    if (!texsvc::formatFitsUse(r.use, r.format)) {
        reason = "format does not fit use";
        return false;
    }
    // getline leaves the carriage return of a CRLF line in place, where it would become part of
    // the file name.
    std::string path = text.substr(tab + 1);
    while (!path.empty() && (path.back() == '\r' || path.back() == '\n')) path.pop_back();
    if (path.empty()) return false;
    request = r;
    source = path;
    return true;
}

int hbcWarm(const std::filesystem::path& folder, std::uint32_t threads, std::istream& input) {
    // HALCYTE_PREPARE_QOS=default keeps the system's scheduling; otherwise the warmer asks not
    // to be throttled, which on this platform is the normal scheduling class it already has.
    const auto start = std::chrono::steady_clock::now();
    // At least one worker is needed, or nothing would empty the queue.
    threads = std::clamp<std::uint32_t>(threads, 1, kMaxThreads);
    WarmState st;
    std::vector<std::thread> workers;
    for (std::uint32_t i = 0; i < threads; ++i)
        workers.emplace_back([&] {
            for (;;) {
                WarmJob job;
                {
                    std::unique_lock<std::mutex> lock(st.queueMutex);
                    st.cv.wait(lock, [&] { return st.closed || !st.queue.empty(); });
                    // The wait ends with an empty queue only after closing, so a worker leaves
                    // only when no job remains.
                    if (st.queue.empty()) return;
                    job = std::move(st.queue.front());
                    st.queue.pop_front();
                }
                // Runs without the queue lock, so the other workers can take jobs meanwhile.
                warmOne(st, folder, job);
            }
        });
    std::uint32_t requests = 0, bad = 0;
    for (std::string text; std::getline(input, text);) {
        if (text.empty()) continue;
        WarmJob job;
        std::string reason;
        if (parseWarmRequest(text, job.request, job.source, reason)) {
            {
                std::lock_guard<std::mutex> lock(st.queueMutex);
                st.queue.push_back(std::move(job));
            }
            st.cv.notify_one();
            ++requests;
        } else {
            line(st, "HBCWARM bad request (" + reason + ")");
            ++bad;
        }
    }
    {
        std::lock_guard<std::mutex> lock(st.queueMutex);
        // Changed under the lock so that a worker between testing the condition and going to sleep
        // cannot miss the wake-up.
        st.closed = true;
    }
    st.cv.notify_all();
    // The counters are final only after all workers have ended, so the summary must come after
    // this.
    for (std::thread& t : workers) t.join();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    line(st, "HBCWARM done requests=" + std::to_string(requests) + " encoded=" + std::to_string(st.encoded.load()) +
                 " present=" + std::to_string(st.present.load()) + " changed=" + std::to_string(st.changed.load()) +
                 " failed=" + std::to_string(st.failed.load()) + " bad=" + std::to_string(bad) +
                 " threads=" + std::to_string(threads) + " ms=" + general(ms));
    return 0;
}

}  // namespace texc
