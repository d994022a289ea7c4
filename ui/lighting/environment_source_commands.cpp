/*
 * Carries out the commands of the environment-source controls and builds the one-line state
 * report. handleEnvironmentSourceCommand maps a command number to its action and tells the caller
 * by its result whether a refresh is due. Source choices go on to setEnvironmentSource, tab
 * commands to toggleTabDetached, and the host view's own numbers to a callback of the environment
 * host. The tab locks and the source state changed here are the ones the banner texts are made
 * from.
 */
#include "ui/lighting/environment_source_commands.h"

#include <array>
#include <utility>

#include "app/process/log_stream.h"
#include "ui/lighting/detached_tabs.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/environment_source.h"
#include "ui/lighting/environment_source_controls.h"
#include "ui/owner_buttons.h"

namespace environment_tab {

namespace {

// Indexed by tab number; tabs count from 1, so entry 0 is only a filler.
constexpr std::array<const char*, 4> kKind{"", "light", "material", "object"};

bool linked() { return liveLinkConnected(); }

}  // namespace

// The tab is used as an index without a check, so it must be 1, 2 or 3.
void toggleTabDetached(int tab) {
    TabLock& lock = tabLocks()[tab];
    const std::string host = hostDisplayName();
    const std::string kinds = std::string(kKind[tab]) + "s";
    if (lock.detached) {
        // The flag is cleared and the count taken before the buffered changes are handed back, so
        // the status can still name the number: 5 pending gives "5 buffered".
        lock.detached = false;
        const std::uint64_t n = std::exchange(lock.pending, 0);
        reattachTabChanges(tab);
        setStatus(n > 0 ? "Live Link: " + kinds + " re-attached; " + std::to_string(n) + " buffered " + host +
                              " change(s) are applied."
                        : "Live Link: " + kinds + " re-attached to " + host + " (no changes were buffered).");
    } else {
        lock.detached = true;
        // Each detachment counts from zero.
        lock.pending = 0;
        setStatus("Live Link: " + kinds + " detached. " + host + " changes are buffered until Re-attach.");
    }
    // Rewrites the banner and button texts and works out again whether the tab is locked to the
    // host.
    refreshEnvironmentSourceTexts();
}

std::string environmentStateLine() {
    const EnvironmentSourceState& s = environmentSourceState();
    const LightingSettings* l = lighting();
    namespace lw = lighting::word;
    // Without live settings each lighting field is reported as 0, so the line keeps the same
    // fields in the same order.
    const auto word = [&](int w) { return l ? (*l)[w] : 0.0f; };
    return log_stream::Line("ENVIRONMENT STATE")
        .field("known", s.hostKnown ? 1 : 0)
        .field("sun", s.hostHasSun ? 1 : 0)
        .field("sky", s.hostHasSky ? 1 : 0)
        .field("choice", environmentSourceChoiceName(s.choice))
        .field("owner", environmentFollowsHost() ? "host" : "halcyte")
        .field("linked", linked() ? 1 : 0)
        .field("locked", s.locked ? 1 : 0)
        .field("sky_enabled", skyIntensityRowEnabled() ? 1 : 0)
        .field("choice_shown", s.choiceShown ? 1 : 0)
        .field("kept_aside", s.keptAsideCount)
        .field("sunAzimuth", word(lw::sunAzimuth))
        .field("sunElevation", word(lw::sunElevation))
        .field("sunIntensity", word(lw::sunIntensity))
        .field("skyMode", word(lw::skyMode))
        .field("environmentIntensity", word(lw::environmentIntensity))
        .field("exposure", word(lw::exposure))
        .field("fogEnabled", word(lw::fogEnabled))
        .field("aerialEnabled", word(lw::aerialEnabled))
        .str();
}

int handleEnvironmentSourceCommand(int id) {
    switch (id) {
        // A plain toggle between the two sources, with no menu.
        case 878:
            setEnvironmentSource(environmentSourceState().choice == EnvironmentSource::host ? EnvironmentSource::halcyte
                                                                                           : EnvironmentSource::host,
                                 true);
            return 1;
        case 941: toggleTabDetached(1); return 1;
        case 942: toggleTabDetached(2); return 1;
        case 2709: toggleTabDetached(3); return 1;
        case 4900: {
            const wl::WindowHandle button = environmentChoiceButton();
            // With no button there is nothing to open the menu under; the command still counts as
            // handled.
            if (!button) return 1;
            const bool host = environmentSourceState().choice == EnvironmentSource::host;
            const int chosen = showPopupMenuUnderButton(shellWindow(), button, {"From " + hostDisplayName(), "Halcyte"},
                                                        host ? 0 : 1, 0);
            // Entry 0 is the host and entry 1 the studio. Any other result leaves the choice
            // alone, and picking the current source ends at once in setEnvironmentSource.
            if (chosen == 0) setEnvironmentSource(EnvironmentSource::host, true);
            if (chosen == 1) setEnvironmentSource(EnvironmentSource::halcyte, true);
            return 1;
        }
        case 2763:
        case 2764:
        case 2765: {
            // The three numbers follow the tab order, so 2763 gives tab 1 and 2765 gives tab 3.
            const int tab = id - 2762;
            const wl::WindowHandle button = tabLocks()[tab].liveLinkButton;
            if (button && environmentHost().showLiveLinkTabMenu) environmentHost().showLiveLinkTabMenu(tab, button);
            return 1;
        }
        // These go to the host view's handler, whose own result is passed on; without one they
        // count as not handled. 4912 is kept out of the group because it is answered here.
        case 4910:
        case 4911:
        case 4913:
        case 4914:
        case 4915:
        case 4916:
        case 4917:
        case 4918:
        case 4919: return environmentHost().handleHostViewCommand ? environmentHost().handleHostViewCommand(id) : 0;
        // Writing the state line changes no control, hence 2 and not 1.
        case 4912: log_stream::writeLine(environmentStateLine()); return 2;
        default: return 0;
    }
}

}  // namespace environment_tab
