/*
 * Holds the UI thread's one request record and one compare callback, each created on first use and
 * shared by every caller.
 */
#include "studio/session/ui_requests.h"

StudioUiRequests& studioUiRequests() {
    static StudioUiRequests requests;
    return requests;
}

namespace {

std::function<void(const std::filesystem::path&)>& compareView() {
    static std::function<void(const std::filesystem::path&)> show;
    return show;
}

}  // namespace

// Replaces the callback set before; passing an empty function uninstalls it.
void setHistoryCompareView(std::function<void(const std::filesystem::path&)> show) { compareView() = std::move(show); }
const std::function<void(const std::filesystem::path&)>& historyCompareView() { return compareView(); }
