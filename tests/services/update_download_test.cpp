// The installer download against the update stand-in over HTTPS, with the process clock
// handed in: the cached file, resuming, the server's odd answers, retries and their pauses,
// cancelling, the lock against a second process, file modes, progress and the sweep.

#include "app/process/process_clock.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "services/update/download_names.h"
#include "services/update/update_download.h"
#include "services/update/update_verify.h"
#include "support/live_process.h"
#include "support/log_capture.h"
#include "update_download_peer.h"
#include "update_routes.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

using namespace halcyte_update;
using namespace update_test;
using nlohmann::json;

constexpr std::uint64_t kMiB = 1048576;
const std::string kHost = "updates.halcyte.example";
const std::string kUrl = "https://" + kHost + "/halcyte/files/setup.run";

// The process clock's pauses, recorded instead of slept; `onSleep` runs at each.
struct PauseRecorder {
    PauseRecorder() {
        process_clock::setForTests({nullptr, [this](std::chrono::milliseconds d) {
                                        std::function<void()> hook;
                                        {
                                            std::lock_guard<std::mutex> lock(mutex);
                                            pauses.push_back(d.count() / 1000);
                                            hook = onSleep;
                                        }
                                        if (hook) hook();
                                    }});
    }
    ~PauseRecorder() { process_clock::setForTests({}); }
    std::vector<long> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return pauses;
    }
    std::mutex mutex;
    std::vector<long> pauses;
    std::function<void()> onSleep;
};

// One served installer of `size` bytes, made once per size for the whole binary.
struct Served {
    fs::path root;
    std::uint64_t size;
    std::string sha256;
};
const Served& served(std::uint64_t size) {
    static std::map<std::uint64_t, Served> made;
    auto it = made.find(size);
    if (it == made.end()) {
        const fs::path root = test_support::freshFolder("update_served_" + std::to_string(size));
        const std::string sha = writeInstaller(root / "halcyte/files/setup.run", size);
        it = made.emplace(size, Served{root, size, sha}).first;
    }
    return it->second;
}

ManifestFile entryFor(const Served& s, bool authenticode = false) {
    ManifestFile file;
    file.kind = "installer";
    file.name = "setup.run";
    file.url = kUrl;
    file.size = s.size;
    file.sha256 = s.sha256;
    file.authenticode = authenticode;
    return file;
}

InstallInfo infoIn(const fs::path& folder) {
    InstallInfo info;
    info.downloadFolder = folder.string();
    return info;
}

UpdateSettings directSettings() {
    UpdateSettings settings;
    settings.proxy = "none";
    return settings;
}

struct Result {
    std::string path;
    std::string error;
};

Result download(const InstallInfo& info, const ManifestFile& file, const std::atomic<bool>& cancel,
                const ProgressFunction& progress = {}) {
    try {
        return {downloadUpdate(info, directSettings(), file, progress, cancel).string(), ""};
    } catch (const std::exception& error) {
        return {"", error.what()};
    }
}

std::vector<std::string> updateLines(const test_support::LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& line : log.all("UPDATE ")) out.push_back(line.substr(7));
    return out;
}

TEST(UpdateDownload, AVerifiedFileIsReusedAndAFailingOneFetchedAgain) {
    const Served& s = served(kMiB);
    UpdatePeer peer("cached", s.root);
    Routes routes({peer.route(kHost)});
    const fs::path folder = test_support::freshFolder("update_download_cached");
    const ManifestFile file = entryFor(s);
    const fs::path final = folder / finalDownloadName(s.sha256, "setup.run");
    fs::copy_file(s.root / "halcyte/files/setup.run", final);
    fs::permissions(final, fs::perms::owner_all);
    PauseRecorder clock;
    std::atomic<bool> cancel{false};
    test_support::LogCapture log;
    EXPECT_EQ(download(infoIn(folder), file, cancel).path, final.string());
    EXPECT_EQ(updateLines(log), std::vector<std::string>{"download cached " + final.string()});
    EXPECT_TRUE(peer.requests().empty());

    // Same size, other bytes: deleted, fetched again from the start and verified.
    writeInstaller(final, kMiB, 99);
    log.clear();
    EXPECT_EQ(download(infoIn(folder), file, cancel).path, final.string());
    EXPECT_EQ(peer.ranges(), std::vector<std::string>{"none"});
    EXPECT_EQ(sha256FileHex(final), s.sha256);
    EXPECT_EQ(log.count("UPDATE download verified " + final.string() + " sha256=" + s.sha256), 1u);
    EXPECT_TRUE(clock.taken().empty());
}

// A 100 MiB installer against the server's ways of answering a resumed download. Every row
// ends with the verified file; the rows differ in what was asked, logged and waited.
TEST(UpdateDownload, ResumesAndRestartsAsTheServerAnswers) {
    const Served& s = served(100 * kMiB);
    const ManifestFile file = entryFor(s);
    const std::string source = (s.root / "halcyte/files/setup.run").string();
    const struct {
        const char* what;
        std::uint64_t partial;  // bytes of the installer already there; above the size: zeros
        json script;
        std::vector<std::string> ranges;  // "*": any range that is not "none"
        std::vector<std::string> lines;   // expected among the UPDATE lines, in order
        std::vector<long> pauses;
    } rows[] = {
        {"resume", 40 * kMiB, json::array(), {"bytes=41943040-"}, {"download resume at 41943040 of 104857600 bytes"}, {}},
        {"range ignored", 40 * kMiB, json::array({{{"ignoreRange", true}}}), {"bytes=41943040-"},
         {"download: server ignored the range request, restarting"}, {}},
        {"416", 40 * kMiB, json::array({{{"status", 416}}, json::object()}), {"bytes=41943040-", "none"},
         {"download attempt 1 failed: HTTP 416 (range not satisfiable); restarting the download"}, {2}},
        {"larger partial", 100 * kMiB + 5, json::array(), {"none"}, {}, {}},
        // Started off the 16 KiB record size, so the piece that overflows holds the file's tail.
        {"extra bytes", 40 * kMiB + 1000, json::array({{{"extra", 10}}, json::object()}), {"bytes=41944040-", "*"},
         {"download attempt 1 failed: the server sent more bytes than the manifest size"}, {2}},
        {"dropped", 0, json::array({{{"dropAfter", 70 * kMiB}}, json::object()}), {"none", "bytes=73400320-"},
         {"connection closed at 73400320 of 104857600 bytes", "download resume at 73400320 of 104857600 bytes"}, {2}},
        // The bytes of the first attempt are thrown away by the second.
        {"dropped, then range ignored", 0, json::array({{{"dropAfter", 70 * kMiB}}, {{"ignoreRange", true}}}),
         {"none", "bytes=73400320-"},
         {"connection closed at 73400320 of 104857600 bytes", "download: server ignored the range request, restarting"},
         {2}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        UpdatePeer peer(std::string("resume_") + r.what, s.root, r.script);
        Routes routes({peer.route(kHost)});
        const fs::path folder = test_support::freshFolder("update_download_resume");
        const fs::path partial = folder / partialDownloadName(s.sha256);
        if (r.partial > s.size) {
            std::ofstream(partial, std::ios::binary) << std::string(r.partial, '\0');
        } else if (r.partial > 0) {
            copyPrefix(source, partial, r.partial);
        }
        PauseRecorder clock;
        std::atomic<bool> cancel{false};
        test_support::LogCapture log;
        const Result result = download(infoIn(folder), file, cancel);
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.path, (folder / finalDownloadName(s.sha256, "setup.run")).string());
        EXPECT_EQ(sha256FileHex(result.path), s.sha256);
        EXPECT_FALSE(fs::exists(partial));
        const std::vector<std::string> ranges = peer.ranges();
        ASSERT_EQ(ranges.size(), r.ranges.size());
        for (size_t i = 0; i < ranges.size(); ++i) {
            if (r.ranges[i] == "*") {
                ASSERT_TRUE(ranges[i].starts_with("bytes=")) << ranges[i];
                const std::uint64_t from = std::stoull(ranges[i].substr(6));
                EXPECT_GT(from, r.partial);
                EXPECT_LT(from, s.size);
            } else {
                EXPECT_EQ(ranges[i], r.ranges[i]);
            }
        }
        const std::vector<std::string> lines = updateLines(log);
        size_t at = 0;
        for (const std::string& expected : r.lines) {
            while (at < lines.size() && lines[at] != expected) ++at;
            EXPECT_LT(at, lines.size()) << "missing in order: " << expected;
        }
        EXPECT_EQ(clock.taken(), r.pauses);
    }
}

// The digest covers the bytes kept from an earlier run too: a partial file whose first bytes
// are wrong fails the check after the resume and is deleted; a complete one needs no request.
TEST(UpdateDownload, KeptBytesAreProvedWithTheRest) {
    const Served& s = served(3 * kMiB);
    UpdatePeer peer("kept", s.root);
    Routes routes({peer.route(kHost)});
    const fs::path folder = test_support::freshFolder("update_download_kept");
    const fs::path partial = folder / partialDownloadName(s.sha256);
    writeInstaller(partial, kMiB, 42);
    PauseRecorder clock;
    std::atomic<bool> cancel{false};
    const Result wrong = download(infoIn(folder), entryFor(s), cancel);
    EXPECT_TRUE(wrong.error.starts_with("SHA-256 mismatch: the download is corrupted or was tampered with (got "))
        << wrong.error;
    EXPECT_EQ(peer.ranges(), std::vector<std::string>{"bytes=1048576-"});
    EXPECT_TRUE(fs::is_empty(folder));

    copyPrefix(s.root / "halcyte/files/setup.run", partial, s.size);
    const Result whole = download(infoIn(folder), entryFor(s), cancel);
    EXPECT_EQ(whole.error, "");
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(modeOf(whole.path), 0700u);
}

// Four failed attempts, paused 2, 4 and 6 s between them; a cancel during a pause or a read
// ends at once; a file off the update hosts is refused before anything is touched.
TEST(UpdateDownload, RetriesCancelAndRefusal) {
    const Served& s = served(3 * kMiB);
    UpdatePeer peer("retries", s.root, json::array({{{"status", 503}}, {{"status", 503}}, {{"status", 503}},
                                                     {{"status", 404}}, json::object()}));
    Routes routes({peer.route(kHost)});
    const ManifestFile file = entryFor(s);
    const fs::path folder = test_support::freshFolder("update_download_retries");
    PauseRecorder clock;
    std::atomic<bool> cancel{false};
    test_support::LogCapture log;
    const Result failed = download(infoIn(folder), file, cancel);
    EXPECT_EQ(failed.error, "download failed: HTTP 404 for " + kUrl);
    EXPECT_EQ(clock.taken(), (std::vector<long>{2, 4, 6}));
    EXPECT_EQ(log.count("UPDATE download attempt 3 failed: HTTP 503 for " + kUrl), 1u);
    EXPECT_EQ(log.count("UPDATE download attempt "), 4u);

    // The cancel flag set during the first pause: no second request.
    UpdatePeer failing("cancel_pause", s.root, json::array({{{"status", 503}}}));
    Routes failingRoutes({failing.route(kHost)});
    clock.onSleep = [&] { cancel = true; };
    EXPECT_EQ(download(infoIn(folder), file, cancel).error, "canceled");
    EXPECT_EQ(failing.requests().size(), 1u);

    // Set while the body arrives: "canceled" and no further attempt; the bytes stay.
    UpdatePeer slow("cancel_read", s.root);
    Routes slowRoutes({slow.route(kHost)});
    cancel = false;
    clock.onSleep = nullptr;
    const fs::path partial = folder / partialDownloadName(s.sha256);
    EXPECT_EQ(download(infoIn(folder), file, cancel, [&](const Progress&) { cancel = true; }).error, "canceled");
    EXPECT_EQ(slow.requests().size(), 1u);
    EXPECT_GT(fs::file_size(partial), 0u);

    // Off the update hosts: the refusal, and the folder as it was.
    cancel = false;
    log.clear();
    ManifestFile elsewhere = file;
    elsewhere.url = "https://downloads.example.org/halcyte/files/setup.run";
    const fs::path old = folder / "0123456789abcdef-setup.run";
    std::ofstream(old) << "old";
    EXPECT_EQ(download(infoIn(folder), elsewhere, cancel).error, "the update file is not on an allowed update server");
    EXPECT_EQ(updateLines(log),
              std::vector<std::string>{"download refused: " + elsewhere.url + " is not on an update host"});
    EXPECT_TRUE(fs::exists(old));
    EXPECT_TRUE(fs::exists(partial));
}

// A second real process holding the partial file's lock: the in-use sentence at once, with
// no request and no pause.
TEST(UpdateDownload, APartialHeldByAnotherProcessIsInUse) {
    const Served& s = served(kMiB);
    UpdatePeer peer("held", s.root);
    Routes routes({peer.route(kHost)});
    const fs::path folder = test_support::freshFolder("update_download_held");
    const fs::path partial = folder / partialDownloadName(s.sha256);
    test_support::LiveProcess holder(peers::resolve("flock"), {partial.string(), "-c", "echo held; cat"});
    ASSERT_TRUE(holder.waitForLine("held"));
    PauseRecorder clock;
    std::atomic<bool> cancel{false};
    EXPECT_EQ(download(infoIn(folder), entryFor(s), cancel).error,
              "the download file is in use (another Halcyte window is downloading this update)");
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_TRUE(clock.taken().empty());
    holder.closeInput();
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_EQ(download(infoIn(folder), entryFor(s), cancel).error, "");
}

// The partial file is never executable, even when an older one was; the final file becomes
// executable only once verified; progress comes at most once per MiB plus the end; the sweep
// takes only the downloader's own stale files.
TEST(UpdateDownload, ModesProgressAndTheSweep) {
    const Served& s = served(5 * kMiB + 123);
    UpdatePeer peer("modes", s.root);
    Routes routes({peer.route(kHost)});
    const fs::path folder = test_support::freshFolder("update_download_modes");
    const fs::path partial = folder / partialDownloadName(s.sha256);
    const fs::path final = folder / finalDownloadName(s.sha256, "setup.run");
    const std::vector<std::string> swept = {"0123456789abcdef-setup.run", std::string(64, 'e') + ".partial"};
    const std::vector<std::string> kept = {"notes.txt", "tool.exe", "readme.partial", "0123456789ABCDEF-setup.run"};
    for (const auto& name : swept) std::ofstream(folder / name) << "stale";
    for (const auto& name : kept) std::ofstream(folder / name) << "keep";
    std::ofstream(partial) << "";
    fs::permissions(partial, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);

    std::vector<Progress> seen;
    std::vector<unsigned> partialModes;
    bool finalSeen = false;
    std::atomic<bool> cancel{false};
    PauseRecorder clock;
    const Result result = download(infoIn(folder), entryFor(s), cancel, [&](const Progress& p) {
        seen.push_back(p);
        if (fs::exists(partial)) partialModes.push_back(modeOf(partial));
        finalSeen = finalSeen || (p.received < p.total && fs::exists(final));
    });
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(modeOf(final), 0700u);
    EXPECT_FALSE(finalSeen);
    ASSERT_FALSE(partialModes.empty());
    for (unsigned mode : partialModes) EXPECT_EQ(mode, 0600u);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_LE(seen.size(), 5u + 2u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].total, s.size);
        if (i > 0 && seen[i].received < s.size) {
            EXPECT_GT(seen[i].received - seen[i - 1].received, kMiB - 1);
        }
    }
    EXPECT_EQ(seen.back().received, s.size);
    for (const auto& name : swept) EXPECT_FALSE(fs::exists(folder / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
}

// With a signature asked for, `<url>.sig` is fetched beside the final file; without one on
// the server the file counts as unsigned and the partial file is deleted.
TEST(UpdateDownload, TheSignatureIsFetchedAndChecked) {
    const Served& s = served(2 * kMiB);
    const fs::path signedRoot = test_support::freshFolder("update_signed_root");
    fs::create_directories(signedRoot / "halcyte/files");
    fs::copy_file(s.root / "halcyte/files/setup.run", signedRoot / "halcyte/files/setup.run");
    signFile(signedRoot / "halcyte/files/setup.run", {buildTrust() / "test-publisher.pem", buildTrust() / "test-publisher.key"},
             signedRoot / "halcyte/files/setup.run.sig");
    std::atomic<bool> cancel{false};
    PauseRecorder clock;
    {
        UpdatePeer peer("unsigned", s.root);
        Routes routes({peer.route(kHost)});
        const fs::path folder = test_support::freshFolder("update_download_unsigned");
        EXPECT_EQ(download(infoIn(folder), entryFor(s, true), cancel).error,
                  "Authenticode signature required but not valid: the file is not signed");
        EXPECT_TRUE(fs::is_empty(folder));
        EXPECT_EQ(peer.requests().back()["path"], "/halcyte/files/setup.run.sig");
    }
    UpdatePeer peer("signed", signedRoot);
    Routes routes({peer.route(kHost)});
    const fs::path folder = test_support::freshFolder("update_download_signed");
    const Result result = download(infoIn(folder), entryFor(s, true), cancel);
    ASSERT_EQ(result.error, "");
    EXPECT_TRUE(fs::exists(result.path + ".sig"));
    EXPECT_EQ(modeOf(result.path + ".sig"), 0600u);
    // The cached file is proved again, signature included, without a request.
    const size_t asked = peer.requests().size();
    EXPECT_EQ(download(infoIn(folder), entryFor(s, true), cancel).path, result.path);
    EXPECT_EQ(peer.requests().size(), asked);
}

// The download thread posts exactly one outcome, "canceled" when the flag was set, and
// progress posts no closer than 200 ms on the process clock.
TEST(UpdateDownload, TheWorkerPostsOneOutcome) {
    const Served& s = served(3 * kMiB);
    UpdatePeer peer("worker", s.root);
    Routes routes({peer.route(kHost)});
    auto worker = std::make_shared<halcyte_update_ui::Worker>();
    std::vector<std::unique_ptr<DownloadOutcome>> outcomes;
    int progressPosts = 0;
    const wl::WindowHandle window = wl::createWindow(
        [&](wl::WindowHandle, std::uint32_t message, std::uintptr_t, std::intptr_t lParam) -> std::intptr_t {
            if (message == kDownloadDoneMessage) outcomes.emplace_back(reinterpret_cast<DownloadOutcome*>(lParam));
            if (message == kDownloadProgressMessage) ++progressPosts;
            return 0;
        });
    ASSERT_NE(window, 0u);
    worker->messageWindow = window;
    const fs::path folder = test_support::freshFolder("update_download_worker");
    const auto job = [&] {
        auto j = std::make_unique<DownloadJob>();
        j->worker = worker;
        j->info = infoIn(folder);
        j->settings = directSettings();
        j->file = entryFor(s);
        j->version = "2.0.0";
        return j;
    };
    const auto pump = [&](size_t count) {
        wl::Message m;
        while (outcomes.size() < count && wl::getMessage(m)) wl::dispatchMessage(m);
    };
    worker->cancel = true;
    std::thread(runDownloadWorker, job()).join();
    pump(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0]->ok);
    EXPECT_EQ(outcomes[0]->error, "canceled");
    EXPECT_EQ(outcomes[0]->version, "2.0.0");
    EXPECT_TRUE(peer.requests().empty());

    worker->cancel = false;
    std::thread(runDownloadWorker, job()).join();
    pump(2);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[1]->ok) << outcomes[1]->error;
    EXPECT_EQ(outcomes[1]->path, (folder / finalDownloadName(s.sha256, "setup.run")).string());
    EXPECT_EQ(worker->received.load(), s.size);
    EXPECT_EQ(worker->total.load(), s.size);
    EXPECT_GE(progressPosts, 1);
    wl::Message m;
    while (wl::peekMessage(m)) wl::dispatchMessage(m);
    EXPECT_EQ(outcomes.size(), 2u);

    // The progress posts against a clock the test moves.
    std::chrono::steady_clock::time_point at{};
    process_clock::setForTests({[&] { return at; }, nullptr});
    auto paced = std::make_shared<halcyte_update_ui::Worker>();
    paced->messageWindow = window;
    const ProgressFunction progress = workerProgress(paced);
    progressPosts = 0;
    int expectedPosts = 0;
    for (const auto& [ms, posts] : std::vector<std::pair<int, bool>>{{0, true}, {100, false}, {199, false}, {200, true},
                                                                      {399, false}, {450, true}}) {
        at = std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
        progress(Progress{static_cast<std::uint64_t>(ms), 1000});
        expectedPosts += posts;
        while (wl::peekMessage(m)) wl::dispatchMessage(m);
        EXPECT_EQ(progressPosts, expectedPosts) << ms;
    }
    EXPECT_EQ(paced->received.load(), 450u);
    process_clock::setForTests({});
    wl::destroyWindow(window);
    const std::uint64_t freed = unpostedDownloadOutcomes();
    worker->cancel = true;
    std::thread(runDownloadWorker, job()).join();
    EXPECT_EQ(unpostedDownloadOutcomes(), freed + 1);
}

}  // namespace
