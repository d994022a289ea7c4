#pragma once
// The one log stream: `TAG key=value` lines on standard output, one flush per line.
// Other processes parse some of these lines, so tags and keys are an interface.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace log_stream {

// Writes one whole line (a newline is added) to the log stream and flushes it.
// Lines from several threads never interleave.
void writeLine(std::string_view line);

// Writes a block of whole lines (each ending in a newline) to the log stream in one piece, so
// that no line of another thread lands inside it (the usage text, for one).
void writeBlock(std::string_view lines);

// Escapes control characters (and backslashes) of a value that came from outside
// (a name, a path, a peer's message) so that it cannot start a new line or forge a field.
std::string escapeValue(std::string_view value);
// The inverse of escapeValue: a value read back from a line another process wrote. A
// backslash that starts no known escape stays as it is.
std::string unescapeValue(std::string_view value);

// Sends the log stream to standard error instead of standard output (the scripting
// command line keeps standard output for its results). Background threads that log
// later follow the switch, since every line takes the same lock.
void useStandardError(bool on);

// Sends every written line also to this function (the studio's session log); empty to stop.
void setTee(std::function<void(std::string_view)> tee);

// Milliseconds since the Unix epoch, for `unix_ms=` fields.
std::int64_t unixMs();

// Builds one line: Line("SCENE LOAD").field("files", 3).text("path", p).write();
class Line {
public:
    explicit Line(std::string_view tag);
    // A value produced by the program itself (numbers, fixed words): written as is.
    Line& field(std::string_view key, std::string_view value);
    Line& field(std::string_view key, const char* value) { return field(key, std::string_view(value)); }
    Line& field(std::string_view key, const std::string& value) { return field(key, std::string_view(value)); }
    Line& field(std::string_view key, bool value);
    template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
    Line& field(std::string_view key, T value) { return field(key, std::string_view(number(value))); }
    // A value from outside: control characters escaped.
    Line& text(std::string_view key, std::string_view value);
    // Appends raw text (a preformatted tail the caller owns).
    Line& raw(std::string_view tail);
    const std::string& str() const { return line_; }
    void write() const;

private:
    static std::string number(long long v);
    static std::string number(unsigned long long v);
    static std::string number(double v);
    template <typename T>
    static std::string number(T v) {
        if constexpr (std::is_floating_point_v<T>) return number(static_cast<double>(v));
        else if constexpr (std::is_signed_v<T>) return number(static_cast<long long>(v));
        else return number(static_cast<unsigned long long>(v));
    }
    std::string line_;
};

// Shortest text that reads back to the same double, C locale ("0.5", "1e-07").
std::string formatDouble(double v);
// The stream's default floating-point format (printf "%g", six significant digits).
std::string formatDefault(double v);

}  // namespace log_stream
