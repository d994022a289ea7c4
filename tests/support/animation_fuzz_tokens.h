#pragma once
// Tokens the animation readers' fuzz drivers insert: repeat markers, bounds and tolerance
// edges, broken strings.

#include <string>
#include <vector>

inline const std::vector<std::string> kAnimationFuzzTokens = {"{\"repeat\":100000}", "{\"repeat\":3}", "1e308", "-0", "99999", "[", "]", "{", "}",
    ",", "\"\\ud800\"", "\"\xC3\x28\"", "null", "true", "4294967296", "0.00005",
    "\"inherit\"", "\"pingpong\"", "\"record\":{}", "\"color\":[0,0,-1]", "240.00005",
    "\"shotTiming\":1,", "1.45005", "-1000000.00005"};
