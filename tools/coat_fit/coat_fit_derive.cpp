/*
 * Builds the coat albedo fit table and renders it as C++ source text. deriveTable walks the IOR
 * and roughness pairs in parallel, taking an entry either from fixedEntry or from fitCoat, which
 * samples the albedo over mu and hands a small linear system to solve. The fit runs in double and
 * is narrowed to float when stored. tableSource then reads that flat list by the same index order,
 * so the two must change together.
 */
#include "tools/coat_fit/coat_fit_derive.h"

#include <tbb/parallel_for.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "kernels/shading/coat_fit.h"
#include "renderer/scene_build/coat_fit.h"

namespace coat_fit_tool {

namespace {

constexpr std::uint32_t kNodes = 32;  // evenly spaced mu of the fit

// Solves the 4 x 4 system a x = b by elimination with partial pivoting.
std::array<double, 4> solve(std::array<std::array<double, 5>, 4> m) {
    // Needs a nonsingular matrix, since the pivots are divisors; fitCoat's 32 distinct mu values
    // against four independent basis functions provide one. Column 4 holds the right-hand side, so
    // swaps and row updates carry it along.
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
        std::swap(m[c], m[pivot]);
        for (int r = c + 1; r < 4; ++r) {
            const double f = m[r][c] / m[c][c];
            for (int k = c; k < 5; ++k) m[r][k] -= f * m[c][k];
        }
    }
    std::array<double, 4> x{};
    // Back substitution runs from the last row up, because each row needs the unknowns to its
    // right already solved.
    for (int r = 3; r >= 0; --r) {
        double s = m[r][4];
        for (int k = r + 1; k < 4; ++k) s -= m[r][k] * x[k];
        x[r] = s / m[r][r];
    }
    return x;
}

}  // namespace

std::array<double, 4> fitCoat(float roughness, float ior) {
    const float alpha = roughness >= 0.04f ? roughness * roughness : 0.0f;
    // The normal equations of the residuals weighted by sqrt(mu), over 1, x^2, x^4, x^6.
    std::array<std::array<double, 5>, 4> m{};
    for (std::uint32_t n = 0; n < kNodes; ++n) {
        // Midpoints keep mu off both ends: n = 0 gives mu = 0.015625 and x2 of about 0.969.
        const double mu = (n + 0.5) / kNodes, x2 = (1 - mu) * (1 - mu);
        const double basis[4] = {1, x2, x2 * x2, x2 * x2 * x2};
        const double e = shading::coatDirectionalAlbedo(static_cast<float>(mu), alpha, ior);
        // Enters each sum once, so it scales the squared residual: a node at mu 0.25 counts half
        // as much as one near 1.
        const double weight = std::sqrt(mu);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) m[r][c] += weight * basis[r] * basis[c];
            m[r][4] += weight * basis[r] * e;
        }
    }
    return solve(m);
}

bool isFixedEntry(std::uint32_t ior, std::uint32_t roughness) {
    return (ior == 0 && roughness <= 1) || (ior == coat_fit::kIors - 1 && roughness == 0);
}

// Call only where isFixedEntry holds: the last return answers any other pair too.
std::array<float, 4> fixedEntry(std::uint32_t ior, std::uint32_t roughness) {
    if (ior == 0 && roughness == 0) return {-0.0208f, 0.2238f, -1.1448f, 1.8115f};
    if (ior == 0 && roughness == 1) return {-0.0202f, 0.2183f, -1.1207f, 1.7855f};
    return {0.2353f, 0.1457f, -0.6159f, 1.1382f};
}

std::vector<float> deriveTable() {
    using namespace coat_fit;
    std::vector<float> table(std::size_t(kIors) * kRoughnesses * 4);
    // Each e writes only its own four floats, so no lock is needed; with 21 roughnesses, e = 25 is
    // i = 1, j = 4 and fills floats 100 to 103.
    tbb::parallel_for(std::uint32_t(0), kIors * kRoughnesses, [&](std::uint32_t e) {
        const std::uint32_t i = e / kRoughnesses, j = e % kRoughnesses;
        std::array<float, 4> c;
        if (isFixedEntry(i, j)) {
            c = fixedEntry(i, j);
        } else {
            const std::array<double, 4> fit = fitCoat(roughnessSample(j), kIorKnots[i]);
            for (int k = 0; k < 4; ++k) c[k] = static_cast<float>(fit[k]);
        }
        for (int k = 0; k < 4; ++k) table[std::size_t(e) * 4 + k] = c[k];
    });
    return table;
}

std::string tableSource(const std::vector<float>& table) {
    using namespace coat_fit;
    std::string out =
        "// The coat fit table, written by tools/coat_fit (its README says how it is derived): do not\n"
        "// edit by hand, rerun the tool.\n"
        "#include \"renderer/scene_build/coat_fit_table.h\"\n\n"
        "namespace coat_fit {\n\n"
        "const float kTable[kIors][kRoughnesses][4] = {\n";
    char buffer[64];
    for (std::uint32_t i = 0; i < kIors; ++i) {
        std::snprintf(buffer, sizeof buffer, "    // IOR %.2f\n    {\n", static_cast<double>(kIorKnots[i]));
        out += buffer;
        for (std::uint32_t j = 0; j < kRoughnesses; ++j) {
            out += "        {";
            for (int k = 0; k < 4; ++k) {
                // Nine significant digits are enough to tell any two floats apart, so the text
                // keeps the exact value.
                std::snprintf(buffer, sizeof buffer, "%.9gf", static_cast<double>(table[(std::size_t(i) * kRoughnesses + j) * 4 + k]));
                out += (k ? ", " : "") + std::string(buffer);
            }
            out += j + 1 < kRoughnesses ? "},\n" : "}\n";
        }
        out += i + 1 < kIors ? "    },\n" : "    }\n";
    }
    out += "};\n\n}  // namespace coat_fit\n";
    return out;
}

}  // namespace coat_fit_tool
