// The update check and its decision, with the clock and the fetch handed in: channels, the
// two hosts, expiry against a clock that cannot be turned back, and the rules that follow.

#include "services/update/update_address.h"
#include "services/update/update_check.h"
#include "services/update/update_log.h"
#include "services/update/update_manifest.h"
#include "services/update/update_transport.h"
#include "services/update/update_worker.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "support/log_capture.h"
#include "support/peer_tools.h"
#include "service_peer.h"
#include "update_signer.h"
#include "app/process/switches.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace {

using nlohmann::json;
using namespace halcyte_update;
using update_test::Signer;

const std::uint64_t kNow = static_cast<std::uint64_t>(parseUtcTime("2026-06-01T00:00:00Z"));

std::string stamp(std::int64_t secondsFromNow) {
    const std::time_t t = static_cast<std::time_t>((kNow / 10000000ull) - 11644473600ull + secondsFromNow);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

constexpr std::int64_t kDay = 86400;

json payload(const std::string& channel, const std::string& version, json extra = json::object()) {
    json p = {{"schema", 1},
              {"product", "studio"},
              {"channel", channel},
              {"version", version},
              {"signedAt", stamp(-kDay)},
              {"expires", stamp(30 * kDay)},
              {"files", json::array({{{"kind", "installer"}, {"name", "setup.run"}, {"path", "files/setup.run"},
                                      {"size", 1000}, {"sha256", std::string(64, 'a')}}})}};
    p.update(extra);
    return p;
}

std::string url(int host, const std::string& channel) {
    return allowedUpdateHosts().at(host) + "/halcyte/" + channel + "/studio/latest.json";
}

// What one address answers: a manifest payload (signed by the test), an unreachable host,
// or an answered failure.
struct Answer {
    std::optional<json> manifest;
    std::string unreachable, answered;
    bool badSignature = false;
};
Answer manifestAnswer(json p, bool badSignature = false) { return {std::move(p), "", "", badSignature}; }
Answer unreachable(std::string message) { return {std::nullopt, std::move(message), "", false}; }
Answer answered(std::string message) { return {std::nullopt, "", std::move(message), false}; }

// The fetch seam over a table of answers; every request is recorded.
struct FakeHosts {
    std::map<std::string, Answer> answers;
    std::map<std::string, std::string> signatures;  // payload text -> signature
    std::vector<std::string> requested;

    CheckSeams seams(std::uint64_t now = kNow) {
        CheckSeams s;
        s.now = [now] { return now; };
        s.fetch = [this](const std::string& address, const std::string&, std::size_t cap) -> std::string {
            EXPECT_EQ(cap, 1048576u);
            requested.push_back(address);
            const std::string bare = address.substr(0, address.find('?'));
            const auto it = answers.find(bare);
            if (it == answers.end()) throw HostUnavailable("no such host in the test: " + bare);
            const Answer& a = it->second;
            if (!a.unreachable.empty()) throw HostUnavailable(a.unreachable);
            if (!a.answered.empty()) throw std::runtime_error(a.answered);
            const std::string text = a.manifest->dump();
            std::string signature = signatures.at(text);
            if (a.badSignature) signature = std::string(signature.size() - 4, 'A') + signature.substr(signature.size() - 4);
            return update_test::envelope(text, signature);
        };
        return s;
    }
};

// Signs every payload of the rows' answers in one run of the signer.
void signAll(const Signer& signer, std::vector<FakeHosts*> hosts) {
    std::vector<std::string> texts;
    for (FakeHosts* h : hosts)
        for (const auto& [address, a] : h->answers)
            if (a.manifest) texts.push_back(a.manifest->dump());
    const std::vector<std::string> signatures = signer.sign(texts);
    size_t next = 0;
    for (FakeHosts* h : hosts)
        for (const auto& [address, a] : h->answers)
            if (a.manifest) h->signatures[a.manifest->dump()] = signatures.at(next++);
}

InstallInfo installed(const std::string& version) {
    InstallInfo info;
    info.enabled = true;
    info.installedVersion = version;
    return info;
}

// Python's own SHA-256 of "<id>:<version>", first four bytes big-endian, modulo 100.
int pythonBucket(const std::string& id, const std::string& version) {
    const auto run = test_support::runProcess(
        peers::resolve("python3"),
        {"-c", "import hashlib,sys; d=hashlib.sha256((sys.argv[1]+':'+sys.argv[2]).encode()).digest(); "
               "print(int.from_bytes(d[:4],'big')%100)",
         id, version});
    return std::stoi(run.out);
}

TEST(UpdateCheck, ChannelsHostsExpiryAndTheRules) {
    Signer signer;
    REQUIRE_SIGNER(signer);
    const std::string P = url(0, "stable"), F = url(1, "stable"), PB = url(0, "beta"), FB = url(1, "beta");
    const std::string unresolved = "HTTP request failed (error 12007, server name not resolved) for " + P;
    const std::string future = std::to_string(kNow + 10 * 864000000000ull);
    const std::string id = "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}";
    const int bucket = pythonBucket(id, "1.5.0");
    const std::string idOut = "{3F2504E0-4F89-41D3-9A0C-0305E82C3300}", idZero = "{3F2504E0-4F89-41D3-9A0C-0305E82C3302}";
    const int bucketOut = pythonBucket(idOut, "1.5.0");
    ASSERT_LT(bucket, 25) << "the fixture needs one installation inside a 25% rollout";
    ASSERT_GE(bucketOut, 25) << "and one outside it";
    ASSERT_EQ(pythonBucket(idZero, "1.5.0"), 0) << "and one in bucket 0";
    using Tweak = std::function<void(UpdateSettings&)>;
    const Tweak none = [](UpdateSettings&) {};
    const struct {
        std::string what;
        std::string installedVersion;
        Tweak tweak;
        bool interactive;
        std::map<std::string, Answer> answers;
        CheckStatus status;
        std::string version;  // the chosen manifest's
        bool mandatory;
        std::string detail;
        std::vector<std::string> lines;  // after "UPDATE "
        std::vector<std::string> notRequested;
    } rows[] = {
        {"beta user, newer stable", "1.4.0-beta.2", [](UpdateSettings& s) { s.channel = "beta"; }, false,
         {{PB, manifestAnswer(payload("beta", "1.5.0-beta.1"))}, {P, manifestAnswer(payload("stable", "1.5.0"))}},
         CheckStatus::Available, "1.5.0", false, "",
         {"check studio channel=beta current=1.4.0-beta.2 latest=1.5.0 status=available"}, {}},
        {"stable user on a beta build", "1.5.0-beta.1", none, false,
         {{P, manifestAnswer(payload("stable", "1.4.0"))}, {PB, manifestAnswer(payload("beta", "1.5.0-beta.2"))}},
         CheckStatus::Available, "1.5.0-beta.2", false, "", {}, {}},
        {"primary unresolved", "1.4.0", none, false,
         {{P, unreachable(unresolved)}, {F, manifestAnswer(payload("stable", "1.5.0"))}},
         CheckStatus::Available, "1.5.0", false, "",
         {"check " + P + " failed: " + unresolved + "; trying the next update host",
          "manifest stable 1.5.0 from " + allowedUpdateHosts().at(1) + " (fallback host)"}, {}},
        {"primary answers 400", "1.4.0", none, false,
         {{P, answered("HTTP 400 for " + P + "?t=1")}, {F, manifestAnswer(payload("stable", "1.5.0"))}},
         CheckStatus::Error, "", false, "HTTP 400 for " + P + "?t=1",
         {"check " + P + " failed: HTTP 400 for " + P + "?t=1 (answered: the next update host is not asked)"}, {F}},
        {"primary signs badly", "1.4.0", none, false,
         {{P, manifestAnswer(payload("stable", "1.5.0"), true)}, {F, manifestAnswer(payload("stable", "1.5.0"))}},
         CheckStatus::Error, "", false, "manifest signature is not valid", {}, {F}},
        {"all unreachable", "1.4.0", none, false,
         {{P, unreachable("first")}, {F, unreachable("second")}}, CheckStatus::Error, "", false, "first",
         {"check " + F + " failed: second"}, {}},
        {"newer expired", "1.4.0", none, false,
         {{P, manifestAnswer(payload("stable", "1.5.0", {{"expires", stamp(-2 * kDay)}}))}}, CheckStatus::Expired, "",
         false, "the update manifest has expired",
         {"manifest studio stable 1.5.0 (key T1) EXPIRED: its signature is valid but it is too old to trust; not offered",
          "check studio channel=stable current=1.4.0 status=expired"}, {}},
        {"older expired", "1.4.0", none, false,
         {{P, manifestAnswer(payload("stable", "1.3.0", {{"expires", stamp(-2 * kDay)}}))}}, CheckStatus::UpToDate, "",
         false, "",
         {"manifest studio stable 1.3.0 (key T1) expired, not newer than the installed version: ignored",
          "check studio channel=stable current=1.4.0 status=up-to-date (expired manifest, same or older version)"}, {}},
        {"clock behind the signing time", "1.4.0", none, false,
         {{P, manifestAnswer(payload("stable", "1.5.0", {{"signedAt", stamp(2 * kDay + 60)}, {"expires", stamp(kDay / 2)}}))}},
         CheckStatus::Expired, "", false, "the update manifest has expired",
         {"the system clock is behind the newest signed manifest: expiry uses the signing time instead"}, {}},
        {"equal", "1.5.0", none, false, {{P, manifestAnswer(payload("stable", "1.5.0"))}}, CheckStatus::UpToDate, "1.5.0",
         false, "", {"check studio channel=stable current=1.5.0 latest=1.5.0 status=up-to-date"}, {}},
        {"lower", "1.6.0", none, false, {{P, manifestAnswer(payload("stable", "1.5.0"))}}, CheckStatus::UpToDate, "1.5.0",
         false, "The stable channel has 1.5.0, older than 1.6.0 (no downgrade).", {}, {}},
        {"rollout 0", "1.4.0", [&](UpdateSettings& s) { s.installId = id; }, false,
         {{P, manifestAnswer(payload("stable", "1.5.0", {{"rolloutPercent", 0}}))}}, CheckStatus::NotInRollout, "1.5.0",
         false, "staged rollout 0%, bucket " + std::to_string(bucket), {}, {}},
        {"rollout 100", "1.4.0", [&](UpdateSettings& s) { s.installId = id; }, false,
         {{P, manifestAnswer(payload("stable", "1.5.0", {{"rolloutPercent", 100}}))}}, CheckStatus::Available, "1.5.0",
         false, "", {}, {}},
        {"rollout 0, bucket 0", "1.4.0", [&](UpdateSettings& s) { s.installId = idZero; }, false,
         {{P, manifestAnswer(payload("stable", "1.5.0", {{"rolloutPercent", 0}}))}}, CheckStatus::NotInRollout, "1.5.0",
         false, "staged rollout 0%, bucket 0", {}, {}},
        {"rollout 25, inside", "1.4.0", [&](UpdateSettings& s) { s.installId = id; }, false,
         {{P, manifestAnswer(payload("stable", "1.5.0", {{"rolloutPercent", 25}}))}}, CheckStatus::Available, "1.5.0",
         false, "", {}, {}},
        {"rollout 25, outside", "1.4.0", [&](UpdateSettings& s) { s.installId = idOut; }, false,
         {{P, manifestAnswer(payload("stable", "1.5.0", {{"rolloutPercent", 25}}))}}, CheckStatus::NotInRollout, "1.5.0",
         false, "staged rollout 25%, bucket " + std::to_string(bucketOut), {}, {}},
        {"skipped", "1.4.0", [](UpdateSettings& s) { s.skippedVersion = "1.5.0"; }, false,
         {{P, manifestAnswer(payload("stable", "1.5.0"))}}, CheckStatus::Skipped, "1.5.0", false, "", {}, {}},
        {"deferred", "1.4.0", [&](UpdateSettings& s) { s.remindAfter = future; }, false,
         {{P, manifestAnswer(payload("stable", "1.5.0"))}}, CheckStatus::Deferred, "1.5.0", false, "", {}, {}},
        {"mandatory through skip, reminder and rollout", "1.4.0",
         [&](UpdateSettings& s) { s.skippedVersion = "1.5.0", s.remindAfter = future; }, false,
         {{P, manifestAnswer(payload("stable", "1.5.0", {{"mandatory", true}, {"rolloutPercent", 0}}))}},
         CheckStatus::Available, "1.5.0", true, "",
         {"check studio channel=stable current=1.4.0 latest=1.5.0 status=available mandatory"}, {}},
        {"below the minimum", "1.4.0", [&](UpdateSettings& s) { s.skippedVersion = "1.5.0"; }, false,
         {{P, manifestAnswer(payload("stable", "1.5.0", {{"minimumSupportedVersion", "1.4.1"}, {"rolloutPercent", 0}}))}},
         CheckStatus::Available, "1.5.0", true, "", {}, {}},
        {"check now: skipped", "1.4.0", [](UpdateSettings& s) { s.skippedVersion = "1.5.0"; }, true,
         {{P, manifestAnswer(payload("stable", "1.5.0"))}}, CheckStatus::Available, "1.5.0", false, "", {}, {}},
        {"check now: deferred", "1.4.0", [&](UpdateSettings& s) { s.remindAfter = future; }, true,
         {{P, manifestAnswer(payload("stable", "1.5.0"))}}, CheckStatus::Available, "1.5.0", false, "", {}, {}},
        {"check now: rollout", "1.4.0", none, true,
         {{P, manifestAnswer(payload("stable", "1.5.0", {{"rolloutPercent", 0}}))}}, CheckStatus::Available, "1.5.0",
         false, "", {}, {}},
    };
    std::vector<FakeHosts> hosts(std::size(rows));
    std::vector<FakeHosts*> all;
    for (size_t i = 0; i < std::size(rows); ++i) {
        hosts[i].answers = rows[i].answers;
        all.push_back(&hosts[i]);
    }
    signAll(signer, all);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.what);
        UpdateSettings settings;
        settings.lastCheck = "7";
        r.tweak(settings);
        const std::string channel = settings.channel;
        test_support::LogCapture log;
        const CheckOutcome outcome = checkForUpdate(installed(r.installedVersion), settings, r.interactive, hosts[i].seams());
        EXPECT_EQ(checkStatusWord(outcome.status), std::string(checkStatusWord(r.status)));
        EXPECT_EQ(outcome.manifest.version, r.version);
        EXPECT_EQ(outcome.mandatory, r.mandatory);
        if (r.what == "primary signs badly") EXPECT_NE(outcome.detail.find("signature"), std::string::npos) << outcome.detail;
        else EXPECT_EQ(outcome.detail, r.detail);
        EXPECT_EQ(settings.channel, channel);
        EXPECT_EQ(settings.lastCheck, r.status == CheckStatus::Error ? "7" : std::to_string(kNow));
        EXPECT_EQ(outcome.newestSigned, settings.newestSigned);
        for (const std::string& line : r.lines) EXPECT_EQ(log.count("UPDATE " + log_stream::escapeValue(line)), 1u) << line;
        for (const std::string& address : hosts[i].requested) {
            EXPECT_EQ(address.substr(address.find('?')), "?t=" + std::to_string(kNow / 10000000ull));
            for (const std::string& skipped : r.notRequested) EXPECT_NE(address.rfind(skipped, 0), 0u) << address;
        }
    }
}

// The newest signing time seen only grows, and the no-expiry line comes once per process.
TEST(UpdateCheck, NewestSignedGrowsAndTheNoExpiryLineComesOnce) {
    Signer signer;
    REQUIRE_SIGNER(signer);
    FakeHosts hosts;
    json plain = payload("stable", "1.5.0");
    plain.erase("expires");
    hosts.answers = {{url(0, "stable"), manifestAnswer(plain)}};
    signAll(signer, {&hosts});
    test_support::LogCapture log;
    UpdateSettings settings;
    for (int i = 0; i < 3; ++i) checkForUpdate(installed("1.4.0"), settings, false, hosts.seams());
    EXPECT_EQ(log.count("UPDATE manifest studio stable 1.5.0 (key T1) carries no expiry (normal)"), 1u);
    EXPECT_EQ(settings.newestSigned, std::to_string(parseUtcTime(stamp(-kDay))));
    settings.newestSigned = std::to_string(kNow);
    checkForUpdate(installed("1.4.0"), settings, false, hosts.seams());
    EXPECT_EQ(settings.newestSigned, std::to_string(kNow));
}

TEST(UpdateCheck, DisabledFetchesNothingAndTheHintNamesTheDownloadHost) {
    FakeHosts hosts;
    InstallInfo info = installed("1.4.0");
    info.enabled = false;
    info.disabledReason = "Updates are managed by your administrator.";
    UpdateSettings settings;
    const CheckOutcome outcome = checkForUpdate(info, settings, true, hosts.seams());
    EXPECT_EQ(outcome.status, CheckStatus::Disabled);
    EXPECT_EQ(outcome.detail, info.disabledReason);
    EXPECT_TRUE(hosts.requested.empty());
    EXPECT_EQ(checkFailedHint(),
              "Could not confirm the latest update. Check your connection or download the newest version from "
              "www.halcyte.example.");
}

// The whole check over HTTPS against two stand-ins for the update hosts: an unreachable
// primary (503) hands over to the fallback; a primary that answers 400 keeps it unasked.
TEST(UpdateCheck, TwoHostsOverHttps) {
    Signer signer;
    REQUIRE_SIGNER(signer);
    const std::string text = payload("stable", "1.5.0").dump();
    const std::string body = update_test::envelope(text, signer.sign({text})[0]);
    service_test::ServicePeer primary("update_primary", json::array({{{"status", 503}}, {{"status", 400}}}));
    service_test::ServicePeer fallback("update_fallback", json::array({{{"status", 200}, {"body", body}}}));
    const auto hostOf = [](const std::string& base) { return base.substr(base.find("://") + 3); };
    const std::string routes = primary.route(hostOf(allowedUpdateHosts().at(0))) + "," +
                               fallback.route(hostOf(allowedUpdateHosts().at(1)));
    ::setenv("HALCYTE_NET_CONNECT_TO", routes.c_str(), 1);
    ::setenv("HALCYTE_NET_EXTRA_CA", service_test::trustedAuthority().caPem.string().c_str(), 1);
    switches::resetForTests();
    CheckSeams clock;
    clock.now = [] { return kNow; };
    test_support::LogCapture log;
    UpdateSettings settings;
    settings.proxy = "none";
    const CheckOutcome handedOver = checkForUpdate(installed("1.4.0"), settings, false, clock);
    const CheckOutcome answered = checkForUpdate(installed("1.4.0"), settings, false, clock);
    ::unsetenv("HALCYTE_NET_CONNECT_TO");
    ::unsetenv("HALCYTE_NET_EXTRA_CA");
    switches::resetForTests();

    EXPECT_EQ(handedOver.status, CheckStatus::Available) << handedOver.detail;
    EXPECT_EQ(handedOver.manifest.version, "1.5.0");
    EXPECT_EQ(log.count("UPDATE manifest stable 1.5.0 from " + allowedUpdateHosts().at(1) + " (fallback host)"), 1u);
    const std::string query = "?t=" + std::to_string(kNow / 10000000ull);
    const std::string primaryUrl = url(0, "stable") + query;
    EXPECT_EQ(log.count("UPDATE check " + url(0, "stable") + " failed: HTTP 503 for " + primaryUrl +
                        "; trying the next update host"), 1u);
    EXPECT_EQ(answered.status, CheckStatus::Error);
    EXPECT_EQ(answered.detail, "HTTP 400 for " + primaryUrl);
    EXPECT_EQ(primary.requests().size(), 2u);
    const auto asked = fallback.requests();
    ASSERT_EQ(asked.size(), 1u) << "the fallback is not asked after the primary answered";
    EXPECT_EQ(asked[0]["path"], "/halcyte/stable/studio/latest.json" + query);
}

// A first host whose name does not resolve hands over to the second, through the real
// transport: the first host's name is swapped for one under ".invalid" (with a label longer
// than DNS allows, so the resolver refuses it before any query leaves the machine).
TEST(UpdateCheck, AFirstHostWhoseNameDoesNotResolveHandsOverToTheSecond) {
    Signer signer;
    REQUIRE_SIGNER(signer);
    const std::string text = payload("stable", "1.5.0").dump();
    const std::string body = update_test::envelope(text, signer.sign({text})[0]);
    service_test::ServicePeer fallback("update_fallback_resolve", json::array({{{"status", 200}, {"body", body}}}));
    const auto hostOf = [](const std::string& base) { return base.substr(base.find("://") + 3); };
    ::setenv("HALCYTE_NET_CONNECT_TO", fallback.route(hostOf(allowedUpdateHosts().at(1))).c_str(), 1);
    ::setenv("HALCYTE_NET_EXTRA_CA", service_test::trustedAuthority().caPem.string().c_str(), 1);
    switches::resetForTests();
    const std::string primary = allowedUpdateHosts().at(0);
    const std::string nowhere = "https://" + std::string(64, 'n') + ".halcyte.invalid";
    std::vector<std::string> fetched;
    CheckSeams seams;
    seams.now = [] { return kNow; };
    seams.fetch = [&](const std::string& address, const std::string& proxy, std::size_t cap) {
        std::string real = address;
        if (real.rfind(primary, 0) == 0) real = nowhere + real.substr(primary.size());
        fetched.push_back(real);
        return httpGetText(real, proxy, cap);
    };
    test_support::LogCapture log;
    UpdateSettings settings;
    settings.proxy = "none";
    const CheckOutcome outcome = checkForUpdate(installed("1.4.0"), settings, false, seams);
    ::unsetenv("HALCYTE_NET_CONNECT_TO");
    ::unsetenv("HALCYTE_NET_EXTRA_CA");
    switches::resetForTests();

    EXPECT_EQ(outcome.status, CheckStatus::Available) << outcome.detail;
    EXPECT_EQ(outcome.manifest.version, "1.5.0");
    ASSERT_EQ(fetched.size(), 2u);
    const std::string query = "?t=" + std::to_string(kNow / 10000000ull);
    EXPECT_EQ(log.count("UPDATE check " + url(0, "stable") + " failed: HTTP request failed (error 12007, server name "
                        "not resolved) for " + fetched[0] + "; trying the next update host"),
              1u);
    EXPECT_EQ(log.count("UPDATE manifest stable 1.5.0 from " + allowedUpdateHosts().at(1) + " (fallback host)"), 1u);
    const auto asked = fallback.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["path"], "/halcyte/stable/studio/latest.json" + query);
}

// The check thread posts its outcome to the window of the shared record, with the new
// lastCheck after U+0001; with no window left it frees the outcome itself.
TEST(UpdateCheck, TheWorkerPostsTheOutcomeOrFreesIt) {
    Signer signer;
    REQUIRE_SIGNER(signer);
    FakeHosts hosts;
    hosts.answers = {{url(0, "stable"), manifestAnswer(payload("stable", "1.5.0"))}};
    signAll(signer, {&hosts});
    auto worker = std::make_shared<halcyte_update_ui::Worker>();
    std::unique_ptr<CheckOutcome> received;
    const wl::WindowHandle window = wl::createWindow(
        [&](wl::WindowHandle, std::uint32_t message, std::uintptr_t, std::intptr_t lParam) -> std::intptr_t {
            if (message == kCheckDoneMessage) received.reset(reinterpret_cast<CheckOutcome*>(lParam));
            return 0;
        });
    ASSERT_NE(window, 0u);
    worker->messageWindow = window;
    const auto job = [&](bool interactive) {
        auto j = std::make_unique<CheckJob>();
        j->worker = worker;
        j->info = installed("1.4.0");
        j->interactive = interactive;
        j->allowBlockingPrompt = true;
        j->seams = hosts.seams();
        return j;
    };
    std::thread(runCheckWorker, job(true)).join();
    wl::Message m;
    while (!received && wl::getMessage(m)) wl::dispatchMessage(m);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->status, CheckStatus::Available);
    EXPECT_EQ(received->detail, "\x01" + std::to_string(kNow));
    EXPECT_TRUE(received->interactive);
    EXPECT_TRUE(received->allowBlockingPrompt);

    wl::destroyWindow(window);
    const std::uint64_t freed = unpostedCheckOutcomes();
    std::thread(runCheckWorker, job(false)).join();
    EXPECT_EQ(unpostedCheckOutcomes(), freed + 1);
}

// update.log holds the same lines as the log stream after "UPDATE ", read by Python.
TEST(UpdateCheck, TheUpdateLogFileMatchesTheStream) {
    FakeHosts hosts;
    hosts.answers = {{url(0, "stable"), unreachable("first\nforged")}, {url(1, "stable"), answered("second")}};
    const std::filesystem::path file = std::filesystem::path(test_support::freshFolder("update_check_log")) / "update.log";
    setUpdateLogPath(file);
    test_support::LogCapture log;
    UpdateSettings settings;
    checkForUpdate(installed("1.4.0"), settings, false, hosts.seams());
    setUpdateLogPath({});
    std::vector<std::string> stream;
    for (const std::string& line : log.all("UPDATE ")) stream.push_back(line.substr(7));
    ASSERT_EQ(stream.size(), 2u);
    const auto run = test_support::runProcess(
        peers::resolve("python3"),
        {"-c", "import json,sys; print(json.dumps([l[20:] for l in open(sys.argv[1], encoding='utf-8').read().splitlines()]))",
         file.string()});
    EXPECT_EQ(json::parse(run.out).get<std::vector<std::string>>(), stream);
}

}  // namespace
