#pragma once
// The texture cache's key: a fixed text built from the source digest and the encode
// request (the text Python's repr() gives for the same tuple), its SHA-256, and the
// encoder's name that every cache file carries.

#include "image/texture_formats.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace texsvc {

std::array<std::uint8_t, 32> sha256(const void* data, std::size_t length);

// Two lowercase hexadecimal digits per byte, high nibble first.
std::string hexString(const std::uint8_t* bytes, std::size_t length);

// Shortest round-trip text in Python's repr() form: "1.0", "0.05", "1.5e-05", "1e+16",
// "nan", "inf", "-0.0".
std::string reprFloat(double x);

// ('hbc1', '<digest hex>', use, format, transfer, gamma-or-1.0, channel, maxSize, '<text>')
std::string cacheKeyText(const EncodeRequest& request, const std::string& text);

// SHA-256 of the key text as lowercase hexadecimal, first 40 digits.
std::string cacheKeyHex(const EncodeRequest& request, const std::string& text);

// "texsvc1-bc_codec-cpu-1".
const std::string& encoderId();

}  // namespace texsvc
