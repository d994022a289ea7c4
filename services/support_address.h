#pragma once
// The e-mail address that problem reports and their fallbacks name. It is configuration:
// `HALCYTE_SUPPORT_ADDRESS` (read once) when it holds a plain address, else the built-in one.

#include <string>
#include <string_view>

inline constexpr const char* kDefaultSupportAddress = "support@halcyte.example";

std::string supportAddress();
// A plain address: one "@" between a local part of letters, digits and "._+-" and a domain of
// letters, digits, "." and "-"; at most 254 characters. Nothing that could add a header or
// another recipient to a mailto link.
bool isPlainMailAddress(std::string_view text);
