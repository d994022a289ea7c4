// The resolution block's layout at the UI scales the studio offers: in the camera options
// panel's width, every label, value and button text the block shows fits its place whole, in
// the studio's own UI font as the window layer measures it, and no two controls overlap.
#include "platform/wl/backend.h"
#include "platform/wl/fonts.h"
#include "ui/cameras/output_size.h"
#include "ui/numeric_row.h"
#include "ui/render/resolution_block.h"
#include "ui/ui_scale.h"

#include <gtest/gtest.h>

namespace {

using resolution_block::ResolutionBlockLayout;

// What a control shows at its widest: the width and height rows' largest size, the aspect
// and ratio rows' widest values of their ranges.
struct RowText {
    const char* name;
    wl::Rect ResolutionBlockLayout::*place;
    std::string text;
};

class ResolutionBlockLayoutTest : public ::testing::TestWithParam<float> {
protected:
    void SetUp() override {
        wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
        setGlobalUiScale(GetParam());
        font_ = createUiFont();
    }
    void TearDown() override {
        wl::deleteFont(font_);
        setGlobalUiScale(1.0f);
    }
    int width(std::string_view text) const { return numericRowTextWidth(font_, text); }
    // The block's width in the 331-wide camera options panel, its scroll indicator shown.
    int blockWidth() const {
        const float s = GetParam();
        return scaled(331, s) - scaled(12, s) - scaled(6, s);
    }
    wl::Font font_ = 0;
};

TEST_P(ResolutionBlockLayoutTest, EveryTextOfTheBlockFitsItsPlace) {
    const float s = GetParam();
    const int W = blockWidth();
    for (bool editable : {true, false}) {
        SCOPED_TRACE(editable ? "ratio editable" : "ratio read-only");
        const ResolutionBlockLayout l = resolution_block::resolutionBlockLayout(W, s, editable);
        for (const resolution_block::ResolutionBlockLabel& label : l.labels)
            EXPECT_LE(width(label.text), label.rect.width()) << label.text << " at scale " << s;
        std::vector<RowText> rows{{"width row", &ResolutionBlockLayout::widthRow, numeric_row::valueText(8192, true, "")},
                                  {"height row", &ResolutionBlockLayout::heightRow, numeric_row::valueText(8192, true, "")},
                                  {"aspect row", &ResolutionBlockLayout::aspectRow, numeric_row::valueText(20, false, ":1")}};
        if (editable) rows.push_back({"ratio row", &ResolutionBlockLayout::ratio, numeric_row::valueText(8, false, ":1")});
        for (const RowText& row : rows) {
            const wl::Rect& place = l.*row.place;
            EXPECT_LE(width(row.text), numericRowAreas(place.width(), s, false, false).value.width())
                << row.name << " shows " << row.text << " at scale " << s;
        }
        // The read-only ratio field insets its text by 8 on both sides.
        if (!editable) {
            EXPECT_LE(width(numeric_row::valueText(8, false, ":1")), l.ratio.width() - 2 * scaled(8, s));
        }
        // The preset button: its text after an inset of 8 on the left and 18 (the chevron) on the right.
        for (const cameras::ResolutionPreset& p : cameras::resolutionPresets)
            EXPECT_LE(width(p.name), l.preset.width() - scaled(8, s) - scaled(18, s)) << p.name << " at scale " << s;
        EXPECT_LE(width("Project size"), l.preset.width() - scaled(8, s) - scaled(18, s));

        // Inside the block, and no control over another or over a label.
        const std::vector<std::pair<const char*, wl::Rect>> controls{
            {"preset", l.preset}, {"more sizes", l.moreSizes}, {"width", l.widthRow}, {"height", l.heightRow},
            {"lock", l.lock},     {"aspect", l.aspectRow},     {"fit", l.fit},        {"ratio", l.ratio}};
        for (const auto& [name, r] : controls) {
            EXPECT_GE(r.left, 0) << name;
            EXPECT_LE(r.right, W) << name;
            EXPECT_LE(r.bottom, scaled(resolution_block::kResolutionBlockHeight, s)) << name << " at scale " << s;
            for (const auto& [other, o] : controls)
                if (name != other) {
                    EXPECT_TRUE(wl::intersectRect(r, o).empty()) << name << " over " << other;
                }
            for (const resolution_block::ResolutionBlockLabel& label : l.labels)
                EXPECT_TRUE(wl::intersectRect(r, label.rect).empty()) << name << " over " << label.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(UiScales, ResolutionBlockLayoutTest, ::testing::Values(1.0f, 1.5f, 2.0f));

}  // namespace
