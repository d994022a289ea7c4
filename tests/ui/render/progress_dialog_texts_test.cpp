// The progress dialog's figures line and the percentage it logs.

#include "ui/render/progress_dialog.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressDialogTexts, FiguresAndLoggedPercent) {
    struct Case {
        double progress, seconds;
        const char* figures;
        int percent;
    } cases[] = {
        {-1, 3.4, "3 s", -1},  // a job that cannot tell shows the time alone
        {0, 0, "0 %  \xC2\xB7  0 s", 0},
        {0.505, 12.6, "50 %  \xC2\xB7  13 s", 51},
        {1.7, 61, "100 %  \xC2\xB7  61 s", 100},  // beyond the end: a full 100 %
    };
    for (const Case& c : cases) {
        EXPECT_EQ(progress_dialog::progressFiguresText(c.progress, c.seconds), c.figures) << c.progress;
        EXPECT_EQ(progress_dialog::progressPercent(c.progress), c.percent) << c.progress;
    }
}

}  // namespace
