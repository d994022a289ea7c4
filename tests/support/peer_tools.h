#pragma once
// Runs the outside programs that check our files: Python (Pillow, numpy, OpenEXR),
// the OpenEXR and libtiff command-line tools, ImageMagick.

#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace peers {

// The program's full path from PATH (the process driver starts files, not names).
inline std::string resolve(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::filesystem::path candidate = std::filesystem::path(list.substr(start, end - start)) / program;
        std::error_code ec;
        if (!list.substr(start, end - start).empty() && std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
        start = end + 1;
    }
    return program;
}

// The interpreter that python3 on PATH runs, as it names itself, asked once per test process:
// where python3 on PATH is a version manager's shim, every start through it runs a chain of
// shell scripts first, which on a busy machine costs more than many a short check itself.
// The name on PATH when the interpreter cannot tell.
inline const std::string& pythonInterpreter() {
    static const std::string program = [] {
        const std::string onPath = resolve("python3");
        const test_support::ProcessResult r =
            test_support::runProcess(onPath, {"-c", "import sys\nprint(sys.executable)"});
        std::string named = r.exitCode == 0 ? r.out : std::string();
        while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.pop_back();
        std::error_code ec;
        return !named.empty() && std::filesystem::is_regular_file(named, ec) ? named : onPath;
    }();
    return program;
}

// Runs python3 with the script text and arguments; fails the test on a non-zero exit
// and returns standard output.
inline std::string python(const std::string& script, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{"-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::ProcessResult r = test_support::runProcess(pythonInterpreter(), argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// A peer's printed answer without the line ends and spaces after it.
inline std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// The interpreter that has the module: the one on PATH, else Debian's own, where the
// python3-<module> packages install it; empty when neither has it.
inline std::string pythonWithModule(const std::string& module) {
    for (const std::string& candidate : {resolve("python3"), std::string("/usr/bin/python3")}) {
        const test_support::ProcessResult r = test_support::runProcess(candidate, {"-c", "import " + module});
        if (r.exitCode == 0) return candidate;
    }
    return {};
}

// The interpreter that signs the test update manifests (Python's cryptography module). The
// install script installs it (python3-cryptography), so a machine without it fails the
// calling test instead of skipping what the test is there to check.
inline std::string signingPython() {
    const std::string python = pythonWithModule("cryptography");
    if (python.empty()) {
        ADD_FAILURE() << "python3 has no cryptography module to sign test update manifests; scripts/install.sh installs "
                         "python3-cryptography";
    }
    return python;
}

// Mean absolute difference of two 8-bit pictures, in levels, as Pillow and numpy read them.
inline double meanImageDifference(const std::filesystem::path& a, const std::filesystem::path& b) {
    return std::stod(python("import sys, numpy\nfrom PIL import Image\n"
                            "a, b = (numpy.asarray(Image.open(p).convert('RGB'), dtype=float) for p in sys.argv[1:])\n"
                            "print(abs(a - b).mean())\n",
                            {a.string(), b.string()}));
}

inline std::string tool(const std::string& program, const std::vector<std::string>& args) {
    test_support::ProcessResult r = test_support::runProcess(resolve(program), args);
    EXPECT_EQ(r.exitCode, 0) << program << ": " << r.err;
    return r.out + r.err;
}

// The sun's compass azimuth and elevation in degrees from python3-ephem, one "az alt" line for
// each input line "lat lon utc_offset_hours year month day local_hour" (no refraction).
inline test_support::ProcessResult ephemSunPositions(const std::string& python, const std::string& input) {
    const std::string script = R"(
import sys, math, datetime, ephem
for line in sys.stdin:
    lat, lon, tz, y, m, d, h = line.split()
    local = datetime.datetime(int(y), int(m), int(d)) + datetime.timedelta(hours=float(h))
    obs = ephem.Observer()
    obs.lat, obs.lon = math.radians(float(lat)), math.radians(float(lon))
    obs.pressure = 0
    obs.elevation = 0
    obs.date = ephem.Date(local - datetime.timedelta(hours=float(tz)))
    sun = ephem.Sun(obs)
    print(repr(math.degrees(sun.az)), repr(math.degrees(sun.alt)))
)";
    test_support::ProcessOptions options;
    options.input = input;
    return test_support::runProcess(python, {"-c", script}, options);
}

}  // namespace peers
