#pragma once
// IES photometric files (LM-63, type C photometry): reading, parsing, resampling onto the
// renderer's fixed angle grid, the normalised GPU table and its solid-angle integral.
// Every failure throws std::runtime_error with one sentence.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

inline constexpr std::uint64_t kIesFileSizeCap = 16ull << 20;  // 16 MiB; exactly this much is accepted

struct IesData {
    std::vector<double> verticalAngles;    // degrees, increasing, within 0..180
    std::vector<double> horizontalAngles;  // degrees, increasing, within 0..360
    std::vector<double> candela;           // for each horizontal angle its vertical values, scaled
};

struct IesProfile {
    std::int32_t verticalCount = 181;   // angles 0, 1, ..., 180
    std::int32_t horizontalCount = 1;   // 1 (symmetric) or 73 (0, 5, ..., 360)
    std::vector<double> values;         // value of horizontal k, vertical i at 181 k + i
};

IesData readIesFile(const std::filesystem::path& path);
IesData parseIesText(std::string_view text);
IesProfile resampleIesProfile(const IesData& data);
// V, H, 0, 0, then the values divided by the largest.
std::vector<float> packIesProfile(const IesProfile& profile);
// The integral of the normalised profile over the sphere in steradians (4 pi when uniform).
double iesProfileSolidAngle(const IesProfile& profile);
