/*
 * Sends `TAG key=value` lines to standard output or standard error under one mutex, which also
 * guards the choice of stream and the tee. A Line gathers its fields in one string, and write()
 * hands that string to writeLine, where the newline, the flush and the tee come in. Values from
 * outside pass through escapeValue on the way in, and unescapeValue restores them for a reader of
 * the log.
 */
#include "app/process/log_stream.h"
#include "app/process/log_stream_flush.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>

namespace log_stream {
namespace {

std::mutex& streamMutex() {
    // Never destroyed, so a detached thread can still log while the process exits.
    static std::mutex* m = new std::mutex();
    return *m;
}

// A plain bool is enough, because it is read and changed only while streamMutex is held.
bool& toStandardError() {
    static bool* on = new bool(false);  // never destroyed: detached threads may log at exit
    return *on;
}

// Atomic because setLinesFlushedByStreams changes it without taking the stream mutex.
std::atomic<bool> g_linesFlushedByStreams{false};

std::function<void(std::string_view)>& teeSlot() {
    static auto* tee = new std::function<void(std::string_view)>();
    return *tee;
}

}  // namespace

void writeLine(std::string_view line) {
    std::lock_guard<std::mutex> lock(streamMutex());
    std::ostream& out = toStandardError() ? std::cerr : std::cout;
    // One write per line: standard error is unbuffered, and a line written in pieces could
    // be split by another writer of the same stream.
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    out.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    if (!g_linesFlushedByStreams.load(std::memory_order_relaxed)) out.flush();
    // The tee gets the line without its newline and runs while the mutex is held, so it must not
    // log through writeLine itself: that would lock the same mutex twice.
    if (teeSlot()) teeSlot()(line);
}

// Adds no newline, flushes whatever setLinesFlushedByStreams says, and does not pass the block to
// the tee.
void writeBlock(std::string_view lines) {
    std::lock_guard<std::mutex> lock(streamMutex());
    std::ostream& out = toStandardError() ? std::cerr : std::cout;
    out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    out.flush();
}

void useStandardError(bool on) {
    std::lock_guard<std::mutex> lock(streamMutex());
    toStandardError() = on;
}

void setLinesFlushedByStreams(bool on) { g_linesFlushedByStreams.store(on); }

void setTee(std::function<void(std::string_view)> tee) {
    std::lock_guard<std::mutex> lock(streamMutex());
    teeSlot() = std::move(tee);
}

std::string escapeValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    static const char hex[] = "0123456789abcdef";
    // The loop variable has to be unsigned: as a signed char, the bytes of UTF-8 text from 0x80 up
    // would be negative and be escaped as control characters.
    for (unsigned char c : value) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                // The byte 0x1b gives "\x1b": 0x1b >> 4 is 1, and 0x1b & 15 is 11, the digit b.
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string unescapeValue(std::string_view value) {
    auto hexDigit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A backslash that ends the text has nothing to pair with and is kept.
        if (c != '\\' || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const char next = value[i + 1];
        if (next == 'n' || next == 'r' || next == 't' || next == '\\') {
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\';
            ++i;
        } else if (next == 'x' && i + 3 < value.size() && hexDigit(value[i + 2]) >= 0 && hexDigit(value[i + 3]) >= 0) {
            // "\x1b" gives 1 * 16 + 11 = 27. Only lower-case digits count, as escapeValue writes
            // them, so "\x1B" stays as text.
            out += static_cast<char>(hexDigit(value[i + 2]) * 16 + hexDigit(value[i + 3]));
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

std::int64_t unixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Line::Line(std::string_view tag) : line_(tag) {}

Line& Line::field(std::string_view key, std::string_view value) {
    line_ += ' ';
    line_ += key;
    line_ += '=';
    line_ += value;
    return *this;
}

Line& Line::field(std::string_view key, bool value) { return field(key, std::string_view(value ? "1" : "0")); }

Line& Line::text(std::string_view key, std::string_view value) { return field(key, std::string_view(escapeValue(value))); }

// No space is put in front, so the tail has to bring its own separator.
Line& Line::raw(std::string_view tail) {
    line_ += tail;
    return *this;
}

void Line::write() const { writeLine(line_); }

std::string Line::number(long long v) { return std::to_string(v); }
std::string Line::number(unsigned long long v) { return std::to_string(v); }
std::string Line::number(double v) { return formatDouble(v); }

std::string formatDouble(double v) {
    char buf[64];
    // Without a format argument to_chars picks the shortest form, at most 24 characters for a
    // double, so the buffer cannot run out.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string formatDefault(double v) {
    char buf[64];
    // Six digits turn 1234567.0 into "1.23457e+06".
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

}  // namespace log_stream
