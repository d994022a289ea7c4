#pragma once
// Whole JSON files that the studio reads at start-up (settings, recent lists).

#include <cstdint>
#include <filesystem>

#include <nlohmann/json_fwd.hpp>

// Reads the file and parses it as a JSON object. A missing file, one larger than
// `sizeLimit` bytes, unparsable text or a value other than an object gives an empty
// (null) result; nothing is thrown for those.
nlohmann::json readJsonFile(const std::filesystem::path& path, std::uintmax_t sizeLimit);
