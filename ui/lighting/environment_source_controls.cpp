/*
 * Builds, places, paints and refreshes the controls that show who drives the environment: a note
 * and choice button in a panel section, and a banner for each of three tabs. They are created
 * first and start hidden; refreshEnvironmentSourceTexts then derives their texts, visibility and
 * locks from the link, the source state and the tab locks. Tab layouts place the banners through
 * layoutHostLockBanner, and the refresh asks for a new layout when a banner's visibility no longer
 * fits. Owner-drawn notes get their pixels from paintHostBanner. Window handles are kept in shared
 * state, so forgetEnvironmentSourceControls must clear them when the windows are gone.
 */
#include "ui/lighting/environment_source_controls.h"

#include <array>
#include <vector>

#include "app/process/log_stream.h"
#include "platform/wl/dc.h"
#include "platform/wl/window.h"
#include "ui/lighting/environment_controls.h"
#include "ui/rollout_panel.h"
#include "ui/lighting/detached_tabs.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/environment_source_state.h"
#include "ui/lighting/hdri_rows.h"
#include "ui/owner_buttons.h"
#include "ui/shell_services.h"

namespace environment_tab {

namespace {

constexpr const char* kDropDown = "  \xE2\x96\xBE";
constexpr std::array<const char*, 4> kKind{"", "light", "material", "object"};
// The numbers handleEnvironmentSourceCommand answers, by tab; a change here needs the same change
// there.
constexpr std::array<int, 4> kDetachCommand{0, 941, 942, 2709};
// These must stay consecutive and in tab order, since the command handler gets the tab by
// subtracting 2762.
constexpr std::array<int, 4> kLiveLinkCommand{0, 2763, 2764, 2765};
// The side panel's numbers of the Lights, Materials and Objects tabs.
constexpr std::array<int, 4> kSideTab{0, 2, 1, 4};

bool linked() { return liveLinkConnected(); }

// The tabs whose layout places their banner (only those can be put right by a layout).
std::array<bool, 4>& bannerLaidOut() {
    // Set by layoutHostLockBanner and kept when the banners are rebuilt. Without this mark, a tab
    // that no layout places could ask for a relayout at every refresh.
    static std::array<bool, 4> laidOut{};
    return laidOut;
}

// Gives 0 when the host offers no shared rows; the lock lists below drop such entries.
wl::WindowHandle sharedRow(int word) {
    const EnvironmentHost& h = environmentHost();
    return h.sharedRow ? h.sharedRow(word) : 0;
}

// Holds the panel and handles without owning them; the panel pointer is used only after the note's
// window is found to exist.
struct SourceControls {
    RolloutPanel* panel = nullptr;
    wl::WindowHandle note = 0, button = 0;
};
SourceControls& sourceControls() {
    static SourceControls controls;
    return controls;
}

// Collected anew at each call, so rows and map controls created since the last refresh are
// included.
std::vector<wl::WindowHandle> hostLockedSkyControls() {
    const EnvironmentPanelControls& c = environmentPanel();
    namespace lw = lighting::word;
    std::vector<wl::WindowHandle> list{sharedRow(lw::environmentIntensity), sharedRow(lw::environmentRotation), c.modeButton,
                                       c.skyColourButton, c.turbidityRow, c.albedoRow};
    for (wl::WindowHandle hdri : hdriPanelControls()) list.push_back(hdri);
    // Controls that were not created have handle 0 and must not reach enableWindow.
    std::erase(list, wl::WindowHandle{0});
    return list;
}

// Kept apart from the sky list because the refresh locks the sun controls under a further
// condition.
std::vector<wl::WindowHandle> hostLockedSunControls() {
    const EnvironmentPanelControls& c = environmentPanel();
    namespace lw = lighting::word;
    std::vector<wl::WindowHandle> list{sharedRow(lw::sunIntensity), sharedRow(lw::sunAzimuth), sharedRow(lw::sunElevation),
                                       sharedRow(lw::sunRadius),    sharedRow(lw::temperature), c.sunPositionButton,
                                       c.locationButton};
    list.insert(list.end(), c.locationRows.begin(), c.locationRows.end());
    std::erase(list, wl::WindowHandle{0});
    return list;
}

void enableAll(const std::vector<wl::WindowHandle>& controls, bool enabled) {
    for (wl::WindowHandle c : controls) wl::enableWindow(c, enabled);
}

}  // namespace

void createEnvironmentSourceNote(RolloutPanel& panel, std::size_t section) {
    SourceControls& c = sourceControls();
    c.panel = &panel;
    // The texts given here are placeholders until the first refresh puts in the host's display
    // name.
    c.note = createChildControl("STATIC", "Driven by the host: change the sun and sky there, or choose Halcyte to set them here.",
                                wl::SS_OWNERDRAW, 0, 0, 300, 40, 0);
    c.button = createChildControl("BUTTON", (std::string("Environment:  from 3ds Max") + kDropDown).c_str(), 0, 0, 0, 300, 30, 4900);
    if (c.note) {
        panel.attachControl(section, c.note, 44);
        // Attached but collapsed, so the section shows no gap before a refresh finds a link.
        panel.setControlHidden(c.note, true);
    }
    if (c.button) {
        panel.attachControl(section, c.button, 32);
        panel.setControlHidden(c.button, true);
    }
}

wl::WindowHandle environmentChoiceButton() { return sourceControls().button; }

bool paintHostBanner(const wl::DrawItemStruct& item) {
    // The handle is tested for non-zero first; otherwise an item without a window would match a
    // note that was never created.
    bool ours = item.hwndItem && item.hwndItem == sourceControls().note;
    for (int tab = 1; tab <= 3; ++tab) ours = ours || (item.hwndItem && item.hwndItem == tabLocks()[tab].bannerText);
    if (!ours || !item.hDC) return false;
    wl::Dc& dc = *item.hDC;
    dc.fillRect(item.rcItem, wl::rgb(39, 39, 39));
    // For an item from 0,0 to 300,40 the frame runs from 2,3 to 298,37 and the text area from 10,5
    // to 290,35.
    const wl::Rect framed{item.rcItem.left + 2, item.rcItem.top + 3, item.rcItem.right - 2, item.rcItem.bottom - 3};
    dc.frameRect(framed, wl::rgb(232, 125, 13));
    wl::Rect text{framed.left + 8, framed.top + 2, framed.right - 8, framed.bottom - 2};
    dc.setBkMode(wl::TRANSPARENT);
    dc.setTextColor(wl::rgb(255, 184, 105));
    if (wl::Font font = shellUiFont()) dc.selectFont(font);
    // At most the first 199 bytes are drawn. DT_NOPREFIX keeps an ampersand in a host name as a
    // plain character.
    dc.drawText(wl::getWindowText(item.hwndItem).substr(0, 199), text, wl::DT_WORDBREAK | wl::DT_VCENTER | wl::DT_NOPREFIX);
    return true;
}

bool liveLinkConnected() {
    const EnvironmentHost& h = environmentHost();
    return h.liveLinkConnected && h.liveLinkConnected();
}

bool skyIntensityRowEnabled() {
    // A missing row counts as not enabled.
    const wl::WindowHandle row = sharedRow(lighting::word::environmentIntensity);
    return row && wl::isWindowEnabled(row);
}

std::string liveLinkButtonText() { return "Live Link \xE2\x96\xBE"; }

std::string environmentSourceNoteText(const std::string& host) {
    const EnvironmentSourceState& s = environmentSourceState();
    // This case comes before the choice: with no sun or sky from the host there is nothing to
    // follow, whichever source is selected.
    if (!hostProvidesSunOrSky()) return "No sun or sky in " + host + ": Halcyte sets the environment.";
    if (environmentFollowsHost())
        return "Driven by " + host + ": change the sun and sky in " + host + ", or choose Halcyte to set them here.";
    return "Environment set in Halcyte: " + host + " sun and sky changes are not shown" +
           (s.keptAsideCount > 0 ? " (" + std::to_string(s.keptAsideCount) + " kept aside)." : std::string("."));
}

std::string environmentChoiceButtonText(const std::string& host) {
    if (environmentSourceState().choice == EnvironmentSource::halcyte) return std::string("Environment:  Halcyte") + kDropDown;
    return "Environment:  from " + host + kDropDown;
}

std::string hostBannerNoteText(int tab, const std::string& host, bool overridesAllowed, const std::string& overrideText) {
    // Detachment outranks the override text, since the user must see that host changes are being
    // held back.
    if (tabLocks()[tab].detached)
        return "Detached: " + host + " " + kKind[tab] + " changes are kept until Re-attach.";
    if (overridesAllowed) return overrideText;
    return "Driven by " + host + ": change it in " + host + ", or Detach to edit here.";
}

std::string detachButtonText(int tab, const std::string& host) {
    const TabLock& lock = tabLocks()[tab];
    if (!lock.detached) return "Detach from " + host;
    std::string text = "Re-attach to " + host;
    // With 4 changes waiting the text ends in "(4 pending)"; with none the suffix is left out.
    if (lock.pending > 0) text += "  (" + std::to_string(lock.pending) + " pending)";
    return text;
}

BannerPlaces hostLockBannerPlaces(int x, int y, int width) {
    // Two buttons share the width with a gap of 4. For x 0 and width 300, f is 148: detach spans 0
    // to 148 and Live Link 152 to 300. An odd width gives its spare pixel to Live Link, which ends
    // at the full width.
    const int f = (width - 4) / 2;
    BannerPlaces p;
    p.note = {x, y, x + width, y + 40};
    p.detach = {x, y + 44, x + f, y + 44 + 28};
    p.liveLink = {x + f + 4, y + 44, x + width, y + 44 + 28};
    return p;
}

int hostLockBannerHeight(int tab) {
    if (tab < 1 || tab > 3 || !tabLocks()[tab].bannerText) return 0;
    // The buttons end 72 below the top (44 + 28), so 78 leaves 6 free under them.
    return linked() ? 78 : 0;
}

int layoutHostLockBanner(int tab, int x, int y, int width, bool shown) {
    if (tab < 1 || tab > 3) return 0;
    const TabLock& lock = tabLocks()[tab];
    if (!lock.bannerText) return 0;
    // Marked even when the banner stays hidden: what counts is that this tab's layout can place it
    // later.
    bannerLaidOut()[tab] = true;
    const bool connected = linked();
    const bool visible = shown && connected;
    const BannerPlaces p = hostLockBannerPlaces(x, y, width);
    const auto place = [&](wl::WindowHandle control, const wl::Rect& r) {
        if (!control) return;
        // Hidden controls are moved as well, so they are already in place when shown. The flags
        // leave the stacking order and the active window alone.
        wl::setWindowPos(control, r.left, r.top, r.width(), r.height(), wl::SWP_NOZORDER | wl::SWP_NOACTIVATE);
        wl::showWindow(control, visible ? wl::SW_SHOWNORMAL : wl::SW_HIDE);
    };
    place(lock.bannerText, p.note);
    place(lock.detachButton, p.detach);
    place(lock.liveLinkButton, p.liveLink);
    // The height depends on the link and not on `shown`, so a linked tab keeps the same space
    // either way.
    return hostLockBannerHeight(tab);
}

void createEnvironmentSourceBanners() {
    EnvironmentSourceState& s = environmentSourceState();
    // Starting as not linked makes the next refresh treat an existing link as new and look at the
    // sun intensity again.
    s.lastLinked = s.choiceShown = s.locked = false;
    s.hostSentSun = false;
    std::array<TabLock, 4>& locks = tabLocks();
    for (int tab = 1; tab <= 3; ++tab) {
        TabLock& lock = locks[tab];
        // A rebuilt tab replaces the banners of the one before.
        for (wl::WindowHandle old : {lock.bannerText, lock.detachButton, lock.liveLinkButton})
            if (old && wl::isWindow(old)) wl::destroyWindow(old);
        // Also ends any detachment and zeroes its pending count, so every tab starts attached to
        // the host.
        lock = TabLock{};
        lock.bannerText = createChildControl("STATIC", "Driven by the host: change it there, or Detach to edit here.",
                                             wl::SS_OWNERDRAW, 0, 0, 300, 40, 0);
        // Created for each tab with its own command number, which is how the handler tells the
        // tabs apart.
        lock.detachButton = createChildControl("BUTTON", "Detach from the host", 0, 0, 0, 300, 30, kDetachCommand[tab]);
        lock.liveLinkButton = createChildControl("BUTTON", liveLinkButtonText().c_str(), 0, 0, 0, 150, 30, kLiveLinkCommand[tab]);
        for (wl::WindowHandle c : {lock.bannerText, lock.detachButton, lock.liveLinkButton})
            if (c) wl::showWindow(c, wl::SW_HIDE);
        // Greyed until the live merge offers its menu (the refresh enables it).
        if (lock.liveLinkButton) wl::enableWindow(lock.liveLinkButton, static_cast<bool>(environmentHost().showLiveLinkTabMenu));
    }
    // Follows the loop that made all locks attached again, so the detached-tab state restarts
    // along with them.
    resetDetachedTabs();
}

void forgetEnvironmentSourceControls() {
    sourceControls() = SourceControls{};
    // Only the handles are cleared; no window is destroyed, and a tab's detached flag and pending
    // count stay.
    for (TabLock& lock : tabLocks()) lock.bannerText = lock.detachButton = lock.liveLinkButton = 0;
}

void refreshEnvironmentSourceTexts() {
    EnvironmentSourceState& s = environmentSourceState();
    const bool connected = linked();
    // The environment is locked only while the link is up and the host is the one being followed.
    const bool lockedNow = connected && environmentFollowsHost();
    // Runs on a change of the link only. A positive sun intensity at the moment of connecting is
    // noted as a sun from the host, which the sun lock below relies on.
    if (connected != s.lastLinked) {
        s.lastLinked = connected;
        const LightingSettings* l = lighting();
        if (connected && l && (*l)[lighting::word::sunIntensity] > 0) s.hostSentSun = true;
    }
    const std::string host = hostDisplayName();
    SourceControls& c = sourceControls();
    const bool shown = connected && hostProvidesSunOrSky();
    // The note goes with its panel: a rebuilt tab makes a new one.
    if (c.note && c.panel && wl::isWindow(c.note)) {
        setWindowTextIfChanged(c.note, environmentSourceNoteText(host).c_str());
        wl::invalidateRect(c.note, nullptr, false);
        if (c.button) setWindowTextIfChanged(c.button, environmentChoiceButtonText(host).c_str());
        // The note appears whenever the link is up, the button only when the host has a sun or sky
        // to choose. Linked to a host with neither, the note stands alone and explains why.
        c.panel->setControlHidden(c.note, !connected);
        if (c.button) c.panel->setControlHidden(c.button, !shown);
        if (lockedNow) {
            // Repeated at every refresh, so controls that were enabled or created in the meantime
            // are greyed again.
            enableAll(hostLockedSkyControls(), false);
            // Until the host has shown a sun or its environment is known, the sun controls stay
            // open although the sky is locked.
            if (s.hostSentSun || s.hostKnown) enableAll(hostLockedSunControls(), false);
        } else if (s.locked) {
            // Unlocking happens once, on the way out of a lock; at other times the refresh leaves
            // the enabled states to the tab's own rules. The flag is cleared before the callback,
            // so a refresh started from it does not come back into this branch.
            enableAll(hostLockedSkyControls(), true);
            enableAll(hostLockedSunControls(), true);
            // The tab's own enabling rules apply again (the refresh of all labels runs them).
            s.locked = false;
            if (environmentHost().refreshLabels) environmentHost().refreshLabels();
        }
    }
    s.choiceShown = shown;
    // Kept for the next refresh, which compares against it to find the end of a lock.
    s.locked = lockedNow;
    bool relayout = false;
    for (int tab = 1; tab <= 3; ++tab) {
        TabLock& lock = tabLocks()[tab];
        // Without a banner the tab has no controls to update, and its lock is left as it is.
        if (!lock.bannerText) continue;
        // A lost link ends the detachment and drops the buffered changes, unlike Re-attach, which
        // hands them back to be applied.
        if (!connected && lock.detached) {
            lock.detached = false;
            lock.pending = 0;
            dropTabBuffers(tab);
        }
        const EnvironmentHost& h = environmentHost();
        // Each host callback is optional; with none set, edits count as not allowed and the tab
        // stays locked while attached.
        const bool allowed = h.editsAllowedWhileLinked && h.editsAllowedWhileLinked();
        const std::string summary = allowed && h.liveLinkSummaryCaption ? h.liveLinkSummaryCaption(tab) : std::string();
        setWindowTextIfChanged(lock.bannerText, hostBannerNoteText(tab, host, allowed, summary).c_str());
        if (lock.liveLinkButton) {
            const std::string caption = h.liveLinkButtonCaption ? h.liveLinkButtonCaption(tab) : liveLinkButtonText();
            setWindowTextIfChanged(lock.liveLinkButton, caption.c_str());
            // Available as soon as there is a menu to open, whether or not the tab is detached.
            wl::enableWindow(lock.liveLinkButton, static_cast<bool>(h.showLiveLinkTabMenu));
        }
        if (lock.detachButton) setWindowTextIfChanged(lock.detachButton, detachButtonText(tab, host).c_str());
        // While the live merge allows studio edits on top of the host, the tab is not locked.
        lock.lockedToHost = connected && !lock.detached && !allowed;
        // Reported at every refresh and not just on a change, so the receiver must accept the same
        // value repeatedly.
        if (h.tabLocked) h.tabLocked(tab, lock.lockedToHost);
        // A banner shown or hidden wrongly (the link or the side tab changed) needs a layout.
        const bool wanted = connected && h.activeTab && h.activeTab() == kSideTab[tab] &&
                            !(h.highQualityPage && h.highQualityPage());
        // Compares the wish with the window's real visibility. If tab 1 is in front and linked but
        // its banner is hidden, a layout is requested; if both agree, none is.
        if (bannerLaidOut()[tab] && wanted != wl::isWindowVisible(lock.bannerText)) relayout = true;
    }
    // The layout refreshes texts in its turn: one relayout at a time.
    static bool relayingOut = false;
    // Asked for once after the loop, however many banners are wrong. A refresh started by that
    // layout finds the flag set and does not begin another.
    if (relayout && !relayingOut && environmentHost().relayoutStudio) {
        relayingOut = true;
        environmentHost().relayoutStudio();
        relayingOut = false;
    }
}

}  // namespace environment_tab
