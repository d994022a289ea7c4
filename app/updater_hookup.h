#pragma once
// Fills the updater's hooks and engine from the studio: its main window, what keeps it busy,
// how it closes, and the real check, download, install and release-notes calls.

class LiveLinkSession;

// Installs the factories the updater's entry points use; `liveLink` (may be null) is read by
// the busy hook while it is set.
void installUpdaterHookup();
void setUpdaterLiveLinkSession(const LiveLinkSession* liveLink);
