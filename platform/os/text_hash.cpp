/*
 * Converts the text to UTF-16 and folds each unit into the hash byte by byte; 'A' feeds in 0x41,
 * then 0x00.
 */
#include "platform/os/text_hash.h"

#include <string>

#include "platform/os/utf8_text.h"

namespace os_text {

std::uint64_t fnv1aUtf16(std::string_view utf8) {
    const std::u16string units = utf8_text::toUtf16(utf8, utf8_text::Repair::eachByte);
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char16_t u : units)
        for (int b = 0; b < 2; ++b) {
            hash ^= static_cast<std::uint8_t>(u >> (8 * b));
            hash *= 0x100000001b3ULL;
        }
    return hash;
}

}  // namespace os_text
