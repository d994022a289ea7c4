#pragma once
// The log lines written while a capture lives. Lines arrive from whichever thread logs
// (frame workers, background kernel builds, the device's arena) while the test reads them,
// so the lines sit behind a lock and every reader works on a copy taken under it.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/process/log_stream.h"

namespace test_support {

class LogCapture {
public:
    LogCapture() {
        log_stream::setTee([this](std::string_view l) {
            std::function<void(const std::string&)> seen;
            std::string line(l);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
                seen = hook_;
            }
            // Outside the lock: a hook may read the capture.
            if (seen) seen(line);
        });
    }
    ~LogCapture() { log_stream::setTee(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Called with every line after it is kept (on the logging thread).
    void setHook(std::function<void(const std::string&)> hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    std::size_t count(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& l : lines()) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    std::string last(const std::string& prefix) const {
        const std::vector<std::string> seen = lines();
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->rfind(prefix, 0) == 0) return *it;
        return {};
    }
    std::vector<std::string> all(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    std::string joined() const {
        std::string text;
        for (const auto& l : lines()) text += l + "\n";
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::function<void(const std::string&)> hook_;
};

}  // namespace test_support
