/*
 * Owns a plain shell and passes building, window handles, viewport size and destruction on to it,
 * so a session runs against real headless windows. What the session sends for display stays here
 * in public containers, which a test reads after the run.
 */
#pragma once
// The plain headless shell with what a session shows recorded: status texts, activity texts
// and error boxes; a requested project is handed out once. Tests derive from it to script
// more (their own requests, messages or empty state).

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "studio/session/shell.h"

class RecordingShell : public StudioShell {
public:
    RecordingShell(int width = 48, int height = 27) : plain_(makePlainStudioShell(width, height)) {}
    wl::WindowHandle build(const StudioProject& project, unsigned materials, wl::WndProc proc) override {
        // Counted before the call is passed on, so a build that throws is counted too.
        ++builds;
        return plain_->build(project, materials, proc);
    }
    wl::WindowHandle rootWindow() const override { return plain_->rootWindow(); }
    wl::WindowHandle viewport() const override { return plain_->viewport(); }
    void viewportSize(int& w, int& h) const override { plain_->viewportSize(w, h); }
    bool fixedViewport() const override { return true; }
    void setStatusMessage(const std::string& text) override { statuses.push_back(text); }
    const std::string& statusMessage() const override {
        // The return type is a reference, so the empty case needs a string that outlives the call.
        static const std::string none;
        return statuses.empty() ? none : statuses.back();
    }
    void setStatusActivity(const std::string& text, float progress) override {
        activity = text;
        // Only a repeat of the latest pair is dropped: ("a", 0.5) twice and then ("a", 0.6) leaves
        // two entries, and a pair that returns after another one is recorded again.
        if (activities.empty() || activities.back() != std::make_pair(text, progress)) activities.emplace_back(text, progress);
    }
    bool preTranslate(const wl::Message&) override { return false; }
    // The exchange empties the field as it reads it, so a second call gives nullopt until a test
    // sets a new request.
    std::optional<StudioProject> takeRequestedProject() override { return std::exchange(requested, std::nullopt); }
    void showEmptyState(bool) override {}
    void showError(const std::string& caption, const std::string& text) override { errors.push_back(caption + ": " + text); }
    void destroy() override { plain_->destroy(); }

    int builds = 0;
    std::optional<StudioProject> requested;
    std::vector<std::string> statuses, errors;
    std::string activity;
    std::vector<std::pair<std::string, float>> activities;

private:
    std::unique_ptr<StudioShell> plain_;
};
