#pragma once
// The cache-name hash of a text: 64-bit FNV-1a (offset basis 0xcbf29ce484222325, prime
// 0x100000001b3) over the text's UTF-16 code units, each as two bytes, low byte first.
// Invalid UTF-8 bytes count as one code unit each.

#include <cstdint>
#include <string_view>

namespace os_text {

std::uint64_t fnv1aUtf16(std::string_view utf8);

}  // namespace os_text
