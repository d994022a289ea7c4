#include "app/utf16_units.h"

#include "platform/os/utf8_text.h"

namespace utf16_units {

std::size_t length(std::string_view utf8) { return utf8_text::utf16Length(utf8, utf8_text::Repair::eachByte); }

std::string cut(std::string_view utf8, std::size_t units) { return utf8_text::cutUtf16(utf8, units); }

int compare(std::string_view a, std::string_view b) {
    return utf8_text::compareUtf16(a, b, utf8_text::Repair::eachByte);
}

}  // namespace utf16_units
