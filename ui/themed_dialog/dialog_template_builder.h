#pragma once
// An in-memory DLGTEMPLATE (not the extended form) in dialog units, built control by
// control; the words live as long as the builder.

#include <cstdint>
#include <string_view>
#include <vector>

class DialogTemplateBuilder {
public:
    DialogTemplateBuilder(std::string_view caption, std::int16_t width, std::int16_t height);
    void addItem(std::uint16_t classAtom, std::uint32_t style, std::int16_t x, std::int16_t y, std::int16_t cx,
                 std::int16_t cy, std::uint16_t id, std::string_view text);
    void appendWord(std::uint16_t word) { words_.push_back(word); }
    const std::uint16_t* data() const { return words_.data(); }
    const std::vector<std::uint16_t>& words() const { return words_; }
    std::uint16_t itemCount() const { return count_; }

private:
    void appendText(std::string_view text);
    std::vector<std::uint16_t> words_;
    std::uint16_t count_ = 0;
};
