#pragma once
// An environment variable put back as it was (set or unset) when the test's scope ends, so a
// test that points a per-user folder elsewhere leaves the process's own folder to the next.

#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {

class SavedVariable {
public:
    explicit SavedVariable(std::string name) : name_(std::move(name)) {
        if (const char* value = std::getenv(name_.c_str())) value_ = value;
    }
    ~SavedVariable() { value_ ? ::setenv(name_.c_str(), value_->c_str(), 1) : ::unsetenv(name_.c_str()); }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> value_;
};

}  // namespace test_support
