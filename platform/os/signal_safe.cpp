/*
 * Formats text, reads files and writes bytes using only stack or caller-owned buffers and direct
 * system calls. The FixedText methods all end in add(text, length), the one place that appends to
 * the buffer, so the cut at capacity and the closing zero are handled once. forEachLine streams a
 * file through a callback, and privateBytes uses it with addPrivateLine, handing its running total
 * through the untyped context pointer.
 */
#include "platform/os/signal_safe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace signal_safe {

FixedText& FixedText::add(const char* text) {
    if (!text) return *this;
    return add(text, std::strlen(text));
}

FixedText& FixedText::add(const char* text, std::size_t length) {
    // With no capacity there is no room even for the closing zero, so the buffer must not be
    // touched.
    if (cap_ == 0) return *this;
    // One byte stays reserved for the zero: a capacity of 4 turns "abcdef" into "abc".
    for (std::size_t i = 0; i < length && len_ + 1 < cap_; ++i) buf_[len_++] = text[i];
    buf_[len_] = '\0';
    return *this;
}

FixedText& FixedText::addChar(char c) { return add(&c, 1); }

FixedText& FixedText::addDecimal(unsigned long long value) { return addPadded(value, 1); }

FixedText& FixedText::addSigned(long long value) {
    if (value < 0) {
        addChar('-');
        // The subtraction is done unsigned because the smallest long long has no positive
        // counterpart and negating it would overflow; -5 still gives 5.
        return addDecimal(0ull - static_cast<unsigned long long>(value));
    }
    return addDecimal(static_cast<unsigned long long>(value));
}

// Digits are produced lowest first, padded, then added in reverse, so 7 with minDigits 2 becomes
// "07". The do loop runs at least once, which makes 0 print as "0". Padding stops at the 32 bytes
// of the array, whatever minDigits asks for.
FixedText& FixedText::addPadded(unsigned long long value, int minDigits) {
    char digits[32];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && n < 32);
    while (n < minDigits && n < 32) digits[n++] = '0';
    while (n) addChar(digits[--n]);
    return *this;
}

// Works like addPadded, with four bits per digit: 255 with minDigits 4 gives "00ff".
FixedText& FixedText::addHex(unsigned long long value, int minDigits) {
    static const char hex[] = "0123456789abcdef";
    char digits[32];
    int n = 0;
    do {
        digits[n++] = hex[value & 15];
        value >>= 4;
    } while (value && n < 32);
    while (n < minDigits && n < 32) digits[n++] = '0';
    while (n) addChar(digits[--n]);
    return *this;
}

// write may take fewer bytes than offered, so the loop moves on by what was accepted. An error
// other than EINTR ends it, leaving the rest unwritten.
void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeAll(int fd, const FixedText& text) { writeAll(fd, text.c_str(), text.size()); }

// A capacity of 0 also returns -1, since the result could not be terminated. A file longer than
// the buffer is cut without notice, and a read error after opening returns the bytes that had
// arrived.
long readSmallFile(const char* path, char* buffer, std::size_t capacity) {
    if (capacity == 0) return -1;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t total = 0;
    while (total + 1 < capacity) {
        ssize_t n = ::read(fd, buffer + total, capacity - 1 - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    buffer[total] = '\0';
    ::close(fd);
    return static_cast<long>(total);
}

long currentThreadId() { return ::syscall(SYS_gettid); }

namespace {

struct StatusFigures {
    unsigned long long kilobytes = 0;
};

// Returns 0 for a line that does not start with `key`, so addPrivateLine can add both lookups for
// every line without asking which one matched. Digits end at the unit: "RssAnon:  1234 kB" gives
// 1234.
unsigned long long numberAfter(const char* line, const char* key) {
    std::size_t keyLength = std::strlen(key);
    if (std::strncmp(line, key, keyLength) != 0) return 0;
    const char* p = line + keyLength;
    while (*p == ' ' || *p == '\t') ++p;
    unsigned long long v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<unsigned>(*p++ - '0');
    return v;
}

void addPrivateLine(const char* line, void* context) {
    auto* figures = static_cast<StatusFigures*>(context);
    figures->kilobytes += numberAfter(line, "RssAnon:");
    figures->kilobytes += numberAfter(line, "VmSwap:");
}

}  // namespace

unsigned long long privateBytes() {
    StatusFigures figures;
    if (!forEachLine("/proc/self/status", addPrivateLine, &figures)) return 0;
    // The status file counts in units of 1024 bytes, so 1234 becomes 1263616.
    return figures.kilobytes * 1024ull;
}

bool forEachLine(const char* path, void (*onLine)(const char* line, void* context), void* context) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[2048];
    char line[512];
    // Kept outside the read loop so that a line split between two chunks is joined before onLine
    // sees it. The line buffer is reused, so the callback must copy whatever it wants to keep.
    std::size_t lineLength = 0;
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                line[lineLength] = '\0';
                onLine(line, context);
                lineLength = 0;
            } else if (lineLength + 1 < sizeof line) {
                line[lineLength++] = chunk[i];
            }
        }
    }
    // A last line without a newline is still delivered.
    if (lineLength) {
        line[lineLength] = '\0';
        onLine(line, context);
    }
    ::close(fd);
    return true;
}

// Stops at the first other character and leaves `text` on it, so "7f3a-80" returns 0x7f3a with
// `text` at the '-'. Without digits it returns 0 and `text` does not move; past 16 digits the
// highest ones are shifted out.
unsigned long long parseHex(const char*& text) {
    unsigned long long v = 0;
    while (true) {
        char c = *text;
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else break;
        v = (v << 4) | d;
        ++text;
    }
    return v;
}

void makeFolders(const char* path) {
    char partial[1024];
    std::size_t n = std::strlen(path);
    if (n == 0 || n >= sizeof partial) return;
    // Starting at 1 skips a leading slash: "/a/b" makes "/a", then "/a/b". Parents come first
    // because mkdir creates one level only; for those that exist it fails, and the loop goes on. A
    // path of 1024 bytes or more is not attempted at all.
    for (std::size_t i = 1; i <= n; ++i) {
        if (i == n || path[i] == '/') {
            std::memcpy(partial, path, i);
            partial[i] = '\0';
            ::mkdir(partial, 0700);
        }
    }
}

}  // namespace signal_safe
