#include "host/forest_bridge/g6_round.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace forest_bridge {

namespace {

// 10^0 to 10^22: every one exact in a double.
constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

double byPowerOfTen(double value, int exponent) {
    return exponent >= 0 ? value * kPowers[exponent] : value / kPowers[-exponent];
}

double formatted(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", x);
    return std::strtod(text, nullptr);
}

}  // namespace

double roundG6(double x) {
    if (!std::isfinite(x) || x == 0.0) return x;
    double a = std::fabs(x);
    int e = 0;
    std::frexp(a, &e);
    int k = static_cast<int>(std::floor((e - 1) * 0.3010299956639812));

    double scaled = 0.0;
    double digits = 0.0;
    bool found = false;
    for (int attempt = 0; attempt < 3 && !found; ++attempt) {
        if (k < -17 || k > 27) break;
        scaled = byPowerOfTen(a, 5 - k);
        digits = std::floor(scaled + 0.5);
        if (digits >= 1000000.0) {
            ++k;
        } else if (digits < 100000.0) {
            --k;
        } else {
            found = true;
        }
    }
    // Near a tie the scaled value's own rounding could pick the wrong neighbour.
    if (!found || std::fabs(scaled - std::floor(scaled) - 0.5) < 1e-6) return formatted(x);
    return std::copysign(byPowerOfTen(digits, k - 5), x);
}

}  // namespace forest_bridge
