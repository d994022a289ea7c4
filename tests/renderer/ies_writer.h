#pragma once
// Writes IES photometric files (LM-63) shaped like the ones luminaire makers ship: a
// format line, keyword lines, the TILT line (NONE or INCLUDE with its block), the two
// header lines and the angle and candela lists wrapped over lines.

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ies_writer {

struct Options {
    bool crlf = false;
    bool commas = false;
    bool tiltInclude = false;
    int perLine = 10;  // numbers per line before wrapping
    double multiplier = 1.0;
    double ballast = 1.0;
    double lampFactor = 1.0;
};

struct Photometry {
    std::vector<double> vertical;
    std::vector<double> horizontal;
    std::function<double(double vertical, double horizontal)> candela;
};

inline std::vector<double> steps(double from, double to, double step) {
    std::vector<double> out;
    for (int i = 0; from + i * step <= to + 1e-9; ++i) out.push_back(from + i * step);
    return out;
}

inline std::string number(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9g", v);
    return buffer;
}

inline std::string text(const Photometry& p, const Options& o = {}) {
    const std::string eol = o.crlf ? "\r\n" : "\n";
    const std::string gap = o.commas ? ", " : " ";
    std::string out = "IESNA:LM-63-2002" + eol + "[TEST] HALCYTE TEST REPORT" + eol + "[MANUFAC] Test writer" + eol +
                      "[LUMCAT] TW-1" + eol + "[LUMINAIRE] synthetic luminaire" + eol + "[MORE] TILT= in a keyword line is not the tilt" + eol;
    auto list = [&](const std::vector<double>& values) {
        std::string s;
        for (std::size_t i = 0; i < values.size(); ++i) {
            s += number(values[i]);
            s += (i + 1) % std::size_t(o.perLine) == 0 || i + 1 == values.size() ? eol : gap;
        }
        return s;
    };
    if (o.tiltInclude) {
        out += "TILT=INCLUDE" + eol + "1" + eol + "3" + eol + list({0, 45, 90}) + list({1, 0.95, 0.9});
    } else {
        out += "TILT=NONE" + eol;
    }
    out += "1 1000 " + number(o.multiplier) + " " + std::to_string(p.vertical.size()) + " " +
           std::to_string(p.horizontal.size()) + " 1 2 0.3 0.3 0.1" + eol;
    out += number(o.ballast) + " " + number(o.lampFactor) + " 40" + eol;
    out += list(p.vertical);
    out += list(p.horizontal);
    for (double h : p.horizontal) {
        std::vector<double> plane;
        for (double v : p.vertical) plane.push_back(p.candela(v, h));
        out += list(plane);
    }
    return out;
}

}  // namespace ies_writer
