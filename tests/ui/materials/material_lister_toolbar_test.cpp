// The material lister's toolbar at the UI scales the studio offers: each button is as wide as
// its text needs in the studio's UI font (the window layer measures it), in order, apart.
#include "platform/wl/backend.h"
#include "platform/wl/fonts.h"
#include "ui/materials/material_lister_window.h"
#include "ui/numeric_row.h"
#include "ui/ui_scale.h"

#include <gtest/gtest.h>

namespace {

TEST(MaterialListerToolbar, EveryButtonHoldsItsTextAtEveryUiScale) {
    wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
    for (float s : {1.0f, 1.5f, 2.0f}) {
        setGlobalUiScale(s);
        const wl::Font font = createUiFont();
        const std::vector<materials::ListerToolbarButton> buttons = materials::listerToolbarButtons(s, font);
        ASSERT_EQ(buttons.size(), 4u);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            const materials::ListerToolbarButton& b = buttons[i];
            // The themed button insets its text by 8 on both sides.
            EXPECT_LE(numericRowTextWidth(font, b.text), b.rect.width() - 2 * scaled(8, s)) << b.text << " at scale " << s;
            if (i > 0) {
                EXPECT_LT(buttons[i - 1].rect.right, b.rect.left) << b.text << " at scale " << s;
            }
        }
        EXPECT_EQ(buttons[1].text, "Import...");
        wl::deleteFont(font);
    }
    setGlobalUiScale(1.0f);
}

}  // namespace
