#pragma once
// What differs between the live values and ORIGINAL SCENE, line by line, and putting chosen
// lines back to ORIGINAL SCENE.

#include <string>
#include <vector>

struct StateChangeLine {
    int word = -1;            // the lighting word, -1 for the other lines
    bool lightMix = false;    // the Light Mix values
    std::string text;         // label, tab, values
    int kind = 0;             // 0 a word or Light Mix, 3 hidden objects, 4 material overrides
};

// The environment words, the light gain, the colour-correction words (a NaN always differs),
// then the Light Mix values, the hidden objects and the material overrides.
std::vector<StateChangeLine> listStateChanges();
// Puts the lines at `chosen` (all lines when `all`) back to ORIGINAL SCENE, last line first,
// then refreshes the panels. A saved material missing from the scene ends the reset with its
// sentence on the status line.
void resetStateChanges(const std::vector<int>& chosen, bool all);
