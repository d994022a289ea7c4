#pragma once
// JSON text helpers of the command line, the control channel and the studio's command
// handlers: every answer text is built from these, member by member.

#include <filesystem>
#include <string>
#include <string_view>

namespace cli_protocol {

// A complete JSON string literal, quotes included. Control bytes are escaped; valid
// UTF-8 (0x7f included) is copied unchanged, and each broken sequence becomes U+FFFD, so
// the answer is UTF-8 whatever the text held.
std::string jsonQuote(std::string_view text);
std::string jsonQuoteWide(std::u16string_view wide);
std::string jsonQuotePath(const std::filesystem::path& path);

// "%.9g" in the C locale; "null" for infinities and NaN.
std::string jsonNumber(double value);

// {"ok":false,"error":{"code":…,"message":…}}
std::string errorAnswer(std::string_view code, std::string_view message);

// Indents a compact JSON text two spaces per level; empty objects and arrays stay on
// one line; text inside strings is left alone. No line end is added.
std::string prettyJson(std::string_view json);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view wide);

}  // namespace cli_protocol
