#include "app/process/json_file.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

nlohmann::json readJsonFile(const std::filesystem::path& path, std::uintmax_t sizeLimit) {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > sizeLimit) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::string text;
    text.reserve(static_cast<size_t>(size));
    // Read at most the limit, in case the file grew since its size was taken.
    std::istreambuf_iterator<char> it(in), end;
    for (; it != end && text.size() <= sizeLimit; ++it) text.push_back(*it);
    if (text.size() > sizeLimit) return nullptr;
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return nullptr;
    return value;
}
