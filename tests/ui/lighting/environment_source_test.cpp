// Who owns the sun and sky: the value rules, the host values put back, the choice and its
// texts, the banners, and the map the studio gives back to the host.
#include <nlohmann/json.hpp>

#include "environment_source_fixture.h"
#include "ui/states/undo_brackets.h"

using namespace environment_tab;
namespace lw = lighting::word;

namespace {

// Comparing parsed values makes the order of keys and the spacing irrelevant. Malformed text
// throws and so fails the test.
nlohmann::json j(const std::string& text) { return nlohmann::json::parse(text); }

}  // namespace

TEST_F(EnvironmentSourceTest, EnvironmentKeysMergeAndSplitByPrefix) {
    struct Key {
        const char* name;
        bool environment;
    };
    // The match is on the start of the name and respects case: sunset counts, Sun does not.
    // physicalSunSky is the exception that has to match whole, so one more letter puts it outside.
    const Key keys[] = {{"sunAzimuth", true},      {"sunset", true},           {"skyMode", true},
                        {"environmentIntensity", true}, {"backgroundRed", true}, {"domeFiniteBlend", true},
                        {"physicalSunSky", true},  {"physicalSunSkyX", false}, {"exposure", false},
                        {"Sun", false},            {"contrast", false}};
    for (const Key& k : keys) EXPECT_EQ(isEnvironmentValueKey(k.name), k.environment) << k.name;

    // An empty text for the kept values works like an empty object, and exposure is left out
    // because it is no environment key.
    EXPECT_EQ(j(mergeHostValues("", R"({"sunAzimuth":120,"exposure":-1})")), j(R"({"sunAzimuth":120})"));
    EXPECT_EQ(j(mergeHostValues(R"({"sunAzimuth":1,"skyMode":2})", R"({"sunAzimuth":"x","fog":1})")),
              j(R"({"sunAzimuth":"x","skyMode":2})"))
        << "the delta wins whatever its type; other keys never enter";
    // Splitting loses nothing: each key lands in exactly one half, and a half without keys is the
    // text {} and not an empty string.
    const auto [environment, rest] = splitHostEnvironmentDelta(R"({"sunAzimuth":120,"exposure":-1})");
    EXPECT_EQ(j(environment), j(R"({"sunAzimuth":120})"));
    EXPECT_EQ(j(rest), j(R"({"exposure":-1})"));
    EXPECT_EQ(splitHostEnvironmentDelta(R"({"exposure":-1})").first, "{}");

    struct Name {
        const char* id;
        const char* shown;
    };
    // Ids are compared exactly, so a capital letter or a trailing colon is enough to fall back to
    // the general wording.
    for (const Name& n : {Name{"3dsmax", "3ds Max"}, Name{"blender", "Blender"}, Name{"max:", "the host"},
                          Name{"Blender", "the host"}, Name{"", "the host"}})
        EXPECT_EQ(hostEnvironmentDisplayName(n.id), n.shown) << n.id;
}

TEST_F(EnvironmentSourceTest, OwnershipFollowsTheFileAndTheChoice) {
    struct Case {
        bool known, sun, sky;
        EnvironmentSource choice;
        bool follows, drives;
    };
    // Following needs the host as choice and either an unknown file or one with a sun or sky.
    // Driving needs the file to be known as well. The first case separates them: with nothing
    // known yet the host is followed but does not drive.
    const Case cases[] = {
        {false, false, false, EnvironmentSource::host, true, false},
        {true, true, false, EnvironmentSource::host, true, true},
        {true, false, true, EnvironmentSource::host, true, true},
        {true, false, false, EnvironmentSource::host, false, false},
        {true, true, true, EnvironmentSource::halcyte, false, false},
        {false, false, false, EnvironmentSource::halcyte, false, false},
    };
    for (const Case& c : cases) {
        EnvironmentSourceState& s = environmentSourceState();
        s.hostKnown = c.known, s.hostHasSun = c.sun, s.hostHasSky = c.sky, s.choice = c.choice;
        EXPECT_EQ(environmentFollowsHost(), c.follows) << c.known << c.sun << c.sky;
        EXPECT_EQ(hostDrivesEnvironment(), c.drives) << c.known << c.sun << c.sky;
    }
    // Relies on the last case of the loop, which left the studio as the choice.
    EXPECT_EQ(environmentSourceChoiceWord(), "halcyte");
    applyEnvironmentSourceChoice("Halcyte");
    EXPECT_EQ(environmentSourceState().choice, EnvironmentSource::host) << "only the exact lower-case word is the studio's";
}

TEST_F(EnvironmentSourceTest, KeptAsideDeltasAreCountedAndAppliedOnTheWayBack) {
    // A reference to the one global state, so the checks below see what the calls change in it.
    EnvironmentSourceState& s = environmentSourceState();
    s.hostKnown = s.hostHasSun = true;
    s.liveSession = true;
    s.hostId = "3dsmax";
    setEnvironmentSource(EnvironmentSource::halcyte, true);
    ASSERT_EQ(statuses.back(),
              "Environment set in Halcyte: 3ds Max sun and sky changes are not shown until you choose 3ds Max again.");

    // While the studio owns the environment, the environment keys are taken off and kept, and the
    // returned rest is what the caller still applies.
    EXPECT_EQ(j(bufferHostEnvironmentDelta(R"({"sunAzimuth":120,"exposure":-1})")), j(R"({"exposure":-1})"));
    EXPECT_TRUE(s.hostSentSun);
    EXPECT_EQ(bufferHostEnvironmentDelta(R"({"exposure":-2})"), R"({"exposure":-2})") << "no environment key: not counted";
    // Text that is valid JSON but no object has no keys to sort, so it passes through unchanged
    // and uncounted.
    EXPECT_EQ(bufferHostEnvironmentDelta("[1]"), "[1]");
    EXPECT_EQ(bufferHostEnvironmentDelta(R"({"skyTurbidity":4})"), "{}");
    EXPECT_EQ(bufferHostEnvironmentDelta(R"({"sunElevation":30})"), "{}");
    // The count is of deltas and not of keys. Five were sent, and the three with an environment
    // key (azimuth, turbidity, elevation) were counted.
    EXPECT_EQ(s.keptAsideCount, 3u);
    EXPECT_EQ(j(s.hostValues), j(R"({"sunAzimuth":120,"skyTurbidity":4,"sunElevation":30})"));
    EXPECT_EQ(linesStarting("LIVE LOCK buffered environment delta").back(),
              "LIVE LOCK buffered environment delta count=3 (environment set in Halcyte)");
    EXPECT_EQ(environmentSourceNoteText("3ds Max"),
              "Environment set in Halcyte: 3ds Max sun and sky changes are not shown (3 kept aside).");
    EXPECT_EQ(environmentChoiceButtonText("3ds Max"), "Environment:  Halcyte  \xE2\x96\xBE");

    // Switched on so that the check below can see the host's sun angles switch it off.
    sun.geolocation = true;
    setEnvironmentSource(EnvironmentSource::host, true);
    // The text has to take the number kept aside before the counter goes back to zero, so it says
    // 3 while the next check finds 0.
    EXPECT_EQ(statuses.back(), "Environment from 3ds Max: its sun and sky show here and follow its changes (3 change(s) applied).");
    EXPECT_EQ(s.keptAsideCount, 0u);
    EXPECT_EQ(live[lw::sunAzimuth], 120.0f);
    EXPECT_EQ(live[lw::skyTurbidity], 4.0f);
    EXPECT_FALSE(sun.geolocation) << "host sun angles switch the sun position to manual";
    EXPECT_EQ(linesStarting("ENVIRONMENT SOURCE host values applied").back(), "ENVIRONMENT SOURCE host values applied (choice) keys=3");
    EXPECT_EQ(environmentSourceNoteText("3ds Max"),
              "Driven by 3ds Max: change the sun and sky in 3ds Max, or choose Halcyte to set them here.");
    EXPECT_EQ(environmentChoiceButtonText("3ds Max"), "Environment:  from 3ds Max  \xE2\x96\xBE");
    EXPECT_EQ(bufferHostEnvironmentDelta(R"({"sunAzimuth":7})"), R"({"sunAzimuth":7})") << "following: all of it applies";
}

TEST_F(EnvironmentSourceTest, HostValuesNeverTouchTheLookAndRecordNoUndoStep) {
    // Every look word gets a value the host values would change if they could.
    LightingSettings before;
    for (int w : lighting::kLookWords) before[w] = before[w] + 0.25f;
    live = before;
    EnvironmentSourceState& s = environmentSourceState();
    // Four look values and one environment value. Only the sun intensity may get through, even
    // though all five stand in the host's own values.
    s.hostValues = R"({"exposure":3,"contrast":0.9,"saturation":0.1,"tonemapCurve":2,"sunIntensity":2.5})";
    // These counters are global, so they start from zero here to cover only the calls of this
    // test.
    resetUndoBracketCounts();
    applyHostValues("settings");
    EXPECT_EQ(live[lw::sunIntensity], 2.5f);
    for (int w : lighting::kLookWords) EXPECT_EQ(live[w], before[w]) << "look word " << w;
    EXPECT_EQ(undoBracketCounts().stepsEnded, 0);
    // The change runs inside a bracket that is closed without recording, so undo does not step
    // back through something the host did.
    EXPECT_EQ(undoBracketCounts().unrecordedEnded, 1);
    EXPECT_EQ(labelRefreshes, 1);

    // A negative sun intensity is refused. The settings are compared as a whole, so a half-applied
    // change would show as well.
    s.hostValues = R"({"sunIntensity":-4})";
    const LightingSettings kept = live;
    applyHostValues("settings");
    EXPECT_EQ(live, kept) << "a refused value leaves the settings as they were";
    EXPECT_EQ(linesStarting("ENVIRONMENT SOURCE host values not applied: ").size(), 1u);
    // The counter was not reset since the first call, so 2 means one closed bracket for the
    // success and one for the refusal.
    EXPECT_EQ(undoBracketCounts().unrecordedEnded, 2) << "the change is closed on failure too";
}

TEST_F(EnvironmentSourceTest, ComingBackToTheHostRestoresItsMapEvenWithoutValues) {
    EnvironmentSourceState& s = environmentSourceState();
    s.liveSession = true;
    s.hostMapFolder = "/scene";
    // The answer is true while the host is followed and false once the studio owns the
    // environment. The newest map is remembered either way, so map2 takes the place of map1.
    EXPECT_TRUE(keepHostEnvironmentMapAside("/scene/map1"));
    setEnvironmentSource(EnvironmentSource::halcyte, false);
    EXPECT_FALSE(keepHostEnvironmentMapAside("/scene/map2"));
    EXPECT_EQ(linesStarting("LIVE LOCK environment map kept aside").size(), 1u);
    // Makes sure that no value is waiting, so the map that comes back below can only be due to the
    // remembered path.
    ASSERT_EQ(s.hostValues, "{}");
    setEnvironmentSource(EnvironmentSource::host, true);
    EXPECT_EQ(takeHostEnvironmentMapToRestore(), std::optional<std::string>("/scene/map2"))
        << "no host values, yet the host's map comes back";
    // Taking the map clears the request, so it is loaded once and not again on the next look.
    EXPECT_EQ(takeHostEnvironmentMapToRestore(), std::nullopt);
    EXPECT_TRUE(linesStarting("ENVIRONMENT SOURCE host values").empty());

    // A studio HDRI displaced the host map while the host owned the sky.
    markEnvironmentMapLocal();
    // Set to zero so that the final check covers both calls below: the first puts the map back and
    // refreshes the labels, the second finds nothing to do and does not.
    labelRefreshes = 0;
    applyHostValues("choice");
    EXPECT_EQ(takeHostEnvironmentMapToRestore(), std::optional<std::string>("/scene/map2"));
    applyHostValues("choice");
    EXPECT_EQ(labelRefreshes, 1) << "with nothing to put back, nothing at all happens";
}

TEST_F(EnvironmentSourceTest, TakingTheEnvironmentNeedsALiveSessionAndAHost) {
    // Three refusals frame the one success: no live session, a session without a connection, and
    // an environment that is already the studio's.
    EXPECT_FALSE(takeEnvironmentFromHost("Environment edit"));
    EnvironmentSourceState& s = environmentSourceState();
    s.liveSession = true;
    connected = false;
    EXPECT_FALSE(takeEnvironmentFromHost("Environment edit"));
    connected = true;
    ASSERT_TRUE(takeEnvironmentFromHost("Lighting preset Dusk"));
    EXPECT_EQ(s.choice, EnvironmentSource::halcyte);
    // The reason passed in appears both in the log line and at the start of the status text, so it
    // has to read well as the opening of a sentence.
    EXPECT_EQ(linesStarting("ENVIRONMENT SOURCE taken by Halcyte").back(), "ENVIRONMENT SOURCE taken by Halcyte (Lighting preset Dusk)");
    EXPECT_EQ(statuses.back(), "Lighting preset Dusk: the environment is now set in Halcyte (per camera). 3ds Max sun and sky "
                               "changes are kept aside; choose Environment: From 3ds Max to follow them again.");
    EXPECT_FALSE(takeEnvironmentFromHost("Environment edit")) << "the studio owns it already";
    // The host is now known and has neither sun nor sky. The note uses the name it is given, here
    // Blender, and not the name of the connected host.
    s.hostKnown = true;
    EXPECT_EQ(environmentSourceNoteText("Blender"), "No sun or sky in Blender: Halcyte sets the environment.");
}

TEST_F(EnvironmentSourceTest, BannerTextsAndPlaces) {
    // Tab 1 stands for lights, 2 for materials and 3 for objects. Only tab 1 is detached here, so
    // the others show the attached wording.
    tabLocks()[1].detached = true;
    tabLocks()[1].pending = 5;
    EXPECT_EQ(detachButtonText(1, "3ds Max"), "Re-attach to 3ds Max  (5 pending)");
    EXPECT_EQ(hostBannerNoteText(1, "3ds Max", false, ""), "Detached: 3ds Max light changes are kept until Re-attach.");
    EXPECT_EQ(detachButtonText(2, "Blender"), "Detach from Blender");
    EXPECT_EQ(hostBannerNoteText(3, "Blender", false, ""), "Driven by Blender: change it in Blender, or Detach to edit here.");
    // With the flag set, the text passed last replaces the usual note word for word.
    EXPECT_EQ(hostBannerNoteText(3, "Blender", true, "overrides"), "overrides");

    // The note is 40 high from 174 and a gap of 4 follows, so the buttons start at 174 + 40 + 4 =
    // 218. They share the width with a gap of 4 between them: (300 - 4) / 2 = 148, and the second
    // starts at 10 + 148 + 4 = 162.
    const BannerPlaces p = hostLockBannerPlaces(10, 174, 300);
    EXPECT_EQ(p.note.left, 10);
    EXPECT_EQ(p.note.width(), 300);
    EXPECT_EQ(p.note.height(), 40);
    EXPECT_EQ(p.detach.left, 10);
    EXPECT_EQ(p.detach.top, 218);
    EXPECT_EQ(p.detach.width(), 148);
    EXPECT_EQ(p.liveLink.left, 10 + 152);
    EXPECT_EQ(p.liveLink.width(), 148);
    EXPECT_EQ(p.liveLink.height(), 28);
    EXPECT_EQ(layoutHostLockBanner(1, 0, 0, 300, true), 0) << "no banner controls yet";
    // Tabs run from 1 to 3, so 4 has no banner and takes up no height.
    EXPECT_EQ(layoutHostLockBanner(4, 0, 0, 300, true), 0);
}

TEST_F(EnvironmentSourceTest, DetachKeepsChangesAndLosingTheLinkDropsThem) {
    EXPECT_EQ(handleEnvironmentSourceCommand(2709), 1);
    EXPECT_EQ(statuses.back(), "Live Link: objects detached. 3ds Max changes are buffered until Re-attach.");
    LiveDelta delta;
    // Ten different instances, so nothing merges and the pending count equals the number of
    // entries.
    for (std::uint32_t i = 0; i < 10; ++i) delta.visibility.push_back({i, false});
    bufferDetachedTabChanges(delta);
    EXPECT_TRUE(delta.visibility.empty());
    EXPECT_EQ(tabLocks()[3].pending, 10u);
    tabLocks()[3].bannerText = 1;  // the refresh acts on tabs that have a banner
    connected = false;
    // The lost link is noticed here and not at the moment it drops. The refresh ends the
    // detachment and throws the kept entries away, because there is no host left to re-attach to.
    refreshEnvironmentSourceTexts();
    EXPECT_FALSE(tabLocks()[3].detached);
    EXPECT_EQ(tabLocks()[3].pending, 0u);
    EXPECT_TRUE(detachedTabBuffers().visibility.empty());
    EXPECT_FALSE(takeReattachDelta().has_value()) << "the kept entries are never applied";
    // An answer of 0 means that the command belongs to someone else. 4912 writes the state line
    // and answers 2, where the toggles above answer 1.
    EXPECT_EQ(handleEnvironmentSourceCommand(4912), 2);
    EXPECT_EQ(linesStarting("ENVIRONMENT STATE known=0 sun=0 sky=0 choice=host owner=host linked=0 locked=0 sky_enabled=0 ").size(), 1u);
    EXPECT_EQ(handleEnvironmentSourceCommand(4000), 0);
}

// A tab is locked to the host while linked, unless it is detached or the live merge allows
// studio edits on top of the host; the studio hears each tab's lock.
TEST_F(EnvironmentSourceTest, ATabIsLockedWhileLinkedUnlessDetachedOrEditsAreAllowed) {
    bool allowed = false;
    std::vector<std::pair<int, bool>> heard;
    EnvironmentHost& h = environment_tab::environmentHost();
    h.editsAllowedWhileLinked = [&] { return allowed; };
    h.tabLocked = [&](int tab, bool locked) { heard.emplace_back(tab, locked); };
    // Made-up handles that only have to be non-zero, since the refresh passes over tabs without a
    // banner.
    for (int tab = 1; tab <= 3; ++tab) tabLocks()[tab].bannerText = static_cast<wl::WindowHandle>(tab);
    struct Case {
        bool connected, allowed, materialsDetached, locked;
    };
    // The expected lock is linked, no edits allowed and not detached. Each of the last three cases
    // breaks one of these conditions by itself.
    const Case cases[] = {
        {true, false, false, true},
        {true, true, false, false},
        {true, false, true, false},
        {false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.connected) + std::to_string(c.allowed) + std::to_string(c.materialsDetached));
        connected = c.connected;
        allowed = c.allowed;
        // Only the materials tab is detached, so the lights and objects checks show that one tab's
        // detachment does not free the others.
        tabLocks()[2].detached = c.materialsDetached;
        heard.clear();
        refreshEnvironmentSourceTexts();
        EXPECT_EQ(materialsLockedToHost(), c.locked);
        EXPECT_EQ(lightsLockedToHost(), c.connected && !c.allowed);
        EXPECT_EQ(objectsLockedToHost(), c.connected && !c.allowed);
        // The studio is told about every tab on each refresh, in the order 1, 2, 3, including tabs
        // whose lock is off.
        const std::vector<std::pair<int, bool>> told{
            {1, c.connected && !c.allowed}, {2, c.locked}, {3, c.connected && !c.allowed}};
        EXPECT_EQ(heard, told);
    }
}

TEST_F(EnvironmentSourceTest, LiveLinkMenusAndHostViewCommandsGoToTheirOwners) {
    std::vector<std::pair<int, wl::WindowHandle>> menus;
    environment_tab::environmentHost().showLiveLinkTabMenu = [&](int tab, wl::WindowHandle button) {
        menus.emplace_back(tab, button);
    };
    // Tab 2 is left without a button on purpose. Its command 2764 still counts as handled and
    // answers 1, but no menu opens.
    tabLocks()[1].liveLinkButton = 11;
    tabLocks()[3].liveLinkButton = 33;
    for (int id : {2763, 2764, 2765}) EXPECT_EQ(handleEnvironmentSourceCommand(id), 1) << id;
    const std::vector<std::pair<int, wl::WindowHandle>> opened{{1, 11}, {3, 33}};
    EXPECT_EQ(menus, opened) << "a tab without its button opens nothing";

    // Without the host view handler its commands are nobody's; with it, its answer is theirs.
    for (int id : {4910, 4911, 4913, 4919}) EXPECT_EQ(handleEnvironmentSourceCommand(id), 0) << id;
    std::vector<int> seen;
    environment_tab::environmentHost().handleHostViewCommand = [&](int id) {
        seen.push_back(id);
        // A different answer for one id shows that the handler's own result is passed on and not
        // replaced by a fixed 1.
        return id == 4911 ? 2 : 1;
    };
    // Starts one below and ends one above the range 4910 to 4919, so both edges are checked.
    // Inside it, 4912 is answered before the handler is asked.
    for (int id = 4909; id <= 4920; ++id) {
        const int expected = id == 4909 || id == 4920 ? 0 : id == 4911 ? 2 : id == 4912 ? 2 : 1;
        EXPECT_EQ(handleEnvironmentSourceCommand(id), expected) << id;
    }
    // Nine of the ten ids in the range, each handed over once and in the order they were sent.
    const std::vector<int> handed{4910, 4911, 4913, 4914, 4915, 4916, 4917, 4918, 4919};
    EXPECT_EQ(seen, handed) << "4912 stays the ENVIRONMENT STATE line";
}
