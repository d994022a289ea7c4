#pragma once
// Small rules shared by the Live Link files: environment switches, answer texts, sequence numbers.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// False only when the variable is set and its text (of at most seven characters) begins
// with "0". Read once per process.
bool envSwitchOn(std::string_view name);

// The text an answer carries: its first 1024 bytes, a character cut in half ending in U+FFFD.
std::string liveAnswerText(std::string_view text);

// The request's "seq": a whole number 0..2147483647, else "Invalid Live Link sequence"
// (InstanceTransformError); missing or not a number: the JSON library's error.
std::int32_t readLiveLinkSequence(const nlohmann::json& request);
