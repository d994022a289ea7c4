#pragma once
// Derives the three sky correction tables T1, T2 and T3 (see README.md in this folder):
// reachable cells from a least-squares fit of the correction lookup to the ratio of the
// reference sky to the plain Preetham sky, one filler per block for the cells no view
// reaches, and a smooth calibration through the listed cells. Deterministic: the same
// build gives the same bytes whatever the number of threads.

#include <array>
#include <string>
#include <vector>

#include "renderer/sky/correction.h"

namespace sky_tables {

// One listed cell: table 1..3, the block's sun elevation and turbidity, the view elevation
// and angle-to-sun node indices, and the value to three decimals.
struct ListedCell {
    int table = 1;
    float sunElevation = 0;
    float turbidity = 0;
    int viewNode = 0;
    int angleNode = 0;
    std::array<double, 3> value{};
};

// The 28 listed cells (84 numbers): seven rows at the angles 0, 8, 90 and 180 degrees.
const std::vector<ListedCell>& listedCells();

// The value range each table's factors keep to.
struct TableRange {
    double lowest;
    double highest;
};
TableRange tableRange(int table);

struct GeneratedTables {
    std::array<sky::CorrectionTable, 3> tables{};  // T1, T2, T3
    // The fitted values before calibration (for the report the tool prints).
    std::array<sky::CorrectionTable, 3> fitted{};
};

GeneratedTables generateCorrectionTables();

// The table's bytes as the committed file holds them (little-endian 32-bit floats).
std::string tableBytes(const sky::CorrectionTable& table);

}  // namespace sky_tables
