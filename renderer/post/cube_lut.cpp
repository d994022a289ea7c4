/*
 * Reads a text LUT line by line into a CubeLut and flattens that into the float block for the
 * kernels. parseCubeLut handles keywords first and takes whatever is left as data if it starts
 * with three numbers. The size line has to come before the data, and entry count and domain are
 * checked once the whole file is read, so cubeLutBlock can rely on a consistent table.
 */
#include "renderer/post/cube_lut.h"

#include <cmath>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// The classic locale makes "0.5" read the same whatever decimal separator the global locale uses.
std::istringstream numbers(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    return in;
}

}  // namespace

CubeLut parseCubeLut(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("Cannot open LUT " + path.string());
    // Checked before any line is read, so an oversized file costs no memory.
    if (std::filesystem::file_size(path) > kCubeLutFileCap) throw std::runtime_error("LUT file is too large");
    CubeLut lut;
    bool sized = false;
    std::string line;
    while (std::getline(file, line)) {
        // The file is opened in binary mode, so the carriage return of a Windows line ending is
        // still there.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        const std::string text = line.substr(first);
        std::istringstream words = numbers(text);
        std::string keyword;
        words >> keyword;
        if (keyword == "TITLE") continue;
        if (keyword == "LUT_1D_SIZE" || keyword == "LUT_3D_SIZE") {
            // Refuses a second size line of either kind, since it would change the meaning of the
            // values already read.
            if (sized) throw std::runtime_error("LUT has more than one size line");
            int n = 0;
            const bool read = static_cast<bool>(words >> n);
            if (keyword == "LUT_1D_SIZE") {
                if (!read || n < 2 || n > 65536) throw std::runtime_error("LUT_1D_SIZE must be 2..65536");
                lut.dimensions = 1;
                lut.values.reserve(static_cast<std::size_t>(n) * 3);
            } else {
                if (!read || n < 2 || n > 128) throw std::runtime_error("LUT_3D_SIZE must be 2..128");
                // The cast makes the whole product std::size_t; the largest table, 128 per side,
                // reserves 6291456 floats. `dimensions` keeps its default of 3.
                lut.values.reserve(static_cast<std::size_t>(n) * n * n * 3);
            }
            lut.size = static_cast<std::uint32_t>(n);
            sized = true;
            continue;
        }
        if (keyword == "DOMAIN_MIN" || keyword == "DOMAIN_MAX") {
            float v[3];
            if (!(words >> v[0] >> v[1] >> v[2])) throw std::runtime_error("Invalid " + keyword);
            auto& target = keyword == "DOMAIN_MIN" ? lut.domainMin : lut.domainMax;
            for (int i = 0; i < 3; ++i) target[i] = v[i];
            continue;
        }
        if (keyword == "LUT_1D_INPUT_RANGE" || keyword == "LUT_3D_INPUT_RANGE") {
            float lo = 0, hi = 0;
            if (!(words >> lo >> hi)) throw std::runtime_error("Invalid " + keyword);
            // This form gives one range for all three channels, and a later domain line of either
            // form overwrites it.
            lut.domainMin = {lo, lo, lo};
            lut.domainMax = {hi, hi, hi};
            continue;
        }
        // A data line: three numbers; any other line is skipped.
        std::istringstream data = numbers(text);
        float v[3];
        // Read again from the start of the text because `words` has already consumed the first
        // token. Unknown keywords fail here and are passed over.
        if (!(data >> v[0] >> v[1] >> v[2])) continue;
        if (!sized) throw std::runtime_error("LUT data before LUT_3D_SIZE");
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
            throw std::runtime_error("LUT contains a non-finite value");
        lut.values.insert(lut.values.end(), v, v + 3);
    }
    if (!sized) throw std::runtime_error("LUT has no LUT_3D_SIZE / LUT_1D_SIZE");
    const std::uint64_t n = lut.size;
    // A three-dimensional table of size 33 needs 3 * 35937 = 107811 values.
    const std::uint64_t expected = lut.dimensions == 1 ? 3 * n : 3 * n * n * n;
    if (lut.values.size() != expected) throw std::runtime_error("LUT entry count does not match its size");
    for (int i = 0; i < 3; ++i)
        if (!(lut.domainMax[i] > lut.domainMin[i])) throw std::runtime_error("LUT domain is empty");
    return lut;
}

std::vector<float> cubeLutBlock(const CubeLut& lut) {
    const std::size_t entries = lut.values.size() / 3;
    // The zero fill supplies the unused fourth floats. A three-dimensional table of size 2 has 8
    // entries and gives 12 + 32 = 44 floats, with entry 1 starting at index 16.
    std::vector<float> block(12 + 4 * entries, 0.0f);
    block[0] = static_cast<float>(lut.size);
    block[1] = static_cast<float>(lut.dimensions);
    for (int i = 0; i < 3; ++i) {
        block[4 + i] = lut.domainMin[i];
        block[8 + i] = lut.domainMax[i];
    }
    for (std::size_t k = 0; k < entries; ++k)
        for (int c = 0; c < 3; ++c) block[12 + 4 * k + c] = lut.values[3 * k + c];
    return block;
}
