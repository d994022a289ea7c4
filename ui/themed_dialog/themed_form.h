#pragma once
// The in-memory description of a small modal form: rows in one or more columns, a footer
// of buttons and tooltips, run through the themed dialog runtime. Sizes are units.

#include "platform/wl/dialog.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ThemedDialogState;

struct FormRow {
    int kind = 0;
    std::uint16_t id = 0xFFFF;
    std::uint32_t style = 0;
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;
};
struct FormButton {
    std::uint16_t id = 0;
    std::string text;
    bool isDefault = false, leftGroup = false;
};
struct FormTooltip {
    int id = 0;
    std::string text;
};

class ThemedForm {
public:
    ThemedForm(std::string_view title, int width);

    ThemedForm& addSection(std::string_view title);
    ThemedForm& addComboRow(std::uint16_t id, std::string_view caption, int dropExtra);
    ThemedForm& addCheckBox(std::uint16_t id, std::string_view text);
    ThemedForm& addEditRow(std::uint16_t id, std::string_view caption, std::uint32_t extraStyle = 0,
                           const char* unit = nullptr);
    ThemedForm& addInfoRow(std::uint16_t id, std::string_view caption, std::string_view value);
    ThemedForm& addPairEditRow(std::string_view caption, std::uint16_t id1, std::uint16_t id2, std::string_view separator,
                               std::uint32_t editStyle = 0);
    ThemedForm& addTripleEditRow(std::string_view caption, std::uint16_t id1, std::uint16_t id2, std::uint16_t id3,
                                 std::uint32_t editStyle = 0);
    ThemedForm& addBrowseRow(std::uint16_t editId, std::uint16_t buttonId, std::string_view caption);
    ThemedForm& addButtonRow(std::uint16_t buttonId, std::string_view buttonText, std::uint16_t labelId,
                             const char* labelText = nullptr);
    ThemedForm& addLabelTwoButtonsRow(std::uint16_t button1Id, std::string_view text1, std::uint16_t button2Id,
                                      std::string_view text2, std::uint16_t labelId);
    ThemedForm& addNote(std::uint16_t id, std::string_view text, int lines);
    ThemedForm& addList(std::uint16_t id, int rows, std::uint32_t extraStyle = 0);
    ThemedForm& addCustomControl(std::uint16_t id, std::string_view className, int height, std::uint32_t style);
    ThemedForm& addButton(std::uint16_t id, std::string_view text, bool isDefault = false, bool leftGroup = false);
    ThemedForm& addTooltip(int id, const char* text);
    ThemedForm& addColumn(int width);

    std::intptr_t runModal(wl::WindowHandle owner, wl::DlgProc procedure, std::intptr_t userData);
    static std::vector<std::uint16_t> buildTemplate(std::string_view title);
    void createControls(wl::WindowHandle dialog, ThemedDialogState& state);

    const std::vector<FormRow>& rows() const { return rows_; }
    const std::vector<FormButton>& buttons() const { return buttons_; }
    int totalWidth() const { return totalWidth_; }
    int cursor() const { return y_; }
    int tallestColumnBottom() const { return tallest_; }
    // The rows as placed at `scale`: a note of more than one line grows to the height its
    // wrapped text needs in the body font at its width, and what follows it in its column moves
    // down as much. `bottom` gets the end of the longest column.
    std::vector<FormRow> placedRows(float scale, int& bottom) const;

private:
    struct Layout {
        int split, captionX, captionWidth, valueX, valueWidth;
    };
    struct Column {
        int x, width, end;
    };
    Layout standard() const;
    void caption(std::string_view text);
    void add(int kind, std::uint16_t id, std::uint32_t style, std::string_view text, int x, int y, int w, int h);

    std::string title_;
    int totalWidth_;
    int y_ = 12;
    int columnX_ = 0;
    int columnWidth_;
    int tallest_ = 0;
    std::vector<FormRow> rows_;
    std::vector<Column> finishedColumns_;
    std::vector<FormButton> buttons_;
    std::vector<FormTooltip> tooltips_;
};

// The "FORM TEXT CUT id=… need=… room=…" check of a dialog's captions, labels, check boxes
// and notes (exposed for tests): logs every text that does not fit and gives it a tooltip.
// A one-line text is measured in width, a wrapped note in height at its width.
void checkFormTextFit(wl::WindowHandle dialog, const std::vector<FormRow>& rows, float scale,
                      const std::vector<wl::WindowHandle>& handles, const std::vector<FormTooltip>& tooltips);
