#include "services/problem_report_step.h"

#include <gtest/gtest.h>

TEST(ProblemReportStep, KeepsAtMost160BytesWithoutSplittingACharacter) {
    struct Case { std::string step; std::string kept; };
    const std::string e = "\xC3\xA9";  // two bytes
    const Case cases[] = {
        {"rendering (batch)", "rendering (batch)"},
        {std::string(200, 's'), std::string(160, 's')},
        {std::string(159, 's') + e, std::string(159, 's')},  // the cut would fall inside the last character
        {std::string(158, 's') + e + "x", std::string(158, 's') + e},
    };
    for (const Case& c : cases) {
        problem_report::setStep(c.step);
        EXPECT_EQ(problem_report::currentStep(), c.kept) << c.step.size();
    }
}
