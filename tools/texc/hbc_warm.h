#pragma once
// `hbc-warm <texture-cache-folder> [--threads N]`: reads encode requests from standard
// input, one per line, and makes sure the texture service's cache file of each exists in
// the folder, encoding it from its source image when it does not.

#include "image/texture_formats.h"

#include <filesystem>
#include <istream>
#include <string>

namespace texc {

// "<sha256> <use> <format> <transfer> <gamma> <channel> <maxSize>\t<source path>". False
// with the reason ("no tab", "bad fields", "bad sha256", "field out of range", "format does
// not fit use", or empty for an empty source path).
bool parseWarmRequest(const std::string& line, texsvc::EncodeRequest& request, std::filesystem::path& source,
                      std::string& reason);
// Exactly 2n hexadecimal digits (either case) into n bytes.
bool hexToBytes(const std::string& text, std::uint8_t* out, std::size_t n);

// Prints "HBCWARM bad request (...)", "HBCWARM failed path=... reason=..." lines and the
// "HBCWARM done ..." summary to standard output; returns 0.
int hbcWarm(const std::filesystem::path& folder, std::uint32_t threads, std::istream& input);

}  // namespace texc
