// The shared outbox: appending, compaction by size, count and age, the lock, and two
// processes queuing at once.

#include "app/process/process_clock.h"
#include "services/telemetry/outbox.h"
#include "services/telemetry/recording.h"
#include "support/log_capture.h"
#include "telemetry_test_support.h"

#include <sys/stat.h>

#include <thread>

namespace {

using telemetry::UsageEvent;
using telemetry_test::TelemetryUser;

constexpr std::int64_t kNow = 1800000000;  // 2027-01-15
constexpr std::int64_t kDay = 86400;

UsageEvent oldEvent(int i, std::int64_t at, const std::string& padding = "") {
    UsageEvent e{"id" + std::to_string(i), "render", telemetry::formatEventTime(at), "s", "studio", "v", {}};
    if (!padding.empty()) e.props.emplace_back("pad", padding);
    return e;
}

std::vector<std::string> idsIn(const std::filesystem::path& file) {
    std::vector<std::string> ids;
    for (const auto& e : telemetry::readOutbox(file)) ids.push_back(e.id);
    return ids;
}

// A clock handed to the process that moves on by each sleep, so lock waits take no time.
struct FakeProcessClock {
    std::shared_ptr<std::chrono::steady_clock::time_point> t =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    FakeProcessClock() {
        auto now = t;
        process_clock::setForTests({[now] { return *now; }, [now](std::chrono::milliseconds d) { *now += d; }});
    }
    ~FakeProcessClock() { process_clock::setForTests({}); }
};

// With the clock handed in: below 2000 events and 1 MiB the new event is appended and nothing
// is dropped, not even lines whose time is old or unreadable; a full or large outbox is
// compacted to the newest 1999 young events plus the new one.
TEST(TelemetryOutbox, AppendsOrCompactsByCountSizeAndAge) {
    TelemetryUser user("telemetry_compact");
    ServiceConfig config = loadServiceConfig("studio");
    config.clock = [] { return kNow; };
    const std::filesystem::path file = user.outbox();
    const std::string padding(900, 'x');
    const struct {
        const char* what;
        int count;
        bool pad;                     // ~1 KiB lines: 1600 of them pass 1.5 MiB
        std::vector<int> oldOnes;     // indices 91 days old
        std::vector<int> badTimes;    // indices whose "at" is unreadable
        size_t expected;
        std::string firstId;
    } rows[] = {
        {"1999 events, one old, one unreadable", 1999, false, {5}, {7}, 2000, "id0"},
        {"2000 events", 2000, false, {}, {}, 2000, "id1"},
        {"2500 events, one old", 2500, false, {600}, {}, 2000, "id500"},
        {"1.5 MiB, old and unreadable ones", 1600, true, {0, 1}, {2}, 1598, "id3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<UsageEvent> events;
        for (int i = 0; i < row.count; ++i) {
            const bool old = std::find(row.oldOnes.begin(), row.oldOnes.end(), i) != row.oldOnes.end();
            events.push_back(oldEvent(i, old ? kNow - 91 * kDay : kNow - 89 * kDay, row.pad ? padding : ""));
            if (std::find(row.badTimes.begin(), row.badTimes.end(), i) != row.badTimes.end()) events.back().at = "yesterday";
        }
        std::filesystem::create_directories(file.parent_path());
        ASSERT_TRUE(telemetry::writeOutbox(file, events));
        if (row.pad) {
            ASSERT_GT(std::filesystem::file_size(file), 1536u * 1024u);
        }
        config.queueTelemetryEvent("app_open", {{"start", "file"}});
        const auto ids = idsIn(file);
        ASSERT_EQ(ids.size(), row.expected);
        EXPECT_EQ(ids.front(), row.firstId);
        const auto last = telemetry::readOutbox(file).back();
        EXPECT_EQ(last.name, "app_open");
        EXPECT_EQ(last.at, "2027-01-15T08:00:00Z");
    }
    // Folder 0700, file 0600.
    struct stat folder {}, data {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &folder), 0);
    ASSERT_EQ(::stat(file.c_str(), &data), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(data.st_mode & 0777, 0600u);
}

// While another holder keeps the lock past the wait, an event is dropped without a word and
// the outbox is left alone; once the lock is free, queuing works again.
TEST(TelemetryOutbox, AnEventIsDroppedWhenTheLockStaysTaken) {
    TelemetryUser user("telemetry_lock");
    const ServiceConfig config = loadServiceConfig("studio");
    config.queueTelemetryEvent("app_open", {});
    {
        FakeProcessClock clock;
        telemetry::OutboxLock held(telemetry::outboxFolder(config));
        ASSERT_TRUE(held.held());
        test_support::LogCapture log;
        const std::string err = telemetry_test::standardErrorOf([&] { config.queueTelemetryEvent("render", {}); });
        EXPECT_EQ(err, "");
        EXPECT_EQ(log.count("TELEMETRY"), 0u);
        EXPECT_EQ(user.outboxLines().size(), 1u);
    }
    config.queueTelemetryEvent("render", {});
    EXPECT_EQ(user.outboxLines().size(), 2u);
}

// The lock's name comes from the folder path alone, so every process of the user shares it.
TEST(TelemetryOutbox, TheLockNameIsTheHashOfTheFolderPath) {
    EXPECT_EQ(telemetry::outboxLockName("/home/a/outbox"), telemetry::outboxLockName("/home/a/outbox"));
    EXPECT_NE(telemetry::outboxLockName("/home/a/outbox"), telemetry::outboxLockName("/home/A/outbox"));
    // FNV-1a of nothing is the offset basis.
    EXPECT_EQ(telemetry::outboxLockName(""), "HalcyteOutbox-cbf29ce484222325");
    EXPECT_EQ(telemetry::outboxLockName("/x").size(), std::string("HalcyteOutbox-").size() + 16);
}

// Two processes queuing 500 events each at the same time leave 1000 whole lines.
TEST(TelemetryOutbox, TwoProcessesQueuingAtOnceLeaveWholeLines) {
    TelemetryUser user("telemetry_two_writers");
    test_support::ProcessResult a, b;
    std::thread first([&] { a = telemetry_test::runQueueChild(user, 500, "batch"); });
    std::thread second([&] { b = telemetry_test::runQueueChild(user, 500, "studio"); });
    first.join();
    second.join();
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;
    const auto lines = user.outboxLines();
    EXPECT_EQ(lines.size(), 1000u);
    EXPECT_EQ(telemetry::readOutbox(user.outbox()).size(), 1000u);
}

}  // namespace
