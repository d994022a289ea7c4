/*
 * Builds a dialog template as a run of 16-bit words. The constructor writes the header with a
 * count of zero, then each added control appends its own block and updates that count, so the
 * words form a complete template after any call.
 */
#include "ui/themed_dialog/dialog_template_builder.h"

#include "platform/os/utf8_text.h"

namespace {
constexpr std::uint32_t kDialogStyle = 0x80C808C0;  // popup, caption, system menu, centred, modal frame, font
constexpr std::uint32_t kChildVisible = 0x50000000;
}  // namespace

void DialogTemplateBuilder::appendText(std::string_view text) {
    for (char16_t c : utf8_text::toUtf16(text, utf8_text::Repair::eachSequence)) appendWord(c);
    appendWord(0);
}

DialogTemplateBuilder::DialogTemplateBuilder(std::string_view caption, std::int16_t width, std::int16_t height) {
    appendWord(kDialogStyle & 0xFFFF);
    appendWord(kDialogStyle >> 16);
    appendWord(0);
    appendWord(0);
    appendWord(0);  // item count, word 4
    for (std::int16_t v : {std::int16_t(0), std::int16_t(0), width, height}) appendWord(static_cast<std::uint16_t>(v));
    appendWord(0);  // no menu
    appendWord(0);  // the standard dialog class
    appendText(caption);
    appendWord(9);
    appendText("Segoe UI");
}

void DialogTemplateBuilder::addItem(std::uint16_t classAtom, std::uint32_t style, std::int16_t x, std::int16_t y,
                                    std::int16_t cx, std::int16_t cy, std::uint16_t id, std::string_view text) {
    // A control's block must start on a 4-byte boundary. After 27 words, 54 % 4 is 2, so one zero
    // word is added.
    if ((words_.size() * 2) % 4 != 0) appendWord(0);
    std::uint32_t s = style | kChildVisible;
    appendWord(s & 0xFFFF);
    appendWord(s >> 16);
    appendWord(0);
    appendWord(0);
    for (std::int16_t v : {x, y, cx, cy}) appendWord(static_cast<std::uint16_t>(v));
    appendWord(id);
    // 0xFFFF marks the class as an atom instead of a name.
    appendWord(0xFFFF);
    appendWord(classAtom);
    appendText(text);
    appendWord(0);
    ++count_;
    // The style and extended style take words 0 to 3, which puts the count at 4.
    words_[4] = count_;
}
