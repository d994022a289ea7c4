/*
 * Captures environment variables in one mutex-guarded map and turns their text into booleans,
 * integers or word indexes. The typed readers all go through text(), so they share its snapshot,
 * and each call then trims and parses its own copy. Text they can't accept gives the caller's
 * default, not an error.
 */
#include "app/process/switches.h"
#include "platform/os/ascii_text.h"

#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>

namespace switches {
namespace {

struct Captured {
    std::mutex mutex;
    std::map<std::string, std::optional<std::string>, std::less<>> values;
};

Captured& captured() {
    // Never destroyed: detached threads (the data sweep) may read switches while the
    // process exits.
    static Captured* c = new Captured();
    return *c;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> text(std::string_view name) {
    Captured& c = captured();
    // Held across lookup, getenv and insertion, so two threads asking first for the same name get
    // the same captured value.
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.values.find(name);
    if (it != c.values.end()) return it->second;
    std::string key(name);
    std::optional<std::string> value;
    if (const char* v = std::getenv(key.c_str())) value = std::string(v);
    // An unset variable is stored too, as nullopt, so setting it later has no effect.
    c.values.emplace(std::move(key), value);
    return value;
}

bool flag(std::string_view name, bool defaultValue) {
    auto v = text(name);
    if (!v) return defaultValue;
    std::string_view s = trimBlanks(*v);
    if (s == "1") return true;
    if (s == "0") return false;
    return defaultValue;
}

long long integer(std::string_view name, long long defaultValue, long long minValue, long long maxValue) {
    auto v = text(name);
    if (!v) return defaultValue;
    std::string_view s = trimBlanks(*v);
    // std::from_chars accepts a minus sign but no plus, so "+5" must become "5" first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    long long parsed = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), parsed);
    // The whole text must parse: "12x" stops at the x and, like an overflowing number, gives the
    // default.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return defaultValue;
    // Not clamped: 50 with a range of 0 to 10 gives the default, not 10.
    if (parsed < minValue || parsed > maxValue) return defaultValue;
    return parsed;
}

int word(std::string_view name, std::initializer_list<std::string_view> words, int defaultIndex) {
    auto v = text(name);
    if (!v) return defaultIndex;
    std::string_view s = trimBlanks(*v);
    int index = 0;
    for (std::string_view w : words) {
        if (ascii_text::equalsIgnoringCase(s, w)) return index;
        ++index;
    }
    return defaultIndex;
}

void resetForTests() {
    Captured& c = captured();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.values.clear();
}

}  // namespace switches
